// Secure NVM commands of the fourth generation over the two transports.
#include "family483xx/secure_nvm.h"

#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "family483xx/family483xx.h"
#include "family483xx/nvm_cfg1.h"
#include "family483xx/registers.h"
#include "formats/reg_dump.h"
#include "formats/scratch_names.h"
#include "host/mgmt_common.h"
#include "ovmapi_info.h"
#include "ovmapi_status.h"
#include "platform/platform.h"

namespace w8nvm {

// The counters live in a function-local static, so the whole process shares one set; the reference
// lets next_name advance a writer's own field in place.
FileCounters& file_counters() {
  static FileCounters counters;
  return counters;
}

// The process id keeps the names of two processes, or of a killed run and
// the next one, apart; the sweep of stale scratch reads it back.
std::string upload_name(const char* stem, uint32_t number) {
  char buf[64];
  // snprintf returns the length it wanted, so a value of 64 or more means the name was cut; the
  // empty string then makes next_name refuse it. Stem "nvm_write", process id 1234 and number 0
  // give "nvm_write-1234-0".
  int n = snprintf(buf, sizeof buf, "%s-%ld-%u", stem, static_cast<long>(getpid()), number);
  return n > 0 && static_cast<size_t>(n) < sizeof buf ? std::string(buf) : std::string();
}

}  // namespace w8nvm

