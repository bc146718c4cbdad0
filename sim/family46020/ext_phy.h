// Simulated external PHYs behind a velkx port, reached through clause-45
// MII requests: the mailbox PHYs (775x6 with self-programming, 7752
// streaming), the SFX7101 with its SPI flash, and the serial-ROM PHYs
// behind an 8051's message registers. Each records every register access
// and keeps what was written, so a test can compare the PHY's memory with
// the file. The velkx driver's PHY-upgrade requests ("ethtool -E ... magic")
// reach the PHY through attach_phy's ethtool handler.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sim/host.h"

namespace sim::family46020 {

struct PhyAccessRecord {
  bool write = false;
  uint8_t devad = 0;
  uint16_t reg = 0;
  uint16_t value = 0;  // written, or read back
};

// One line per access: "W 1.A82C FFFF" or "R 30.400D 4000".
std::string trace_text(const std::vector<PhyAccessRecord>& trace);

class ExtPhy {
 public:
  explicit ExtPhy(uint8_t address) : address(address) {}
  virtual ~ExtPhy() = default;

  // 0 or an errno; value is in for a write, out for a read.
  int access(bool write, uint8_t devad, uint16_t reg, uint16_t& value);
  // A driver request of the PHY-upgrade kind.
  void driver_request(uint32_t magic);

  uint8_t address;
  std::vector<PhyAccessRecord> trace;
  std::vector<uint32_t> driver_requests;  // magics, in order
  bool link_up = true;                    // prepare takes it down, restore brings it back
  // Faults: the n-th access from now (0 = the next one) fails with EIO, and
  // with onward every later one too. A negative n clears the fault.
  void fail_access(long n, bool onward = false) {
    fail_at_ = n < 0 ? -1 : accesses_ + n;
    fail_onward_ = onward;
  }
  // Plain registers, by devad << 16 | reg.
  std::map<uint32_t, uint16_t> regs;

 protected:
  virtual uint16_t on_read(uint8_t devad, uint16_t reg);
  virtual void on_write(uint8_t devad, uint16_t reg, uint16_t value);
  virtual void on_driver(uint32_t magic) { (void)magic; }
  uint16_t& reg(uint8_t devad, uint16_t r) { return regs[uint32_t(devad) << 16 | r]; }

 private:
  long accesses_ = 0;
  long fail_at_ = -1;
  bool fail_onward_ = false;
};

// The mailbox of the 775x6 and 7752 PHYs (device 1: address, data,
// command, status) in front of the PHY processor's memory.
class MailboxPhy : public ExtPhy {
 public:
  explicit MailboxPhy(uint8_t address);

  // The words the download put into memory from address 0, as bytes.
  std::vector<uint8_t> firmware() const;
  // Mailbox writes of single words (command 9), by address, in order.
  std::vector<std::pair<uint32_t, uint32_t>> single_writes;

  bool answers = true;             // false: the status bit never comes
  unsigned programming_polls = 2;  // busy reads of the programming status
  uint16_t programming_result = 0x600D;  // or 0xDEAD
  bool result_in_high = false;     // the result in 0xA81C instead of 0xA81B
  unsigned not_running_reads = 1;  // reads of 1.0000 with bit 15 set after the restart
  uint16_t crc_register = 0x4000;  // 30.400D

 protected:
  uint16_t on_read(uint8_t devad, uint16_t reg) override;
  void on_write(uint8_t devad, uint16_t reg, uint16_t value) override;

 private:
  uint32_t address_ = 0, data_ = 0;
  bool streaming_ = false, programming_ = false, restarted_ = false;
  unsigned polls_left_ = 0, running_left_ = 0;
  std::map<uint32_t, uint32_t> memory_;
};

// SFX7101: the SPI controller on device 3 in front of a serial flash
// (write enable, chip erase, page program), the DSP state and the version
// registers read from the flash after the driver's completed request.
class SpiFlashPhy : public ExtPhy {
 public:
  explicit SpiFlashPhy(uint8_t address);

  const std::vector<uint8_t>& flash() const { return flash_; }
  uint16_t dsp_waiting = 0x000A;  // the DSP state before the download
  bool reset_sticks = false;      // bit 15 of 1.C000 never clears
  bool erased = false;

 protected:
  uint16_t on_read(uint8_t devad, uint16_t reg) override;
  void on_write(uint8_t devad, uint16_t reg, uint16_t value) override;
  void on_driver(uint32_t magic) override;

 private:
  void transfer();
  std::vector<uint8_t> flash_;
  std::vector<uint16_t> fifo_;
  uint16_t count_ = 0;
  bool write_enabled_ = false, reloaded_ = false;
};

// The serial-ROM PHYs (7716, 7739, 7741): the 8051's message registers and
// the LASI status that signals a reply, in front of a 16 KiB SPI ROM. A
// 64-byte block program (0x0243, the swapped offset, 32 data messages) is
// taken only while the block protection is off (0x0202; 0x0C0C sets it).
class SerialRomPhy : public ExtPhy {
 public:
  explicit SerialRomPhy(uint8_t address);

  const std::vector<uint8_t>& rom() const { return rom_; }
  std::vector<uint16_t> messages;  // as received
  bool answers = true;             // false: the LASI bit never comes
  unsigned busy_replies = 1;       // ROM-busy status replies per status wait
  bool protected_now() const { return protected_; }

 protected:
  uint16_t on_read(uint8_t devad, uint16_t reg) override;
  void on_write(uint8_t devad, uint16_t reg, uint16_t value) override;

 private:
  void message(uint16_t m);
  std::vector<uint8_t> rom_;
  bool pending_ = false, protected_ = true;
  uint16_t reply_ = 0;
  int block_state_ = -1;  // -1 idle, 0 wants the offset, 1.. data words
  uint32_t block_at_ = 0;
  unsigned busy_left_ = 0;
};

// Puts the PHY behind the velkx port of the adapter and answers the
// driver's "ethtool -E <if> magic <m> offset 0 value 0" requests on the host.
void attach_phy(Host& host, Adapter& adapter, std::shared_ptr<ExtPhy> phy);

}  // namespace sim::family46020
