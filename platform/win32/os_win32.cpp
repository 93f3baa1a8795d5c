// Each seam function is a direct call of the Windows routine of the same
// purpose; every decision is made by the callers.
#define _WIN32_WINNT 0x0600
#include <windows.h>
// The shell's declarations need those of windows.h first.
#include <shellapi.h>

#include <cstdio>
#include <cstring>

#include "platform/os.h"

// These functions carry the module's platform calls to Win32, and most of the code is conversion:
// opaque handles and structures are cast to their Windows types, and BOOL results become 1 or 0.
// Apart from the tray notice, which is copied field by field, structures are reinterpreted in
// place, so these assertions stop the build if a layout assumption breaks. Locks, heaps, files and
// events belong to the caller, who must create them before use; failure details stay in the
// thread's last error, so read it before another call replaces it.
static_assert(sizeof(CRITICAL_SECTION) <= sizeof(OsLock::storage));
static_assert(sizeof(INIT_ONCE) == sizeof(OsOnce));
// 508 is the size with 4-byte handles and the balloon icon field, which needs the 0x0600 setting
// above; a 64-bit build stops here.
static_assert(sizeof(NOTIFYICONDATAA) == 508);
static_assert(sizeof(SYSTEMTIME) == sizeof(OsTime));

// The critical section lives inside the caller's storage, so an initialised lock must not be
// copied or moved.
static CRITICAL_SECTION* AsCriticalSection(OsLock* lock) {
  return reinterpret_cast<CRITICAL_SECTION*>(lock->storage);
}

int OsInitLockWithSpin(OsLock* lock, uint32_t spinCount) {
  return InitializeCriticalSectionAndSpinCount(AsCriticalSection(lock), spinCount) ? 1 : 0;
}

void OsInitLock(OsLock* lock) { InitializeCriticalSection(AsCriticalSection(lock)); }
// The owning thread may enter again, but must leave once for each entry.
void OsEnterLock(OsLock* lock) { EnterCriticalSection(AsCriticalSection(lock)); }
void OsLeaveLock(OsLock* lock) { LeaveCriticalSection(AsCriticalSection(lock)); }

static BOOL CALLBACK RunOnceRoutine(PINIT_ONCE, PVOID parameter, PVOID*) {
  reinterpret_cast<void (*)()>(parameter)();
  // TRUE marks the once object complete; FALSE would let a later call run the routine again.
  return TRUE;
}

void OsRunOnce(OsOnce* once, void (*routine)()) {
  // Concurrent callers wait here until the routine finishes, so it must not run the same once
  // object itself.
  InitOnceExecuteOnce(reinterpret_cast<PINIT_ONCE>(once), RunOnceRoutine,
                      reinterpret_cast<PVOID>(routine), nullptr);
}

void OsSleep(uint32_t milliseconds) { SleepEx(milliseconds, FALSE); }
uint32_t OsGetLastError() { return GetLastError(); }
void OsSetLastError(uint32_t code) { SetLastError(code); }
uint32_t OsCurrentProcessId() { return GetCurrentProcessId(); }
uint32_t OsCurrentThreadId() { return GetCurrentThreadId(); }
void OsExitProcess(uint32_t exitCode) { ExitProcess(exitCode); }

int OsQueueWorkItem(OsWorkRoutine routine, void* context, uint32_t flags) {
  return QueueUserWorkItem(reinterpret_cast<LPTHREAD_START_ROUTINE>(routine), context, flags) ? 1
                                                                                              : 0;
}

OsHeap OsHeapCreate(uint32_t options, size_t initialSize, size_t maximumSize) {
  return HeapCreate(options, initialSize, maximumSize);
}
void* OsHeapAlloc(OsHeap heap, uint32_t flags, size_t bytes) {
  return HeapAlloc(heap, flags, bytes);
}
void* OsHeapReAlloc(OsHeap heap, uint32_t flags, void* block, size_t bytes) {
  // On failure this gives null and the old block stays valid, so keep the old pointer until the
  // result is checked.
  return HeapReAlloc(heap, flags, block, bytes);
}
size_t OsHeapSize(OsHeap heap, uint32_t flags, const void* block) {
  // Failure is the largest size_t value, not 0.
  return HeapSize(heap, flags, block);
}
int OsHeapFree(OsHeap heap, uint32_t flags, void* block) {
  return HeapFree(heap, flags, block) ? 1 : 0;
}
int OsHeapValidate(OsHeap heap, uint32_t flags, const void* block) {
  return HeapValidate(heap, flags, block) ? 1 : 0;
}
void* OsLocalAlloc(uint32_t flags, size_t bytes) { return LocalAlloc(flags, bytes); }
// Success gives null and failure gives the block back, the reverse of OsHeapFree's sense.
void* OsLocalFree(void* block) { return LocalFree(block); }

// The C runtime's own formatter, rather than the toolchain's portable one,
// keeps the locale and wide-character machinery out of the import table.
int OsFormatText(char* buffer, size_t size, const char* format, va_list args) {
  // A result of exactly size leaves no terminator, and longer text gives a negative result: with
  // size 8, eight characters return 8 and nine return -1.
  return _vsnprintf(buffer, size, format, args);
}