namespace {

using namespace w8nvm;

constexpr uint32_t kEepromHeader = 16;  // command, magic, offset, length
// An 11-character stem, two hyphens, a seven-digit process id and a ten-digit number come to
// exactly 30. The limit stays under the 32 bytes that os_if_send_flash_file_ethtool_cmd copies, so
// an accepted name is not cut there.
constexpr size_t kMaxFileName = 30;
// External PHY images of the family are some hundreds of KiB and land in an
// NVM smaller than this: a larger one is refused before any of it is
// copied, with the management API's "invalid PHY firmware file".
constexpr uint32_t kMaxPhyImage = 16u << 20;
constexpr uint32_t kBadPhyFile = 229;

void put32(std::string& out, uint32_t v) {
  uint8_t b[4];
  nvm_cfg1::store_word(b, 0, v);
  out.append(reinterpret_cast<const char*>(b), 4);
}

// Low byte first: 0x1234 is appended as 34 12.
void put16(std::string& out, uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}

// The 8-byte head every flash file starts with; total includes it.
std::string file_head(uint64_t total) {
  std::string out;
  put32(out, kFileSignature);
  // The cast drops the upper half of total, so callers with a variable size compare it with
  // UINT32_MAX before they come here.
  put32(out, static_cast<uint32_t>(total));
  return out;
}

// The number is used up even when the name is refused or its file later fails, so a retry gets a
// fresh name.
bool next_name(const char* stem, uint32_t& counter, std::string& name) {
  name = upload_name(stem, counter++);
  return !name.empty() && name.size() <= kMaxFileName;
}

// Creates the file exclusively (never through a link, never over another's
// file) and writes it whole: 0, 106 when it could not be created, 80 when
// the bytes did not all go out (the partial file is removed).
using Piece = platform::Platform::FilePiece;

uint32_t create_file(const std::string& path, const Piece* pieces, size_t count) {
  int rc = platform::current().write_pieces(path, pieces, count, platform::WriteMode::exclusive);
  if (rc == 0) return 0;
  // These errors mean the file was not opened by this call, so nothing is removed. With EEXIST the
  // path belongs to someone else, and removing it would delete their file.
  if (rc == EEXIST || rc == EACCES || rc == EPERM || rc == ENOENT || rc == EROFS ||
      rc == ELOOP || rc == ENOTDIR) {
    LogMsg(kLogError, "Error! cannot create %s (%s)", path.c_str(), strerror(rc));
    return OVMAPI_E_OPEN_FAILED;
  }
  LogMsg(kLogError, "Failed writing %s (%s)", path.c_str(), strerror(rc));
  platform::current().remove_file(path);
  return OVMAPI_E_BAD_MFW_RESPONSE;
}

// Writes the file (the head, then the body), has the driver flash it and
// removes it, whatever the outcome: 0, 80, 106 or 28.
uint32_t upload_file(const char* ifname, const char* stem, uint32_t& counter,
                     const std::string& head, const char* who, const uint8_t* body = nullptr,
                     size_t body_length = 0) {
  std::string name, path;
  // The pieces point into head and body without copying, so both must stay alive until create_file
  // returns. The second piece is passed on when there is a body.
  const Piece pieces[] = {{head.data(), head.size()}, {body, body_length}};
  // The file is held locked until it is removed: a sweep of another copy
  // of the library, to which this process may look dead, leaves it. One
  // that took it before the lock gets it; the upload goes under the next
  // name then.
  std::unique_ptr<platform::FileLock> held;
  // Four names are tried at most; the fifth pass gives up with 106. Losing the file before it is
  // locked leads to another pass, while a failed create_file ends the upload at once.
  for (int attempt = 0;; ++attempt) {
    if (attempt == 4 || !next_name(stem, counter, name)) return OVMAPI_E_OPEN_FAILED;
    path = std::string(kFirmwareDir) + name;
    const uint32_t rc = create_file(path, pieces, body_length ? 2 : 1);
    if (rc != 0) return rc;
    if (formats::HoldScratch(platform::current(), path, held)) break;
  }
  uint32_t rc = os_if_send_flash_file_ethtool_cmd(ifname, name.c_str(),
                                                  static_cast<uint32_t>(name.size()));
  // The file goes before the lock does, so it is not left on disk unlocked for a sweep to find.
  // Both happen before rc is judged, which cleans up after a failed flash too.
  platform::current().remove_file(path);
  held.reset();
  if (rc != 0) {
    LogMsg(kLogError, "%s() Failed to flash-burn a file", who);
    return OVMAPI_E_REQUEST_FAILED;
  }
  return 0;
}

// Fetches the response word of the previous command and judges it.
uint32_t check_response(const char* ifname, uint32_t failure) {
  uint8_t word[4] = {};
  if (os_if_send_flash_ethtool_cmd(ifname, kCmdFetchResponse, 0, word, 4, true) != 0) {
    LogMsg(kLogError, "Failed to fetch the MCP response");
    return failure;
  }
  return analyze_nvm_rsp(nvm_cfg1::load_word(word, 0)) == 0 ? 0 : failure;
}

// After a flashed file: the response when the driver can give one.
uint32_t after_flash(const char* ifname) {
  int flag = 0;
  uint32_t rc = ov_check_nvram_access_support(ifname, &flag);
  if (rc != 0) return rc;
  // With flag 0 there is no way to fetch the response, so the accepted flash request itself counts
  // as success. A failed probe returns its own code even though the file was already flashed.
  return flag == 1 ? check_response(ifname, OVMAPI_E_BAD_MFW_RESPONSE) : 0;
}

// An EEPROM-magic write followed by the response check.
uint32_t eeprom_command(const char* ifname, uint32_t command, uint32_t offset,
                        const uint8_t* data, uint32_t length) {
  // The request function takes a writable buffer because it serves reads as well; the copy keeps
  // the caller's data const. A transport error is returned as it came, a firmware refusal becomes
  // 80.
  std::vector<uint8_t> copy(data, data + length);
  uint32_t rc = os_if_send_flash_ethtool_cmd(ifname, command, offset, copy.data(), length, false);
  if (rc != 0) return rc;
  return check_response(ifname, OVMAPI_E_BAD_MFW_RESPONSE);
}

// Kind 3 also becomes 0 here, because this begin command has no field for the MBI size;
// secure_nvm_upgrade_begin_ex handles that kind.
uint32_t kind_of(uint32_t kind) { return kind == kKindMfw || kind == kKindImage ? kind : 0; }

}  // namespace

