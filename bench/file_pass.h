// The reference pass the package benches compare against: the whole file
// read into a fresh buffer, then its CRC-32.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/crc32.h"

namespace bench {

// False when the file cannot be opened.
inline bool read_and_crc32(const std::string& path, uint32_t& crc) {
  const int fd = open(path.c_str(), O_RDONLY);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) {
    if (fd >= 0) close(fd);
    return false;
  }
  std::unique_ptr<uint8_t[]> buf(new uint8_t[st.st_size]);
  size_t got = 0;
  while (got < static_cast<size_t>(st.st_size)) {
    const ssize_t n = read(fd, buf.get() + got, st.st_size - got);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  close(fd);
  crc = KQComputeCrc32(buf.get(), static_cast<uint32_t>(got), 0xFFFFFFFF);
  return true;
}

}  // namespace bench