void OsGetLocalTime(OsTime* time) { GetLocalTime(reinterpret_cast<SYSTEMTIME*>(time)); }

uint32_t OsGetModuleFileName(OsModule module, char* buffer, uint32_t size) {
  return GetModuleFileNameA(static_cast<HMODULE>(module), buffer, size);
}
uint32_t OsGetFileAttributes(const char* path) { return GetFileAttributesA(path); }
OsFile OsCreateNewFile(const char* path) {
  // CREATE_NEW fails if the path exists, so an existing file is never overwritten.
  HANDLE file = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  // CreateFileA reports failure as INVALID_HANDLE_VALUE, which is not null; mapping it lets
  // callers test for null.
  return file == INVALID_HANDLE_VALUE ? nullptr : file;
}
int OsWriteFile(OsFile file, const void* data, uint32_t bytes, uint32_t* written) {
  DWORD done = 0;
  const BOOL ok = WriteFile(static_cast<HANDLE>(file), data, bytes, &done, nullptr);
  *written = done;
  // A short write counts as failure: 60 of 100 bytes returns 0 with *written at 60.
  return ok && done == bytes ? 1 : 0;
}
int OsCloseFile(OsFile file) { return CloseHandle(static_cast<HANDLE>(file)) ? 1 : 0; }

OsEvent OsCreateEvent(int manualReset, int initialState, const char* name) {
  return CreateEventA(nullptr, manualReset, initialState, name);
}
OsEvent OsOpenEvent(const char* name) { return OpenEventA(SYNCHRONIZE, FALSE, name); }
void OsCloseEvent(OsEvent event) { CloseHandle(static_cast<HANDLE>(event)); }
OsModule OsGetModuleHandle(const char* name) { return GetModuleHandleA(name); }
OsRoutine OsGetProcAddress(OsModule module, const char* name) {
  return reinterpret_cast<OsRoutine>(GetProcAddress(static_cast<HMODULE>(module), name));
}
OsRoutine OsGetProcAddressByOrdinal(OsModule module, uint16_t ordinal) {
  return reinterpret_cast<OsRoutine>(
      GetProcAddress(static_cast<HMODULE>(module), MAKEINTRESOURCEA(ordinal)));
}

int OsEnumWindows(OsEnumWindowsRoutine routine, intptr_t context) {
  // A callback that stops the enumeration by returning 0 also makes this return 0, so 0 need not
  // mean an error.
  return EnumWindows(reinterpret_cast<WNDENUMPROC>(routine), context) ? 1 : 0;
}
uint32_t OsGetWindowProcessId(OsWindow window) {
  // Stays 0 if the window is no longer valid.
  DWORD processId = 0;
  GetWindowThreadProcessId(static_cast<HWND>(window), &processId);
  return processId;
}
OsWindow OsGetWindowOwner(OsWindow window) {
  return GetWindow(static_cast<HWND>(window), GW_OWNER);
}
int OsIsWindowVisible(OsWindow window) {
  return IsWindowVisible(static_cast<HWND>(window)) ? 1 : 0;
}
OsIcon OsLoadIcon(OsModule instance, int resourceId) {
  return LoadIconA(static_cast<HINSTANCE>(instance), MAKEINTRESOURCEA(resourceId));
}
int OsMessageBox(OsWindow owner, const char* text, const char* caption, uint32_t style) {
  return MessageBoxA(static_cast<HWND>(owner), text, caption, style);
}

int OsShellNotifyIcon(uint32_t message, const OsTrayNotice* notice) {
  NOTIFYICONDATAA data;
  std::memset(&data, 0, sizeof data);
  data.cbSize = notice->size;
  data.hWnd = static_cast<HWND>(notice->owner);
  data.uID = notice->id;
  data.uFlags = notice->flags;
  data.uCallbackMessage = notice->callbackMessage;
  data.hIcon = static_cast<HICON>(notice->icon);
  // The whole fixed-size array is copied, so the notice's text must already be terminated within
  // it.
  std::memcpy(data.szTip, notice->tip, sizeof data.szTip);
  std::memcpy(data.szInfo, notice->info, sizeof data.szInfo);
  data.uTimeout = notice->timeout;
  std::memcpy(data.szInfoTitle, notice->infoTitle, sizeof data.szInfoTitle);
  data.dwInfoFlags = notice->infoFlags;
  data.hBalloonIcon = static_cast<HICON>(notice->balloonIcon);
  return Shell_NotifyIconA(message, &data) ? 1 : 0;
}

intptr_t OsShellExecute(OsWindow owner, const char* verb, const char* file, const char* parameters,
                        const char* directory, int showCommand) {
  // The result is a status, not a real handle: values above 32 mean success.
  return reinterpret_cast<intptr_t>(
      ShellExecuteA(static_cast<HWND>(owner), verb, file, parameters, directory, showCommand));
}
