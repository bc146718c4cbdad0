/*
 * Answers a network driver's private, MII and ethtool requests from in-memory state, so that
 * hardware self-tests can run against it and be made to fail on demand. A private request is
 * logged and checked against the injected faults before it is dispatched. Register commands then
 * go to reg_read or reg_write, which offer the offset first to the processor model, then to the
 * SMBus model, and last to plain storage. Stuck bits are laid over values as they are read, while
 * write masks and drifting bits act before a value is stored. add_tsx_chip binds the adapter and
 * picks the register table.
 */
#include "sim/family2130/tsx_chip.h"

#include <linux/sockios.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "family2130/chip.h"
#include "family2130/selftest/selftest.h"
#include "family2130/family2130_ids.h"
#include "host/access.h"
#include "ovmapi.h"

namespace sim::lynt {

using namespace f2130;

namespace {

constexpr uint32_t kAnyAddress = 0xFFFFFFFFu;
// Half-open range: the end lies one dword past the timestamp counter, which keeps the counter
// itself inside the block.
constexpr uint32_t kSmbusBase = kSmbusCtrl, kSmbusEnd = kTimestampCounter + 4;
constexpr uint32_t kRxEvents = kRxCpuEvent, kTxEvents = kTxCpuEvent;

uint32_t get32(const uint8_t* p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}
void put32(uint8_t* p, uint32_t v) { memcpy(p, &v, 4); }

}  // namespace

TsxDriver::TsxDriver() {
  set_write_magic(0);
  test_results.clear();  // the old driver has no ethtool self-test
  // The PHY registers the MII test checks, with read-only contents.
  mii_regs[0x04] = 0x01E1;
  mii_regs[0x05] = 0x45E1;
  mii_regs[0x07] = 0x2001;
  mii_regs[0x10] = 0x0002;
  mii_regs[0x1F] = 0x0000;
}

// An address whose four bytes do not all fit reads as 0. The sum is widened to 64 bits because
// 0xFFFFFFFE + 4 would wrap to 2 and pass the check.
uint32_t TsxDriver::mem32(uint32_t a) const {
  uint32_t v = 0;
  if (static_cast<uint64_t>(a) + 4 <= memory.size()) memcpy(&v, memory.data() + a, 4);
  return v;
}

// A write that does not fit is dropped silently; private_request tests the range itself so that it
// can report EINVAL.
void TsxDriver::set_mem32(uint32_t a, uint32_t v) {
  if (static_cast<uint64_t>(a) + 4 <= memory.size()) memcpy(memory.data() + a, &v, 4);
}

// Gives the stored value without stuck bits. An offset beyond the register window that was never
// written reads 0.
uint32_t TsxDriver::reg(uint32_t offset) const {
  if (adapter_ && static_cast<uint64_t>(offset) + 4 <= adapter_->registers->bytes.size())
    return adapter_->registers->reg32(offset);
  auto it = far_regs_.find(offset);
  return it == far_regs_.end() ? 0 : it->second;
}

// Applies no mask, so read-only bits can be set from here. The range test must stay the same as in
// reg(), or a value would go into one store and be looked up in the other.
void TsxDriver::set_reg(uint32_t offset, uint32_t value) {
  if (adapter_ && static_cast<uint64_t>(offset) + 4 <= adapter_->registers->bytes.size())
    adapter_->registers->set_reg32(offset, value);
  else
    far_regs_[offset] = value;
}

// Stuck zeros are applied last, so a bit in both maps reads 0: stored 0x0F with ones 0x30 and
// zeros 0x11 gives 0x2E.
uint32_t TsxDriver::seen(uint32_t offset) const {
  uint32_t v = reg(offset);
  auto s = stuck_ones.find(offset);
  if (s != stuck_ones.end()) v |= s->second;
  auto z = stuck_zeros.find(offset);
  if (z != stuck_zeros.end()) v &= ~z->second;
  return v;
}

const RegTestRow* TsxDriver::row(uint32_t offset) const {
  for (const RegTestRow* r = table; r && r->offset != kRegTableEnd; ++r)
    if (r->offset == offset) return r;
  return nullptr;
}

// Uses up the counts of the fault it matches, so it must be called once per request. A fault that
// is still skipping or is spent lets the search go on to later entries. With skip 2 and times 1,
// two matching commands pass, the third fails and the fourth passes.
bool TsxDriver::faulted(uint32_t command, uint32_t address) {
  for (Fault& f : faults) {
    if (f.command != command || (f.address != kAnyAddress && f.address != address)) continue;
    if (f.skip > 0) {
      --f.skip;
      continue;
    }
    if (f.times == 0) continue;
    if (f.times > 0) --f.times;
    return true;
  }
  return false;
}

// The outputs count only when this returns true. Other offsets in a processor's range, and an
// absent processor, return false, and the access then falls through to ordinary storage.
bool TsxDriver::cpu_access(uint32_t offset, Cpu*& cpu, uint32_t& field) {
  for (uint32_t base : {static_cast<uint32_t>(kRegRxCpuBase), static_cast<uint32_t>(kRegTxCpuBase)}) {
    if (offset < base || offset > base + kCpuHardwareBp) continue;
    field = offset - base;
    if (field != kCpuMode && field != kCpuState && field != kCpuPc && field != kCpuHardwareBp)
      return false;
    cpu = base == kRegRxCpuBase ? &rx : &tx;
    return cpu->present;
  }
  return false;
}

void TsxDriver::run(Cpu& cpu, bool rx_cpu) {
  cpu.halted = false;
  ++cpu.runs;
  // The program must sit where the program counter points and the
  // breakpoint must be armed for it to report.
  const uint32_t low = cpu.pc & 0xFFFF;
  uint32_t first = program_in_memory ? mem32(kCpu2138Memory + low)
                                  : reg((rx_cpu ? kRxCpuWindow : kTxCpuWindow) + low);
  // A zero word counts as no program. The armed value turning into the result is what shows that
  // the program ran; otherwise the breakpoint keeps what was written.
  if (first != 0 && cpu.bp == kCpuBpArm) cpu.bp = cpu.result;
}

bool TsxDriver::smbus_read(uint32_t offset, uint32_t& v) {
  SmBus& s = smbus;
  if (offset == kRxEvents) {
    v = rx_events;
    return true;
  }
  if (offset == kTxEvents) {
    v = tx_events;
    return true;
  }
  if (offset < kSmbusBase || offset >= kSmbusEnd) return false;
  const uint32_t i = (offset - kSmbusBase) / 4;
  if (i == 0) {
    // Reads of the control register act as the clock: each one advances an enabled counter by one
    // and makes the armed expiry flags appear.
    if (s.counting && s.counter_runs) ++s.counter;
    s.ctrl |= s.armed;
    s.armed = 0;
    v = s.ctrl;
    // The value was copied before this, so the first read after a reset still shows bit 0 and the
    // next shows it clear, unless the reset sticks.
    if ((s.ctrl & 1) && !s.reset_sticks) s.ctrl &= ~1u;
    return true;
  }
  v = i == 8 ? s.counter : s.regs[i];
  return true;
}

bool TsxDriver::smbus_write(uint32_t offset, uint32_t v) {
  SmBus& s = smbus;
  if (offset == kRxEvents) {
    // The written value replaces the events, so writing 0 clears everything except the stuck bits.
    rx_events = v | s.rx_stuck;
    return true;
  }
  if (offset == kTxEvents) {
    tx_events = v | s.tx_stuck;
    return true;
  }
  if (offset < kSmbusBase || offset >= kSmbusEnd) return false;
  const uint32_t i = (offset - kSmbusBase) / 4;
  if (i == 0) {
    // A reset takes precedence over the rest of the word: an event location or counter enable
    // written along with bit 0 has no effect.
    if (v & 1) {
      for (uint32_t& r : s.regs) r = 0;
      s.counter = 0;
      s.counting = false;
      s.armed = 0;
      s.ctrl = 1;
      for (const auto& kv : s.after_reset) {
        uint32_t j = (kv.first - kSmbusBase) / 4;
        // The control register is passed over because it has to show the reset bit at this point.
        if (j == 0) continue;
        if (j == 8) s.counter = kv.second;
        else if (j < 9) s.regs[j] = kv.second;
      }
      return true;
    }
    // Bits 8 to 11 name an event location, 0 meaning none. Writing 0x0502 triggers location 5 and,
    // through bit 1, enables the counter.
    const uint32_t location = (v >> 8) & 0xF;
    if (location) {
      auto fire = [&](uint32_t n) {
        if (s.dead_locations.count(n)) return;
        // Locations 8 to 15 report in the receive events, 1 to 7 in the transmit events.
        uint32_t& events = n & 8 ? rx_events : tx_events;
        events |= 1u << kEventLocationBit[n];
      };
      locations_triggered.push_back(location);
      fire(location);
      auto x = s.cross_wired.find(location);
      // Follows one link only: a location reached through cross-wiring does not set off its own
      // partner, and it is not logged as triggered.
      if (x != s.cross_wired.end()) fire(x->second);
    }
    s.ctrl = v & 0x7E;
    s.counting = (v & 2) != 0;
    return true;
  }
  if (i == 8) {
    s.counter = v;
    return true;
  }
  s.regs[i] = v;
  if (v != 0 && i >= 3) {
    // Watchdog, heartbeat, poll-ASF, poll-legacy, retransmission.
    static const uint32_t kFlag[9] = {0, 0, 0, 1u << 2, 1u << 3, 1u << 4, 1u << 5, 1u << 6, 0};
    uint32_t flag = kFlag[i];
    if (i == 5 && !s.poll_asf_expires) flag = 0;
    // The flag waits here until the next control read. A non-zero write to index 4 arms 0x08,
    // which that read moves into the control value.
    s.armed |= flag & ~s.missing_expiry;
  }
  return true;
}

bool TsxDriver::reg_read(uint32_t offset, uint32_t& v) {
  Cpu* cpu = nullptr;
  uint32_t field = 0;
  if (cpu_access(offset, cpu, field)) {
    switch (field) {
      case kCpuMode: v = cpu->mode; break;
      // The halted bit is derived from the flag and not stored, so clearing the state register
      // does not make a halted processor look running.
      case kCpuState: v = cpu->state | (cpu->halted ? kCpuStateHalted : 0); break;
      case kCpuPc: v = cpu->pc; break;
      default: v = cpu->bp; break;
    }
    return true;
  }
  if (smbus_read(offset, v)) return true;
  v = seen(offset);
  return true;
}

void TsxDriver::reg_write(uint32_t offset, uint32_t v) {
  Cpu* cpu = nullptr;
  uint32_t field = 0;
  if (cpu_access(offset, cpu, field)) {
    switch (field) {
      case kCpuMode:
        cpu->mode = v;
        // Halt and reset both stop the processor, and 0 starts it; other mode values are stored
        // without changing whether it runs.
        if (v == kCpuModeHalt || v == kCpuModeReset) cpu->halted = !cpu->never_halts;
        else if (v == 0) run(*cpu, cpu == &rx);
        break;
      case kCpuState: cpu->state = 0; break;  // all ones clears
      case kCpuPc: cpu->pc = v; break;
      default: cpu->bp = v; break;
    }
    return;
  }
  if (smbus_write(offset, v)) return;
  if (const RegTestRow* r = row(offset)) {
    // Takes the raw value and not seen(), or stuck bits would be written into storage and outlast
    // their entry in the map.
    uint32_t cur = reg(offset);
    // With a stored 0x5A000000 and a read-write mask of 0xFFFF, writing 0x12345678 stores
    // 0x5A005678. Drift is applied after the mask so that it can flip bits a write cannot reach.
    v = (cur & ~r->read_write) | (v & r->read_write);
    auto d = drifting.find(offset);
    if (d != drifting.end()) v ^= d->second;
  }
  set_reg(offset, v);
}

// The request carries the command at byte 16, the address at byte 24 and the data, in either
// direction, at byte 28.
int TsxDriver::private_request(DriverRequest& rq, unsigned n) {
  if (n != kPrivateDriverRequest - SIOCDEVPRIVATE) return EOPNOTSUPP;
  auto* b = reinterpret_cast<uint8_t*>(&rq.ifr);
  const uint32_t cmd = get32(b + 16);
  const uint32_t address = get32(b + 24);
  // Logged ahead of the failure checks, so commands that are refused show up in the list too.
  private_commands.push_back(cmd);
  if (faulted(cmd, address)) return EIO;
  // Applies whatever the address and with an errno of its own, but only after the counted faults,
  // which give EIO.
  auto failing = failing_commands.find(cmd);
  if (failing != failing_commands.end()) return failing->second;
  switch (cmd) {
    case kPrivSuspend:
    case kPrivResume:
      // A refusal leaves both the suspended flag and the firmware status word as they were.
      if (cmd == kPrivSuspend ? refuse_suspend : refuse_resume) return EIO;
      suspended = cmd == kPrivSuspend;
      set_mem32(kMemFirmwareStatus, firmware_status_after_cycle);
      return 0;
    case kPrivRegRead: {
      registers_touched.insert(address);
      uint32_t v = 0;
      reg_read(address, v);
      put32(b + 28, v);
      return 0;
    }
    case kPrivRegWrite:
      registers_touched.insert(address);
      reg_write(address, get32(b + 28));
      return 0;
    case kPrivMemRead: {
      if (static_cast<uint64_t>(address) + 4 > memory.size()) return EINVAL;
      uint32_t v = mem32(address);
      auto s = stuck_mem_ones.find(address);
      if (s != stuck_mem_ones.end()) v |= s->second;
      put32(b + 28, v);
      return 0;
    }
    case kPrivMemWrite: {
      if (static_cast<uint64_t>(address) + 4 > memory.size()) return EINVAL;
      set_mem32(address, get32(b + 28));
      return 0;
    }
    case kPrivInterruptTest:
      // The answer goes back in the address word, not in the data word that reads use.
      put32(b + 24, interrupt_answer);
      return 0;
    case 12:
    case 14:
      loopback_mode = cmd;
      return 0;
    case kPrivSetLoopback:
      loopback_mode = cmd;
      // For this command the address word carries the speed.
      loopback_speed = address;
      external_speeds.push_back(address);
      return 0;
    case 13:
    case 15:
    case 21:
      loopback_mode = 0;
      return 0;
    case kPrivLoopbackTest:
      own_loopback_requests.push_back({b[24], b[25]});
      return own_loopback_errno;
    default:
      return EOPNOTSUPP;
  }
}

int TsxDriver::mii(DriverRequest& rq, mii_ioctl_data& d) {
  // Only writes to this PHY's own address are handled here; reads and other addresses go to the
  // base class.
  if (rq.request == SIOCSMIIREG && d.phy_id == phy_address) {
    if (failing_mii_writes.count(d.reg_num)) return EIO;
    // A register missing from the MII table takes the value whole; a listed one changes only in
    // its read-write bits.
    uint16_t v = d.val_in;
    for (const RegTestRow* r = MiiTestTable; r->offset != kRegTableEnd; ++r)
      if (r->offset == d.reg_num)
        v = static_cast<uint16_t>((mii_regs[d.reg_num] & ~r->read_write) | (v & r->read_write));
    mii_regs[d.reg_num] = v;
    return 0;
  }
  int rc = LyntDriver::mii(rq, d);
  auto s = stuck_mii_ones.find(d.reg_num);
  if (rc == 0 && rq.request == SIOCGMIIREG && s != stuck_mii_ones.end()) d.val_out |= s->second;
  return rc;
}

int TsxDriver::ethtool_other(DriverRequest& rq, uint32_t cmd, uint8_t* block) {
  return LyntDriver::ethtool_other(rq, cmd, block);
}

// Takes values as a read would give them, stuck bits included, so snapshots from before and after
// a test differ only where something was not restored.
DiagState TsxDriver::state() const {
  DiagState s;
  for (const RegTestRow* r = table; r && r->offset != kRegTableEnd; ++r)
    s.registers[r->offset] = seen(r->offset);
  s.registers[kRegLedCtrl] = seen(kRegLedCtrl);
  s.registers[kRegMacMode] = seen(kRegMacMode);
  s.memory = memory;
  for (const auto& kv : stuck_mem_ones) {
    if (static_cast<uint64_t>(kv.first) + 4 > memory.size()) continue;
    for (int i = 0; i < 4; ++i) s.memory[kv.first + i] |= static_cast<uint8_t>(kv.second >> (8 * i));
  }
  s.mii = mii_regs;
  s.mii.erase(0);  // the tests isolate and reset the PHY by design
  for (const auto& kv : stuck_mii_ones) s.mii[kv.first] |= kv.second;
  return s;
}

Chip add_tsx_chip(Host& host, ChipSetup setup, std::shared_ptr<TsxDriver> drv) {
  setup.driver = "tsx2130";
  if (setup.version == "3.137") setup.version = "7.1.5";
  Chip chip = add_chip(host, setup, drv);
  // Has to precede the set_reg calls below: without an adapter they would fill far_regs_, and
  // reg() would no longer look there for these offsets.
  drv->adapter_ = chip.adapter;
  drv->mac_ = setup.mac;
  drv->version_ = setup.version;
  ADAPTER_INFO r;
  memset(&r, 0, sizeof r);
  r.adapter.nic_type = OVMAPI_NIC_2130;
  r.vendor_id = kEarlierVendorId;
  r.device_id = setup.device_id;
  r.chip_rev_id = setup.chip_rev_id;
  drv->table = ChooseRegTable(&r);
  drv->program_in_memory = Is2138(&r) && !Is2146(&r);
  // Chips that run the program from chip memory have one processor, so accesses to the transmit
  // one fall through to plain registers.
  drv->tx.present = !drv->program_in_memory;
  // Read-only bits of the tested registers hold a value of their own.
  for (const RegTestRow* row = drv->table; row->offset != kRegTableEnd; ++row)
    drv->set_reg(row->offset, 0x5A5A5A5Au & row->read_only);
  // The node holds a plain pointer, so the driver has to outlive it. The text is built anew at
  // each read and follows later changes of link and suspend state.
  TsxDriver* d = drv.get();
  const std::string path = "/proc/net/nicinfo/" + setup.ifname + ".info";
  host.add_node(path, ActiveNode{[d](std::string& out) {
                                   const Mac& m = d->mac_;
                                   char mac[32];
                                   snprintf(mac, sizeof mac, "%02x:%02x:%02x:%02x:%02x:%02x", m[0],
                                            m[1], m[2], m[3], m[4], m[5]);
                                   out = "Description\t1G line adapter\n";
                                   out += "Driver_Version\t" + d->version_ + "\n";
                                   out += std::string("Permanent_HWaddr\t") + mac + "\n";
                                   out += std::string("Current_HWaddr\t") + mac + "\n";
                                   out += std::string("Link\t") + (d->link_up ? "up" : "down") + "\n";
                                   out += std::string("State\t") + (d->suspended ? "suspended" : "up") + "\n";
                                   return 0;
                                 },
                                 nullptr, nullptr});
  return chip;
}

}  // namespace sim::lynt
