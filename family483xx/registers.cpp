// Register reads over the window, debugfs and configuration-space roads;
// the running nvm_cfg1 and the MCP public data.
#include "family483xx/registers.h"

#include <fcntl.h>
#include <pthread.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "family483xx/debugfs.h"
#include "family483xx/family483xx.h"
#include "family483xx/nvm_cfg1.h"
#include "host/w8_products.h"
#include "host/mgmt_common.h"
#include "ovmapi_status.h"
#include "platform/platform.h"

namespace w8regs {

// Reads and writes chip registers by several routes and builds the bulk readers read_nvm_cfg1 and
// read_mcp_public_data on them. reg_read tries a mapping of BAR0, then the debugfs node, then an
// address and data pair in configuration space; reg_read_v2 swaps the last two, and reg_write has
// the mapping alone. The selecting registers are shared hardware state, so selecting and accessing
// run under one process-wide lock. debugfs_flag keeps the result of the debugfs probe for the
// whole process: 0 not probed, 1 usable, 2 not usable.
int debugfs_flag = 0;
// The value 1 selects the upper half of BAR0, any other value the lower half.
int g_hwfn = 0;
// The g_hwfn value in force when a window was last programmed; Bar0::place compares the two to
// notice a change of half.
int g_last_hwfn = 0;

// FINCH and FINCHP use the PCI function number as it is. Otherwise even functions map to 0 upwards
// and odd ones to 8 upwards: function 4 becomes 2 and function 5 becomes 10.
uint32_t SHMEM_FUNC(const ADAPTER_INFO* record, uint32_t, uint32_t pci_function) {
  if (record->flags & (OVMAPI_FLAG_FINCH | OVMAPI_FLAG_FINCHP)) return pci_function;
  return (pci_function >> 1) | ((pci_function & 1u) << 3);
}

}  // namespace w8regs

