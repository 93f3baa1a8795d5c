#include "recording/record_file.h"

#include <cstring>

#include "recording/recording.h"
#include "support/format.h"

namespace {

// Longer paths than the system's classic limit are not looked for.
constexpr uint32_t PathBytes = 512;
constexpr int MostNamesTried = 100;

// The folder's path with a separator at the end, from the module's file
// name; false when it does not fit.
bool FolderPath(OsModule instance, char* folder) {
  char module[PathBytes] = {};
  const uint32_t length = OsGetModuleFileName(instance, module, PathBytes);
  if (!length || length >= PathBytes) return false;
  // The last separator, of either kind (the runner's paths are the host's).
  const char* slash = nullptr;
  for (const char* at = module; *at; ++at)
    if (*at == '\\' || *at == '/') slash = at;
  if (!slash) return false;
  const size_t stem = static_cast<size_t>(slash - module) + 1;
  if (stem + sizeof RecordFolderName + 1 >= PathBytes) return false;
  std::memcpy(folder, module, stem);
  std::memcpy(folder + stem, RecordFolderName, sizeof RecordFolderName);
  const uint32_t attributes = OsGetFileAttributes(folder);
  if (attributes == OS_INVALID_FILE_ATTRIBUTES || !(attributes & OS_FILE_ATTRIBUTE_DIRECTORY))
    return false;
  const size_t end = stem + sizeof RecordFolderName - 1;
  folder[end] = *slash;
  folder[end + 1] = '\0';
  return true;
}

}  // namespace

OsFile CreateRecordFile(OsModule instance, OsTime& t) {
  char folder[PathBytes] = {};
  if (!FolderPath(instance, folder)) return nullptr;
  OsGetLocalTime(&t);
  for (int attempt = 1; attempt <= MostNamesTried; ++attempt) {
    char path[1024] = {};
    char suffix[256] = {};
    if (attempt > 1) FormatText256(suffix, "-%d", attempt);
    if (FormatText1024(path, "%s%04u-%02u-%02u_%02u-%02u-%02u%s.rec", folder, t.year, t.month,
                       t.day, t.hour, t.minute, t.second, suffix) < 0)
      return nullptr;
    if (const OsFile file = OsCreateNewFile(path)) return file;
    if (OsGetLastError() != OS_ERROR_FILE_EXISTS) return nullptr;
  }
  return nullptr;
}
