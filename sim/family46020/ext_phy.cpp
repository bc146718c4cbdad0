/*
 * Models external PHYs whose firmware is loaded through register accesses. Each access enters at
 * ExtPhy::access, which may fail it, and goes on to the on_read or on_write of the PHY type;
 * there, register writes become commands that fill a mailbox memory, an SPI flash or a serial ROM.
 * The overrides store a written value before acting on it, so ordinary registers read back. Driver
 * requests arrive through a scripted ethtool and mark the stages of an upgrade.
 */
#include "sim/family46020/ext_phy.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "family46020/phy_download.h"
#include "sim/adapter.h"
#include "sim/family46020/velkx_chip.h"

namespace sim::family46020 {

using namespace ::family46020;

std::string trace_text(const std::vector<PhyAccessRecord>& trace) {
  std::string out;
  char line[32];
  for (const PhyAccessRecord& r : trace) {
    // Writing 0x0004 to register 0x4186 of device 30 gives "W 30.4186 0004".
    snprintf(line, sizeof line, "%c %u.%04X %04X\n", r.write ? 'W' : 'R', r.devad, r.reg, r.value);
    out += line;
  }
  return out;
}

int ExtPhy::access(bool write, uint8_t devad, uint16_t r, uint16_t& value) {
  // Failed accesses are counted too, from 0: a fail_at_ of 3 fails the fourth access, and the
  // later ones as well if fail_onward_ is set. A failed access changes no register and leaves no
  // trace entry.
  const long n = accesses_++;
  if (fail_at_ >= 0 && (n == fail_at_ || (fail_onward_ && n > fail_at_))) return EIO;
  if (write) on_write(devad, r, value);
  else value = on_read(devad, r);
  trace.push_back({write, devad, r, value});
  return 0;
}

void ExtPhy::driver_request(uint32_t magic) {
  driver_requests.push_back(magic);
  if (magic == kPhyPrepareMagic) link_up = false;
  if (magic == kPhyRestoreMagic) link_up = true;
  on_driver(magic);
}

uint16_t ExtPhy::on_read(uint8_t devad, uint16_t r) { return reg(devad, r); }
void ExtPhy::on_write(uint8_t devad, uint16_t r, uint16_t value) { reg(devad, r) = value; }

// Mailbox PHYs.

namespace {
constexpr uint16_t kCommand = 0xA817, kStatus = 0xA818, kAddrLo = 0xA819, kAddrHi = 0xA81A,
                   kDataLo = 0xA81B, kDataHi = 0xA81C;
constexpr uint32_t kProgramStatus = 0xC3000010;
}  // namespace

MailboxPhy::MailboxPhy(uint8_t address) : ExtPhy(address) { reg(1, 0x0001) = 0x0006; }

// Collects words upward from address 0 and stops at the first gap, so anything stored beyond a
// hole is left out. Each word gives its low byte first: 0x44332211 becomes 11 22 33 44.
std::vector<uint8_t> MailboxPhy::firmware() const {
  std::vector<uint8_t> out;
  for (uint32_t at = 0;; at += 4) {
    auto it = memory_.find(at);
    if (it == memory_.end()) break;
    for (int k = 0; k < 4; ++k) out.push_back(uint8_t(it->second >> (8 * k)));
  }
  return out;
}

uint16_t MailboxPhy::on_read(uint8_t devad, uint16_t r) {
  if (devad == 1 && r == kStatus) return answers ? 1 : 0;
  if (devad == 1 && (r == kDataLo || r == kDataHi)) return uint16_t(r == kDataLo ? data_ : data_ >> 16);
  // After a restart this register reads 0x8000 for not_running_reads reads and 0x2040 from then
  // on; before one it reads as stored.
  if (devad == 1 && r == 0x0000 && restarted_) {
    if (running_left_ > 0) {
      --running_left_;
      return 0x8000;
    }
    return 0x2040;
  }
  if (devad == 30 && r == 0x400D) return crc_register;
  return ExtPhy::on_read(devad, r);
}

void MailboxPhy::on_write(uint8_t devad, uint16_t r, uint16_t value) {
  ExtPhy::on_write(devad, r, value);
  if (devad == 30 && r == 0x4186 && value == 0x0004) {
    restarted_ = true;
    running_left_ = not_running_reads;
  }
  if (devad != 1) return;
  switch (r) {
    case kAddrLo: address_ = (address_ & 0xFFFF0000u) | value; break;
    case kAddrHi: address_ = (address_ & 0xFFFFu) | uint32_t(value) << 16; break;
    case kDataHi: data_ = (data_ & 0xFFFFu) | uint32_t(value) << 16; break;
    case kDataLo:
      data_ = (data_ & 0xFFFF0000u) | value;
      // The streaming mode of the 7752 takes each word as its low half arrives.
      if (streaming_) {
        // The high half must already be in place, since the word is stored as soon as its low half
        // is written.
        memory_[address_] = data_;
        address_ += 4;
      }
      break;
    case kCommand:
      switch (value) {
        case 9:
          // Single writes are logged and do not enter memory_, so they stay out of firmware().
          single_writes.push_back({address_, data_});
          if (address_ == 0xC3000000 && data_ == 0x0000000C) {
            programming_ = true;
            polls_left_ = programming_polls;
          }
          break;
        case 0x0029:
          // The address moves on by itself, so a download sets it once and then sends only data.
          memory_[address_] = data_;
          address_ += 4;
          break;
        case 0x0039: streaming_ = true; break;
        case 0x0000: streaming_ = false; break;
        case 0x000A:
          // Once programming has begun, the first programming_polls reads give 0x1234 and later
          // ones the result. With result_in_high a result of 1 reads as 0x00010000.
          if (address_ == kProgramStatus && programming_) {
            if (polls_left_ > 0) {
              --polls_left_;
              data_ = 0x1234;
            } else {
              data_ = result_in_high ? uint32_t(programming_result) << 16 : programming_result;
            }
          } else {
            auto it = memory_.find(address_);
            data_ = it == memory_.end() ? 0 : it->second;
          }
          break;
        default: break;
      }
      break;
    default: break;
  }
}

// SPI flash PHY.

namespace {
constexpr uint16_t kSpiMux = 0xD008, kSpiCtrl = 0xE12A, kSpiFifo = 0xE02A, kSpiCount = 0xE028,
                   kDsp = 0xD000, kReset = 0xC000, kVer1 = 0xC026, kVer2 = 0xC027;
}  // namespace

// The flash starts as 0x5A and not as the erased value 0xFF, so a skipped erase shows in the
// content.
SpiFlashPhy::SpiFlashPhy(uint8_t address) : ExtPhy(address), flash_(kSfx7101MaxData, 0x5A) {
  reg(1, 0x0001) = 0x0006;
}

uint16_t SpiFlashPhy::on_read(uint8_t devad, uint16_t r) {
  if (devad == 1 && r == kReset) return reset_sticks ? uint16_t(reg(1, kReset) | 0x8000) : uint16_t(reg(1, kReset) & 0x7FFF);
  if (devad == 3 && r == kDsp) {
    if (!reloaded_) return dsp_waiting;
    return erased ? 0x0010 : 0x0000;
  }
  if (devad == 1 && (r == kVer1 || r == kVer2) && reloaded_) {
    // The version is two words stored low byte first, and the second register holds the one at the
    // lower address.
    const uint32_t at = kSfx7101VersionAt + (r == kVer2 ? 0 : 2);
    return uint16_t(flash_[at + 1] << 8 | flash_[at]);
  }
  return ExtPhy::on_read(devad, r);
}

void SpiFlashPhy::on_write(uint8_t devad, uint16_t r, uint16_t value) {
  ExtPhy::on_write(devad, r, value);
  if (devad != 3) return;
  if (r == kSpiFifo) fifo_.push_back(value);
  if (r == kSpiCount) count_ = value;
  if (r == kSpiCtrl && value == 0x0020) fifo_.clear();
  if (r == kSpiCtrl && value == 1) transfer();
  (void)kSpiMux;
}

void SpiFlashPhy::transfer() {
  // The count register may ask for more than was queued, so the length is limited to what the FIFO
  // holds.
  std::vector<uint16_t> bytes(fifo_.begin(), fifo_.begin() + std::min<size_t>(count_, fifo_.size()));
  fifo_.clear();
  // The FIFO is already empty here, so bytes sent while the mux is not 1 are lost.
  if (bytes.empty() || reg(3, kSpiMux) != 1) return;
  const uint8_t command = uint8_t(bytes[0]);
  // Each erase or program uses up the write enable, so this command has to come before every one
  // of them.
  if (command == 0x06) {
    write_enabled_ = true;
  } else if (command == 0xC7 && write_enabled_) {
    flash_.assign(flash_.size(), 0xFF);
    erased = true;
    write_enabled_ = false;
  } else if (command == 0x02 && write_enabled_ && bytes.size() >= 4) {
    // The address is sent high byte first: 01 02 03 means 0x010203.
    uint32_t at = uint32_t(bytes[1] & 0xFF) << 16 | uint32_t(bytes[2] & 0xFF) << 8 | (bytes[3] & 0xFF);
    // Programming can only clear bits, as in real flash: 0x0F written over an unerased 0x5A leaves
    // 0x0A.
    for (size_t k = 4; k < bytes.size() && at < flash_.size(); ++k, ++at) flash_[at] &= uint8_t(bytes[k]);
    write_enabled_ = false;
  }
}

void SpiFlashPhy::on_driver(uint32_t magic) {
  // Prepared, the PHY waits for a download; completed, it boots the flash.
  if (magic == kPhyPrepareMagic) reloaded_ = erased = false;
  if (magic == kPhyCompletedMagic) reloaded_ = true;
}

// Serial-ROM PHY.

namespace {
constexpr uint16_t kMsgIn = 0xCA12, kMsgOut = 0xCA13, kLasi = 0x9005;
}  // namespace

SerialRomPhy::SerialRomPhy(uint8_t address) : ExtPhy(address), rom_(kTsxRomSize, 0xFF) {
  reg(1, 0x0001) = 0x0006;
}

uint16_t SerialRomPhy::on_read(uint8_t devad, uint16_t r) {
  if (devad == 1 && r == kLasi) return pending_ && answers ? 0x0004 : 0;
  if (devad == 1 && r == kMsgOut) {
    // Fetching the reply settles the message, so the status reads 0 until another one is sent.
    pending_ = false;
    return reply_;
  }
  return ExtPhy::on_read(devad, r);
}

void SerialRomPhy::on_write(uint8_t devad, uint16_t r, uint16_t value) {
  ExtPhy::on_write(devad, r, value);
  if (devad == 1 && r == kMsgIn) message(value);
}

// block_state_ decides what a word means: at 0 it is a block address, from 1 to 32 it is data, and
// at -1 it is a command. Data that happens to equal a command code is therefore still stored as
// data.
void SerialRomPhy::message(uint16_t m) {
  messages.push_back(m);
  pending_ = true;
  reply_ = 0;
  if (block_state_ == 0) {
    // The address arrives with its bytes swapped: 0x1234 means 0x3412.
    block_at_ = uint32_t(m >> 8 | (m & 0xFF) << 8);
    block_state_ = 1;
    return;
  }
  if (block_state_ >= 1) {
    // While protected, the data is dropped but the address and count still advance, so the block
    // ends after the same 32 words, or 64 bytes.
    if (!protected_ && block_at_ + 1 < rom_.size()) {
      rom_[block_at_] = uint8_t(m);
      rom_[block_at_ + 1] = uint8_t(m >> 8);
    }
    block_at_ += 2;
    block_state_ = block_state_ == 32 ? -1 : block_state_ + 1;
    return;
  }
  switch (m) {
    case 0x0243: block_state_ = 0; break;
    case 0x0202: protected_ = false; break;
    case 0x0C0C: protected_ = true; break;
    // The next busy_replies status queries answer 1, and those after them 0.
    case 0x0003: busy_left_ = busy_replies; break;
    case 0xC000: reply_ = 0x0100; break;  // the SPI controller took the command
    case 0xD400:
      if (busy_left_ > 0) {
        --busy_left_;
        reply_ = 0x0001;
      }
      break;
    default: break;
  }
}

// The velkx driver's PHY-upgrade requests arrive as "ethtool -E".
void attach_phy(Host& host, Adapter& adapter, std::shared_ptr<ExtPhy> phy) {
  auto* driver = dynamic_cast<VelkxDriver*>(adapter.driver.get());
  if (driver == nullptr) return;
  driver->ext_phy = phy;
  // The port is looked up by interface name at each call, so one script serves all ports with a
  // PHY attached. Only the name and the magic are used; offset and value just have to be present.
  host.script_program("ethtool", [&host](const std::vector<std::string>& argv) -> ScriptedCommand {
    if (argv.size() != 9 || argv[1] != "-E" || argv[3] != "magic" || argv[5] != "offset" ||
        argv[7] != "value")
      return {1, "", true};
    for (const auto& a : host.adapters()) {
      auto* d = dynamic_cast<VelkxDriver*>(a->driver.get());
      if (d && d->ext_phy && a->ifname == argv[2]) {
        d->ext_phy->driver_request(uint32_t(strtoul(argv[4].c_str(), nullptr, 16)));
        return {0, "", true};
      }
    }
    return {1, "", true};
  });
}

}  // namespace sim::family46020
