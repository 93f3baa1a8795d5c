// The game engine's image on Linux, shared by the native programs that play the engine
// (the fake engine of the tests, the benchmarks, the preview): memory at the
// engine's fixed addresses, so that the module reaches the engine through
// exactly the addresses it uses in the game.
//
//  - EngineStateCellAddress (0x4B5B4C) lies in a read/write page and holds
//    the engine state block's address (a native pointer, stored unaligned
//    to 8 like the game's 32-bit cell: read it with memcpy).
//  - EngineFrameRoutineAddress (0x44EEB0) lies in a read/write/execute page
//    and holds a jump (movabs rax, imm64; jmp rax) to a native routine.
//
// Native x86-64 only. Nothing here is ever unmapped.
#pragma once

#include "state/host_layout.h"

namespace native {

// Maps both pages with mmap(MAP_FIXED_NOREPLACE). The state cell starts at
// null and the jump at a routine that returns null. Returns true once the
// image is in place; later calls (from any thread) return the first result
// and change nothing. False when the addresses are taken by something else.
bool MapEngineImage();

// Points the jump at routine; null points it back at the routine that
// returns null. Needs a mapped image (else does nothing). Change it only
// while no thread is calling the engine's frame routine.
void SetEngineFrameRoutine(EngineFrameRoutine routine);

// Writes the state cell (null: the engine has no state yet). Needs a mapped
// image (else does nothing).
void SetEngineState(void* engineState);

}  // namespace native
