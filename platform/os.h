// The one seam between the module and the operating system.
//
// Every service the module takes from the system goes through one plain
// function here. platform/win32 maps each to the Windows routine of the same
// purpose and decides nothing; platform/sim gives the same behaviour on Linux
// for the tests and the preview program. Handles are opaque addresses.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

// Routines the system calls back (work items, window enumeration, the timed
// message box) use the system's own convention in the 32-bit Windows build.
#if defined(_WIN32) && defined(__i386__)
#define OS_STDCALL __attribute__((stdcall))
#else
#define OS_STDCALL
#endif

using OsWindow = void*;
using OsModule = void*;
using OsHeap = void*;
using OsIcon = void*;
using OsEvent = void*;
using OsRoutine = void (*)();

// Storage for one lock between threads. It lives wherever the caller puts
// it (module-wide items, a zero-filled block) and is never moved once made.
struct OsLock {
  alignas(8) unsigned char storage[64];
};

// Storage for one one-time initialisation; zero means "not yet run".
struct OsOnce {
  void* word;
};

// Last-error codes the module sets.
constexpr uint32_t OS_ERROR_SUCCESS = 0;
constexpr uint32_t OS_ERROR_INVALID_FUNCTION = 1;
constexpr uint32_t OS_ERROR_OUTOFMEMORY = 14;
constexpr uint32_t OS_ERROR_FUNCTION_NOT_CALLED = 1626;
constexpr uint32_t OS_ERROR_FUNCTION_FAILED = 1627;
constexpr uint32_t OS_ERROR_ACCESS_DENIED = 5;
constexpr uint32_t OS_ERROR_FILE_EXISTS = 80;
constexpr uint32_t OS_ERROR_DISK_FULL = 112;

// Flag values of the system routines behind the seam.
constexpr uint32_t OS_HEAP_ZERO_MEMORY = 0x00000008;
constexpr uint32_t OS_LMEM_ZEROINIT = 0x0040;
constexpr uint32_t OS_WT_EXECUTEINPERSISTENTIOTHREAD = 0x00000040;
constexpr uint32_t OS_NIM_ADD = 0;
constexpr int OS_SW_SHOWNORMAL = 1;
constexpr uint32_t OS_DLL_PROCESS_ATTACH = 1;
constexpr uint32_t OS_FILE_ATTRIBUTE_DIRECTORY = 0x00000010;
constexpr uint32_t OS_INVALID_FILE_ATTRIBUTES = 0xFFFFFFFF;

// Message box answers.
constexpr int OS_IDOK = 1;
constexpr int OS_IDCANCEL = 2;
constexpr int OS_IDRETRY = 4;
constexpr int OS_IDTIMEOUT = 32000;

// --- Locks -----------------------------------------------------------------
int OsInitLockWithSpin(OsLock* lock, uint32_t spinCount);  // 1 on success
void OsInitLock(OsLock* lock);
void OsEnterLock(OsLock* lock);
void OsLeaveLock(OsLock* lock);

// Runs routine exactly once per OsOnce, also under concurrent first calls;
// a caller that arrives while another runs it waits until it has finished.
void OsRunOnce(OsOnce* once, void (*routine)());

// --- Threads, time, process ------------------------------------------------
void OsSleep(uint32_t milliseconds);  // not alertable
uint32_t OsGetLastError();
void OsSetLastError(uint32_t code);
uint32_t OsCurrentProcessId();
uint32_t OsCurrentThreadId();
[[noreturn]] void OsExitProcess(uint32_t exitCode);

using OsWorkRoutine = uint32_t(OS_STDCALL*)(void* context);
int OsQueueWorkItem(OsWorkRoutine routine, void* context, uint32_t flags);