uint32_t os_if_send_flash_ethtool_cmd(const char* ifname, uint32_t command, uint32_t offset,
                                      uint8_t* buffer, uint32_t length, bool read) {
  if (!ifname || (length != 0 && !buffer)) return OVMAPI_INVALID_PARAMETER;
  // The sum is made in 64 bits so that it cannot wrap: a length of 0xFFFFFFF8 gives 0x100000008
  // and is refused, where 32 bits would give a block of 8 bytes.
  uint64_t total = static_cast<uint64_t>(length) + kEepromHeader;
  if (total > UINT32_MAX) return OVMAPI_INVALID_PARAMETER;
  std::vector<uint8_t> block;
  try {
    block.assign(static_cast<size_t>(total), 0);
  } catch (const std::bad_alloc&) {
    return OVMAPI_MEMALLOC;
  }
  // The four words match the start of the kernel's ethtool_eeprom: cmd, magic, offset, len. The
  // MCP command travels in the magic field, and the data follows directly.
  uint32_t header[4] = {read ? uint32_t{ETHTOOL_GEEPROM} : uint32_t{ETHTOOL_SEEPROM}, command,
                        offset, length};
  memcpy(block.data(), header, sizeof header);  // the kernel's request block, host order
  if (!read && length) memcpy(block.data() + kEepromHeader, buffer, length);
  ifreq ifr;
  memset(&ifr, 0, sizeof ifr);
  // The structure was zeroed and one byte is held back, so the name stays terminated even when
  // ifname is too long and gets cut.
  strncpy(ifr.ifr_name, ifname, IFNAMSIZ - 1);
  ifr.ifr_data = reinterpret_cast<char*>(block.data());
  int rc = platform::current().net_request(ifr.ifr_name, SIOCETHTOOL, &ifr);
  if (rc != 0) {
    LogMsg(kLogError, "os_if_send_flash_ethtool_cmd() cmd 0x%X ioctl failed (%s)", command,
           strerror(rc));
    return OVMAPI_E_REQUEST_FAILED;
  }
  // The driver's bytes reach the caller after a successful request; on failure the buffer keeps
  // what it held.
  if (read && length) memcpy(buffer, block.data() + kEepromHeader, length);
  return 0;
}

uint32_t os_if_send_flash_file_ethtool_cmd(const char* ifname, const char* file,
                                           uint32_t name_length) {
  if (!ifname || !file) return OVMAPI_E_REQUEST_FAILED;
  ethtool_flash flash;
  memset(&flash, 0, sizeof flash);
  flash.cmd = ETHTOOL_FLASHDEV;
  flash.region = 0;
  // The copy is bounded by the given length, by 32 and by the string's own end, whichever is
  // smallest. The zeroed structure supplies the terminator.
  size_t n = std::min<size_t>(std::min<size_t>(name_length, 32), strnlen(file, sizeof flash.data - 1));
  memcpy(flash.data, file, n);
  ifreq ifr;
  memset(&ifr, 0, sizeof ifr);
  strncpy(ifr.ifr_name, ifname, IFNAMSIZ - 1);
  ifr.ifr_data = reinterpret_cast<char*>(&flash);
  int rc = platform::current().net_request(ifr.ifr_name, SIOCETHTOOL, &ifr);
  if (rc != 0) {
    LogMsg(kLogError, "os_if_send_flash_file_ethtool_cmd() ethtool ioctl failed with status %d !",
           -rc);
    return OVMAPI_E_REQUEST_FAILED;
  }
  return 0;
}

