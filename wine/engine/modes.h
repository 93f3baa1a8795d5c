/* The engine's runs, one per mode of quorvel-engine.exe. */
#pragma once

#include <allegro.h>
#include <winalleg.h>

#include "stage.h"

/* Starts the stage, the fixed addresses and the module (dll may be NULL for
   none); waits for the module's hook. Returns the module, or NULL. */
HMODULE StartEngine(struct Stage* stage, int width, int height, const char* picture,
                    const char* dll, int* failed);

int RunBasics(const char* dll);
int RunPlay(const char* dll, const char* plan, const char* out, int width, int height, int warmUp,
            int frames, const char* picture);
int RunBadSlot(const char* dll, int slot);
int RunRequire(const char* dll, int major, int minor);
int RunShow(const char* dll, int seconds);
int RunRehook(const char* dll);
int RunTwoCopies(const char* dll, const char* copy);
int RunStress(const char* dll, int seconds, int threads, unsigned seed);
int RunBench(const char* dll, int frames);
/* A window of the engine's loading thread, then the module (its boxes at
   load have that window as owner). Returns 4 when the load returns. */
int RunOwnWindow(const char* dll);
/* A mutex under the name of event SLOT, then the module. Returns 4 when the
   load returns. */
int RunTakenEvent(const char* dll, int slot);
/* orderings.c */
int RunCopiesReplaced(const char* dll, const char* copy, int seconds, unsigned seed);
int RunRecorded(const char* dll, int seconds, int threads, unsigned seed);
