// A simulated fourth-generation adapter's multi-image package, built from
// what its NVM holds: a boot agent, an MFW bundle, the running NVM_CFG1 as
// the incoming configuration (newer by its configuration version) and a
// META member, wrapped in a PLDM record for the adapter's ids. For the
// e2e tests and the demo.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "family483xx/nvm_cfg1.h"
#include "sim/family483xx/w8_adapter.h"
#include "tests/support/package_builder.h"
#include "tests/support/w8_image_builder.h"

namespace testsupport::w8package {

// Directory image types and the MFW bundle's sub-image type.
constexpr uint32_t kTypeUba = 5, kTypeNvmCfg1 = 10, kTypeDefaultCfg = 26, kTypeMeta = 28;
constexpr uint32_t kBundleSubType = 13;
// A META member naming one plain option.
constexpr const char* kMeta =
    "array set nvm_cfg { \\\n"
    " 1,name {Plain} 1,offset 256 1,size 8 1,entity_name glob 1,configType sw \\\n"
    "}\n";

inline Bytes text_bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// An NVM_CFG member as a package holds it: big-endian words.
inline Bytes cfg_member(const std::vector<uint8_t>& image) {
  Bytes f(image.size());
  for (size_t i = 0; i + 4 <= image.size(); i += 4)
    for (size_t b = 0; b < 4; ++b) f[i + b] = image[i + 3 - b];
  return f;
}

// The package version in the adapter's NVM_CFG1, resealed.
inline void set_nvm_mbi(sim::w8::W8Function& fn, uint32_t version) {
  for (const auto& e : fn.mcp->directory())
    if (e.type == kTypeNvmCfg1) {
      nvm_cfg1::store_word(fn.adapter->nvm.data(), e.offset + 0x7C, version);
      sim::w8::reseal_image(fn.adapter->nvm, e);
    }
}

// The running NVM_CFG1 as the incoming configuration; it carries the
// package's MBI version when one is given.
inline Bytes incoming_cfg(const sim::w8::W8Function& fn, uint32_t caps = 0,
                          uint32_t mbi_version = 0) {
  std::vector<uint8_t> image(4240, 0);
  for (const auto& e : fn.mcp->directory())
    if (e.type == kTypeNvmCfg1)
      image.assign(fn.adapter->nvm.begin() + e.offset, fn.adapter->nvm.begin() + e.offset + 4240);
  nvm_cfg1::store_word(image.data(), 0x9C, nvm_cfg1::load_word(image.data(), 0x9C) + 1);
  nvm_cfg1::store_word(image.data(), 0x88, caps);
  if (mbi_version)
    nvm_cfg1::store_word(image.data(), 0x7C,
                         (nvm_cfg1::load_word(image.data(), 0x7C) & 0xFF000000u) | mbi_version);
  return cfg_member(image);
}

// A legacy boot-agent image of the maker, as the image filter takes it.
inline Bytes boot_agent() { return w8test::rom_image(0, 3, 0x1234, true, 1, 0, 0x1F5A, 0x4830); }

inline MbiRow adapter_row(const sim::w8::W8Function& fn) {
  return row_for(fn.adapter->vendor_id, fn.adapter->device_id, fn.adapter->subsystem_vendor_id,
                 fn.adapter->subsystem_device_id);
}

inline MbiPackage package(const sim::w8::W8Function& fn, uint8_t major, uint8_t minor,
                          uint8_t sub, uint32_t caps = 0) {
  MbiPackage p;
  p.major = major;
  p.minor = minor;
  p.sub_minor = sub;
  p.members = {member(kTagUba, boot_agent()),
               member(kTagMfw, w8test::bundle({w8test::sub_image(kBundleSubType, Bytes(64, 0x3C))})),
               member(kTagNvmCfg,
                      incoming_cfg(fn, caps, uint32_t{major} << 16 | uint32_t{minor} << 8 | sub)),
               member(kTagMeta, text_bytes(kMeta))};
  p.rows = {adapter_row(fn)};
  return p;
}

// The package wrapped in a PLDM record for the adapter's ids.
inline Bytes pldm_bytes(const sim::w8::W8Function& fn, const MbiPackage& p) {
  PldmPackage pl;
  pl.payload = p.build();
  PldmRecord r;
  r.vendor = fn.adapter->vendor_id;
  r.device = fn.adapter->device_id;
  r.subsystem_vendor = fn.adapter->subsystem_vendor_id;
  r.subsystem_id = fn.adapter->subsystem_device_id;
  pl.records = {r};
  return pl.build();
}

}  // namespace testsupport::w8package