uint32_t analyze_nvm_rsp(uint32_t response) {
  // The code sits in the upper half and the low half is ignored: 0xC0001 is looked up as 0xC0000,
  // "File not found", and gives 1.
  uint32_t code = response & 0xFFFF0000u;
  static const struct {
    uint32_t code;
    const char* text;
  } kTexts[] = {
      {0x20000, "Invalid mode requested"},
      {0x30000, "Previous command was not completed"},
      {0x40000, "Failed to allocate page (Internal NVM_STATUS_FAILURE)"},
      {0x50000, "Invalid dir was found"},
      {0x60000, "Page Not Found (Internal NVM_STATUS_FAILURE)"},
      {0x70000, "Failed parsing bundle header"},
      {0x80000, "Failed parsing image header"},
      {0x90000, "MFW parsing out of sync"},
      {0xA0000, "MFW failed updating DIR"},
      {0xB0000, "MFW failed to free page"},
      {0xC0000, "File not found"},
      {0xD0000, "Operation Failed"},
      {0xE0000, "Unaligned offset NVM_STATUS_FAILURE"},
      {0xF0000, "Bad offset requested"},
      {0x100000, "Bad file signature detected"},
      {0x200000, "Read Only File"},
      {0x300000, "Unknown file (MFW too old)"},
      {0x310000, "MFW failed calculating hash on the file"},
      {0x320000,
       "Public Key is missing. Please update using 'nvm upgrade -F -pk <pubkey.der>"},
      {0x330000,
       "Invalid public Key found. Please update using 'nvm upgrade -F -pk <pubkey.der>"},
      {0x700000, "Invalid image header"},
      {0x710000, "Invalid PHY type in image header"},
      {0x720000, "Operation Failed"},
      {0x730000, "No External PHY matches the image"},
      {0x740000, "Command not supported in Recovery Mode. Please upgrade MFW !!!"},
  };
  // These four codes count as success. Zero is not among them, so a response word left at zero
  // ends as an unknown response and a failure.
  switch (code) {
    case 0x10000:
    case 0x110000:
    case 0x160000:
    case 0x400000:
      return 0;
    default:
      break;
  }
  for (const auto& t : kTexts) {
    if (t.code == code) {
      LogMsg(kLogInfo, "%s\n", t.text);
      return 1;
    }
  }
  LogMsg(kLogInfo, "Unknown response 0x%x\n", code);
  return 1;
}

uint32_t ov_check_nvram_access_support(const char* ifname, int* flag) {
  // The value -1 means not asked yet. Once it is replaced, the answer serves later calls for any
  // interface, and these accept a null ifname or flag.
  if (gDrvNvmAccess != -1) {
    if (flag) *flag = gDrvNvmAccess;
    return 0;
  }
  if (!ifname || !flag) return OVMAPI_E_REQUEST_FAILED;
  ethtool_drvinfo info;
  memset(&info, 0, sizeof info);
  info.cmd = ETHTOOL_GDRVINFO;
  ifreq ifr;
  memset(&ifr, 0, sizeof ifr);
  strncpy(ifr.ifr_name, ifname, IFNAMSIZ - 1);
  ifr.ifr_data = reinterpret_cast<char*>(&info);
  if (platform::current().net_request(ifr.ifr_name, SIOCETHTOOL, &ifr) != 0) {
    LogMsg(kLogError, "ov_check_nvram_access_support() ETHTOOL_GDRVINFO failed");
    return OVMAPI_E_REQUEST_FAILED;
  }
  // Both failure exits leave gDrvNvmAccess at -1, so the next call asks the driver again.
  if (static_cast<int32_t>(info.n_stats) <= 0) {
    LogMsg(kLogError, "ov_check_nvram_access_support() driver reports no statistics");
    return OVMAPI_E_MISSING;
  }
  // A nonzero EEPROM length in the driver information is taken as support for EEPROM requests.
  gDrvNvmAccess = info.eedump_len != 0 ? 1 : 0;
  *flag = gDrvNvmAccess;
  return 0;
}

uint32_t nvm_read(const char* ifname, uint32_t offset, uint32_t length, uint8_t* buffer) {
  // The data arrives with the first request and the firmware's verdict with the second, so the
  // buffer is already filled when 59 is returned and must not be used then.
  uint32_t rc = os_if_send_flash_ethtool_cmd(ifname, kCmdReadNvm, offset, buffer, length, true);
  if (rc != 0) return rc;
  return check_response(ifname, OVMAPI_E_NVRAM_TEST_FAILED);
}

uint32_t secure_nvm_read(const char* ifname, uint32_t offset, uint32_t count, uint8_t* buffer,
                         uint32_t /*flag*/) {
  int access = 0;
  uint32_t rc = ov_check_nvram_access_support(ifname, &access);
  if (rc != 0) return rc;
  // Reads have no flash-file alternative: without EEPROM access there is nothing to fall back on,
  // so the call stops before sending a command.
  if (access == 0) {
    LogMsg(kLogError, "secure_nvm_read returns OVMAPI_NO_DRVR_NVRAM_ACCESS");
    return OVMAPI_NO_DRVR_NVRAM_ACCESS;
  }
  return nvm_read(ifname, offset, count, buffer);
}

