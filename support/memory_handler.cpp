/*
 * Serves memory requests on the module's main heap and builds zero-filled string buffers on top of
 * them. MemoryHandler splits its flags into an operation and options, checks the heap, then runs
 * the operation under one lock from ModuleState; creating a separate heap returns before any of
 * that. Failed allocations can be retried from a prompt, while failures that suggest a damaged
 * heap mostly end the process. Results travel as integers, with the outcome also left in the
 * last-error code.
 */
#include "support/memory_handler.h"

#include <cstddef>
#include <cstdint>

#include "platform/os.h"
#include "state/module_state.h"
#include "support/format.h"
#include "support/messages.h"

namespace {

constexpr uint32_t OperationMask = 0x7;
// Quiet, so that a failed allocation is reported once, by StringBufferAllocator's own prompt,
// instead of twice.
constexpr uint32_t StringBufferRequest = MemoryValidateHeap | MemoryQuiet | MemoryAllocate;
// Differs from 0, which can be the true size of an empty block.
constexpr uintptr_t SizeUnreadable = static_cast<uintptr_t>(-1);

const char MemoryHandlerName[] = "Memory Handler";
const char StringBufferAllocatorName[] = "String Buffer Allocator";
const char RetryClosingLine[] =
    "Save your work before terminating all the open programs in case of retrying this operation "
    "again.";

// The handle is copied once: a main heap that did not exist at the first
// call is never picked up later.
OsOnce mainHeapOnce;
// Written once through mainHeapOnce and only read afterwards, so reading it needs no lock.
OsHeap mainHeapCopy;

void CopyMainHeap() { mainHeapCopy = ModuleState.mainHeap; }

OsLock* MemoryHandlerLock() { return &ModuleState.locks[MemoryHandlerLockSlot]; }

// Only the Retry button counts as yes; Cancel and a prompt that timed out both end the caller's
// loop.
bool AnswerIsRetry(OsWindow owner, const char* text, const char* caption) {
  return ShowTimedMessage(owner, text, caption, StyleRetryError, LanguageOfThread,
                          RetryPromptTimeout) == OS_IDRETRY;
}

// Does not return, so callers need no path after it. MemoryHandler's lock may still be held at
// that point, which no longer matters because the process ends.
[[noreturn]] void ShowFatal(OsWindow owner, const char* text, const char* caption, uint32_t style) {
  OsMessageBox(owner, text, caption, style);
  FatalExit();
}

// What one call of MemoryHandler works with.
struct HeapCall {
  OsWindow owner;
  bool quiet;
  // Points into MemoryHandler's stack, as heapName does, so a HeapCall must not outlive that call.
  const char* caption;
  // Null while a heap is being created; CreateHeap must not use it.
  const char* heapName;
};

// Repeats until the heap delivers or nobody asks for another try. A quiet call makes one attempt
// and returns 0 with the out-of-memory code.
uintptr_t Allocate(const HeapCall& call, uint32_t size) {
  for (;;) {
    if (void* block = OsHeapAlloc(mainHeapCopy, OS_HEAP_ZERO_MEMORY, size)) {
      OsSetLastError(OS_ERROR_SUCCESS);
      return reinterpret_cast<uintptr_t>(block);
    }
    if (!call.quiet) {
      char text[1024] = {};
      FormatText1024(text, "Attempt to allocate %u bytes from %s failed.\r\n%s", size,
                     call.heapName, RetryClosingLine);
      if (AnswerIsRetry(call.owner, text, call.caption)) continue;
    }
    OsSetLastError(OS_ERROR_OUTOFMEMORY);
    return 0;
  }
}

// A null or unreadable block ends the process even for a quiet call; quiet only suppresses the
// retry prompt for a failed resize.
uintptr_t Reallocate(const HeapCall& call, void* block, uint32_t size) {
  char text[1024] = {};
  char secondLine[1024] = {};
  if (!block) {
    FormatText1024(text,
                   "Please set an existent memory handle before using this subroutine's option!");
    ShowFatal(call.owner, text, call.caption, StyleWarning);
  }
  // Read before resizing, both to detect a bad block and to give the retry prompt its old size.
  const size_t currentSize = OsHeapSize(mainHeapCopy, 0, block);
  if (currentSize == SIZE_MAX) {
    FormatText1024(secondLine,
                   "Either it is possible this memory handle has already been reallocated before "
                   "this subroutine does or %s was unexpectedly corrupted!",
                   call.heapName);
    FormatText1024(text,
                   "Could not get the base size of requested memory handle[0x%p] before "
                   "reallocating it:\r\n%s",
                   block, secondLine);
    ShowFatal(call.owner, text, call.caption, StyleError);
  }
  // Each retry passes the same block, which a failed resize leaves in place. After a result of 0
  // the caller therefore still owns the old block.
  for (;;) {
    if (void* moved = OsHeapReAlloc(mainHeapCopy, OS_HEAP_ZERO_MEMORY, block, size)) {
      OsSetLastError(OS_ERROR_SUCCESS);
      return reinterpret_cast<uintptr_t>(moved);
    }
    if (!call.quiet) {
      FormatText1024(text,
                     "Attempt to update the requested memory pointer[0x%p] from %u to %u bytes "
                     "failed.\r\n%s",
                     block, static_cast<uint32_t>(currentSize), size, RetryClosingLine);
      if (AnswerIsRetry(call.owner, text, call.caption)) continue;
    }
    OsSetLastError(OS_ERROR_OUTOFMEMORY);
    return 0;
  }
}

// Unlike Reallocate, an unreadable size is not fatal here: the caller gets SizeUnreadable and must
// test for that value, not for 0.
uintptr_t MeasureBlock(const HeapCall& call, void* block) {
  const size_t size = OsHeapSize(mainHeapCopy, 0, block);
  if (size == SIZE_MAX) {
    if (!call.quiet) {
      char text[1024] = {};
      char secondLine[1024] = {};
      FormatText1024(secondLine,
                     "It is possible %s has been corrupted due to an incorrect memory management.",
                     call.heapName);
      FormatText1024(text, "Could not get the memory size of requested handle: [0x%p]\r\n%s", block,
                     secondLine);
      OsMessageBox(call.owner, text, call.caption, StyleError);
    }
    OsSetLastError(OS_ERROR_INVALID_FUNCTION);
    return SizeUnreadable;
  }
  OsSetLastError(OS_ERROR_SUCCESS);
  return size;
}

// Returns 1 or not at all: a failed free ends the process, quiet or not.
uintptr_t FreeBlock(const HeapCall& call, void* block) {
  if (!OsHeapFree(mainHeapCopy, 0, block)) {
    char text[1024] = {};
    char secondLine[1024] = {};
    FormatText1024(secondLine,
                   "It is possible %s has been corrupted due to an incorrect memory management",
                   call.heapName);
    FormatText1024(text, "Could not free the requested memory handle: [0x%p]\r\n%s", block,
                   secondLine);
    ShowFatal(call.owner, text, call.caption, StyleError);
  }
  OsSetLastError(OS_ERROR_SUCCESS);
  return 1;
}

uintptr_t CreateHeap(const HeapCall& call) {
  // The maximum size of 0 lets the heap grow. The handle is kept nowhere here, so the caller must
  // hold on to it.
  if (OsHeap heap = OsHeapCreate(0, 4096, 0)) {
    OsSetLastError(OS_ERROR_SUCCESS);
    return reinterpret_cast<uintptr_t>(heap);
  }
  if (!call.quiet) {
    char text[1024] = {};
    FormatText1024(text, "Could not create a heap handle for the procedure caller.");
    OsMessageBox(call.owner, text, call.caption, StyleError);
  }
  OsSetLastError(OS_ERROR_FUNCTION_FAILED);
  return 0;
}

}  // namespace