// --- Memory ----------------------------------------------------------------
OsHeap OsHeapCreate(uint32_t options, size_t initialSize, size_t maximumSize);
void* OsHeapAlloc(OsHeap heap, uint32_t flags, size_t bytes);
void* OsHeapReAlloc(OsHeap heap, uint32_t flags, void* block, size_t bytes);
size_t OsHeapSize(OsHeap heap, uint32_t flags, const void* block);  // SIZE_MAX on failure
int OsHeapFree(OsHeap heap, uint32_t flags, void* block);
int OsHeapValidate(OsHeap heap, uint32_t flags, const void* block);
void* OsLocalAlloc(uint32_t flags, size_t bytes);
void* OsLocalFree(void* block);  // null on success

// --- Text ----------------------------------------------------------------------
// Formats into buffer, writing at most size bytes. The result is the length of
// the text, or a value below 0 or not below size when it did not fit; the
// buffer is then not necessarily terminated.
int OsFormatText(char* buffer, size_t size, const char* format, va_list args);

// --- Time ------------------------------------------------------------------
// The local wall-clock time, field for field as the system gives it.
struct OsTime {
  uint16_t year;
  uint16_t month;
  uint16_t dayOfWeek;
  uint16_t day;
  uint16_t hour;
  uint16_t minute;
  uint16_t second;
  uint16_t milliseconds;
};
void OsGetLocalTime(OsTime* time);

// --- Files -------------------------------------------------------------------
using OsFile = void*;
// The module's own file name: the length copied, 0 on failure; size when
// the name was cut to fit (the buffer then ends in a cut, terminated name).
uint32_t OsGetModuleFileName(OsModule module, char* buffer, uint32_t size);
// OS_INVALID_FILE_ATTRIBUTES when the path names nothing.
uint32_t OsGetFileAttributes(const char* path);
// Creates a file for writing that did not exist (an existing one is never
// opened: OS_ERROR_FILE_EXISTS); null on failure, the last error says why.
OsFile OsCreateNewFile(const char* path);
// 1 when all bytes were written; *written says how many were.
int OsWriteFile(OsFile file, const void* data, uint32_t bytes, uint32_t* written);
int OsCloseFile(OsFile file);

// --- Kernel objects and modules --------------------------------------------
OsEvent OsCreateEvent(int manualReset, int initialState, const char* name);
// The event of this name that some module of the process made, or null;
// nothing is made. The handle is given back with OsCloseEvent.
OsEvent OsOpenEvent(const char* name);
void OsCloseEvent(OsEvent event);
OsModule OsGetModuleHandle(const char* name);
OsRoutine OsGetProcAddress(OsModule module, const char* name);
OsRoutine OsGetProcAddressByOrdinal(OsModule module, uint16_t ordinal);

// --- Windows and message boxes ---------------------------------------------
using OsEnumWindowsRoutine = int(OS_STDCALL*)(OsWindow window, intptr_t context);
int OsEnumWindows(OsEnumWindowsRoutine routine, intptr_t context);
uint32_t OsGetWindowProcessId(OsWindow window);
OsWindow OsGetWindowOwner(OsWindow window);
int OsIsWindowVisible(OsWindow window);
OsIcon OsLoadIcon(OsModule instance, int resourceId);
int OsMessageBox(OsWindow owner, const char* text, const char* caption, uint32_t style);

// The timed message box is not part of the documented interface of User32;
// it is looked up by name and called through this form.
using OsMessageBoxTimeoutRoutine = int(OS_STDCALL*)(OsWindow owner, const char* text,
                                                    const char* caption, uint32_t style,
                                                    uint16_t language, uint32_t timeout);

// --- Shell -----------------------------------------------------------------
// Fields of the shell's tray notification record, in its order. The Windows
// layer copies them into the system's 508-byte record.
struct OsTrayNotice {
  uint32_t size;
  OsWindow owner;
  uint32_t id;
  uint32_t flags;
  uint32_t callbackMessage;
  OsIcon icon;
  char tip[128];
  char info[256];
  uint32_t timeout;
  char infoTitle[64];
  uint32_t infoFlags;
  OsIcon balloonIcon;
};
int OsShellNotifyIcon(uint32_t message, const OsTrayNotice* notice);
intptr_t OsShellExecute(OsWindow owner, const char* verb, const char* file, const char* parameters,
                        const char* directory, int showCommand);
