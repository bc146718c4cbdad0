/*
 * Answers ethtool reads and writes from one shared state, now, so what a set command stores is
 * what the next get returns. A request first passes the list of refused commands and then goes to
 * NicDriver; ethtool_other handles the settings commands and hands the rest back to the base
 * class. Without an adapter, ethtool_other leaves everything to the base. Blocks are copied in and
 * out with memcpy or the 32-bit helpers, and the caller must supply one large enough for its
 * command.
 */
#include "sim/settings_driver.h"

#include <cerrno>
#include <cstring>

#include "sim/wire.h"

namespace sim::mgmt {

namespace {

// A {cmd, data} request read or answered.
int value_request(uint32_t cmd, uint8_t* block, uint32_t get_cmd, uint32_t& field) {
  // Whatever is not get_cmd is taken as the set command, so callers must pass only the matching
  // pair. A set stores 0 or 1: writing 5 reads back as 1.
  if (cmd == get_cmd) {
    put32(block + 4, field);
    return 0;
  }
  field = get32(block + 4) ? 1 : 0;
  return 0;
}

}  // namespace

int SettingsDriver::ethtool(DriverRequest& rq, uint32_t cmd, uint8_t* block) {
  // Checked ahead of the base class, so a refused command has no other effect.
  if (unsupported.count(cmd)) return EOPNOTSUPP;
  return NicDriver::ethtool(rq, cmd, block);
}

int SettingsDriver::get_drvinfo(DriverRequest& rq, ethtool_drvinfo& info) {
  int rc = NicDriver::get_drvinfo(rq, info);
  // Set after the base call so that the base cannot overwrite it. It comes from the same list that
  // ETHTOOL_GSTRINGS writes out.
  info.n_priv_flags = static_cast<uint32_t>(now.priv_flags.size());
  return rc;
}

int SettingsDriver::get_link(DriverRequest& rq, ethtool_value& value) {
  ++link_queries;
  // Each query uses up one scripted answer; once the script is empty, the base class reports the
  // link again.
  if (!link_script.empty()) {
    value.data = link_script.front() ? 1 : 0;
    link_script.pop_front();
    return 0;
  }
  return NicDriver::get_link(rq, value);
}

int SettingsDriver::link_settings(uint32_t cmd, uint8_t* block) {
  LinkSettingsState& l = now.link;
  if (!l.link_settings) return EOPNOTSUPP;
  ethtool_link_settings hdr;
  std::memcpy(&hdr, block, sizeof hdr);
  const int8_t words = l.mask_words;
  // Saved now because hdr is cleared before the answer is built.
  const int8_t asked = hdr.link_mode_masks_nwords;
  if (cmd == ETHTOOL_GLINKSETTINGS) {
    // A caller that does not know the size learns it first.
    if (l.handshake && hdr.link_mode_masks_nwords != words) {
      // A negative count tells the caller the size to use: with 2 words, a request with 0 gets -2
      // back and no masks, and the repeat with 2 gets the full answer.
      std::memset(&hdr, 0, sizeof hdr);
      hdr.cmd = cmd;
      hdr.link_mode_masks_nwords = static_cast<int8_t>(-words);
      std::memcpy(block, &hdr, sizeof hdr);
      return 0;
    }
    std::memset(&hdr, 0, sizeof hdr);
    hdr.cmd = cmd;
    hdr.speed = l.speed;
    hdr.duplex = l.duplex;
    hdr.port = l.port;
    hdr.autoneg = l.autoneg;
    hdr.link_mode_masks_nwords = words;
    std::memcpy(block, &hdr, sizeof hdr);
    // Three masks follow the header, each words long: supported, advertising, partner. With 2
    // words they start at bytes 0, 8 and 16.
    uint8_t* masks = block + sizeof hdr;
    // Without the handshake the masks are written only into room the caller announced.
    if (asked < words) return 0;
    for (int i = 0; i < words; ++i) {
      put32(masks + 4 * i, l.supported_modes[i]);
      put32(masks + 4 * (words + i), l.advertising_modes[i]);
      put32(masks + 4 * (2 * words + i), l.partner_modes[i]);
    }
    return 0;
  }
  // ETHTOOL_SLINKSETTINGS
  if (hdr.link_mode_masks_nwords != words) return EINVAL;
  l.autoneg = hdr.autoneg;
  // Speed and duplex are taken over only when autonegotiation is off; otherwise the values sent
  // are ignored.
  if (hdr.autoneg == AUTONEG_DISABLE) {
    l.speed = hdr.speed;
    l.duplex = hdr.duplex;
  }
  const uint8_t* masks = block + sizeof hdr;
  // Only the advertising mask, the second of the three, can be set; the other two in the block are
  // not read.
  for (int i = 0; i < words; ++i) l.advertising_modes[i] = get32(masks + 4 * (words + i));
  return 0;
}

int SettingsDriver::ethtool_other(DriverRequest& rq, uint32_t cmd, uint8_t* block) {
  if (!rq.adapter) return NicDriver::ethtool_other(rq, cmd, block);
  DriverSettings& s = now;
  switch (cmd) {
    case ETHTOOL_GSET: {
      ethtool_cmd e;
      std::memset(&e, 0, sizeof e);
      e.cmd = cmd;
      e.supported = s.link.legacy_supported;
      e.advertising = s.link.legacy_advertising;
      // The old structure splits the speed into two 16-bit halves: 100000 is 0x186a0, so speed
      // holds 0x86a0 and speed_hi 1. ETHTOOL_SSET joins them again.
      e.speed = static_cast<uint16_t>(s.link.speed & 0xFFFF);
      e.speed_hi = static_cast<uint16_t>(s.link.speed >> 16);
      e.duplex = s.link.duplex;
      e.port = s.link.port;
      e.phy_address = phy_address;
      e.autoneg = s.link.autoneg;
      std::memcpy(block, &e, sizeof e);
      return 0;
    }
    case ETHTOOL_SSET: {
      ethtool_cmd e;
      std::memcpy(&e, block, sizeof e);
      s.link.autoneg = e.autoneg;
      s.link.legacy_advertising = e.advertising;
      if (e.autoneg == AUTONEG_DISABLE) {
        s.link.speed = static_cast<uint32_t>(e.speed) | (static_cast<uint32_t>(e.speed_hi) << 16);
        s.link.duplex = e.duplex;
      }
      return 0;
    }
    case ETHTOOL_GLINKSETTINGS:
    case ETHTOOL_SLINKSETTINGS:
      return link_settings(cmd, block);
    case ETHTOOL_GPAUSEPARAM: {
      ethtool_pauseparam p{cmd, s.pause_autoneg, s.rx_pause, s.tx_pause};
      std::memcpy(block, &p, sizeof p);
      return 0;
    }
    case ETHTOOL_SPAUSEPARAM: {
      ethtool_pauseparam p;
      std::memcpy(&p, block, sizeof p);
      s.pause_autoneg = p.autoneg;
      s.rx_pause = p.rx_pause;
      s.tx_pause = p.tx_pause;
      return 0;
    }
    case ETHTOOL_GRXCSUM: case ETHTOOL_SRXCSUM:
      return value_request(cmd, block, ETHTOOL_GRXCSUM, s.rx_csum);
    case ETHTOOL_GTXCSUM: case ETHTOOL_STXCSUM:
      return value_request(cmd, block, ETHTOOL_GTXCSUM, s.tx_csum);
    case ETHTOOL_GSG: case ETHTOOL_SSG:
      return value_request(cmd, block, ETHTOOL_GSG, s.sg);
    case ETHTOOL_GTSO: case ETHTOOL_STSO:
      return value_request(cmd, block, ETHTOOL_GTSO, s.tso);
    case ETHTOOL_GFLAGS:
      put32(block + 4, s.offload_flags);
      return 0;
    case ETHTOOL_GWOL: {
      ethtool_wolinfo w;
      std::memset(&w, 0, sizeof w);
      w.cmd = cmd;
      w.supported = s.wol_supported;
      w.wolopts = s.wolopts;
      std::memcpy(w.sopass, s.sopass, sizeof w.sopass);
      std::memcpy(block, &w, sizeof w);
      return 0;
    }
    case ETHTOOL_SWOL: {
      ethtool_wolinfo w;
      std::memcpy(&w, block, sizeof w);
      // One unsupported bit refuses the whole request, leaving the stored options and password as
      // they were.
      if (w.wolopts & ~s.wol_supported) return EINVAL;
      s.wolopts = w.wolopts;
      std::memcpy(s.sopass, w.sopass, sizeof s.sopass);
      return 0;
    }
    case ETHTOOL_GCOALESCE:
      // The stored block may still carry the command of the last ETHTOOL_SCOALESCE, which copies
      // the caller's block whole.
      s.coalesce.cmd = cmd;
      std::memcpy(block, &s.coalesce, sizeof s.coalesce);
      return 0;
    case ETHTOOL_SCOALESCE:
      std::memcpy(&s.coalesce, block, sizeof s.coalesce);
      return 0;
    case ETHTOOL_GRINGPARAM:
      s.ring.cmd = cmd;
      std::memcpy(block, &s.ring, sizeof s.ring);
      return 0;
    case ETHTOOL_SRINGPARAM: {
      ethtool_ringparam r;
      std::memcpy(&r, block, sizeof r);
      // The kernel refuses sizes above the driver's maxima.
      if (r.rx_pending > s.ring.rx_max_pending || r.tx_pending > s.ring.tx_max_pending)
        return EINVAL;
      // Only these two sizes change; the maxima in the caller's block are ignored.
      s.ring.rx_pending = r.rx_pending;
      s.ring.tx_pending = r.tx_pending;
      return 0;
    }
    case ETHTOOL_GSSET_INFO: {
      if (!s.sset_info) return EOPNOTSUPP;
      // {cmd, reserved, sset_mask, data[]}: only the private-flag set is answered.
      uint64_t mask;
      std::memcpy(&mask, block + 8, 8);
      mask &= 1ull << ETH_SS_PRIV_FLAGS;
      // The mask goes back with just the answered bits, so a caller that did not ask for private
      // flags reads 0 and finds no count after it.
      std::memcpy(block + 8, &mask, 8);
      if (mask) put32(block + 16, static_cast<uint32_t>(s.priv_flags.size()));
      return 0;
    }
    case ETHTOOL_GSTRINGS: {
      if (get32(block + 4) != ETH_SS_PRIV_FLAGS) return NicDriver::ethtool_other(rq, cmd, block);
      // As the kernel: the driver's current count of names is written,
      // whatever count the request gave.
      if (before_priv_strings) before_priv_strings(s);
      // Taken after the hook, so a list it has changed is the one reported.
      const uint32_t count = static_cast<uint32_t>(s.priv_flags.size());
      put32(block + 8, count);
      // Names are in fixed 32-byte slots after the 12-byte header, so the third starts at byte 76.
      for (uint32_t i = 0; i < count; ++i)
        copy_field(reinterpret_cast<char*>(block + 12 + ETH_GSTRING_LEN * i), ETH_GSTRING_LEN,
                   s.priv_flags[i].first);
      return 0;
    }
    case ETHTOOL_GPFLAGS: {
      uint32_t bits = 0;
      // Bit i belongs to the i-th name from ETHTOOL_GSTRINGS: on, off, on gives 5. The word has
      // room for 32 flags.
      for (size_t i = 0; i < s.priv_flags.size() && i < 32; ++i)
        if (s.priv_flags[i].second) bits |= 1u << i;
      put32(block + 4, bits);
      return 0;
    }
    case ETHTOOL_GFECPARAM: {
      if (!s.fec) return EOPNOTSUPP;
      ethtool_fecparam f{cmd, s.fec_active, s.fec_configured, 0};
      std::memcpy(block, &f, sizeof f);
      return 0;
    }
    case ETHTOOL_SFECPARAM: {
      if (!s.fec) return EOPNOTSUPP;
      ethtool_fecparam f;
      std::memcpy(&f, block, sizeof f);
      const uint32_t known = ETHTOOL_FEC_NONE | ETHTOOL_FEC_AUTO | ETHTOOL_FEC_OFF |
                             ETHTOOL_FEC_RS | ETHTOOL_FEC_BASER;
      // At least one mode must be given, and a single unknown bit refuses the request.
      if (f.fec == 0 || (f.fec & ~known)) return EINVAL;
      s.fec_configured = f.fec;
      // The active mode follows the configured one at once; no negotiation with a partner is
      // modelled.
      s.fec_active = f.fec;
      return 0;
    }
    default:
      return NicDriver::ethtool_other(rq, cmd, block);
  }
}

}  // namespace sim::mgmt
