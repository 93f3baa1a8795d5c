// The routines the framework finds the module by: the functions table, the
// handshake, and the product page. The four exports are declared by the
// public header, which also numbers the slots.
#pragma once

#include <cstdint>

#include "include/quorvel_handler.h"

using TableRoutine = QrvRoutine;

constexpr int FunctionsTableSlots = QRV_TABLE_SLOTS;
extern TableRoutine FunctionsTable[FunctionsTableSlots];
extern const TableRoutine HandshakeTable[QRV_HANDSHAKE_SLOTS];
extern const char ProductPageAddress[];

void EmptyRoutine();