uint32_t secure_nvm_delete_file(const char* ifname, uint32_t file_id) {
  // The file id travels in the offset field and the command needs no data, but the kernel refuses
  // an EEPROM request of length zero, hence the one dummy byte.
  const uint8_t zero = 0;
  return eeprom_command(ifname, kCmdDeleteFile, file_id, &zero, 1);
}

uint32_t ethtool_file_upload_begin(const char* ifname, uint32_t kind) {
  // 24 is the 8-byte head plus four words of 4 bytes.
  std::string bytes = file_head(24);
  for (uint32_t w : {3u, 3u, 1u, kind & 0xFFu}) put32(bytes, w);
  return upload_file(ifname, "nvm_putfile", file_counters().begin, bytes,
                     "ethtool_file_upload_begin");
}

uint32_t ethtool_file_upload_begin_v2(const char* ifname, uint32_t kind, uint32_t mbi_size) {
  bool mbi = kind == kKindMbi;
  // An MBI record carries its size as a fifth word, which makes 28 bytes instead of 24.
  std::string bytes = file_head(mbi ? 28 : 24);
  for (uint32_t w : {3u, 3u, 1u, kind & 0xFFu}) put32(bytes, w);
  if (mbi) put32(bytes, mbi_size);
  // Both begin writers can arrive at the same name, since they share a stem but count apart.
  // upload_file removes its file before it returns, which frees the name for the other.
  return upload_file(ifname, "nvm_putfile", file_counters().begin_v2, bytes,
                     "ethtool_file_upload_begin_v2");
}

uint32_t ethtool_file_upload_data(const char* ifname, const uint8_t* data, uint32_t length) {
  // 28 is the 8-byte head plus five words. For 100 data bytes the head says 128 while the length
  // word in the record says 100.
  uint64_t total = static_cast<uint64_t>(length) + 28;
  if (total > UINT32_MAX || (length && !data)) return OVMAPI_INVALID_PARAMETER;
  std::string head = file_head(total);
  for (uint32_t w : {2u, 2u, length, 1u, 0u}) put32(head, w);
  // The data follows the head in the file without a joined copy.
  return upload_file(ifname, "nvm_write", file_counters().data, head,
                     "ethtool_file_upload_data", data, length);
}

uint32_t secure_nvm_upgrade_begin(const char* ifname, uint32_t file_type) {
  uint32_t kind = kind_of(file_type);
  // A failure anywhere in the file upload, from naming to flashing, leads to the EEPROM road
  // below. Once the flash request succeeded, the result of after_flash is final and the command is
  // not repeated.
  if (ethtool_file_upload_begin(ifname, kind) == 0) return after_flash(ifname);
  LogMsg(kLogInfo, "Using old ethtool interface for FILE_BEGIN");
  const uint8_t zero = 0;
  return eeprom_command(ifname, kCmdFileBegin, kind, &zero, 1);
}

uint32_t secure_nvm_upgrade_begin_ex(const char* ifname, const _OV_SECURE_NVM_BEGIN_EX& begin) {
  LogMsg(kLogInfo, "secure_nvm_upgrade_begin_ex() version %u command %u mbi_size %u",
         begin.version, begin.command, begin.package_size);
  if (begin.version != kBeginExVersion) return OVMAPI_E_DEBUGFS_UNAVAILABLE;
  uint32_t kind = begin.command >= kKindMfw && begin.command <= kKindMbi ? begin.command : 0;
  uint32_t size = 0;
  if (begin.command == kKindMbi) {
    // The size is rounded up to a multiple of four, so 1001 becomes 1004. The 64-bit sum catches
    // the top of the range: 0xFFFFFFFD would round to 0x100000000 and is refused.
    uint64_t rounded = (static_cast<uint64_t>(begin.package_size) + 3) & ~uint64_t{3};
    if (rounded > UINT32_MAX) return OVMAPI_INVALID_PARAMETER;
    size = static_cast<uint32_t>(rounded);
  }
  int flag = 0;
  // The probe runs before the upload here, so a driver that cannot be asked fails the call before
  // the firmware has seen a begin command.
  uint32_t rc = ov_check_nvram_access_support(ifname, &flag);
  if (rc != 0) return rc;
  if (ethtool_file_upload_begin_v2(ifname, kind, size) == 0)
    return flag == 1 ? check_response(ifname, OVMAPI_E_BAD_MFW_RESPONSE) : 0;
  uint8_t word[4];
  // The EEPROM form sends the size word for each kind; it is 0 unless the kind is MBI.
  nvm_cfg1::store_word(word, 0, size);
  return eeprom_command(ifname, kCmdFileBegin, kind, word, 4);
}

