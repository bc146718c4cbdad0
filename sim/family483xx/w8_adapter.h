// A simulated fourth-generation adapter function: the NVM with its two
// directory copies, the management processor (MCP) that owns it (upload
// state machine, placement, directory commits, option store, shared memory),
// the register window with its movable 4 KB window, the indirect
// configuration-space window, the driver's ethtool requests (EEPROM-magic
// commands, flash from /lib/firmware, the dump option channel) and the
// debugfs "tests" and "phy" nodes. Faults can be injected at every step.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "host/adapter.h"
#include "sim/host.h"
#include "sim/mgmt_host.h"

namespace sim::w8 {

// Wren is a Rook-line board (the management API flags it as Rook) whose
// chip number differs.
enum class Chip { rook, wren, finch, finchp };

struct DirEntry {
  uint32_t type = 0, offset = 0, length = 0, load = 0, run = 0;
};

// An image as the MCP stores it: padded to whole words, then its CRC-32
// word; the directory entry's length covers both, so the check of the
// stored image reads the word at offset + length - 4.
std::vector<uint8_t> seal_image(std::vector<uint8_t> image);
// The stored length of an image of length bytes: whole words and the CRC.
size_t sealed_length(size_t length);
// Seals in place the image whose first size bytes are at image: zeros up to
// whole words of length, then the CRC word (sealed_length(length) bytes
// of room).
void seal_in_place(uint8_t* image, size_t size, size_t length);
// Rewrites the CRC-32 word of the stored image the entry names, after a
// fixture edited the image in place.
void reseal_image(std::vector<uint8_t>& nvm, const DirEntry& entry);
// The length a directory copy of count entries has as an image: the head,
// the entries and the checksum after them.
uint32_t dir_image_length(size_t count);

// One directory page (4096 bytes) with its checksum; a bad_crc page has the
// stored checksum flipped.
std::vector<uint8_t> dir_page(uint32_t sequence, const std::vector<DirEntry>& entries,
                              bool bad_crc = false);
// Writes a directory page into copy 0 or 1 of the NVM; the copy's own
// entry (DIR1 for copy 0, DIR2 for copy 1) gets the copy's length.
void put_dir(std::vector<uint8_t>& nvm, uint32_t copy, uint32_t sequence,
             const std::vector<DirEntry>& entries, bool bad_crc = false);
// A raw copy header (sequence, count) with nothing checked.
void put_dir_header(std::vector<uint8_t>& nvm, uint32_t copy, uint32_t sequence, uint32_t count);

struct Setup {
  Chip chip = Chip::rook;
  std::string pci = "0000:3b:00.0";
  std::string ifname = "eth0";
  uint16_t device = 0;            // 0: the chip's two-port board
  uint16_t subsystem = 0x0101;
  // The board maker's id; a server maker's board carries its own.
  uint16_t subsystem_vendor = static_cast<uint16_t>(kOrvaneVendorId);
  Mac mac{0x02, 0x4F, 0x56, 0x00, 0x00, 0x01};
  std::string driver_version = "8.55.21.0";
  std::string firmware = "mfw 8.55.7.0";  // the driver's firmware-version text
  uint32_t port_mode = 1;         // nvm_cfg1 network port mode (1: two ports)
  size_t nvm_size = 0x100000;
};

class Mcp;

// The driver: the management API's NIC driver plus the family's requests.
class W8Driver : public mgmt::NicDriver {
 public:
  explicit W8Driver(Mcp& mcp) : mcp_(mcp) {}
  // eedump_len reported; 0 stands for a driver without NVM access.
  uint32_t eedump_len = 0x100000;
  // Flash files as the driver loaded them, by name; with keep_flashed
  // off only the names are kept (a benchmark's uploads would pile up).
  std::vector<std::pair<std::string, std::string>> flashed;
  bool keep_flashed = true;

