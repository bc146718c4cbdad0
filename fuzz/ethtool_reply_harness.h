// One input through the settings readers of the driver's ethtool answers:
// the input sets what the simulated driver holds (link settings with their
// mask word count, pause, offloads, wake-on-LAN, coalescing, rings, offload
// flags, FEC and named private flags) and which requests it refuses; then
// every parameter of the adapter's table is read, with its enumeration and
// description, and the private-flag, FEC and link readers run.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "foundation/mgmt_log.h"
#include "fuzz/memory_tmp.h"
#include "mgmtapi/adv_param.h"
#include "platform/platform.h"
#include "settings/adv_param_table.h"
#include "settings/settings.h"
#include "settings/settings_internal.h"
#include "sim/host.h"
#include "sim/mgmt_host.h"
#include "sim/settings_driver.h"

namespace ethtool_reply_fuzz {

// Reads the input in order; zeros once it is used up.
struct Cursor {
  const uint8_t* p;
  const uint8_t* end;
  uint8_t u8() { return p < end ? *p++ : 0; }
  uint32_t u32() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(u8()) << (8 * i);
    return v;
  }
  std::string text(size_t most) {
    const size_t n = std::min<size_t>(u8() % (most + 1), static_cast<size_t>(end - p));
    std::string s(reinterpret_cast<const char*>(p), n);
    p += n;
    return s;
  }
};

// The input that sets these driver settings (the inverse of run's reading),
// for the seeds: refused is the mask of kRefusable, family the pick of
// run's family table.
inline std::vector<uint8_t> encode(const sim::mgmt::DriverSettings& d, uint8_t refused,
                                   uint8_t family) {
  std::vector<uint8_t> out;
  auto u8 = [&out](uint32_t v) { out.push_back(static_cast<uint8_t>(v)); };
  auto u32 = [&u8](uint32_t v) {
    for (int i = 0; i < 4; ++i) u8(v >> (8 * i));
  };
  const sim::mgmt::LinkSettingsState& l = d.link;
  u8(refused);
  u8(family);
  u8((l.link_settings ? 1 : 0) | (l.handshake ? 2 : 0));
  u8(static_cast<uint8_t>(l.mask_words));
  const size_t words = l.mask_words > 0 ? static_cast<size_t>(l.mask_words) : 0;
  for (const auto* mask : {&l.supported_modes, &l.advertising_modes, &l.partner_modes})
    for (size_t i = 0; i < words && i < 4; ++i) u32(i < mask->size() ? (*mask)[i] : 0);
  u32(l.speed);
  u8(l.duplex);
  u8(l.port);
  u8(l.autoneg);
  u32(l.legacy_supported);
  u32(l.legacy_advertising);
  for (uint32_t v : {d.pause_autoneg, d.rx_pause, d.tx_pause, d.rx_csum, d.tx_csum, d.sg, d.tso,
                     d.wol_supported, d.wolopts, d.coalesce.rx_coalesce_usecs,
                     d.coalesce.use_adaptive_rx_coalesce, d.ring.rx_pending, d.ring.tx_pending,
                     d.ring.rx_max_pending, d.ring.tx_max_pending, d.offload_flags})
    u32(v);
  u8(d.fec ? 1 : 0);
  u32(d.fec_active);
  u32(d.fec_configured);
  u8(d.sset_info ? 1 : 0);
  u8(static_cast<uint32_t>(d.priv_flags.size()));
  for (const auto& f : d.priv_flags) {
    const size_t n = std::min<size_t>(f.first.size(), 40);
    u8(static_cast<uint32_t>(n));
    out.insert(out.end(), f.first.begin(), f.first.begin() + static_cast<std::ptrdiff_t>(n));
    u8(f.second ? 1 : 0);
  }
  return out;
}

// The host is made once: building one per input would cost more than the
// readers themselves.
struct Port {
  fuzz_harness::OnMemoryFs memory_fs;
  sim::Host host;
  std::shared_ptr<sim::mgmt::SettingsDriver> driver = std::make_shared<sim::mgmt::SettingsDriver>();
  Port() {
    host.add_dir("/opt");
    sim::mgmt::NicSetup s;
    s.pci = "0000:03:00.0";
    s.ifname = "eth0";
    s.driver = "ardoe";
    s.version = "8.37.30.0";
    s.firmware = "mfw 8.37.30.0";
    s.vendor = 0x1F5A;
    s.device = 0x8000;
    s.mac = {0x02, 0xAB, 0x34, 0xCD, 0x56, 0xEF};
    sim::mgmt::add_nic(host, s, driver);
  }
};

// The ethtool commands the first byte bits may refuse.
constexpr uint32_t kRefusable[] = {ETHTOOL_GLINKSETTINGS, ETHTOOL_GSET,       ETHTOOL_GSSET_INFO,
                                   ETHTOOL_GSTRINGS,      ETHTOOL_GFECPARAM,  ETHTOOL_GPFLAGS,
                                   ETHTOOL_GCOALESCE,     ETHTOOL_GRINGPARAM};

inline void check_text(const char* buffer, size_t size) {
  if (!memchr(buffer, '\0', size)) std::abort();
}

