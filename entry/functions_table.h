// The routines the framework finds the module by: the functions table, the
// handshake, and the product page.
#pragma once

#include <cstdint>

using TableRoutine = void (*)();

constexpr int FunctionsTableSlots = 20;
extern TableRoutine FunctionsTable[FunctionsTableSlots];
extern const TableRoutine HandshakeTable[4];
extern const char ProductPageAddress[];

void EmptyRoutine();

extern "C" {
void* GetQRVFunctionsTable(int32_t* count, int32_t slot);
int32_t CheckModuleVersion(int32_t mode, const char* callerName, uint32_t requiredMinor,
                           int32_t requiredMajor);
int32_t CheckEngineVersion();
int32_t RaiseSpecialProcedure();
}