namespace {

using namespace w8regs;

bool is_storage(const ADAPTER_INFO* r) {
  return (r->flags & (OVMAPI_FLAG_FCOE_STORAGE | OVMAPI_FLAG_ISCSI_STORAGE)) != 0;
}

struct Bars {
  uint64_t bar0_start = 0;
  uint32_t bar0_size = 0;
  uint64_t bar2_start = 0;
  uint32_t bar2_size = 0;
};

// A sysfs resource line starts with the first and last address of a region, both inclusive, hence
// the + 1: 0xF7000000 to 0xF7FFFFFF gives size 0x1000000. An unused region is listed as zeros and
// gets size 0, and a size beyond 32 bits is capped.
bool parse_bar(const std::string& line, uint64_t& start, uint32_t& size) {
  unsigned long long s = 0, e = 0;
  if (sscanf(line.c_str(), "0x%llx 0x%llx", &s, &e) != 2) return false;
  start = s;
  size = e >= s && (s || e) ? static_cast<uint32_t>(std::min<unsigned long long>(e - s + 1, UINT32_MAX)) : 0;
  return true;
}

// BAR0 and BAR2 from the function's sysfs resource file: 0, 28 or 2.
uint32_t get_resources_info(const ADAPTER_INFO* r, Bars& bars) {
  char path[512];
  // Storage functions are looked up by driver and PCI address, the others through their network
  // interface.
  if (is_storage(r))
    snprintf(path, sizeof path, "%s/%s/%04x:%02x:%02x.%d/resource", "/sys/bus/pci/drivers/",
             r->driver_name, r->domain, r->bus, r->device, static_cast<int>(r->function));
  else
    snprintf(path, sizeof path, "%s/%s/device/resource", "/sys/class/net/", r->service_name);
  std::string text;
  if (platform::current().read_file(path, text) != 0) return OVMAPI_E_REQUEST_FAILED;
  std::vector<std::string> lines;
  size_t at = 0;
  // Line n of the resource listing describes region n, so three lines are enough to reach BAR2.
  while (at < text.size() && lines.size() < 3) {
    size_t nl = text.find('\n', at);
    lines.push_back(text.substr(at, nl == std::string::npos ? std::string::npos : nl - at));
    if (nl == std::string::npos) break;
    at = nl + 1;
  }
  // BAR0 must span at least two windows; a smaller or unused one is rejected here, before anything
  // is mapped.
  if (lines.size() < 3 || !parse_bar(lines[0], bars.bar0_start, bars.bar0_size) ||
      !parse_bar(lines[2], bars.bar2_start, bars.bar2_size) || bars.bar0_size < 2 * kWindowSpan)
    return OVMAPI_E_NO_VALUE;
  return 0;
}

// The window register and the address register of configuration space are
// the function's, not a thread's: setting one and then using the data it
// selects is one step, one at a time in the process. A fork's child starts
// with the lock free (a thread of the parent may have held it).
pthread_mutex_t g_register_steps = PTHREAD_MUTEX_INITIALIZER;
// The mapping that set a BAR0 window last.
const void* g_window_setter = nullptr;

// The one global instance registers the handler during static initialisation. The child gets a
// newly initialised mutex instead of an unlock, because the thread that held it does not exist
// there.
struct RegisterSteps {
  RegisterSteps() {
    pthread_atfork(nullptr, nullptr, [] {
      const pthread_mutex_t fresh = PTHREAD_MUTEX_INITIALIZER;
      g_register_steps = fresh;
    });
  }
} g_register_steps_across_fork;

// Holds the lock for the lifetime of a scope. The mutex is not recursive, so code that holds a
// step must not call anything that takes another, such as Bar0::read or indirect_read.
class RegisterStep {
 public:
  RegisterStep() { pthread_mutex_lock(&g_register_steps); }
  ~RegisterStep() { pthread_mutex_unlock(&g_register_steps); }
  RegisterStep(const RegisterStep&) = delete;
  RegisterStep& operator=(const RegisterStep&) = delete;
};

// One mapping of BAR0 with the window it has programmed.
class Bar0 {
 public:
  explicit Bar0(std::unique_ptr<platform::MemWindow> map, uint32_t size)
      : map_(std::move(map)), size_(size) {}
  // The global pointer must not outlive this object, since a later mapping could be created at the
  // same address.
  ~Bar0() {
    RegisterStep step;
    if (g_window_setter == this) g_window_setter = nullptr;
  }
  Bar0(const Bar0&) = delete;
  Bar0& operator=(const Bar0&) = delete;

  // The step covers both placing the window and the data access; otherwise another thread could
  // move the window between them.
  bool read(uint32_t address, uint32_t& value) {
    RegisterStep step;
    uint64_t at = 0;
    return place(address, at) && map_->read32(at, value);
  }
  bool write(uint32_t address, uint32_t value) {
    RegisterStep step;
    uint64_t at = 0;
    return place(address, at) && map_->write32(at, value);
  }

 private:
  // Programs the window unless the address lies in the one this mapping
  // set and no other mapping has set a window since.
  bool place(uint32_t address, uint64_t& at) {
    uint64_t half = g_hwfn == 1 ? size_ / 2 : 0;
    // Besides the range, the window must be this object's own and in the same BAR0 half. Another
    // mapping uses the same hardware register, and each half is programmed through its own.
    bool inside = programmed_ && g_window_setter == this && address >= window_ &&
                  address - window_ <= kWindowSpan - 1 && g_hwfn == g_last_hwfn;
    if (!inside) {
      // If this write fails the remembered state is left as it was, since it is updated only after
      // success.
      if (!map_->write32(half + kWindowRegister, address / 4)) return false;
      window_ = address & ~3u;
      programmed_ = true;
      g_last_hwfn = g_hwfn;
      g_window_setter = this;
    }
    at = half + kWindowData + (address - window_);
    return true;
  }