uintptr_t MemoryHandler(uint32_t flags, const char* title, void* block, uint32_t size) {
  char caption[512] = {};
  if (title)
    FormatText512(caption, "%s: [%s]", MemoryHandlerName, title);
  else
    FormatText512(caption, "%s", MemoryHandlerName);
  HeapCall call{ModuleState.hostWindow, (flags & MemoryQuiet) != 0, caption, nullptr};

  // Comes before the operation is looked at, so even a first call that only creates a heap fixes
  // the main heap's handle.
  OsRunOnce(&mainHeapOnce, CopyMainHeap);

  // For example, StringBufferRequest is 0x50000001: the low three bits give 1, MemoryAllocate, and
  // the two high bits ask for validation and quiet.
  const uint32_t operation = flags & OperationMask;
  if (operation == MemoryCreateHeap) return CreateHeap(call);

  char heapName[256] = {};
  // This mode is refused before block or size is used, whatever the operation.
  if (flags & MemoryInputHeapMode) {
    OsSetLastError(OS_ERROR_FUNCTION_NOT_CALLED);
    return 0;
  }
  FormatText(heapName, "[%s's Main Heap]", ModuleName);
  call.heapName = heapName;
  if (!mainHeapCopy) {
    OsSetLastError(OS_ERROR_FUNCTION_NOT_CALLED);
    return 0;
  }

  // The null pointer asks for a check of the whole heap rather than one block. A failure is fatal
  // even when MemoryQuiet is set.
  if ((flags & MemoryValidateHeap) && !OsHeapValidate(mainHeapCopy, 0, nullptr)) {
    char text[1024] = {};
    FormatText1024(text,
                   "Input heap handle could not be validated: %s\r\nIt is possible the subject "
                   "handle is either corrupted or invalid.",
                   heapName);
    ShowFatal(call.owner, text, caption, StyleError);
  }

  // Held across the retry prompts and the fatal messages, so other callers
  // wait while a prompt is open.
  OsEnterLock(MemoryHandlerLock());
  uintptr_t result = 0;
  switch (operation) {
    case MemoryAllocate:
      result = Allocate(call, size);
      break;
    case MemoryReallocate:
      result = Reallocate(call, block, size);
      break;
    case MemorySize:
      result = MeasureBlock(call, block);
      break;
    case MemoryFree:
      result = FreeBlock(call, block);
      break;
    default:  // 5, 6, 7: nothing, and the last-error code stays as it was
      break;
  }
  OsLeaveLock(MemoryHandlerLock());
  return result;
}