inline void run(const uint8_t* data, size_t size) {
  static Port shared;
  Port* const port = &shared;
  if (size > 8192) return;
  Cursor in{data, data + size};
  sim::mgmt::SettingsDriver& d = *port->driver;
  d.now = sim::mgmt::DriverSettings{};
  d.unsupported.clear();
  const uint8_t refused = in.u8();
  for (size_t i = 0; i < 8; ++i)
    if (refused & (1u << i)) d.unsupported.insert(kRefusable[i]);
  const uint8_t family = in.u8();

  sim::mgmt::LinkSettingsState& l = d.now.link;
  const uint8_t link_flags = in.u8();
  l.link_settings = link_flags & 1;
  l.handshake = link_flags & 2;
  l.mask_words = static_cast<int8_t>(in.u8());
  const size_t words = l.mask_words > 0 ? static_cast<size_t>(l.mask_words) : 0;
  for (auto* mask : {&l.supported_modes, &l.advertising_modes, &l.partner_modes}) {
    mask->assign(words, 0);
    for (size_t i = 0; i < words && i < 4; ++i) (*mask)[i] = in.u32();
  }
  l.speed = in.u32();
  l.duplex = in.u8();
  l.port = in.u8();
  l.autoneg = in.u8();
  l.legacy_supported = in.u32();
  l.legacy_advertising = in.u32();
  d.now.pause_autoneg = in.u32();
  d.now.rx_pause = in.u32();
  d.now.tx_pause = in.u32();
  d.now.rx_csum = in.u32();
  d.now.tx_csum = in.u32();
  d.now.sg = in.u32();
  d.now.tso = in.u32();
  d.now.wol_supported = in.u32();
  d.now.wolopts = in.u32();
  d.now.coalesce.rx_coalesce_usecs = in.u32();
  d.now.coalesce.use_adaptive_rx_coalesce = in.u32();
  d.now.ring.rx_pending = in.u32();
  d.now.ring.tx_pending = in.u32();
  d.now.ring.rx_max_pending = in.u32();
  d.now.ring.tx_max_pending = in.u32();
  d.now.offload_flags = in.u32();
  d.now.fec = in.u8() & 1;
  d.now.fec_active = in.u32();
  d.now.fec_configured = in.u32();
  d.now.sset_info = in.u8() & 1;
  // The private flags, as many as the input names (the kernel's set may
  // hold more than 32).
  const size_t flags = in.u8() % 48;
  for (size_t i = 0; i < flags && in.p < in.end; ++i) {
    const std::string name = in.text(40);
    d.now.priv_flags.emplace_back(name, (in.u8() & 1) != 0);
  }

  // The host's logs would grow with every run.
  port->host.clear_net_requests();
  port->host.clear_pauses();
  platform::ScopedPlatform use(port->host);
  ADAPTER_INFO record;
  memset(&record, 0, sizeof record);
  strcpy(record.service_name, "eth0");
  strcpy(record.adapter.permanent_mac_addr, "02AB34CD56EF");
  strcpy(record.driver_name, "ardoe");
  record.vendor_id = 0x1F5A;
  record.device_id = 0x8000;
  static const struct {
    uint32_t nic_type, chip_rev_id;
  } kFamilies[] = {{OVMAPI_NIC_483XX, 0}, {OVMAPI_NIC_46020, 0x46300000},
                   {OVMAPI_NIC_3410, 0x34140000}, {OVMAPI_NIC_2130, 0x21650000},
                   {OVMAPI_NIC_FLUMEN, 0}};
  const auto& f = kFamilies[family % (sizeof kFamilies / sizeof kFamilies[0])];
  record.adapter.nic_type = f.nic_type;
  record.chip_rev_id = f.chip_rev_id;
  record.drv_ver_major = 8;
  record.drv_ver_minor = 37;

  uint64_t key = 0;
  if (AdvParamChipKey(&record, &key)) {
    if (const PARAM_INFO* const* list = FindDeviceParamList(key)) {
      for (; *list; ++list) {
        char value[64];
        uint32_t len = sizeof value;
        memset(value, 0, sizeof value);
        if (GetCurrentVal(&record, (*list)->key, value, &len) == 0) check_text(value, sizeof value);
        char desc[1024], enumeration[2048];
        uint32_t desc_len = sizeof desc, enum_len = sizeof enumeration;
        (void)GetNicParamInfo(&record, *list, desc, &desc_len, enumeration, &enum_len);
        // A short buffer: the sanitizers see any write past it.
        char small[8];
        uint32_t small_len = sizeof small;
        (void)GetNicParamEnumInfoFromEthtool(&record, *list, small, &small_len);
      }
    }
  }
  OV_ETHTOOL_LINK_INFO link;
  memset(&link, 0, sizeof link);
  (void)GetEthtoolLinkInfo(&record, &link);
  uint32_t a = 0, b = 0;
  (void)ov_get_keen_link_info("eth0", &a, &b);
  (void)ov_check_25G_support("eth0", &a);
  (void)ov_get_sys_lockdown_info("eth0", &a, &b);
  (void)ov_chk_drvr_for_keen_link_info(&record, &a);
  char version[32];
  if (ov_get_active_fw_version("eth0", version) == 0) check_text(version, sizeof version);
}

}  // namespace ethtool_reply_fuzz