  std::unique_ptr<platform::MemWindow> map_;
  uint32_t size_;
  bool programmed_ = false;
  uint32_t window_ = 0;
};

enum class MapFailure { none, dev_mem, mapping };

// The failure reason is passed back because reg_read and reg_read_v2 return a different status
// when /dev/mem cannot be opened.
std::unique_ptr<Bar0> map_bar0(const Bars& bars, MapFailure& why) {
  int err = 0;
  auto m = platform::current().map_physical(bars.bar0_start, bars.bar0_size, true, err);
  if (!m) {
    // Without the right to open /dev/mem the kernel answers EACCES or EPERM.
    why = err == EACCES || err == EPERM || err == ENOENT ? MapFailure::dev_mem : MapFailure::mapping;
    return nullptr;
  }
  why = MapFailure::none;
  return std::make_unique<Bar0>(std::move(m), bars.bar0_size);
}

// The address register selects what the data register returns, so both accesses share one step.
// ROOK devices have the pair at different configuration offsets.
uint32_t indirect_read(ADAPTER_INFO* r, int fd, uint32_t address, uint32_t* value) {
  RegisterStep step;
  bool rook = (r->flags & OVMAPI_FLAG_ROOK) != 0;
  if (ov_write_pci_config(fd, rook ? kRookIndirectAddr : kIndirectAddr, address) != 0)
    return OVMAPI_E_REG_WRITE_FAILED;
  if (ov_read_pci_config(fd, rook ? kRookIndirectData : kIndirectData, value) != 0)
    return OVMAPI_E_PCI_CFG_READ_FAILED;
  return 0;
}

}  // namespace

// Opened for writing although it reads, because the address has to be written first. The device is
// opened and closed on each call.
uint32_t reg_iread(ADAPTER_INFO* record, uint32_t offset, uint32_t* value) {
  int fd = open_device(record->domain, record->bus, record->device, record->function, O_RDWR);
  if (fd < 0) {
    LogMsg(kLogError, "reg_iread() open_device() failed");
    return OVMAPI_E_OPEN_FAILED;
  }
  uint32_t rc = indirect_read(record, fd, offset, value);
  close_device(fd);
  return rc;
}

// Tests the node by reading the chip number through it. The low byte is masked off, so 0x1234
// would be compared as 0x1200, and an unknown chip marks the route unusable while the status is
// still 0. A failed exchange leaves debugfs_flag for the caller to set.
uint32_t check_regread_dbgfs_support(ADAPTER_INFO* record) {
  char cmd[48];
  snprintf(cmd, sizeof cmd, "reg_read 0x%X \n", kChipNum);
  int64_t v = 0;
  uint32_t rc = w8debugfs::exchange_number(record, cmd, w8debugfs::kShortReply, &v);
  if (rc != 0) return rc;
  uint32_t prefix = static_cast<uint32_t>(v) & 0xFF00u;
  bool known = prefix == w8products::kChipNumRook || prefix == w8products::kChipNumWren ||
               prefix == w8products::kChipNumFinch;
  debugfs_flag = known ? 1 : 2;
  return 0;
}

uint32_t reg_read_dbgfs(ADAPTER_INFO* record, uint32_t address, uint32_t* value) {
  if (!value) return OVMAPI_INVALID_PARAMETER;
  // The probe runs on first use and its outcome then holds for later calls, whichever adapter they
  // name. A failed probe returns its own status once; after that the answer is
  // OVMAPI_E_DEBUGFS_UNAVAILABLE.
  if (debugfs_flag == 0) {
    uint32_t rc = check_regread_dbgfs_support(record);
    if (rc != 0) {
      debugfs_flag = 2;
      return rc;
    }
  }
  if (debugfs_flag != 1) return OVMAPI_E_DEBUGFS_UNAVAILABLE;
  char cmd[48];
  snprintf(cmd, sizeof cmd, "reg_read 0x%X \n", address);
  int64_t v = 0;
  uint32_t rc = w8debugfs::exchange_number(record, cmd, w8debugfs::kShortReply, &v);
  if (rc != 0) return rc;
  *value = static_cast<uint32_t>(v);
  return 0;
}