uint32_t secure_nvm_write_data(const char* ifname, uint32_t command, uint32_t offset,
                               const uint8_t* data, uint32_t length) {
  // The offset is used on the EEPROM road alone, because the record written by
  // ethtool_file_upload_data has no field for it. As with the begin command, a refusal after a
  // successful flash is not retried.
  if (ethtool_file_upload_data(ifname, data, length) == 0) return after_flash(ifname);
  LogMsg(kLogInfo, "Using old ethtool interface for PUT_FILE_DATA");
  return eeprom_command(ifname, command == kCmdPutFileData ? command : 0, offset, data, length);
}

uint32_t secure_nvm_write_data_internal(const char* ifname, uint32_t offset, const uint8_t* data,
                                        uint32_t count) {
  return secure_nvm_write_data(ifname, kCmdPutFileData, offset, data, count);
}

uint32_t secure_nvm_write_data_phy(const char* ifname, uint32_t command, uint32_t offset,
                                   const uint8_t* data, uint32_t length) {
  if (length > kMaxPhyImage) {
    LogMsg(kLogError, "secure_nvm_write_data_phy() PHY image of %lu bytes, at most %lu",
           static_cast<unsigned long>(length), static_cast<unsigned long>(kMaxPhyImage));
    return kBadPhyFile;
  }
  // The response is fetched without asking first whether the driver can give one, so a failed
  // fetch counts as a failed write.
  if (ethtool_file_upload_data(ifname, data, length) == 0)
    return check_response(ifname, OVMAPI_E_BAD_MFW_RESPONSE);
  return eeprom_command(ifname, command == kCmdPutPhyData ? command : 0, offset, data, length);
}

// Delivering the image is half the work: after the firmware accepts it, the call waits for the PHY
// upgrade and returns 0 when that status reports success.
uint32_t secure_nvm_write_data_internal_phy(uint32_t offset, const uint8_t* data, uint32_t length,
                                            ADAPTER_INFO record) {
  uint32_t rc = secure_nvm_write_data_phy(record.service_name, kCmdPutPhyData, offset, data,
                                          length);
  LogMsg(kLogInfo, "secure_nvm_write_data_internal_phy() secure_nvm_write_data_phy %lu",
         static_cast<unsigned long>(rc));
  // A transport that failed is a failure, whatever an earlier upgrade left
  // in the status word.
  if (rc != 0) return rc;
  uint32_t result = 1;
  return w8_ext_phy_upgrade_status(&record, &result);
}

uint32_t w8_ext_phy_upgrade_status(ADAPTER_INFO* record, uint32_t* result) {
  uint32_t outcome = 1;
  uint32_t base = 0;
  // A failed read is treated like a zero pointer, so both end in the same message and outcome 1.
  if (reg_read(record, w8regs::kMcpPublicPointer, &base) != 0) base = 0;
  if (base == 0) {
    LogMsg(kLogError, "w8_ext_phy_upgrade_status() pub_sec_addr is ZERO\n");
  } else {
    uint32_t start = base | w8regs::kMcpPublicBase;
    uint32_t offsize = 0;
    if (reg_read(record, start + 12, &offsize) == 0) {
      // The word at offset 12 locates the section. An offsize of 0x00100200 gives 0x200 x 4 +
      // 0xE20000 = 0xE20800, and the status is then read at 0xE20828.
      uint32_t status_at = w8regs::section_address(offsize) + 40;
      // With 50 microseconds between polls, a million of them wait at least 50 seconds, during
      // which the calling thread is blocked.
      constexpr uint32_t kPolls = 1000000;
      uint32_t i = 0, status = 0;
      bool read_ok = true;
      for (; i < kPolls; ++i) {
        if (reg_read(record, status_at, &status) != 0) {
          read_ok = false;
          break;
        }
        // A low half of 1 keeps the loop going and any other value ends it; a failed read ends it
        // as well. So i reaches kPolls when each read gave 1.
        if ((status & 0xFFFF) != 1) break;
        platform::current().sleep_us(50);
      }
      if (read_ok && (status & 0xFFFF) == 3) {
        LogMsg(kLogInfo, "w8_ext_phy_upgrade_status() PHY FW Upgrade is SUCCESS\n");
        outcome = 0;
      } else if (read_ok && i == kPolls) {
        LogMsg(kLogError, "w8_ext_phy_upgrade_status() Failure  after 1000000iterations\n");
      } else {
        LogMsg(kLogError, "w8_ext_phy_upgrade_status() Unknown Failure\n");
      }
    }
  }
  // The pointer is optional; the return value carries the same outcome.
  if (result) *result = outcome;
  return outcome;
}

