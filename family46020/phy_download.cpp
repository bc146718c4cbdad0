// External PHY firmware download over clause-45 MDIO: the file header
// check, the choice of the port's PHY, the driver's prepare and restore
// requests around the work, and the four loaders (the 775x6 and 7752
// mailbox, the SFX7101 SPI flash and the serial ROM behind an 8051).
#include "family46020/phy_download.h"

#include <linux/mii.h>
#include <linux/sockios.h>
#include <net/if.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "family46020/family46020.h"
#include "formats/byte_view.h"
#include "host/exec_cmd.h"
#include "host/mgmt_common.h"
#include "ovmapi_status.h"
#include "platform/platform.h"

using namespace family46020;

namespace {

constexpr uint32_t kBadRom = 228;        // a loader's download or verification failed
constexpr uint32_t kBadPhyFile = 229;    // not a PHY firmware file
constexpr uint32_t kPhyAccessFailed = 230;  // an MDIO access or driver request failed

using ulong = unsigned long;

// The PHY-access context of one download.
struct PhyAccess {
  ADAPTER_INFO* record = nullptr;
  std::unique_ptr<platform::RequestSocket> socket;  // every MII request of the download
  uint16_t phy_addr = 0;
  // One request structure serves the whole download: the interface name is filled in once, and the
  // MII accesses rewrite only the union behind it.
  ifreq ifr{};
};

// The MII requests carry their data in place in the union, not through a pointer to it, so writes
// through the result go straight into the request.
mii_ioctl_data* mii_of(ifreq& ifr) { return reinterpret_cast<mii_ioctl_data*>(&ifr.ifr_ifru); }

// Bit 15 marks a clause-45 access, bits 9 to 5 hold the PHY address and bits 4 to 0 the device:
// address 0x11 and device 1 give 0x8000 | 0x220 | 1 = 0x8221.
uint16_t phy_id(const PhyAccess& c, uint8_t devad) {
  return uint16_t(0x8000 | (c.phy_addr & 0x1F) << 5 | (devad & 0x1F));
}

// On failure value keeps what the caller put there; the SFX7101 reset relies on this by presetting
// a value that means not done.
uint32_t phyfw_cl45_read(PhyAccess& c, uint8_t devad, uint16_t reg, uint16_t* value) {
  mii_ioctl_data* d = mii_of(c.ifr);
  d->phy_id = phy_id(c, devad);
  d->reg_num = reg;
  if (c.socket->request(c.ifr.ifr_name, SIOCGMIIREG, &c.ifr) != 0) {
    LogMsg(kLogError, "SIOCGMIIREG 0x%x.0x%x failed\n", d->phy_id, reg);
    return kPhyAccessFailed;
  }
  *value = d->val_out;
  return 0;
}

uint32_t phyfw_cl45_write(PhyAccess& c, uint8_t devad, uint16_t reg, uint16_t value) {
  mii_ioctl_data* d = mii_of(c.ifr);
  d->phy_id = phy_id(c, devad);
  d->reg_num = reg;
  d->val_in = value;
  if (c.socket->request(c.ifr.ifr_name, SIOCSMIIREG, &c.ifr) != 0) {
    LogMsg(kLogError, "SIOCSMIIREG 0x%x.0x%x value 0x%x failed\n", d->phy_id, reg, value);
    return kPhyAccessFailed;
  }
  return 0;
}

// The magic value is what sets one driver request apart from another; offset and value are 0 in
// each of them. text has room for 0x, eight digits and the terminator.
uint32_t phyfw_ethtool_cmd(PhyAccess& c, uint32_t magic) {
  // The interface name goes into the argument list: refuse one that could
  // pass for an option.
  const char* ifname = c.record->service_name;
  char text[16];
  snprintf(text, sizeof text, "0x%x", magic);
  std::string out;
  // The name is tested first, so ethtool is not started for a refused one.
  if (!IsValidCmdValue(ifname) ||
      ExecCmdOutput({"ethtool", "-E", ifname, "magic", text, "offset", "0", "value", "0"}, out) != 0) {
    LogMsg(kLogWarning, "phyfw_ethtool_cmd(): ExecCmdStr() failed");
    return kPhyAccessFailed;
  }
  return 0;
}

// Prepare goes out before a loader runs and restore after it, both from phyfw_flash_download. The
// completed request is sent by the SFX7101 loader alone, between its flash writes and its final
// checks.
uint32_t phyfw_cb_prepare_for_upgrade(PhyAccess& c) { return phyfw_ethtool_cmd(c, kPhyPrepareMagic); }
uint32_t phyfw_cb_upgrade_completed(PhyAccess& c) { return phyfw_ethtool_cmd(c, kPhyCompletedMagic); }
uint32_t phyfw_cb_restore_link(PhyAccess& c) { return phyfw_ethtool_cmd(c, kPhyRestoreMagic); }

void pause_us(uint64_t us) { platform::current().sleep_us(us); }

// The loaders' register access with the log line that names the loader.
// Each remembers the last failure; the 775x6 loader stops at the first.
struct Loader {
  PhyAccess& c;
  const char* name;
  // A later success does not clear it, so a loader can ignore single results and test this once at
  // the end.
  uint32_t failure = 0;

  uint32_t write(uint8_t devad, uint16_t reg, uint16_t value) {
    uint32_t rc = phyfw_cl45_write(c, devad, reg, value);
    if (rc != 0) {
      LogMsg(kLogError, "%s() phyfw_cl45_write() 0x%04X failed %lu\r\n", name, reg, ulong(rc));
      failure = rc;
    }
    return rc;
  }
  uint32_t read(uint8_t devad, uint16_t reg, uint16_t* value) {
    uint32_t rc = phyfw_cl45_read(c, devad, reg, value);
    if (rc != 0) {
      LogMsg(kLogError, "%s() phyfw_cl45_read() 0x%04X failed %lu\r\n", name, reg, ulong(rc));
      failure = rc;
    }
    return rc;
  }
};

// Mailbox of the 775x6 and 7752 PHYs (device 1).
constexpr uint8_t kPma = 1;
constexpr uint8_t kVendor = 30;
constexpr uint16_t kMbCommand = 0xA817, kMbStatus = 0xA818, kMbAddrLo = 0xA819,
                   kMbAddrHi = 0xA81A, kMbDataLo = 0xA81B, kMbDataHi = 0xA81C;

// Stops at the first failed access when stop is set; else goes on and the
// loader's failure holds the last one.
struct Mailbox {
  Loader& l;
  bool stop;

