/*
 * punch_in.c - a framework drives QuorvelHandler.dll: it loads the DLL,
 * fetches the functions table, checks the version and punches the camera in
 * on a super move (zoom 1.8 toward a fighter on the left, held for 51
 * frames, then easing back).
 *
 * Two ways to reach the DLL, chosen at build time; the commands are run in
 * the sdk/ folder of the release package:
 *   run-time loading (default): LoadLibraryA, then GetProcAddress for
 *     GetQRVFunctionsTable; nothing to link.
 *       i686-w64-mingw32-gcc -I include examples/punch_in.c -o punch_in.exe
 *   import library (QRV_EXAMPLE_LINKED): the routines are called by name.
 *       i686-w64-mingw32-gcc -DQRV_EXAMPLE_LINKED -I include examples/punch_in.c \
 *           lib/libQuorvelHandler.dll.a -o punch_in_linked.exe
 *     (or lib/QuorvelHandler.lib with an MSVC-style linker)
 *
 * The module attaches itself to the engine while it is loaded and needs the
 * engine's Alleg40.Dll in the process; in any other process it shows a
 * message and ends that process. A framework therefore loads it from inside
 * the engine; this example, run on its own, checks for Alleg40.Dll first and
 * stops with a note when it is missing. (The linked variant loads the DLL
 * before main runs, so it can only run inside the engine's process.)
 */
#include <stdio.h>
#include <windows.h>

#include "quorvel_handler.h"

/* The routines the framework keeps after the handshake. */
struct Quorvel {
  CheckModuleVersionProc checkModuleVersion;
  CheckEngineVersionProc checkEngineVersion;
  QrvRoutine* table;
};

#ifdef QRV_EXAMPLE_LINKED

static int FindQuorvel(struct Quorvel* quorvel) {
  qrv_int32 count = 0;
  quorvel->checkModuleVersion = CheckModuleVersion;
  quorvel->checkEngineVersion = CheckEngineVersion;
  quorvel->table = (QrvRoutine*)GetQRVFunctionsTable(&count, QRV_WHOLE_TABLE);
  return quorvel->table != NULL && count >= QRV_TABLE_SLOTS;
}

#else

/* GetProcAddress gives a generic routine; the detour through a routine
   without parameters keeps compilers from warning about the cast. */
static GetQRVFunctionsTableProc TableRoutine(HMODULE module) {
  return (GetQRVFunctionsTableProc)(void (*)(void))GetProcAddress(module, "GetQRVFunctionsTable");
}

static int FindQuorvel(struct Quorvel* quorvel) {
  HMODULE module;
  GetQRVFunctionsTableProc getTable;
  qrv_int32 count = 0;
  if (GetModuleHandleA("Alleg40.Dll") == NULL) {
    fprintf(stderr, "Alleg40.Dll is not loaded: run this inside the engine's process.\n");
    return 0;
  }
  module = LoadLibraryA("QuorvelHandler.dll");
  if (module == NULL) {
    fprintf(stderr, "QuorvelHandler.dll not found (error %lu).\n", GetLastError());
    return 0;
  }
  getTable = TableRoutine(module);
  if (getTable == NULL) return 0;
  /* The whole table: any negative slot, with a count. Its first slots hold
     the handshake routines. */
  quorvel->table = (QrvRoutine*)getTable(&count, QRV_WHOLE_TABLE);
  if (quorvel->table == NULL || count < QRV_TABLE_SLOTS) return 0;
  quorvel->checkModuleVersion =
      (CheckModuleVersionProc)quorvel->table[QRV_SLOT_CHECK_MODULE_VERSION];
  quorvel->checkEngineVersion =
      (CheckEngineVersionProc)quorvel->table[QRV_SLOT_CHECK_ENGINE_VERSION];
  return 1;
}

#endif

/* The super move starts: the picture leaps toward the attacker on the left
   and holds for 51 frames (timer 50) while the super flash plays. */
static int PunchIn(const struct Quorvel* quorvel) {
  SetScreenScaleFocusSpeedProc scaleFocusSpeed =
      (SetScreenScaleFocusSpeedProc)quorvel->table[QRV_SLOT_SET_SCREEN_SCALE_FOCUS_SPEED];
  SetScreenScaleProc scale = (SetScreenScaleProc)quorvel->table[QRV_SLOT_SET_SCREEN_SCALE];
  SetScreenPositionProc position =
      (SetScreenPositionProc)quorvel->table[QRV_SLOT_SET_SCREEN_POSITION];
  /* Quicker than the default 1.0: each frame covers 1/4 of the way, not 1/8.5. */
  if (scaleFocusSpeed(QRV_MODE_SET, 0.4f) != QRV_DONE) return 0;
  if (scale(QRV_MODE_SET, 50, 1.8f) != QRV_DONE) return 0;
  /* 100 pixels up, 250 right: the attacker nears the centre. Vertical first. */
  return position(QRV_MODE_SET, 50, -100, 250) == QRV_DONE;
}

int main(void) {
  struct Quorvel quorvel;
  if (!FindQuorvel(&quorvel)) return 1;
  /* Report mode: a module older than 1.00 gives QRV_VERSION_REFUSED instead
     of ending the game with a message (QRV_CHECK_REQUIRE). */
  if (quorvel.checkModuleVersion(QRV_CHECK_REPORT, "Punch-in example", 0, 1) !=
      QRV_VERSION_ACCEPTED) {
    fprintf(stderr, "QuorvelHandler.dll is older than 1.00.\n");
    return 1;
  }
  if (quorvel.checkEngineVersion() != QRV_ENGINE_ATTACHED) {
    fprintf(stderr, "QuorvelHandler.dll is not attached to the engine.\n");
    return 1;
  }
  if (!PunchIn(&quorvel)) {
    fprintf(stderr, "The punch-in was refused: the module is not ready.\n");
    return 1;
  }
  printf("Punch-in requested: zoom %.1f for %d frames.\n", 1.8, 51);
  return 0;
}