 protected:
  int ethtool(DriverRequest& rq, uint32_t cmd, uint8_t* block) override;
  uint32_t eeprom_len(DriverRequest& rq) override { return rq.adapter ? eedump_len : 0; }

 private:
  int eeprom(DriverRequest& rq, uint32_t cmd, uint8_t* block);
  int flash(DriverRequest& rq, uint8_t* block);
  int dump(uint32_t cmd, uint8_t* block);

  Mcp& mcp_;
  std::vector<uint32_t> pushed_;  // values set through the dump channel
  std::string file_;              // the flash file being served
};

class Mcp {
 public:
  Mcp(Host& host, Adapter& adapter, Chip chip);

  Host& host;
  Adapter& adapter;
  Chip chip;

  // Last response word; success answers are 0x10000.
  uint32_t response = 0x10000;

  // Registers outside the shared memory, by address.
  std::map<uint32_t, uint32_t> regs;
  // MCP memory from 0xE00000 (public area, sections, running nvm_cfg1).
  std::vector<uint8_t> shared;
  static constexpr uint32_t kSharedStart = 0xE00000;
  uint32_t read_register(uint32_t address) const;
  void write_register(uint32_t address, uint32_t value);
  // Window register programmings seen on BAR0, as register addresses.
  std::vector<uint32_t> window_programmed;

  // Option store: value bytes by (option id, entity) and lengths by id.
  std::map<std::pair<uint32_t, uint32_t>, std::vector<uint8_t>> options;
  std::map<uint32_t, uint32_t> option_lengths;
  std::map<std::pair<uint32_t, uint32_t>, std::vector<uint8_t>> option_defaults;

  // Debugfs tests node: commands as written, the reply to factory restore.
  std::vector<std::string> tests_commands;
  // The nth write to the tests node from now (1: the next) fails with EIO.
  unsigned fail_tests_write = 0;
  std::string restore_reply = "0";
  // When set, every command read back answers this text instead.
  std::optional<std::string> tests_reply;
  // Registers whose reg_read the driver refuses with EIO.
  std::set<uint32_t> refused_reads;
  int64_t fec_mode = 0;

  // Debugfs phy node: raw PHY registers by (port, lane, register), core
  // registers by (port, register), the module plugged into each port.
  // Unset registers read 0; a port without a module answers as unplugged.
  std::map<std::tuple<uint32_t, uint32_t, uint32_t>, uint32_t> phy_raw;
  std::map<std::pair<uint32_t, uint32_t>, uint32_t> phy_core;
  struct Module {
    std::vector<uint8_t> a0, a2;  // 256 bytes each
    bool read_error = false;      // every read answers the driver's error text
  };
  std::map<uint32_t, Module> modules;
  std::vector<std::string> phy_commands;
  // When set, every read of the phy node answers this text instead.
  std::optional<std::string> phy_reply;

  // Commands the MCP received: {word, offset, length}.
  struct Command {
    uint32_t word, offset, length;
  };
  std::vector<Command> commands;
  // The nth command from now (1: the next) answers with the response and
  // drops the upload in progress.
  void fail_command(unsigned nth, uint32_t failure_response = 0xD0000);
  uint64_t command_count() const { return command_count_; }
  // NVM reads that start at one of these offsets fail as a failed command.
  std::set<uint32_t> refused_nvm_reads;
  // From the nth upload begin from now (1: the next) on, begins are
  // refused as a busy MCP refuses them: the upload in progress stays open.
  unsigned refuse_begin = 0;

  // Images placed by uploads, in order, and the MBI bytes received.
  std::vector<DirEntry> placed;
  std::vector<uint8_t> mbi;

  // The MCP's handling of one command; sets response. Returns false when
  // the command failed.
  bool command(uint32_t word, uint32_t offset, const uint8_t* data, uint32_t length,
               uint8_t* out = nullptr);
  // The option records of an nvm_cfgfile; false on a malformed file.
  bool apply_options(const uint8_t* records, uint32_t size, uint32_t count);

