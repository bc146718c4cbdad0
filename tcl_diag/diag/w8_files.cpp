// The engine's file and memory helpers. Paths are the caller's, used as
// given; files the engine creates are always new (never through a link or
// over an existing file) and private to the user.
#include "tcl_diag/diag/w8_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Log/qndl_debug.h"
#include "formats/input_file.h"
#include "formats/new_file.h"
#include "engine/engine_callback.h"
#include "engine/engine_console.h"
#include "engine/shown_names.h"

// Measures, reads and creates files for the engine and hands out zero-filled memory, answering
// with small numeric status codes. Loading an image takes the size first, allocates a buffer to
// match, and then requires the read to fill it exactly. The engine-named wrappers pass on the
// interpreter of their record, which the plain read and write ignore.
#define W8LOG(kind, ...) LogLineno(__FILE__, __LINE__).Print(kind, __VA_ARGS__)

namespace {

constexpr int kParamError = 2;
constexpr int kNotAccessible = 63;
constexpr int kWriteFailed = 50;
constexpr int kNoMemory = 34;
constexpr int kReadFailed = 126;

// The flush hook is optional, so a record without one makes this a no-op.
void flush_console() {
  NVM_INTERFACE rec = nvm_interface(nullptr);
  if (rec.toe_flush) rec.toe_flush();
}

}  // namespace

int get_file_size(const char* path, uint32_t* size) {
  if (!path || !size) return kParamError;
  struct stat st;
  int rc = ::stat(path, &st);
  // The size must fit 32 bits: a file of exactly 4294967296 bytes is refused, one byte less is
  // accepted. On refusal the caller's size is left untouched.
  if (rc != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 ||
      static_cast<uint64_t>(st.st_size) > UINT32_MAX) {
    // errno means something only when stat itself failed, so the other two refusals pick their own
    // code. The code reaches the log only; the caller gets 1 for all three.
    const int status = rc != 0 ? errno : !S_ISREG(st.st_mode) ? EINVAL : EFBIG;
    W8LOG(4, "Error reading file(%s) status(%d)", engine_names::Shown(path).c_str(), status);
    return 1;
  }
  *size = static_cast<uint32_t>(st.st_size);
  W8LOG(1, "file(%s): size(%u)", engine_names::Shown(path).c_str(), *size);
  return 0;
}

int read_bin_file(Tcl_Interp*, const char* path, uint8_t* buffer, uint32_t length,
                  uint32_t* count) {
  if (!path || !buffer || !count || length == 0) return kParamError;
  *count = 0;
  // Never waits on a FIFO or a device put in the file's place.
  const int fd = formats::open_input_file(path, {UINT64_MAX}, nullptr);
  if (fd < 0) return kNotAccessible;
  uint32_t got = 0;
  while (got < length) {
    const ssize_t n = ::read(fd, buffer + got, length - got);
    if (n < 0 && errno == EINTR) continue;
    // End of file and a read error both end the loop, and the count decides afterwards: 60 of 100
    // bytes gives count 60 and result 63.
    if (n <= 0) break;
    got += static_cast<uint32_t>(n);
  }
  ::close(fd);
  // The bytes read, and a short read is a failure: the caller sized the
  // buffer from the file.
  *count = got;
  return got == length ? 0 : kNotAccessible;
}

int write_bin_file(Tcl_Interp*, const char* path, const uint8_t* data, uint32_t length,
                   uint32_t* count) {
  if (count) *count = 0;
  int rc = kWriteFailed;
  // Bad arguments leave the descriptor at -1 and so share the failure path, flush included. Null
  // data is accepted for an empty file.
  const int fd = (path && (data || length == 0)) ? formats::create_new_file(path) : -1;
  if (fd >= 0) {
    const bool written = length == 0 || formats::write_all(fd, data, length);
    // Closed even after a failed write, and its result counts, because some write errors are
    // reported only at close.
    const bool closed = ::close(fd) == 0;
    if (written && closed) {
      if (count) *count = length;
      rc = 0;
    } else {
      ::unlink(path);  // ours (made exclusively): no torn file is left as if whole
    }
  }
  flush_console();
  return rc;
}

// On success the caller owns the buffer and releases it with os_if_free.
int image_file_open(Tcl_Interp* interp, const char* path, uint8_t** buffer, uint32_t* length) {
  if (!path || !buffer || !length) {
    W8LOG(4, "File name not provided, Param error");
    return kParamError;
  }
  const std::string shown = engine_names::Shown(path);
  uint32_t size = 0;
  if (get_file_size(path, &size) != 0) {
    W8LOG(4, "Couldn't find file named %s\n", shown.c_str());
    printfWrapper("Couldn't find file named %s\n", shown.c_str());
    return kNotAccessible;
  }
  *buffer = static_cast<uint8_t*>(os_if_zalloc(size ? size : 1));
  if (!*buffer) {
    W8LOG(4, "Failed to allocate host memory.\n");
    printfWrapper("ERROR: Failed to allocate host memory.\n");
    return kNoMemory;
  }
  uint32_t got = 0;
  // An empty file succeeds with a one-byte buffer and length 0; the read is skipped because
  // read_bin_file rejects a zero length.
  const int rc = size ? read_bin_file(interp, path, *buffer, size, &got) : 0;
  if (rc != 0) {
    printfWrapper("Failed to read input '%s' file from MBI\n", shown.c_str());
    W8LOG(4, "Failed to read input '%s' file from MBI, status(%u)\n", shown.c_str(),
          static_cast<unsigned>(rc));
    os_if_free(*buffer);
    *buffer = nullptr;
    *length = 0;
    return kReadFailed;
  }
  W8LOG(1, "Successfully read (%s) into memory buffer of size (%u)\n", shown.c_str(), size);
  *length = size;
  return 0;
}

void* os_if_zalloc(uint64_t size) {
  // The SIZE_MAX test keeps the cast below from cutting the size where size_t is narrower than 64
  // bits.
  if (size == 0 || size > SIZE_MAX) return nullptr;
  return calloc(1, static_cast<size_t>(size));
}

void os_if_free(void* pointer) { free(pointer); }

int engine_read_bin_file(NVM_INTERFACE rec, const char* path, uint8_t* buffer, uint32_t length,
                         uint32_t* count) {
  return read_bin_file(rec.interp, path, buffer, length, count);
}

int engine_write_bin_file(NVM_INTERFACE rec, const char* path, uint8_t* buffer, uint32_t length,
                          uint32_t* count) {
  return write_bin_file(rec.interp, path, buffer, length, count);
}
