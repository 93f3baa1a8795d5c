/* The load path, the handshake, the functions table and the setters'
   results, as the framework meets them. */
#include <stdio.h>

#include "framework.h"
#include "include/quorvel_handler.h"
#include "modes.h"

/* RunBasics walks this array with a literal 12, and SlotExport refers to its entries by position,
   so reordering or adding a name means changing both. Slot 2, for example, holds index 3,
   RaiseSpecialProcedure: index 2, GetQRVFunctionsTable, has no slot of its own. */
static const char* const Exports[] = {
    "CheckModuleVersion",    "CheckEngineVersion",   "GetQRVFunctionsTable",
    "RaiseSpecialProcedure", "SetScreenOptionFlags", "SetScreenResetTimer",
    "SetScreenPosition",     "SetScreenScale",       "SetScreenScaleFocusSpeed",
    "SetScreenAngle",        "SetScreenAngleCR",     "SetScreenAngleFocusSpeed"};

/* Slots of the whole table, by the export they hold (-1: an empty slot). */
static const int SlotExport[QRV_TABLE_SLOTS] = {0,  1,  3,  4,  5,  6,  7,  -1, 8,  9,
                                                10, 11, -1, -1, -1, -1, -1, -1, -1, -1};

/* Returns 3 when the engine does not start and 0 otherwise, even when an export is missing or a
   slot differs: the verdict lies in the printed lines, not in the exit code. */
int RunBasics(const char* dll) {
  struct Stage stage;
  int failed;
  HMODULE module = StartEngine(&stage, 320, 240, NULL, dll, &failed);
  if (!module) return 3;

  for (int i = 0; i < 12; ++i)
    printf("export %s %s\n", Exports[i], ModuleRoutine(module, Exports[i]) ? "found" : "missing");

  GetQRVFunctionsTableProc table =
      (GetQRVFunctionsTableProc)(void*)ModuleRoutine(module, "GetQRVFunctionsTable");
  for (int slot = 0; slot < QRV_HANDSHAKE_SLOTS; ++slot) {
    void* routine = table(NULL, slot);
    const char* name = "null";
    /* The slot's routine is identified by address, against what the loader returns for each export
       name. */
    for (int i = 0; i < 12; ++i)
      if (routine && routine == (void*)ModuleRoutine(module, Exports[i])) name = Exports[i];
    /* No export name begins with a small n, so a first letter n means that name is still "null". A
       routine that matched nothing then prints "other", and a null routine prints "null". */
    printf("handshake %d %s\n", slot, routine && name[0] == 'n' ? "other" : name);
  }
  qrv_int32 count = 0;
  QrvRoutine* whole = (QrvRoutine*)table(&count, QRV_WHOLE_TABLE);
  printf("table count %d\n", count);
  for (int slot = 0; slot < QRV_TABLE_SLOTS && whole; ++slot) {
    const int e = SlotExport[slot];
    /* An empty slot must still hold a routine, the same one in each empty slot, so a null pointer
       there prints "differs". */
    const int same = e < 0 ? whole[slot] != NULL && whole[slot] == whole[QRV_SLOT_EMPTY_7]
                           : (void*)whole[slot] == (void*)ModuleRoutine(module, Exports[e]);
    printf("slot %d %s %s\n", slot, e < 0 ? "empty" : Exports[e], same ? "matches" : "differs");
  }
  /* Calls the shared routine of the empty slots; the lines below appear only if it returns. */
  if (whole) whole[QRV_SLOT_EMPTY_7]();

  CheckModuleVersionProc check =
      (CheckModuleVersionProc)(void*)whole[QRV_SLOT_CHECK_MODULE_VERSION];
  /* The minor number comes before the major one: 99, 0 asks for version 0.99 and 0, 2 for 2.00. */
  printf("CheckModuleVersion 0 1.00 %d\n", check(QRV_CHECK_REPORT, "Brennisk", 0, 1));
  printf("CheckModuleVersion 0 0.99 %d\n", check(QRV_CHECK_REPORT, "Brennisk", 99, 0));
  printf("CheckModuleVersion 0 1.01 %d\n", check(QRV_CHECK_REPORT, "Brennisk", 1, 1));
  printf("CheckModuleVersion 0 2.00 %d\n", check(QRV_CHECK_REPORT, NULL, 0, 2));
  printf("CheckEngineVersion %d\n",
         ((CheckEngineVersionProc)(void*)whole[QRV_SLOT_CHECK_ENGINE_VERSION])());

  printf("SetScreenResetTimer 30 %d\n",
         ((SetScreenResetTimerProc)(void*)whole[QRV_SLOT_SET_SCREEN_RESET_TIMER])(30));
  printf("SetScreenResetTimer -1 %d\n",
         ((SetScreenResetTimerProc)(void*)whole[QRV_SLOT_SET_SCREEN_RESET_TIMER])(-1));
  printf("SetScreenOptionFlags %d\n",
         ((SetScreenOptionFlagsProc)(void*)whole[QRV_SLOT_SET_SCREEN_OPTION_FLAGS])(
             QRV_FLAG_IN_PLACE_DRAWING, 5));
  printf("SetScreenPosition %d\n",
         ((SetScreenPositionProc)(void*)whole[QRV_SLOT_SET_SCREEN_POSITION])(0, 10, 3, -4));
  /* Each table entry is cast to its export's own prototype before the call, so that 2.0f is passed
     as a float and the result is read with the right type. */
  printf("SetScreenScale %d\n",
         ((SetScreenScaleProc)(void*)whole[QRV_SLOT_SET_SCREEN_SCALE])(0, 10, 2.0f));
  printf(
      "SetScreenScaleFocusSpeed %d\n",
      ((SetScreenScaleFocusSpeedProc)(void*)whole[QRV_SLOT_SET_SCREEN_SCALE_FOCUS_SPEED])(0, 0.5f));
  /* Repeats the earlier call with -1, now after the scale focus speed was set, so that the two
     results can be compared. */
  printf("SetScreenResetTimer after-focus %d\n",
         ((SetScreenResetTimerProc)(void*)whole[QRV_SLOT_SET_SCREEN_RESET_TIMER])(-1));
  printf("SetScreenAngle %d\n",
         ((SetScreenAngleProc)(void*)whole[QRV_SLOT_SET_SCREEN_ANGLE])(0, 10, 90.0f));
  printf("SetScreenAngleCR %d\n",
         ((SetScreenAngleCRProc)(void*)whole[QRV_SLOT_SET_SCREEN_ANGLE_CR])(0, 10, 0.5f));
  printf(
      "SetScreenAngleFocusSpeed %d\n",
      ((SetScreenAngleFocusSpeedProc)(void*)whole[QRV_SLOT_SET_SCREEN_ANGLE_FOCUS_SPEED])(1, 3.0f));
  printf("named events");
  for (int i = 0; i < 3; ++i) {
    char name[64];
    snprintf(name, sizeof name, "Quorvel Handler's Event Handle No. %d", i);
    /* OpenEventA never creates an event, so "open" means that one already exists under this name.
       The handle is closed at once, to keep the engine from prolonging the event's life. */
    HANDLE event = OpenEventA(SYNCHRONIZE, FALSE, name);
    printf(" %s", event ? "open" : "missing");
    if (event) CloseHandle(event);
  }
  printf("\n");
  for (int i = 0; i < 3; ++i) PresentFrame(&stage);
  /* The pivot count is the running total of the process, not the difference over these three
     frames. */
  printf("frames presented 3 pivots %d\n", QuorvelLastPivot[0]);
  return 0;
}

