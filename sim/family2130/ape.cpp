/*
 * Plays the management processor by reacting to host writes in the adapter's second memory BAR.
 * attach_ape seeds the registers and installs a write callback that decodes the offset into a
 * lock, mode or doorbell action. The Ape object holds the switches a test sets and the counters it
 * reads, and the callback consults them on every write. The caller must keep the returned pointer:
 * once it is gone, the callback does nothing.
 */
#include "sim/family2130/ape.h"

#include <stdexcept>

#include "family2130/ape.h"

namespace sim::lynt {

using namespace f2130;

void Ape::set_running(bool on) {
  bar->set_reg32(kApeMode, on ? kApeModeRun : kApeModeHalt);
  // The signature is written only here, so after changing firmware_loaded this must be called
  // again for the register to follow.
  bar->set_reg32(kApeSignatureReg, firmware_loaded ? kApeSignature : 0);
  bar->set_reg32(kApeStatus, on && firmware_loaded ? 0x100u : 0x10000000u);
}

bool Ape::running() const {
  // The status must have 0x100 set and the top four bits clear, so 0x10000000 and 0x10000100 both
  // count as not running.
  return !(bar->reg32(kApeMode) & kApeModeHalt) && (bar->reg32(kApeStatus) & 0xF0000100u) == 0x100u;
}

std::shared_ptr<Ape> attach_ape(Adapter& a, bool gravin_layout) {
  // The size floor covers the default lock registers at 0x8400 and 0x8420.
  if (!a.bar2 || a.bar2->bytes.size() < 0x9000) throw std::invalid_argument("no BAR2 for the APE");
  auto ape = std::make_shared<Ape>();
  ape->gravin_layout = gravin_layout;
  ape->bar = a.bar2;
  ape->set_running(true);
  ape->bar->set_reg32(kApeBufferOffset, ape->buffer_offset);
  ape->bar->set_reg32(kApeBufferLength, ape->buffer_length);
  std::weak_ptr<Ape> weak = ape;
  a.bar2->on_write = [weak](MemRegion& m, uint64_t off, unsigned) {
    auto p = weak.lock();
    if (!p) return;
    Ape& s = *p;
    const uint32_t req = s.gravin_layout ? kApeLockRequestGravin : kApeLockRequest;
    const uint32_t grant = s.gravin_layout ? kApeLockGrantGravin : kApeLockGrant;
    // The value is read back from the region, so the callback depends on running after the store.
    const uint32_t v = m.reg32(off);
    if (off >= req && off < req + 32) {
      // In the default layout a request at 0x8408 is lock 2, granted at 0x8428. A lock held by the
      // firmware gets no grant, yet its request register is still cleared.
      const uint32_t lock = static_cast<uint32_t>(off - req) / 4;
      if ((v & kApeLockBit) && !(s.firmware_locks & 1u << lock)) {
        s.host_locks |= 1u << lock;
        m.set_reg32(grant + 4 * lock, kApeLockBit);
      }
      m.set_reg32(off, 0);
    } else if (off >= grant && off < grant + 32) {
      const uint32_t lock = static_cast<uint32_t>(off - grant) / 4;
      if (v == kApeLockBit || v == 0xFFFF) {
        s.host_locks &= ~(1u << lock);
        ++s.releases[lock];
        m.set_reg32(off, 0);
      } else {
        // Any other value is not a release, so the register is put back to what host_locks says.
        m.set_reg32(off, s.host_locks & 1u << lock ? kApeLockBit : 0);
      }
    } else if (off == kApeMode) {
      const bool was_running = s.running();
      if (v & kApeModeHalt) {
        if (was_running) ++s.halts;
        m.set_reg32(kApeStatus, 0x10000000u);
      } else if ((v & kApeModeRun) && s.firmware_loaded && s.comes_up) {
        if (!was_running) ++s.starts;
        m.set_reg32(kApeStatus, 0x100u);
      }
    } else if (off == kApeDoorbell && (v & 1)) {
      const uint32_t word = m.reg32(kApeEvent);
      // With event_stuck the pending bit stays and nothing is recorded, though the doorbell is
      // still cleared below.
      if ((word & kApeEventPending) && !s.event_stuck) {
        Ape::Event e{word, {}};
        const uint64_t at = kApeSignatureReg + uint64_t{m.reg32(kApeBufferOffset)};
        const uint32_t len = m.reg32(kApeEventLength);
        // A zero length or a range past the end of the BAR still records the event, with empty
        // data.
        if (len && at + len <= m.bytes.size())
          e.data.assign(m.bytes.begin() + static_cast<long>(at),
                        m.bytes.begin() + static_cast<long>(at + len));
        s.events.push_back(e);
        // The event code is bits 8 to 15, so a word ending in 0x0234 carries code 2.
        const uint32_t code = (word >> 8) & 0xFF;
        if (code == 1 && s.halts_on_shutdown) {
          ++s.halts;
          m.set_reg32(kApeStatus, 0x10000000u);
        } else if (code == 2 && s.comes_up) {
          if (!s.running()) ++s.starts;
          m.set_reg32(kApeStatus, 0x100u);
        }
        m.set_reg32(kApeEvent, word & ~kApeEventPending);
        m.set_reg32(kApeEventLength, 0);
      }
      m.set_reg32(kApeDoorbell, 0);
    }
  };
  return ape;
}

}  // namespace sim::lynt
