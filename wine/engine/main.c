/* quorvel-engine.exe: a 32-bit engine of our own for the Wine tier. It owns
   the engine's fixed addresses in its image, draws with Alleg40.Dll (real
   Allegro 4.4), loads QuorvelHandler.dll by the real loader after it, and
   presents frames through the screen bitmap's method.

     quorvel-engine.exe MODE DLL [ARGUMENT...]   (see Usage below)

   Everything it finds goes to standard output as lines of words, read by
   wine/tier.py; a failure of its own ends it with exit code 3. */
#include <allegro.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <winalleg.h>

#include "engine_image.h"
#include "framework.h"
#include "modes.h"
#include "stage.h"

static const char Usage[] =
    "usage: quorvel-engine.exe MODE DLL [ARGUMENT...]\n"
    "  basics DLL                     handshake, table and setters' results\n"
    "  play DLL PLAN OUT W H WARMUP FRAMES [PICTURE]   frames of a plan as BMP files\n"
    "  require DLL MAJOR MINOR        CheckModuleVersion in the mode that ends the process\n"
    "  slot DLL SLOT                  GetQRVFunctionsTable(NULL, SLOT)\n"
    "  show DLL SECONDS               a transformed scene in the window, kept for SECONDS\n"
    "  rehook DLL                     re-hooking after the slot and the bitmap change\n"
    "  two DLL COPY                   two copies of the module, from two files\n"
    "  stress DLL SECONDS THREADS SEED   setters on threads while frames run at 60/s\n"
    "  bench DLL|none FRAMES          frames per second at 640x480\n"
    "  own-window DLL                 a window of the loading thread, then the module\n"
    "  taken-event DLL SLOT           a mutex named as event SLOT, then the module\n"
    "  copies-replaced DLL COPY SECONDS SEED   two copies while the host replaces methods\n"
    "  recorded DLL SECONDS THREADS SEED   recording on, setters from the first frame\n";

int main(int argc, char** argv) {
  setvbuf(stdout, NULL, _IONBF, 0);
  if (argc < 3) {
    fputs(Usage, stderr);
    return 2;
  }
  const char* mode = argv[1];
  const char* dll = argv[2];
  if (strcmp(mode, "basics") == 0 && argc == 3) return RunBasics(dll);
  if (strcmp(mode, "play") == 0 && (argc == 9 || argc == 10))
    return RunPlay(dll, argv[3], argv[4], atoi(argv[5]), atoi(argv[6]), atoi(argv[7]),
                   atoi(argv[8]), argc == 10 ? argv[9] : NULL);
  if (strcmp(mode, "rehook") == 0 && argc == 3) return RunRehook(dll);
  if (strcmp(mode, "show") == 0 && argc == 4) return RunShow(dll, atoi(argv[3]));
  if (strcmp(mode, "slot") == 0 && argc == 4) return RunBadSlot(dll, atoi(argv[3]));
  if (strcmp(mode, "two") == 0 && argc == 4) return RunTwoCopies(dll, argv[3]);
  if (strcmp(mode, "require") == 0 && argc == 5)
    return RunRequire(dll, atoi(argv[3]), atoi(argv[4]));
  if (strcmp(mode, "stress") == 0 && argc == 6)
    return RunStress(dll, atoi(argv[3]), atoi(argv[4]), (unsigned)atoi(argv[5]));
  if (strcmp(mode, "bench") == 0 && argc == 4) return RunBench(dll, atoi(argv[3]));
  if (strcmp(mode, "own-window") == 0 && argc == 3) return RunOwnWindow(dll);
  if (strcmp(mode, "taken-event") == 0 && argc == 4) return RunTakenEvent(dll, atoi(argv[3]));
  if (strcmp(mode, "copies-replaced") == 0 && argc == 6)
    return RunCopiesReplaced(dll, argv[3], atoi(argv[4]), (unsigned)atoi(argv[5]));
  if (strcmp(mode, "recorded") == 0 && argc == 6)
    return RunRecorded(dll, atoi(argv[3]), atoi(argv[4]), (unsigned)atoi(argv[5]));
  fputs(Usage, stderr);
  return 2;
}
