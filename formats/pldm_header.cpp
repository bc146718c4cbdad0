#include "formats/pldm_header.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "formats/byte_view.h"
#include "formats/engine_codes.h"
#include "formats/input_file.h"
#include "formats/monolithic_image.h"
#include "formats/new_file.h"

using formats::ByteView;

namespace {

constexpr uint8_t kIdentifier[16] = {0xF0, 0x18, 0x87, 0x8C, 0xCB, 0x7D, 0x49, 0x43,
                                     0x98, 0x00, 0xA0, 0x2F, 0x05, 0x9A, 0xCA, 0x02};
constexpr uint16_t kDescriptorTypes[4] = {0x0000, 0x0100, 0x0101, 0x0102};

// Reads up to count bytes at offset; the number read, or -1 on an error.
int64_t read_fully(int fd, uint64_t offset, uint8_t* buf, uint64_t count) {
  uint64_t got = 0;
  while (got < count) {
    ssize_t n = ::pread(fd, buf + got, count - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    got += static_cast<uint64_t>(n);
  }
  return static_cast<int64_t>(got);
}

// "%d" of the text at *s: white space, a sign, digits (wrapping, as only
// the low byte is kept). False when no digit follows.
bool scan_int(const char*& s, uint32_t& out) {
  const char* p = s;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) p++;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  if (*p < '0' || *p > '9') return false;
  uint32_t v = 0;
  while (*p >= '0' && *p <= '9') v = v * 10 + static_cast<uint32_t>(*p++ - '0');
  out = negative ? 0u - v : v;
  s = p;
  return true;
}

}  // namespace

PldmHeader::PldmHeader(const char* path) {
  if (path) formats::copy_text(path_, sizeof path_, path);
}

PldmHeader::~PldmHeader() {
  records_.reset();
  path_[0] = '\0';
  parsed_ = false;
}

uint16_t PldmHeader::header_size() const { return ByteView::load_le16(header_ + 17); }

uint32_t PldmHeader::parse_bytes(const uint8_t* data, uint64_t available, uint64_t size) {
  // The kept head of a file holds all of any header a u16 size can give.
  static_assert(ZEDirIda_Internal::ImageData::kHeadSize >= UINT16_MAX, "header outside the head");
  std::memset(header_, 0, sizeof header_);
  records_.reset();
  records_length_ = 0;
  // An empty file's kept head has no bytes and may have no address either.
  const uint64_t head = data ? std::min<uint64_t>(available, kFixedLength) : 0;
  if (head != 0) std::memcpy(header_, data, head);
  const uint32_t hs = header_size();
  if (head == kFixedLength && hs > kFixedLength + kTrailerLength) {
    uint32_t area = hs - kFixedLength - kTrailerLength;
    records_.reset(new (std::nothrow) uint8_t[area]);
    if (records_) {
      records_length_ = static_cast<uint32_t>(std::min<uint64_t>(area, available - kFixedLength));
      std::memcpy(records_.get(), data + kFixedLength, records_length_);
    }
  }
  file_size_ = size;
  parsed_ = true;
  return 0;
}

uint32_t PldmHeader::ParsePldmFileHeader() {
  // A discovery asks of each file many times: the bytes it read once do.
  if (ZEDirIda_Internal::ImageData::holding()) {
    ZEDirIda_Internal::ImageData shared(path_);
    if (shared.isValid())
      return parse_bytes(shared.getHead(), shared.getHeadSize(), shared.getFileSize());
  }
  // A file of the caller's folder: never waited on, a regular file only,
  // and none larger than a header and the largest package.
  uint64_t size = 0;
  int fd = formats::open_input_file(
      path_, {uint64_t{ZEDirIda_Internal::kMaxPackageSize} + UINT16_MAX}, &size);
  if (fd < 0) return engine_code::kFileOpen;
  std::memset(header_, 0, sizeof header_);
  records_.reset();
  records_length_ = 0;
  int64_t got = read_fully(fd, 0, header_, kFixedLength);
  if (got == kFixedLength) {
    // The record area ends where the fixed 44-byte trailer begins; a
    // header shorter than that has none.
    uint32_t hs = header_size();
    if (hs > kFixedLength + kTrailerLength) {
      uint32_t area = hs - kFixedLength - kTrailerLength;
      records_.reset(new (std::nothrow) uint8_t[area]);
      if (records_) {
        int64_t n = read_fully(fd, kFixedLength, records_.get(), area);
        records_length_ = n > 0 ? static_cast<uint32_t>(n) : 0;
      }
    }
  }
  ::close(fd);
  file_size_ = size;
  parsed_ = true;
  return 0;
}