bool build_nvm_cfg_file(uint32_t count, const _OV_NVM_CFG_OPTION* rows, std::string& out) {
  // 20 is the 8-byte head plus the 12 bytes written before the rows. Each row adds 4 bytes and its
  // value, so two rows with values of 1 and 4 bytes make 20 + 5 + 8 = 33.
  uint64_t total = 20;
  for (uint32_t i = 0; i < count; ++i) {
    if (rows[i].length > OV_NVM_CFG_VALUE_SIZE || rows[i].entity > 0xFF) return false;
    total += rows[i].length + 4;
  }
  // The count has a 16-bit field and the total a 32-bit one. All checks come before the first
  // write to out, so a refusal leaves it unchanged.
  if (count > 0xFFFF || total > UINT32_MAX) return false;
  out = file_head(total);
  put16(out, 5);
  put16(out, 0);
  put32(out, 5);
  put16(out, static_cast<uint16_t>(count));
  put16(out, 0);
  for (uint32_t i = 0; i < count; ++i) {
    put16(out, static_cast<uint16_t>(rows[i].option_id));
    out.push_back(static_cast<char>(rows[i].entity));
    out.push_back(static_cast<char>(rows[i].length));
    // Values are not padded: the next row starts right after the last value byte, and a reader
    // finds it through the length byte.
    out.append(reinterpret_cast<const char*>(rows[i].value), rows[i].length);
  }
  return true;
}

uint32_t create_nvm_cfg_file_to_upload(const char* path, uint32_t count,
                                       const _OV_NVM_CFG_OPTION* rows) {
  if (!path || !rows) return OVMAPI_INVALID_PARAMETER;
  std::string bytes;
  if (!build_nvm_cfg_file(count, rows, bytes)) return OVMAPI_INVALID_PARAMETER;
  const Piece piece{bytes.data(), bytes.size()};
  uint32_t rc = create_file(path, &piece, 1);
  if (rc != 0) {
    LogMsg(kLogError, "Error!");
    // A write that broke off, for which create_file gives 80, is also reported as 106 here.
    return OVMAPI_E_OPEN_FAILED;
  }
  return 0;
}

uint32_t ethtool_file_upload_nvmcfg(const char* ifname, uint32_t count,
                                    const _OV_NVM_CFG_OPTION* rows) {
  std::string name;
  if (!next_name("nvm_cfgfile", file_counters().nvmcfg, name)) return OVMAPI_E_OPEN_FAILED;
  std::string path = std::string(kFirmwareDir) + name;
  // The rows are checked before the file is created, so bad rows return 5 with nothing on disk,
  // although the file number is used up.
  uint32_t rc = create_nvm_cfg_file_to_upload(path.c_str(), count, rows);
  if (rc != 0) return rc;
  rc = os_if_send_flash_file_ethtool_cmd(ifname, name.c_str(), static_cast<uint32_t>(name.size()));
  // The file is removed before rc is judged, so a failed flash leaves nothing behind. No firmware
  // response is fetched on this path: 0 means the driver accepted the flash request.
  platform::current().remove_file(path);
  if (rc != 0) {
    LogMsg(kLogError, "ethtool_file_upload_nvmcfg() Failed to flash-burn a file");
    return OVMAPI_E_REQUEST_FAILED;
  }
  return 0;
}