  // The directory the MCP runs with (the default one when no copy is valid).
  std::vector<DirEntry> directory(uint32_t* sequence = nullptr, int* copy = nullptr) const;

 private:
  enum class Upload { idle, header, image, bundle, mbi };
  bool begin(uint32_t kind, const uint8_t* data, uint32_t length);
  bool put(const uint8_t* data, uint32_t length);
  // An image of the upload: its type and bytes, which the caller keeps,
  // stored as length bytes (zeros after size).
  struct Piece {
    uint32_t type;
    const uint8_t* data;
    size_t size;
    size_t length;
  };
  bool place(const std::vector<Piece>& images);
  bool commit(const std::vector<DirEntry>& entries);
  bool fail(uint32_t word);

  Upload upload_ = Upload::idle;
  uint32_t image_type_ = 0, image_length_ = 0, mbi_size_ = 0;
  std::vector<uint8_t> pending_;
  uint64_t command_count_ = 0;
  std::vector<std::pair<uint64_t, uint32_t>> command_faults_;
};

// A whole adapter function on the host; the Mcp lives as long as the host.
struct W8Function {
  Adapter* adapter = nullptr;
  std::shared_ptr<Mcp> mcp;
  std::shared_ptr<W8Driver> driver;
};

// The running nvm_cfg1 the fixtures start with.
std::vector<uint8_t> default_nvm_cfg1(const Setup& s);
// Adds the function: NVM with both directory copies (NVM_CFG1, DEFAULT_CFG
// and the directory images), shared memory with the public area and the
// running nvm_cfg1, registers, the driver and the debugfs nodes.
W8Function add_w8_function(Host& host, const Setup& s);
// The management processor alone, on a function added otherwise (its own
// driver and NVM kept): shared memory with the running nvm_cfg1 of the
// setup, the chip registers and option store, the BAR0 window and the
// indirect window in configuration space.
std::shared_ptr<Mcp> attach_mcp(Host& host, Adapter& adapter, const Setup& s);

// Gives another PCI function of the adapter (a storage function, say) a
// register window of its own onto the function's MCP, as every function of
// the chip has.
void share_register_window(const W8Function& fn, Adapter& function);

// The management API's chip flag of the chip (Wren counts as Rook).
uint32_t chip_flag(Chip chip);
// The adapter record the management API hands the back-end for the function.
ADAPTER_INFO adapter_record(const W8Function& fn, const Setup& s);

// Adds an image of the type, sealed, to the NVM (after the images there)
// and to both directory copies; returns its NVM offset.
uint32_t add_nvm_image(W8Function& fn, uint32_t type, const std::vector<uint8_t>& bytes);
// The same with the bytes placed as given, as the NVM holds them (a CRC
// word of their own, or none).
uint32_t add_stored_image(W8Function& fn, uint32_t type, const std::vector<uint8_t>& stored);

// Layout of the fixture's shared memory and NVM.
constexpr uint32_t kPublicPointer = 0x1000;     // register 0x8C20
constexpr uint32_t kDescriptor = 0xE01800;      // register 0x8C80
constexpr uint32_t kNvmCfg1Offset = 0x8000;     // from 0xE20000
constexpr uint32_t kGlobalSection = 0x0100;     // offsets from 0xE20000
constexpr uint32_t kPathSection = 0x0200;
constexpr uint32_t kPortSection = 0x0400;
constexpr uint32_t kPortSectionSize = 0x400;
constexpr uint32_t kFuncSection = 0x2000;
constexpr uint32_t kFuncSectionSize = 0x80;
constexpr uint32_t kPhyStatusWord = kGlobalSection + 40;
constexpr uint32_t kNvmCfgAt = 0x10000, kDefaultCfgAt = 0x12000;
// Per port: the external PHY word, 604 + 600 x port past the descriptor.
constexpr uint32_t kExtPhyWordAt = kDescriptor + 604, kExtPhyWordStride = 600;

}  // namespace sim::w8