// Each call reads the resource entry and maps BAR0 anew, which is costly for long runs of
// registers; RegisterReader exists for those.
uint32_t reg_read(ADAPTER_INFO* record, uint32_t address, uint32_t* value) {
  if (!record || !value) return OVMAPI_INVALID_PARAMETER;
  Bars bars;
  uint32_t rc = get_resources_info(record, bars);
  bool dev_mem_failed = false;
  if (rc == 0) {
    MapFailure why = MapFailure::none;
    auto bar0 = map_bar0(bars, why);
    if (bar0) {
      // Read into a local so that a failed mapped read does not touch the caller's value.
      uint32_t v = 0;
      if (bar0->read(address, v)) {
        *value = v;
        return 0;
      }
      LogMsg(kLogError, "linux_map_bar() failed  in reg_read() func ");
      rc = OVMAPI_E_MMAP_FAILED;
    } else if (why == MapFailure::dev_mem) {
      LogMsg(kLogError, "opening /dev/mem failed  in reg_read() func ");
      dev_mem_failed = true;
    } else {
      LogMsg(kLogError, "linux_map_bar() failed  in reg_read() func ");
      rc = OVMAPI_E_MMAP_FAILED;
    }
  } else {
    LogMsg(kLogError, "get_resources_info() failed in reg_read() func ");
  }
  rc = reg_read_dbgfs(record, address, value);
  if (rc == 0) return 0;
  rc = reg_iread(record, address, value);
  if (rc == 0) return 0;
  // When no route works, a refused /dev/mem takes precedence over the status of the
  // configuration-space read, which was tried last.
  return dev_mem_failed ? uint32_t{OVMAPI_MEMALLOC} : rc;
}

// Reads bytes / 4 consecutive registers by one route. If a route fails part of the way, the next
// starts again from the first word, so after an error words may be partly filled. Zero bytes are
// accepted, even with a null words pointer.
uint32_t reg_read_v2(ADAPTER_INFO* record, uint32_t address, uint32_t* words, uint32_t bytes) {
  if ((bytes & 3u) != 0) {
    LogMsg(kLogError, "reg_read_v2() size must be at 32-bit boundary");
    return OVMAPI_E_NOT_DWORD_ALIGNED;
  }
  if (!record || (bytes && !words)) return OVMAPI_INVALID_PARAMETER;
  uint32_t count = bytes / 4;
  platform::Platform& p = platform::current();
  Bars bars;
  uint32_t map_rc = 0;
  if (get_resources_info(record, bars) == 0) {
    MapFailure why = MapFailure::none;
    auto bar0 = map_bar0(bars, why);
    if (bar0) {
      bool ok = true;
      for (uint32_t i = 0; i < count && ok; ++i) {
        ok = bar0->read(address + 4 * i, words[i]);
        // Pauses 10 microseconds after each register, as the two other loops do.
        p.sleep_us(10);
      }
      if (ok) return 0;
      map_rc = OVMAPI_E_MMAP_FAILED;
    } else {
      map_rc = why == MapFailure::dev_mem ? uint32_t{OVMAPI_E_OPEN_FAILED} : uint32_t{OVMAPI_E_MMAP_FAILED};
    }
  }
  // Configuration-space window, one register at a time.
  int fd = open_device(record->domain, record->bus, record->device, record->function, O_RDWR);
  if (fd >= 0) {
    bool ok = true;
    for (uint32_t i = 0; i < count && ok; ++i) {
      ok = indirect_read(record, fd, address + 4 * i, &words[i]) == 0;
      p.sleep_us(10);
    }
    close_device(fd);
    if (ok) return 0;
  }
  // The tests node, one command per register.
  uint32_t rc = 0;
  for (uint32_t i = 0; i < count && rc == 0; ++i) {
    rc = reg_read_dbgfs(record, address + 4 * i, &words[i]);
    p.sleep_us(10);
  }
  if (rc == 0) return 0;
  // An error from the mapping is preferred to the debugfs status. The latter is returned when the
  // resource lookup failed, because map_rc is then still 0.
  return map_rc != 0 ? map_rc : rc;
}