/* The framework requires a version: a version above the module's shows the
   box and ends the process; otherwise the run goes on and returns 0. */
int RunRequire(const char* dll, int major, int minor) {
  struct Stage stage;
  int failed;
  HMODULE module = StartEngine(&stage, 320, 240, NULL, dll, &failed);
  if (!module) return 3;
  CheckModuleVersionProc check =
      (CheckModuleVersionProc)(void*)ModuleRoutine(module, "CheckModuleVersion");
  /* The command line gives major then minor, but the export takes minor first: "require DLL 1 2"
     calls it with 2, 1. The line is printed only if the call returns. */
  printf("CheckModuleVersion 1 %d\n", check(QRV_CHECK_REQUIRE, "Brennisk", minor, major));
  return 0;
}

/* A slot beyond the handshake's: the module's box, then NULL once it is
   closed; the run goes on and returns 0. */
int RunBadSlot(const char* dll, int slot) {
  struct Stage stage;
  int failed;
  HMODULE module = StartEngine(&stage, 320, 240, NULL, dll, &failed);
  if (!module) return 3;
  GetQRVFunctionsTableProc table =
      (GetQRVFunctionsTableProc)(void*)ModuleRoutine(module, "GetQRVFunctionsTable");
  /* The call is made before printf writes anything, so this line appears only after the box is
     closed. */
  printf("GetQRVFunctionsTable %d %s\n", slot, table(NULL, slot) ? "routine" : "null");
  return 0;
}