bool PldmHeader::IsValidPldmFile() {
  if (!parsed_ && ParsePldmFileHeader() != 0) return false;
  const uint32_t hs = header_size();
  if (hs >= file_size_) return false;
  // What follows the header is one multi-image package.
  if (file_size_ - hs > ZEDirIda_Internal::kMaxPackageSize) return false;
  if (std::memcmp(header_, kIdentifier, sizeof kIdentifier) != 0) return false;
  if (header_[16] != 1) return false;
  // The header holds the fixed part, the records and the 44-byte trailer.
  if (hs < kFixedLength + kTrailerLength) return false;
  const uint32_t count = header_[52];
  if (count == 0) return false;
  if (static_cast<uint64_t>(count) * kRecordLength > records_length_) return false;
  return true;
}

bool PldmHeader::IsValidPldmFileForDevice(uint16_t vendor, uint16_t device,
                                          uint16_t subsystemVendor, uint16_t subsystemId) {
  if (!IsValidPldmFile()) return false;
  const uint16_t want[4] = {vendor, device, subsystemVendor, subsystemId};
  ByteView area(records_.get(), records_length_);
  for (uint32_t r = 0; r < header_[52]; r++) {
    bool match = true;
    for (int d = 0; d < 4 && match; d++) {
      uint64_t at = static_cast<uint64_t>(r) * kRecordLength + 28 + 6 * d;
      uint16_t type = 0, value = 0;
      if (!area.le16(at, type) || !area.le16(at + 4, value)) return false;
      if (type != kDescriptorTypes[d]) value = 0;
      match = value == want[d];
    }
    if (match) return true;
  }
  return false;
}

const char* PldmHeader::GetPldmVersion() {
  if (!IsValidPldmFile()) return nullptr;
  std::memcpy(version_, header_ + 36, 16);
  version_[16] = '\0';
  return version_;
}

uint32_t PldmHeader::GetVersionAndDate(uint32_t& version, uint32_t& date) {
  char text[17];
  std::memcpy(text, header_ + 36, 16);
  text[16] = '\0';
  uint32_t part[3] = {0, 0, 0};
  const char* s = text;
  int n = 0;
  while (n < 3) {
    if (n > 0) {
      if (*s != '.') break;
      s++;
    }
    if (!scan_int(s, part[n])) break;
    n++;
  }
  bool blank = true;
  for (const char* p = text; *p; p++)
    if (!(*p == ' ' || (*p >= '\t' && *p <= '\r'))) blank = false;
  if (n > 0 || blank)
    version = (part[0] & 0xFF) << 16 | (part[1] & 0xFF) << 8 | (part[2] & 0xFF);
  date = static_cast<uint32_t>(header_[28]) << 24 | static_cast<uint32_t>(header_[27]) << 16 |
         ByteView::load_le16(header_ + 29);
  return 0;
}

uint32_t PldmHeader::ExtractMbiImage(const char* path) {
  if (!path) return engine_code::kInvalidArgument;
  if (!IsValidPldmFile()) return engine_code::kPldmParse;
  int in = formats::open_input_file(path_, {UINT64_MAX}, nullptr);
  if (in < 0) return engine_code::kFileOpen;
  const uint64_t offset = header_size();
  const uint64_t size = file_size_ - offset;
  std::unique_ptr<uint8_t[]> buf(new (std::nothrow) uint8_t[size ? size : 1]);
  if (!buf) {
    ::close(in);
    return engine_code::kOutOfMemory;
  }
  // The old file goes first; the new one is made afresh, never through a link.
  int out = formats::replace_with_new_file(path);
  if (out < 0) {
    ::close(in);
    return engine_code::kFileOpen;
  }
  int64_t got = read_fully(in, offset, buf.get(), size);
  ::close(in);
  // A short read would hand on a truncated package: that fails too.
  bool ok = got == static_cast<int64_t>(size) && formats::write_all(out, buf.get(), size);
  if (::close(out) != 0) ok = false;
  if (!ok) {
    ::unlink(path);
    return engine_code::kFileOpen;
  }
  return 0;
}

bool PldmHeader::GetMbiOffset(uint32_t& offset) {
  if (!IsValidPldmFile()) return false;
  offset = header_size();
  return true;
}

uint32_t PldmHeader::GetFileSize() {
  struct stat st;
  if (::stat(path_, &st) != 0 || st.st_size < 0) return 0;
  return static_cast<uint64_t>(st.st_size) > UINT32_MAX ? UINT32_MAX
                                                        : static_cast<uint32_t>(st.st_size);
}