// Writes have no fallback: without a usable mapping the register is not written. A failed mapping
// and a failed write give the same status.
uint32_t reg_write(ADAPTER_INFO* record, uint32_t address, uint32_t value) {
  if (!record) return OVMAPI_INVALID_PARAMETER;
  Bars bars;
  uint32_t rc = get_resources_info(record, bars);
  if (rc != 0) return rc;
  MapFailure why = MapFailure::none;
  auto bar0 = map_bar0(bars, why);
  if (!bar0 || !bar0->write(address, value)) return OVMAPI_MEMALLOC;
  return 0;
}

namespace {

// Many registers in a row over one mapping of BAR0, as reg_read_v2 reads
// them: the resource file is read and BAR0 mapped once, not per register.
// A register the mapping cannot give takes reg_read's whole road.
class RegisterReader {
 public:
  explicit RegisterReader(ADAPTER_INFO* record) : record_(record) {
    Bars bars;
    MapFailure why = MapFailure::none;
    // The reason for a failure is dropped, because read then falls back to reg_read, which
    // determines it again.
    if (record && get_resources_info(record, bars) == 0) bar0_ = map_bar0(bars, why);
  }

  uint32_t read(uint32_t address, uint32_t* value) {
    // A null value skips the mapping and goes to reg_read, which rejects it, as it does a null
    // record.
    if (bar0_ && value && bar0_->read(address, *value)) return 0;
    return reg_read(record_, address, value);
  }

 private:
  ADAPTER_INFO* record_;
  std::unique_ptr<Bar0> bar0_;
};

}  // namespace

uint32_t get_nvm_cfg_addr(ADAPTER_INFO* record, uint32_t* address) {
  return reg_read(record, kNvmCfgDescriptor, address);
}

// Follows two steps: the descriptor register gives an address, and the word 4 bytes after it holds
// the image's offset from kSharedBase. An offset of 0x100 gives kSharedBase + 0x100. address is
// written only when both reads succeed.
uint32_t get_nvm_cfg1_addr(ADAPTER_INFO* record, uint32_t* address) {
  uint32_t descriptor = 0, offset = 0;
  uint32_t rc = get_nvm_cfg_addr(record, &descriptor);
  if (rc == 0) rc = reg_read(record, descriptor + 4, &offset);
  if (rc != 0) return rc;
  *address = offset + kSharedBase;
  return 0;
}

// Stops at the first failing register, which leaves the earlier words in buffer. A caller must
// clear the buffer or discard it after an error.
uint32_t read_nvm_cfg1(ADAPTER_INFO* record, uint8_t* buffer) {
  if (!buffer) return OVMAPI_MEMALLOC;
  uint32_t at = 0;
  uint32_t rc = get_nvm_cfg1_addr(record, &at);
  // With a null record the reader maps nothing, so no mapping is made when the address lookup has
  // already failed.
  RegisterReader reader(rc == 0 ? record : nullptr);
  for (uint32_t i = 0; rc == 0 && i < nvm_cfg1::kWords; ++i) {
    uint32_t v = 0;
    rc = reader.read(at + 4 * i, &v);
    if (rc == 0) nvm_cfg1::store_word(buffer, 4 * i, v);
  }
  if (rc != 0) LogMsg(kLogError, "read_nvm_cfg1() reg_read() failed(%lu)", static_cast<unsigned long>(rc));
  return rc;
}

uint32_t get_mcp_public_base_addr(ADAPTER_INFO* record, uint32_t* address) {
  uint32_t v = 0;
  uint32_t rc = reg_read(record, kMcpPublicPointer, &v);
  if (rc != 0) return rc;
  *address = v | kMcpPublicBase;
  LogMsg(kLogInfo, "get_mcp_public_base_addr uShMem 0x%X ", *address);
  return 0;
}