void* StringBufferAllocator(uint32_t flags, const char* title, uint32_t count) {
  const OsWindow owner = ModuleState.hostWindow;
  char caption[256] = {};
  char text[1024] = {};
  if (title)
    FormatText256(caption, "%s: [%s]", StringBufferAllocatorName, title);
  else
    FormatText256(caption, "%s", StringBufferAllocatorName);

  // A count of 10 wide characters without the terminator flag gives (10 + 1) * 2 = 22 bytes; with
  // the flag it gives 20.
  const uint32_t extra = (flags & StringCountHasTerminator) ? 0u : 1u;
  // Only the value 2 in the low two bits selects two-byte characters; 0, 1 and 3 all mean one
  // byte.
  const uint32_t width = (flags & 3u) == StringWideCharacters ? 2u : 1u;
  const uint32_t size = (count + extra) * width;

  for (;;) {
    const uintptr_t block =
        MemoryHandler(StringBufferRequest, StringBufferAllocatorName, nullptr, size);
    if (block) {
      OsSetLastError(OS_ERROR_SUCCESS);
      return reinterpret_cast<void*>(block);
    }
    if (!(flags & StringQuiet)) {
      FormatText1024(text, "Could not allocate %u bytes for the requested string buffer:\r\n%s",
                     size, RetryClosingLine);
      // MemoryHandler has released its lock by now, so this prompt, unlike the one in Allocate,
      // does not hold up other callers.
      if (AnswerIsRetry(owner, text, caption)) continue;
    }
    OsSetLastError(OS_ERROR_OUTOFMEMORY);
    return nullptr;
  }
}
