// A simulated 1G chip behind the old private driver (tsx2130): the
// driver's private requests (register and chip-memory access, suspend and
// resume, the interrupt test, the loopback modes and its own loopback
// test), its driver-details file, and the parts of the chip the hardware
// self-tests exercise: control registers with their read-only and
// read-write bits, the PHY's registers, chip memory, the two on-chip
// processors with their test-program breakpoint, the LEDs and the SMBus
// block with its ASF timers and event bits. Faults make each test fail
// its own way.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "family2130/selftest_data.h"
#include "sim/family2130/lynt.h"

namespace sim::lynt {

// What the tests compare before and after a test that failed.
struct DiagState {
  std::map<uint32_t, uint32_t> registers;  // the table rows, LED and MAC mode registers
  std::vector<uint8_t> memory;
  std::map<uint16_t, uint16_t> mii;
  bool operator==(const DiagState& o) const {
    return registers == o.registers && memory == o.memory && mii == o.mii;
  }
};

struct Cpu {
  bool present = true;
  bool halted = false;
  bool never_halts = false;
  uint32_t mode = 0, state = 0, pc = 0, bp = 0;
  // What a loaded program leaves in the breakpoint register when run.
  uint32_t result = 0x00AA0000u;
  unsigned runs = 0;
};

class TsxDriver : public LyntDriver {
 public:
  TsxDriver();

  // Chip memory, byte-addressed.
  std::vector<uint8_t> memory = std::vector<uint8_t>(0x40000, 0);
  uint32_t mem32(uint32_t address) const;
  void set_mem32(uint32_t address, uint32_t value);

  // Control registers: BAR0 for what fits, the processor windows beyond.
  uint32_t reg(uint32_t offset) const;
  void set_reg(uint32_t offset, uint32_t value);
  // The register test rows whose masks the chip honours.
  const f2130::RegTestRow* table = f2130::Reg2138Table;
  // What a read of the register gives.
  uint32_t seen(uint32_t offset) const;
  // Bits that read 1 (or 0) whatever was written: a stuck bit.
  std::map<uint32_t, uint32_t> stuck_ones;
  std::map<uint32_t, uint32_t> stuck_zeros;  // bits that read 0
  // Read-only bits that flip on every write.
  std::map<uint32_t, uint32_t> drifting;
  std::map<uint32_t, uint32_t> stuck_mem_ones;  // by chip-memory address, on reads
  std::map<uint16_t, uint16_t> stuck_mii_ones;

  Cpu rx, tx;
  // The chips with one processor run the program from chip memory.
  bool program_in_memory = true;

  // The driver's state as its details file reports it.
  bool suspended = true;
  bool refuse_suspend = false, refuse_resume = false;
  bool link_up = true;
  // The firmware's status word becomes this when the driver suspends or
  // resumes (0: the firmware never comes up).
  uint32_t firmware_status_after_cycle = 1;
  std::vector<uint32_t> private_commands;  // every command, in order
  std::set<uint32_t> registers_touched;    // read or written
  // The version the details file reports.
  void version(const std::string& v) { version_ = v; }

  // A private command (with an address, for register and memory access)
  // that fails with EIO after `skip` successes, `times` times (-1: always).
  struct Fault {
    uint32_t command;
    uint32_t address;
    int skip = 0;
    int times = -1;
  };
  std::vector<Fault> faults;
  // MII writes of a register that fail.
  std::set<uint16_t> failing_mii_writes;

  // The interrupt test's answer word.
  uint32_t interrupt_answer = 1;
  // Loopback: the mode the driver is in (0 none, 12 MAC, 14 PHY, 20
  // external at loopback_speed) and the answer of its own test.
  uint32_t loopback_mode = 0, loopback_speed = 0;
  int own_loopback_errno = 0;
  std::vector<std::vector<uint8_t>> own_loopback_requests;  // bytes 24 and 25
  std::vector<uint32_t> external_speeds;                    // of each external loopback
  std::map<uint32_t, int> failing_commands;                 // command -> errno

  // SMBus and ASF timers.
  struct SmBus {
    bool reset_sticks = false;             // the reset bit never clears
    std::map<uint32_t, uint32_t> after_reset;  // registers left non-zero by a reset
    bool poll_asf_expires = true;
    std::set<uint32_t> dead_locations;     // event locations that set no bit
    // Triggering the key location also sets the value location's bit.
    std::map<uint32_t, uint32_t> cross_wired;
    uint32_t missing_expiry = 0;           // expiry flags that never come
    bool counter_runs = true;              // the timestamp counter counts when enabled
    uint32_t rx_stuck = 0, tx_stuck = 0;   // event bits that do not clear
    uint32_t ctrl = 0;
    uint32_t regs[9] = {};                 // 0x6C00..0x6C20, index (offset-0x6C00)/4
    uint32_t armed = 0;                    // expiry flags due on the next control read
    uint32_t counter = 0;
    bool counting = false;
  } smbus;
  uint32_t rx_events = 0, tx_events = 0;
  std::vector<uint32_t> locations_triggered;

  DiagState state() const;

 protected:
  int private_request(DriverRequest& rq, unsigned n) override;
  int mii(DriverRequest& rq, mii_ioctl_data& data) override;
  int ethtool_other(DriverRequest& rq, uint32_t cmd, uint8_t* block) override;

 private:
  bool faulted(uint32_t command, uint32_t address);
  bool reg_read(uint32_t offset, uint32_t& value);
  void reg_write(uint32_t offset, uint32_t value);
  bool cpu_access(uint32_t offset, Cpu*& cpu, uint32_t& field);
  bool smbus_read(uint32_t offset, uint32_t& value);
  bool smbus_write(uint32_t offset, uint32_t value);
  void run(Cpu& cpu, bool rx_cpu);
  const f2130::RegTestRow* row(uint32_t offset) const;
  std::map<uint32_t, uint32_t> far_regs_;

  friend Chip add_tsx_chip(Host& host, ChipSetup setup, std::shared_ptr<TsxDriver> driver);
  Adapter* adapter_ = nullptr;
  Mac mac_{};
  std::string version_;
};

// Adds the chip with the old driver (setup.driver becomes "tsx2130") and
// its details file /proc/net/nicinfo/<interface>.info. The register rows
// are the table the chip's revision selects.
Chip add_tsx_chip(Host& host, ChipSetup setup, std::shared_ptr<TsxDriver> driver);

}  // namespace sim::lynt
