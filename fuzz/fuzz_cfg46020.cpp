// The family 46020 back-end's configuration readers over an NVM of the
// fuzzer's: the partition block with its defaults and the MAC repair, the
// NIV block, the VLAN table, the port profiles and the port feature words,
// each getter followed by its setter with what it read (NVM writes are
// dropped). Input: a selector byte, then the NVM in NVM order.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "family46020/family46020.h"
#include "host/family46020_products.h"
#include "ov_nic_part_cfg.h"
#include "ov_niv_cfg.h"
#include "ov_res_cfg.h"
#include "ov_uba_params.h"
#include "ov_vlan_table_cfg.h"

std::vector<uint8_t> g_backend_nvm;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t sel = data[0];
  g_backend_nvm.assign(data + 1, data + size);
  ADAPTER_INFO r;
  memset(&r, 0, sizeof r);
  r.adapter.nic_type = OVMAPI_NIC_46020;
  r.vendor_id = family46020::kVendorId;
  r.subsystem_vendor_id = 0x1F6A;
  r.subsystem_id = (sel & 1) ? 0x1F12 : 0x1F23;  // NPAR1.5 board or not
  r.chip_rev_id = uint32_t((sel & 0x80) ? family46020::kChip46046 : family46020::kChip46026) << 16;
  r.uMaxPhyPorts = (sel & 0x80) ? 4 : 2;
  r.path_id = (sel >> 1) & 1;
  r.pf_id = (sel >> 2) & 1;
  r.mf_mode = (sel >> 3) & 3;

  auto part = std::make_unique<_OV_NIC_PART_CFG>();
  memset(part.get(), 0, sizeof *part);
  part->version = 1 + (sel >> 5) % 5;
  if (Get46020NicPartCfg(&r, part.get()) == 0) Set46020NicPartCfg(&r, part.get());
  ConfigNicPartMAC(&r);

  auto niv = std::make_unique<_OV_NIV_CFG>();
  memset(niv.get(), 0, sizeof *niv);
  niv->version = 1 + (sel >> 5) % 3;
  if (Get46020NivCfg(&r, niv.get()) == 0) Set46020NivCfg(&r, niv.get());

  auto vlan = std::make_unique<_OV_VLAN_TABLE_CFG>();
  memset(vlan.get(), 0, sizeof *vlan);
  vlan->version = 1;
  if (Get46020NicVLanCfg(&r, vlan.get()) == 0) Set46020NicVLanCfg(&r, vlan.get());

  auto profile = std::make_unique<_OV_NIV_PORT_PROFILE>();
  memset(profile.get(), 0, sizeof *profile);
  profile->version = 1;
  GetNivPortProfile(&r, profile.get());

  OV_UBA_PARAMS uba;
  memset(&uba, 0, sizeof uba);
  uba.version = 3;
  if (Get46020UbaCfg(&r, &uba) == 0) Set46020UbaCfg(&r, &uba);
  _OV_RES_CFG res;
  memset(&res, 0, sizeof res);
  res.version = 3;
  if (Get46020ResCfg(&r, &res, nullptr) == 0) Set46020ResCfg(&r, &res);
  uint32_t enabled = 0, count = 0;
  if (GetSRIOVforSF(&r, &enabled, &count) == 0) SetSRIOVforSF(&r, enabled, count);
  return 0;
}