  // Writes in the order given. A register may come more than once, as 0x4181 does in the halt
  // sequence, so a list must not be sorted or merged.
  uint32_t seq(std::initializer_list<std::pair<uint16_t, uint16_t>> regs, uint8_t devad = kPma) {
    uint32_t last = 0;
    for (auto [reg, value] : regs) {
      uint32_t rc = l.write(devad, reg, value);
      if (rc != 0) {
        last = rc;
        if (stop) return rc;
      }
    }
    return last;
  }
  // Address and data go in as halves and the command last, once both are in place: address
  // 0xC3000000 puts 0x0000 in kMbAddrLo and 0xC300 in kMbAddrHi.
  uint32_t write(uint32_t address, uint32_t data) {
    return seq({{kMbAddrLo, uint16_t(address)}, {kMbAddrHi, uint16_t(address >> 16)},
                {kMbDataLo, uint16_t(data)}, {kMbDataHi, uint16_t(data >> 16)}, {kMbCommand, 9}});
  }
  // Up to 1000 status reads 50 us apart; a failed read counts as not done.
  // 0 when done, else the first failed read's code (stopping loader) or
  // kBadRom.
  uint32_t wait_done() {
    for (int i = 0; i < 1000; ++i) {
      uint16_t status = 0;
      uint32_t rc = l.read(kPma, kMbStatus, &status);
      // Without stop a failed read is tried again, yet l.failure keeps it, so the loader still
      // reports it at its end. With stop, the caller can tell a timeout from a failed access,
      // because a failed read answers kPhyAccessFailed and not kBadRom.
      if (rc != 0 && stop) return rc;
      if (rc == 0 && (status & 1)) return 0;
      pause_us(50);
    }
    return kBadRom;
  }
};

// Data word i of the firmware: the missing bytes of a last short word are 0.
uint32_t data_word(const uint8_t* data, uint32_t size, uint32_t at) {
  // at is a byte offset, not a word index. With size 6 and at 4, the remaining bytes AA BB give
  // 0x0000BBAA.
  uint8_t b[4] = {0, 0, 0, 0};
  for (uint32_t k = 0; k < 4 && at + k < size; ++k) b[k] = data[at + k];
  return formats::ByteView::load_le32(b);
}

// Loads the data into the PHY's memory through the mailbox, starts the programming phase, then
// restarts the processor and reads the CRC verdict. Each step builds on the one before, so the
// first failed access ends the load; phyfw_flash_download sends the restore request in either
// case.
uint32_t phyfw_775x6_flash_download(PhyAccess& c, const uint8_t* data, uint32_t size) {
  Loader l{c, "phyfw_775x6_flash_download"};
  Mailbox mb{l, true};
  uint32_t rc = 0;
  LogMsg(kLogError, "phyfw_775x6_flash_download() Halt system\r\n");
  if ((rc = l.write(kPma, 0xA82C, 0xFFFF)) != 0) return rc;
  for (uint16_t reg = 0xA82D; reg <= 0xA83A; ++reg)
    if ((rc = l.write(kPma, reg, 0)) != 0) return rc;
  if ((rc = mb.seq({{0xA83B, 0xB6DB}, {0xA83C, 0xFFFF}, {0xA83D, 0}})) != 0) return rc;
  if ((rc = mb.seq({{0x4186, 0x8000}, {0x4181, 0x017C}, {0x4181, 0x0040}}, kVendor)) != 0) return rc;
  // These words go in between the halt sequence and the write of 0 to 0x4181 below, in the order
  // of the table.
  const std::pair<uint32_t, uint32_t> boot[] = {{0xC3000000, 0x0000001E},
                                                {0xFFFF0000, 0xE59F1004},
                                                {0xFFFF0004, 0xEE091F11},
                                                {0xFFFF0008, 0xEAFFFFFE},
                                                {0xFFFF000C, 0x00020021}};
  for (auto [address, word] : boot)
    if ((rc = mb.write(address, word)) != 0) return rc;
  if ((rc = l.write(kVendor, 0x4181, 0)) != 0) return rc;

  LogMsg(kLogError, "phyfw_775x6_flash_download() download code into memory\r\n");
  // The address is set once and the loop then sends only data and commands: it counts on the
  // mailbox to move on to the next word by itself.
  if ((rc = mb.seq({{kMbAddrHi, 0}, {kMbAddrLo, 0}})) != 0) return rc;
  for (uint32_t at = 0; at < size; at += 4) {
    const uint32_t word = data_word(data, size, at);
    if ((rc = mb.seq({{kMbDataHi, uint16_t(word >> 16)}, {kMbDataLo, uint16_t(word)}})) != 0) return rc;
    // The wait stands before this word's own command, so it covers the command issued earlier: on
    // the first pass that of the last boot word, later the 0x0029 of the pass before.
    if ((rc = mb.wait_done()) != 0) {
      // Only a timeout needs a line here, as Loader has already logged a failed read.
      if (rc == kBadRom) LogMsg(kLogError, "phyfw_775x6_flash_download() failed to download image\r\n");
      return rc;
    }
    if ((rc = l.write(kPma, kMbCommand, 0x0029)) != 0) return rc;
    // at moves in steps of 4, so the progress line comes at 0, 1024, 2048 and so on, once per 1024
    // bytes.
    if (at % 1024 == 0)
      LogMsg(kLogError, "phyfw_775x6_flash_download() downloaded %d out of %d\r\n", int(at), int(size));
  }

  if ((rc = l.write(kPma, kMbCommand, 0)) != 0) return rc;
  if ((rc = mb.write(0xC3000000, 0x0000000C)) != 0) return rc;
  LogMsg(kLogInfo, "Step 3: Initiating the programming phase.\n");
  if ((rc = mb.seq({{0x4181, 0x0040}, {0x4181, 0}}, kVendor)) != 0) return rc;

  LogMsg(kLogInfo, "Step 4: Waiting for the Programmingphase to be completed (upto 10 seconds).\n");
  bool done = false;
  // Up to 1000 passes with 10 ms between them make the 10 seconds of the log line, with the
  // register accesses on top.
  for (int pass = 0; pass < 1000 && !done; ++pass) {
    // Asks for the word at 0xC3000010, which the mailbox delivers in its two data registers; they
    // are to be read only after wait_done has answered 0.
    if ((rc = mb.seq({{kMbAddrLo, 0x0010}, {kMbAddrHi, 0xC300}, {kMbCommand, 0x000A}})) != 0) return rc;
    if ((rc = mb.wait_done()) != 0) {
      // A mailbox that does not answer is reported as kPhyAccessFailed here, while in the download
      // loop above the same timeout goes back as kBadRom.
      if (rc != kBadRom) return rc;
      LogMsg(kLogError, "Failed to download image: PHY not responding.\n");
      return kPhyAccessFailed;
    }
    uint16_t lo = 0, hi = 0;
    if ((rc = l.read(kPma, kMbDataLo, &lo)) != 0 || (rc = l.read(kPma, kMbDataHi, &hi)) != 0) return rc;
    // Either half may carry the verdict: 0x600D ends the wait, 0xDEAD gives up at once, and other
    // values mean another pass.
    if (lo == 0x600D || hi == 0x600D) {
      done = true;
    } else if (lo == 0xDEAD || hi == 0xDEAD) {
      LogMsg(kLogError, "Failed to download image: bad image?\n");
      return kPhyAccessFailed;
    } else {
      pause_us(10000);
    }
  }
  if (!done) {
    LogMsg(kLogError, "Failed to download image: Programming timeout.\n");
    return kPhyAccessFailed;
  }

  LogMsg(kLogInfo, "Step 5: Restarting processor\n");
  if ((rc = l.write(kVendor, 0x4186, 0x0004)) != 0) return rc;
  LogMsg(kLogInfo, "Step 6: Check processor running\n");
  bool running = false;
  for (int i = 0; i < 1000 && !running; ++i) {
    uint16_t v = 0;
    if ((rc = l.read(kPma, 0x0000, &v)) != 0) return rc;
    // Bit 15 of the PMA control register reads 1 while the PHY is in reset. 1000 reads 20 ms apart
    // allow about 20 seconds for it to clear.
    running = (v & 0x8000) == 0;
    if (!running) pause_us(20000);
  }
  if (!running) {
    LogMsg(kLogError, "Failed to download image: FW not running.\n");
    return kPhyAccessFailed;
  }
  LogMsg(kLogInfo, "Step 7: Check for CRC\n");
  uint16_t crc = 0;
  if ((rc = l.read(kVendor, 0x400D, &crc)) != 0) return rc;
  // Both top bits count: 0x4123 passes, while 0xC123 and 0x0123 are refused.
  if ((crc & 0xC000) == 0x4000) {
    LogMsg(kLogError, "phyfw_775x6_flash_download() downloadok\r\n");
    return 0;
  }
  LogMsg(kLogError, "Failed to download image: bad CRC\n");
  return kPhyAccessFailed;
}

// Unlike the 775x6 loader this one runs on past failed accesses, since its Mailbox has stop off;
// only a mailbox timeout ends it early. The results of single writes can be dropped because
// l.failure collects them for the test at the end.
uint32_t phyfw_7752_flash_download(PhyAccess& c, const uint8_t* data, uint32_t size) {
  Loader l{c, "phyfw_7752_flash_download"};
  Mailbox mb{l, false};
  LogMsg(kLogError, "phyfw_7752_flash_download() Halt system\r\n");
  mb.seq({{0x4186, 0x8000}, {0x4181, 0x017C}, {0x4181, 0x0040}}, kVendor);
  mb.write(0xC3000000, 0x0000001E);
  mb.write(0xFFFF0000, 0xEAFFFFFE);
  l.write(kVendor, 0x4181, 0);

  LogMsg(kLogError, "phyfw_7752_flash_download() download code into memory\r\n");
  // The command is set once before the loop, which then writes data alone and waits after each
  // word. In the 775x6 loader a command follows each word instead.
  mb.seq({{kMbCommand, 0x0039}, {kMbAddrHi, 0}, {kMbAddrLo, 0}});
  for (uint32_t at = 0; at < size; at += 4) {
    const uint32_t word = data_word(data, size, at);
    mb.seq({{kMbDataHi, uint16_t(word >> 16)}, {kMbDataLo, uint16_t(word)}});
    // With stop off, wait_done answers only 0 or kBadRom, so the fixed return value below loses
    // nothing.
    if (mb.wait_done() != 0) {
      LogMsg(kLogError, "phyfw_7752_flash_download() failed to download image\r\n");
      return kBadRom;
    }
    if (at % 1024 == 0)
      LogMsg(kLogError, "phyfw_7752_flash_download() downloaded %d out of %d\r\n", int(at), int(size));
  }
  l.write(kPma, kMbCommand, 0);
  mb.write(0xC3000000, 0x0000000C);
  mb.seq({{0x4181, 0x0040}, {0x4181, 0}}, kVendor);
  LogMsg(kLogError,
         "phyfw_7752_flash_download() waiting for the Programming phase to be completed (5 "
         "seconds).\r\n");
  // A fixed wait of 1000 times 5 ms = 5 seconds, with no register access in between.
  for (int i = 0; i < 1000; ++i) pause_us(5000);
  mb.seq({{0x4181, 0x017C}, {0x4181, 0x0040}, {0x4181, 0}}, kVendor);
  // The answer is 0 only if each register access of the load went through, the status reads inside
  // wait_done included.
  if (l.failure != 0) {
    LogMsg(kLogInfo, "phyfw_7752_flash_download() failed %lu\r\n", ulong(l.failure));
    return l.failure;
  }
  LogMsg(kLogError, "phyfw_7752_flash_download() downloadok\r\n");
  return 0;
}

// SFX7101: the SPI controller on device 3, the versions on device 1.
constexpr uint8_t kPcs = 3;
constexpr uint16_t MDIO_PCS_REG_7101_SPI_MUX = 0xD008;
constexpr uint16_t MDIO_PCS_REG_7101_SPI_CTRL_ADDR = 0xE12A;
constexpr uint16_t MDIO_PCS_REG_7101_SPI_FIFO_ADDR = 0xE02A;
constexpr uint16_t MDIO_PCS_REG_7101_SPI_BYTES_TO_TRANSFER_ADDR = 0xE028;
constexpr uint16_t MDIO_PCS_REG_7101_DSP_ACCESS = 0xD000;
constexpr uint16_t MDIO_PMA_REG_7101_RESET = 0xC000;
constexpr uint16_t MDIO_PMA_REG_7101_VER1 = 0xC026;
constexpr uint16_t MDIO_PMA_REG_7101_VER2 = 0xC027;

// Sets the reset bit up to ten times, with 50 ms before each write, until it reads back as 0.
// value follows the last good read, so the other bits of the register are written back as they
// were found.
uint32_t phyfw_sfx7101_sp_sw_reset(PhyAccess& c) {
  Loader l{c, "phyfw_sfx7101_sp_sw_reset"};
  uint16_t value = 0;
  l.read(kPma, MDIO_PMA_REG_7101_RESET, &value);
  bool clear = false;
  for (int pass = 0; pass < 10 && !clear; ++pass) {
    pause_us(50000);
    l.write(kPma, MDIO_PMA_REG_7101_RESET, value | 0x8000);
    // A failed read leaves the reset bit set: it counts as not done.
    uint16_t now = 0x8000;
    if (l.read(kPma, MDIO_PMA_REG_7101_RESET, &now) == 0) value = now;
    clear = (now & 0x8000) == 0;
  }
  if (!clear) {
    LogMsg(kLogError, "phyfw_sfx7101_sp_sw_reset() reset failed\r\n");
    return kBadRom;
  }
  // A reset that did clear is still refused if an access failed on the way, even if that was only
  // the first read.
  if (l.failure != 0) {
    LogMsg(kLogInfo, "phyfw_sfx7101_sp_sw_reset() failed %lu\r\n", ulong(l.failure));
    return l.failure;
  }
  return 0;
}

// Fills the FIFO, gives the byte count and then starts the transfer, in that order. The count must
// match the FIFO writes: a head of 4 words with 4 data bytes gives 8. Failed writes are left in
// l.failure for the caller, and bytes may be null when n is 0.
void spi_transaction(Loader& l, std::initializer_list<uint16_t> head, const uint8_t* bytes, uint32_t n) {
  for (uint16_t v : head) l.write(kPcs, MDIO_PCS_REG_7101_SPI_FIFO_ADDR, v);
  // The data bytes are sign-extended to 16 bits, so 0x9C is written as 0xFF9C and 0x1C as 0x001C;
  // each still counts as one byte of the transfer.
  for (uint32_t k = 0; k < n; ++k)
    l.write(kPcs, MDIO_PCS_REG_7101_SPI_FIFO_ADDR, uint16_t(int16_t(int8_t(bytes[k]))));
  l.write(kPcs, MDIO_PCS_REG_7101_SPI_BYTES_TO_TRANSFER_ADDR, uint16_t(head.size() + n));
  l.write(kPcs, MDIO_PCS_REG_7101_SPI_CTRL_ADDR, 1);
}

uint32_t phyfw_sfx7101_flash_download(PhyAccess& c, const uint8_t* data, uint32_t size) {
  Loader l{c, "phyfw_sfx7101_flash_download"};
  LogMsg(kLogError, "phyfw_sfx7101_flash_download: file_size=0x%x\n", size);
  if (size > kSfx7101MaxData) {
    LogMsg(kLogError, "Warning, file size was %d bytes truncated to %d bytes\n", int(size),
           int(kSfx7101MaxData));
    size = kSfx7101MaxData;
  }
  // Tested after the truncation, so that the four version bytes lie in the part that gets written,
  // and before the reset, so that a short file ends the load without a register access by this
  // loader.
  if (size < kSfx7101VersionAt + 4) return kBadRom;
  const uint8_t* ver = data + kSfx7101VersionAt;
  LogMsg(kLogError, "File version is %c%c", ver[0], ver[1]);
  LogMsg(kLogError, "%c%c\n", ver[2], ver[3]);

  uint32_t rc = phyfw_sfx7101_sp_sw_reset(c);
  if (rc != 0) {
    LogMsg(kLogError, "phyfw_sfx7101_flash_download() phyfw_sfx7101_sp_sw_reset() failed %lu\r\n",
           ulong(rc));
    return rc;
  }
  pause_us(500000);
  uint16_t dsp = 0;
  if ((rc = l.read(kPcs, MDIO_PCS_REG_7101_DSP_ACCESS, &dsp)) != 0) return rc;
  // This is the last check before the erase, so a refusal here leaves the flash contents as they
  // were. The register must read exactly 0x000A.
  if (dsp != 0x000A) {
    LogMsg(kLogError, "DSP is not in waiting on download mode. Expected 0x000A, read 0x%04X\n", dsp);
    LogMsg(kLogError, "Download failed\n");
    return kBadRom;
  }
  // A failed write below leaves the flash short of the file, whatever the
  // version check finds: remembered and refused after the completed request.
  l.failure = 0;
  l.write(kPcs, MDIO_PCS_REG_7101_SPI_MUX, 1);
  for (uint16_t v : {0x0000, 0x0020, 0x0000}) l.write(kPcs, MDIO_PCS_REG_7101_SPI_CTRL_ADDR, v);
  // The 0x06 transaction goes out before the erase and again before each chunk of data, always as
  // a transfer of its own.
  spi_transaction(l, {0x06}, nullptr, 0);
  spi_transaction(l, {0xC7}, nullptr, 0);
  LogMsg(kLogError, "Erasing flash, this takes 10 seconds...\n");
  // The erase gets a fixed 10 seconds, and the first data must not be sent before they are over.
  pause_us(10000000);
  LogMsg(kLogError, "Downloading flash, please wait...\n");
  for (uint32_t at = 0; at < size; at += 4) {
    // With size 10 the chunks are 4, 4 and 2 bytes, so data is not read past size.
    const uint32_t n = size - at < 4 ? size - at : 4;
    spi_transaction(l, {0x06}, nullptr, 0);
    // Three words carry the flash offset, highest byte first. The upper bits are not masked off:
    // offset 0x12345 sends 0x0001, 0x0123 and 0x2345, with the wanted byte in the low half of
    // each.
    spi_transaction(l, {0x02, uint16_t(at >> 16), uint16_t(at >> 8), uint16_t(at)}, data + at, n);
    pause_us(5000);
    if (at % 1024 == 0)
      LogMsg(kLogError, "phyfw_sfx7101_flash_download() downloaded %d out of %d\r\n", int(at), int(size));
  }
  LogMsg(kLogError, "phyfw_sfx7101_flash_download() downloaded done (%d out of %d)\r\n", int(size),
         int(size));
  // The request is sent even if writes have failed. If the request itself fails, the load ends
  // here, before l.failure and the versions are looked at.
  if (phyfw_cb_upgrade_completed(c) != 0) {
    LogMsg(kLogError, "Failed completing upgrade process\n");
    return kBadRom;
  }
  if (l.failure != 0) {
    LogMsg(kLogError, "phyfw_sfx7101_flash_download() flash write failed %lu\r\n", ulong(l.failure));
    return kBadRom;
  }
  dsp = 0;
  uint16_t v1 = 0, v2 = 0;
  // dsp was set to 0 above and is read afresh: this bit has to be set before the version registers
  // are compared.
  if (l.read(kPcs, MDIO_PCS_REG_7101_DSP_ACCESS, &dsp) != 0 || !(dsp & 0x10)) {
    LogMsg(kLogError, "phyfw_sfx7101_flash_download() download failed. Please check file.\r\n");
    return kBadRom;
  }
  // Each register holds two version characters, the earlier one in its low byte, and VER2 comes
  // first: file version ABCD needs VER2 = 0x4241 and VER1 = 0x4443.
  if (l.read(kPma, MDIO_PMA_REG_7101_VER1, &v1) == 0 && l.read(kPma, MDIO_PMA_REG_7101_VER2, &v2) == 0 &&
      ver[0] == (v2 & 0xFF) && ver[1] == (v2 >> 8) && ver[2] == (v1 & 0xFF) && ver[3] == (v1 >> 8)) {
    LogMsg(kLogError, "phyfw_sfx7101_flash_download() downloadok\r\n");
    return 0;
  }
  LogMsg(kLogError, "phyfw_sfx7101_flash_download() download failed.\r\n");
  return kBadRom;
}

// The serial-ROM PHYs: the 8051's message registers and alarms on device 1.
constexpr uint16_t MDIO_PMA_REG_M8051_MSGIN_REG = 0xCA12;
constexpr uint16_t MDIO_PMA_REG_M8051_MSGOUT_REG = 0xCA13;
constexpr uint16_t MDIO_PMA_REG_LASI_STATUS = 0x9005;
constexpr uint16_t MDIO_PMA_REG_RX_ALARM = 0x9003;
constexpr uint16_t MDIO_PMA_REG_TX_ALARM = 0x9004;
constexpr uint16_t MDIO_PMA_REG_RX_ALARM_CTRL = 0x9000;
constexpr uint16_t MDIO_PMA_REG_LASI_CTRL = 0x9002;
constexpr uint16_t MDIO_PMA_REG_MISC_CTRL1 = 0xCA85;
constexpr uint8_t kAn = 7;
constexpr uint16_t MDIO_AN_REG_CTRL = 0x0000;
// The bound of the wait for the SPI controller inside the ROM status loop.
constexpr int kTsxControllerPolls = 999;

// One exchange with the 8051: drop an old reply, send the message, wait for the alarm indication,
// then fetch the reply and read the receive alarm. On failure reply may still hold what the caller
// put there.
uint32_t write_message_tsx(PhyAccess& c, uint16_t message, uint16_t* reply) {
  Loader l{c, "write_message_tsx"};
  uint16_t scratch = 0;
  l.read(kPma, MDIO_PMA_REG_M8051_MSGOUT_REG, &scratch);
  l.write(kPma, MDIO_PMA_REG_M8051_MSGIN_REG, message);
  bool seen = false;
  // 1000 tries with 6 ms between them give about 6 seconds. A failed status read is tried again,
  // but it stays in l.failure and makes the message fail even if the indication comes later.
  for (int i = 0; i < 1000 && !seen; ++i) {
    uint16_t lasi = 0;
    if (l.read(kPma, MDIO_PMA_REG_LASI_STATUS, &lasi) == 0 && (lasi & 0x0004)) seen = true;
    else pause_us(6000);
  }
  if (!seen) {
    LogMsg(kLogError, "write_message_tsx() failed to get LASI indication. Aborting\r\n");
    return kBadRom;
  }
  l.read(kPma, MDIO_PMA_REG_M8051_MSGOUT_REG, reply);
  l.read(kPma, MDIO_PMA_REG_RX_ALARM, &scratch);
  if (l.failure != 0) {
    LogMsg(kLogInfo, "write_message_tsx() failed %lu\r\n", ulong(l.failure));
    return l.failure;
  }
  return 0;
}

// A list of messages; the first failure is logged under the caller's name
// and answers kBadRom.
uint32_t messages(PhyAccess& c, const char* caller, std::initializer_list<uint16_t> list,
                  uint16_t* last_reply = nullptr) {
  // Each message waits for its own reply before the next one goes out, so a list runs as an
  // ordered script. After success last_reply holds the reply to the final message; earlier replies
  // are overwritten.
  for (uint16_t m : list) {
    uint16_t reply = 0;
    uint32_t rc = write_message_tsx(c, m, &reply);
    if (rc != 0) {
      LogMsg(kLogError, "%s() write_message_tsx() data 0x%X failed %lu\r\n", caller, m, ulong(rc));
      return kBadRom;
    }
    if (last_reply) *last_reply = reply;
  }
  return 0;
}

// Messages 0xEE01 and 0xC000 until reply bit 8 is set, at most polls times:
// 0, kBadRom on a failed message, 1 when the bit never came.
uint32_t wait_spi_controller(PhyAccess& c, const char* caller, int polls) {
  for (int i = 0; i < polls; ++i) {
    uint16_t reply = 0;
    // The bit tested below comes from the reply to 0xC000, the last of the two messages.
    if (messages(c, caller, {0xEE01, 0xC000}, &reply) != 0) return kBadRom;
    if (reply & 0x0100) return 0;
  }
  return 1;
}

// Waits for the SPI controller, then asks for the ROM status until its bit 0 is 0. Each pass
// requests the status, waits for the controller again and only then fetches the result. It must
// follow the write-enable and write-disable messages and each 64-byte page.
uint32_t phyfw_phy_tsx_rom_wait(PhyAccess& c) {
  static const char* const kName = "phyfw_phy_tsx_rom_wait";
  uint32_t rc = wait_spi_controller(c, kName, 999);
  if (rc == kBadRom) return rc;
  if (rc != 0) {
    LogMsg(kLogError, "Failed writing SPI Write SPI Control Register\n");
    return kBadRom;
  }
  LogMsg(kLogInfo, "SPI Controller Wrote WRSR Command.\n Checking SPI Status Now\n");
  const uint32_t type = c.record->ext_phy_type[0] & 0xFF00;
  // type is the raw type from the port word, not passed through type_of, so 7741 and 7741b both
  // have to be named.
  const bool plain_status = type == kPhyType7741 || type == kPhyType7741b || type == kPhyType7716;
  for (int pass = 0; pass < 999; ++pass) {
    if (messages(c, kName, {0x1101, 0xC402, 0x0100, 0x6602, 0xD000, 0x0180, 0x0005, 0x6602, 0xC000,
                            0x0101, 0x0100, 0x1101, 0xC002, 0x0103}) != 0)
      return kBadRom;
    LogMsg(kLogInfo, "**Wait for Status Register to be written\n");
    rc = wait_spi_controller(c, kName, kTsxControllerPolls);
    if (rc != 0) {
      // An answer of 1 means that the bit never came, which nothing has logged yet; for kBadRom,
      // messages() has already written its line.
      if (rc != kBadRom) LogMsg(kLogError, "Failed writing SPI Write SPI Control Register\n");
      return kBadRom;
    }
    LogMsg(kLogInfo, "**Write SPI CTRl Read command \n");
    if (messages(c, kName, {0xEE01}) != 0) return kBadRom;
    uint16_t status = 0;
    if (plain_status) {
      if (messages(c, kName, {0xD400}, &status) != 0) return kBadRom;
    } else {
      // These types get the 0xD400 message without the wait for the alarm indication: the reply
      // register is read straight after the write. The receive alarm is still read afterwards, as
      // in write_message_tsx.
      Loader l{c, kName};
      uint16_t scratch = 0;
      if (l.write(kPma, MDIO_PMA_REG_M8051_MSGIN_REG, 0xD400) != 0 ||
          l.read(kPma, MDIO_PMA_REG_M8051_MSGOUT_REG, &status) != 0 ||
          l.read(kPma, MDIO_PMA_REG_RX_ALARM, &scratch) != 0)
        return kBadRom;
    }
    // While bit 0 is set, the loop goes round and requests a fresh status.
    if (!(status & 1)) return 0;
  }
  LogMsg(kLogError, "phyfw_phy_tsx_rom_wait() failed\r\n");
  return kBadRom;
}

// Enabling and disabling send the same messages except for one word, 0x0202 against 0x0C0C. The
// loader enables before the first page and disables after the last, and both calls wait for the
// ROM before they return.
uint32_t phyfw_phy_tsx_rom_write_enable(PhyAccess& c, bool enable) {
  static const char* const kName = "phyfw_phy_tsx_rom_write_enable";
  LogMsg(kLogInfo, "phyfw_phy_tsx_rom_write_enable: de-assert SPI Block Protect\n");
  if (messages(c, kName, {0x6602}) != 0) return kBadRom;
  LogMsg(kLogInfo, "First write succeeded\n");
  if (messages(c, kName, {0xC400, 0x8200, 0x0100, 0x6604, 0xD000, 0x0140, 0x4006, 0x0102,
                          uint16_t(enable ? 0x0202 : 0x0C0C), 0x6604, 0xC000, 0x0101, 0x0003}) != 0)
    return kBadRom;
  uint32_t rc = phyfw_phy_tsx_rom_wait(c);
  if (rc != 0) {
    LogMsg(kLogError, "phyfw_phy_tsx_rom_write_enable() phyfw_phy_tsx_rom_wait() failed %lu\r\n", ulong(rc));
    return rc;
  }
  LogMsg(kLogError, "phyfw_phy_tsx_rom_write_enable() %s ok\r\n", enable ? "Enable" : "Disable");
  return 0;
}

// data must hold kTsxRomSize bytes, which phyfw_flash_download has checked. size is only logged,
// and bytes beyond the ROM size are not written.
uint32_t phyfw_tsx_flash_download(PhyAccess& c, uint32_t port_word, const uint8_t* data, uint32_t size) {
  static const char* const kName = "phyfw_tsx_flash_download";
  Loader l{c, kName};
  LogMsg(kLogError, "phyfw_tsx_flash_download: size=0x%x\n", size);
  uint16_t v = 0;
  l.write(kAn, MDIO_AN_REG_CTRL, 0);
  uint16_t misc = 0;
  l.read(kPma, MDIO_PMA_REG_MISC_CTRL1, &misc);
  // Bit 0 stays set for the time of the download. misc keeps the value found, and the write near
  // the end puts its other bits back with bit 0 clear, even if that bit was set at the start.
  l.write(kPma, MDIO_PMA_REG_MISC_CTRL1, misc | 1);
  // The values are dropped. The reads come before the first message because write_message_tsx
  // takes bit 2 of the LASI status as the sign of its reply, and an old indication would pass for
  // a new one.
  for (uint16_t reg : {MDIO_PMA_REG_RX_ALARM, MDIO_PMA_REG_TX_ALARM, MDIO_PMA_REG_LASI_STATUS})
    l.read(kPma, reg, &v);
  // The mask takes off the PHY address, so the type alone picks the alarm bit.
  l.write(kPma, MDIO_PMA_REG_RX_ALARM_CTRL, (port_word & 0xFF00) == kPhyType7739 ? 0x0400 : 0x0004);
  l.write(kPma, MDIO_PMA_REG_LASI_CTRL, 0x0004);
  l.read(kPma, MDIO_PMA_REG_M8051_MSGOUT_REG, &v);
  l.read(kPma, MDIO_PMA_REG_RX_ALARM, &v);

  uint32_t rc = phyfw_phy_tsx_rom_write_enable(c, true);
  if (rc != 0) {
    LogMsg(kLogError, "phyfw_tsx_flash_download() phyfw_phy_tsx_rom_write_enable() failed %lu\r\n", ulong(rc));
    return rc;
  }
  for (uint32_t at = 0; at < kTsxRomSize; at += 64) {
    // The page offset goes in as the last word with its bytes swapped: at = 0x1240 gives 0x4012.
    // Two bytes hold offsets up to 0xFFFF.
    if (messages(c, kName, {0x6602, 0xC400, 0x8200, 0x0100, 0x6624, 0xD000, 0x0140, 0x4006, 0x0243,
                            uint16_t((at & 0xFF) << 8 | (at >> 8 & 0xFF))}) != 0)
      return kBadRom;
    // The page goes in as 32 messages of two bytes, the first byte in the low half: bytes 0x12
    // 0x34 are sent as 0x3412.
    for (uint32_t k = 0; k < 64; k += 2)
      if (messages(c, kName, {uint16_t(data[at + k + 1] << 8 | data[at + k])}) != 0) return kBadRom;
    LogMsg(kLogInfo, " 64bytes filled in SPIfifo 0x%x\n", at);
    if (at % 1024 == 0)
      LogMsg(kLogError, "phyfw_tsx_flash_download() downloaded %d out of %d\r\n", int(at), int(kTsxRomSize));
    if (messages(c, kName, {0x6602, 0xC000, 0x0501, 0x0003}) != 0) return kBadRom;
    // The ROM has to be done with this page before the messages for the next one start.
    if ((rc = phyfw_phy_tsx_rom_wait(c)) != 0) {
      LogMsg(kLogError, "phyfw_tsx_flash_download() phyfw_phy_tsx_rom_wait() failed %lu\r\n", ulong(rc));
      return kBadRom;
    }
  }
  LogMsg(kLogInfo, "*** SPI_READ and WRITE COMPLETE 0x%x\n", kTsxRomSize);
  if ((rc = phyfw_phy_tsx_rom_write_enable(c, false)) != 0) {
    LogMsg(kLogError, "phyfw_tsx_flash_download() phyfw_phy_tsx_rom_write_enable() failed %lu\r\n", ulong(rc));
    return rc;
  }
  if (messages(c, kName, {0x6602, 0xC400, 0x8200, 0x0100, 0x6602, 0xD000, 0x0140, 0x0004, 0x6602,
                          0xC000, 0x0101, 0x0003}) != 0)
    return kBadRom;
  l.write(kPma, MDIO_PMA_REG_MISC_CTRL1, misc & ~1u);
  // Covers the register accesses made directly by this function; a failed message has already
  // returned by itself.
  if (l.failure != 0) {
    LogMsg(kLogError, "phyfw_tsx_flash_download() failed %lu\r\n", ulong(l.failure));
    return l.failure;
  }
  LogMsg(kLogError, "phyfw_tsx_flash_download() downloadok\r\n");
  return 0;
}

// tag has room for four characters and the terminator, of which only the four are compared with
// the file.
struct TagRow {
  char tag[5];
  uint32_t type;
};
constexpr TagRow kTags[] = {
    {"7752", kPhyType7752}, {"7753", kPhyType7753}, {"7754", kPhyType7754},
    {"7755", kPhyType7755}, {"7756", kPhyType7756}, {"7716", kPhyType7716},
    {"7739", kPhyType7739}, {"7741", kPhyType7741}, {"sfph", kPhyTypeSfx7101},
};

// header must hold at least 20 bytes, as the byte count at 16 is read for the log. That count is
// compared with nothing; the size used for the download comes from the file length. type is set
// only on success.
uint32_t phyfw_verify_image_header(const uint8_t* header, uint32_t* type) {
  const uint32_t magic = formats::ByteView::load_le32(header);
  const uint32_t format = formats::ByteView::load_le32(header + 4);
  const uint32_t tag_word = formats::ByteView::load_le32(header + 8);
  LogMsg(kLogInfo, "Image Header: type = 0x%x, image_info = 0x%x, byte_cnt = 0x%x\n", tag_word,
         formats::ByteView::load_le32(header + 12), formats::ByteView::load_le32(header + 16));
  if (magic != kPhyFileMagic || format != kPhyFileFormat) {
    LogMsg(kLogError,
           "phyfw_verify_image_header() Invalid image header: Magic = 0x%x, version = 0x%x, "
           "phy_type = 0x%x\r\n",
           magic, format, tag_word);
    return kBadPhyFile;
  }
  for (const TagRow& row : kTags)
    if (memcmp(header + 8, row.tag, 4) == 0) {
      *type = row.type;
      LogMsg(kLogInfo, "phyfw_verify_image_header: return OVMAPI_OK\n");
      return 0;
    }
  LogMsg(kLogError, "phyfw_verify_image_header() Invalid phy type 0x%x for header verification\r\n",
         tag_word);
  return OVMAPI_NOT_SUPPORTED_NIC;
}

// Takes off the PHY address in the low byte and folds 7741b into 7741, because kTags has one tag
// for both.
uint32_t type_of(uint32_t word) {
  const uint32_t t = word & 0xFF00;
  return t == kPhyType7741b ? kPhyType7741 : t;
}

// type goes in as the bare type of the file and comes out as the whole port word, address
// included, so later users have to mask it again. If both port words match, the first one wins.
// Without a match type is unchanged.
bool phyfw_get_phy_addr(PhyAccess& c, uint32_t* type) {
  for (uint32_t word : {c.record->ext_phy_type[0], c.record->ext_phy_type[1]})
    if (type_of(word) == *type) {
      c.phy_addr = uint16_t(word & 0xFF);
      *type = word;
      LogMsg(kLogError, "phyfw_get_phy_addr() matching PHY 0x%08lX\r\n", ulong(word));
      return true;
    }
  LogMsg(kLogError, "phyfw_get_phy_addr() no matching PHY 0x%08lX\r\n", ulong(*type));
  return false;
}

// Whether the serial-ROM loader serves a port word (every type without a
// loader of its own).
bool serves_rom(uint32_t word) {
  // The cases must stay in step with run_loader: a type that gets a loader of its own there has to
  // be named here too, or its files would be held to the ROM size.
  switch (word & 0xFF00) {
    case kPhyType7752:
    case kPhyType7753:
    case kPhyType7754:
    case kPhyType7755:
    case kPhyType7756:
    case kPhyTypeSfx7101:
      return false;
    default:
      return true;
  }
}

uint32_t run_loader(PhyAccess& c, uint32_t word, const uint8_t* data, uint32_t size) {
  const char* name = nullptr;
  uint32_t rc = 0;
  // The word is not folded by type_of, so 7741b reaches the serial-ROM loader through the default
  // case, together with 7741.
  switch (word & 0xFF00) {
    case kPhyType7752:
      name = "phyfw_7752_flash_download";
      rc = phyfw_7752_flash_download(c, data, size);
      break;
    case kPhyType7753:
    case kPhyType7754:
    case kPhyType7755:
    case kPhyType7756:
      name = "phyfw_775x6_flash_download";
      rc = phyfw_775x6_flash_download(c, data, size);
      break;
    case kPhyTypeSfx7101:
      name = "phyfw_sfx7101_flash_download";
      rc = phyfw_sfx7101_flash_download(c, data, size);
      break;
    default:
      name = "phyfw_tsx_flash_download";
      rc = phyfw_tsx_flash_download(c, word, data, size);
      break;
  }
  if (rc != 0) LogMsg(kLogError, "phyfw_flash_download() %s() failed %lu\r\n", name, ulong(rc));
  return rc;
}

// The tests that need no hardware come first, then a probe read, and only then the driver's
// prepare request. Once prepare has succeeded, the restore request follows the loader whatever its
// result.
uint32_t phyfw_flash_download(PhyAccess& c, const uint8_t* file, uint32_t size) {
  uint32_t type = 0;
  // Null and length are tested first, so the header check reads only bytes that exist. An unknown
  // PHY tag also ends as kBadPhyFile, since the code of the header check is dropped.
  if (file == nullptr || size < kPhyFileHeaderSize || phyfw_verify_image_header(file, &type) != 0) {
    LogMsg(kLogError, "Invalid PHY firmware file\n");
    return kBadPhyFile;
  }
  if (!phyfw_get_phy_addr(c, &type)) {
    LogMsg(kLogError, "phyfw_flash_download() no matching PHY 0x%08lX\r\n", ulong(type));
    return OVMAPI_NOT_SUPPORTED_NIC;
  }
  const uint8_t* data = file + kPhyFileHeaderSize;
  size -= kPhyFileHeaderSize;
  LogMsg(kLogInfo, "phyfw_flash_download: data = 0x%x, size = 0x%x\n", kPhyFileHeaderSize, size);
  // The serial-ROM loader always writes a whole ROM: a shorter file would be
  // read past its end, so it is refused before the port is touched.
  if (serves_rom(type) && size < kTsxRomSize) {
    LogMsg(kLogError, "phyfw_flash_download() ROM image of %lu bytes, the ROM takes %lu\r\n",
           ulong(size), ulong(kTsxRomSize));
    return kBadPhyFile;
  }
  uint16_t probe = 0;
  // The value is not used: the read shows that the PHY answers at the address just found, before
  // the driver is asked to prepare.
  if (phyfw_cl45_read(c, kPma, 0x0001, &probe) != 0) {
    LogMsg(kLogError, "Failed accessing phy register\n");
    return kPhyAccessFailed;
  }
  LogMsg(kLogInfo, "phyfw_flash_download: call phyfw_cb_prepare_for_upgrade()\n");
  if (phyfw_cb_prepare_for_upgrade(c) != 0) {
    LogMsg(kLogError, "Failed preparing for upgrade\n");
    return kPhyAccessFailed;
  }
  LogMsg(kLogInfo, "phyfw_flash_download: call individual download furnction\n");
  const uint32_t rc = run_loader(c, type, data, size);
  const uint32_t restore = phyfw_cb_restore_link(c);
  // A failed restore takes the place of the loader's result; if the loader failed too, run_loader
  // has logged that by now.
  if (restore != 0) {
    LogMsg(kLogError, "Failed restoring link\n");
    return restore;
  }
  LogMsg(kLogInfo, "phyfw_flash_download: return uRet = 0x%x\n", rc);
  return rc;
}

}  // namespace

// The context lives on the stack, so its socket object is released on each return. image may be
// null or too short, because phyfw_flash_download refuses both.
uint32_t Write46020PhyFirmware(ADAPTER_INFO* record, const uint8_t* image, uint32_t length) {
  PhyAccess c;
  c.record = record;
  if (platform::current().open_request_socket(c.socket) != 0 || !c.socket) {
    LogMsg(kLogError, " Error opening socket\n");
    return OVMAPI_E_OPEN_FAILED;
  }
  // The name has to be in place before the first MII request, since the driver is reached through
  // the interface named there.
  CopyText(c.ifr.ifr_name, IFNAMSIZ, record->service_name);
  uint32_t rc = Identify46020Port(record);
  if (rc != 0) {
    LogMsg(kLogError, "Write46020PhyFw() Identify46020Port() failed(%lu)\r\n", ulong(rc));
    return rc;
  }
  return phyfw_flash_download(c, image, length);
}
