// The module's heap service and its zero-filled string buffers.
#pragma once

#include <cstdint>

// Operation codes (bits 0-2) and flag bits of MemoryHandler.
constexpr uint32_t MemoryCreateHeap = 0;
constexpr uint32_t MemoryAllocate = 1;
constexpr uint32_t MemoryReallocate = 2;
constexpr uint32_t MemorySize = 3;
constexpr uint32_t MemoryFree = 4;
constexpr uint32_t MemoryValidateHeap = 0x10000000;
constexpr uint32_t MemoryQuiet = 0x40000000;
constexpr uint32_t MemoryInputHeapMode = 0x80000000;

// Flag bits of StringBufferAllocator.
constexpr uint32_t StringWideCharacters = 2;  // value of bits 0-1
constexpr uint32_t StringCountHasTerminator = 0x20000000;
constexpr uint32_t StringQuiet = 0x40000000;

uintptr_t MemoryHandler(uint32_t flags, const char* title, void* block, uint32_t size);
void* StringBufferAllocator(uint32_t flags, const char* title, uint32_t count);