namespace {

// Reads min(size, keep) bytes of registers from address into out.
uint32_t read_into(RegisterReader& reader, uint32_t address, uint32_t size, size_t keep,
                   uint8_t* out) {
  // Limits the copy to the room kept for the section and rounds down to whole words: size 10 with
  // keep 64 reads 2 words. Bytes beyond that are not written, so they hold whatever the caller's
  // buffer held.
  size_t n = std::min<size_t>(size, keep) / 4;
  for (size_t i = 0; i < n; ++i) {
    uint32_t v = 0;
    uint32_t rc = reader.read(address + static_cast<uint32_t>(4 * i), &v);
    if (rc != 0) return rc;
    nvm_cfg1::store_word(out, static_cast<uint32_t>(4 * i), v);
  }
  return 0;
}

}  // namespace

// Copies the public area into a fixed layout. The words at 12, 16, 20 and 24 from its start
// describe the global, path, port and function sections, and each is decoded into an address and a
// size. An error stops the copy and keeps the sections already read, so data is complete only when
// the result is 0.
uint32_t read_mcp_public_data(ADAPTER_INFO* record, uint8_t* data) {
  if (!data) return OVMAPI_MEMALLOC;
  uint32_t start = 0, word0 = 0, offsize = 0;
  uint32_t rc = get_mcp_public_base_addr(record, &start);
  if (rc != 0) return rc;
  RegisterReader reader(record);
  rc = reader.read(start, &word0);
  if (rc != 0) return rc;
  nvm_cfg1::store_word(data, 0, word0);

  if ((rc = reader.read(start + 12, &offsize)) != 0) return rc;
  uint8_t* global = data + kGlobalAt;
  rc = read_into(reader, section_address(offsize), section_size(offsize), kGlobalMax, global);
  if (rc != 0) return rc;
  LogMsg(kLogInfo, "public_global: paths %u ports %u mfw 0x%X bundle %u",
         nvm_cfg1::load_word(global, 0), nvm_cfg1::load_word(global, 4),
         nvm_cfg1::load_word(global, kGlobalMfwVersion), nvm_cfg1::load_word(global, kGlobalBundleId));

  if ((rc = reader.read(start + 16, &offsize)) != 0) return rc;
  // The path section is read at its fixed size; the size in the descriptor is not consulted.
  rc = read_into(reader, section_address(offsize), kPaths * kPathWords * 4, kPaths * kPathWords * 4,
                 data + kPathAt);
  if (rc != 0) return rc;

  if ((rc = reader.read(start + 20, &offsize)) != 0) return rc;
  uint32_t size = section_size(offsize);
  for (uint32_t j = 0; j < kPorts; ++j) {
    // The source advances by the size the descriptor reports and the destination by the fixed
    // kPortMax. With a reported size of 0x100, port 1 is read 0x100 after port 0 but stored
    // kPortMax after it, so offsets in data do not depend on the reported size.
    rc = read_into(reader, section_address(offsize) + j * size, size, kPortMax,
                   data + kPortAt + j * kPortMax);
    if (rc != 0) return rc;
  }

  if ((rc = reader.read(start + 24, &offsize)) != 0) return rc;
  size = section_size(offsize);
  for (uint32_t j = 0; j < kFuncs; ++j) {
    // Function slots follow the same scheme, each kFuncMax apart whatever size is reported.
    uint8_t* f = data + kFuncAt + j * kFuncMax;
    rc = read_into(reader, section_address(offsize) + j * size, size, kFuncMax, f);
    if (rc != 0) return rc;
    LogMsg(kLogInfo, "public_func[%u] mac 0x%X 0x%X", j, nvm_cfg1::load_word(f, 48),
           nvm_cfg1::load_word(f, 52));
  }
  return 0;
}
