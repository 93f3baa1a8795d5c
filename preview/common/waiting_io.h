// Opens, reads and writes that may wait on a FIFO or a device for as long
// as its other end likes, yet end within a tenth of a second of an
// interruption (interruption.h). A signal alone cannot promise that: it may
// land on another thread, or just before the call that then blocks, and
// the wait would go on unseen. So the waits here never block outright: they
// poll with a short timeout and look at Interruption() between.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace preview {

// open(2) with flags; a FIFO waits for its other end, and says so on
// standard error (a note naming path) once the wait has lasted a second.
// -1 with errno set, to EINTR when the run was interrupted meanwhile. The descriptor is
// non-blocking: read and write it with the routines below.
int OpenWaiting(const char* path, int flags);

// read(2) and write(2) on a descriptor from OpenWaiting: they wait until the
// other end is ready. -1 with errno EINTR when interrupted; write writes at
// least one byte otherwise. A read given the path it opened says so once
// its wait for a writer has lasted a second.
ssize_t ReadWaiting(int file, void* buffer, size_t size, const char* path = nullptr);
ssize_t WriteWaiting(int file, const void* buffer, size_t size);

// Writes all size bytes with WriteWaiting; false with errno set when a
// write fails or the run is interrupted.
bool WriteAllWaiting(int file, const void* bytes, size_t size);

}  // namespace preview
