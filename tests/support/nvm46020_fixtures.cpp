#include "tests/support/nvm46020_fixtures.h"

#include <algorithm>
#include <string>

namespace testsupport {

namespace {

// port_hw_config.mac_upper of port p: + 400 p.
constexpr uint32_t kMacUpper[2] = {316, 2084};
constexpr uint32_t kMfg[2] = {256, 2024};

// An image whose located text (word 1) is text, for the boot images: the
// text is in the image's memory order, so each NVM word holds four of its
// characters last first.
NvmBytes located_image(uint32_t n, const std::string& text, uint16_t family_word) {
  NvmBytes p = nvm_payload(n, "", 0, 3);
  nvm_put_be32(p, 4, 64);
  for (size_t i = 0; i < 52; ++i)
    p[64 + (i / 4) * 4 + (3 - i % 4)] = i < text.size() ? uint8_t(text[i]) : 0;
  p[14] = uint8_t(family_word >> 8);
  p[15] = uint8_t(family_word);
  return p;
}

NvmBytes cfg_image(uint8_t major, uint8_t minor) {
  NvmBytes p = nvm_payload(64, "", 0, 5);
  p[0] = major;
  p[1] = minor;
  return p;
}

NvmBytes l2_image(uint8_t major, uint8_t minor, uint16_t build) {
  NvmBytes p = nvm_payload(64, "", 0, 7);
  nvm_put_be32(p, 0, uint32_t(build) << 16 | uint32_t(minor) << 8 | major);
  nvm_put_be32(p, 4, 0);
  return p;
}

// A boot agent of one legacy x86 ROM image whose PCI data structure (at
// the offset byte 27 holds) carries the code revision (0x3005: v3.0.5).
// Bytes 10 and 11 give the identifier's place; the 8 bytes at its aligned
// place are the two words that hold it.
NvmBytes uba_image(uint16_t revision, uint16_t id_at, const std::array<uint8_t, 8>& id_words) {
  NvmBytes p(1024, 0);
  p[0] = 0x55;
  p[1] = 0xAA;
  p[2] = 2;  // 1024 bytes
  p[10] = uint8_t(id_at >> 8);
  p[11] = uint8_t(id_at);
  std::copy(id_words.begin(), id_words.end(), p.begin() + (id_at & ~3u));
  // PCI data structure at 0x1C: code type 0, revision 0, last image.
  const uint32_t pcir = 0x1C;
  // The chain walk reads words as big-endian values: place the fields so.
  p[0x18 + 3] = pcir;
  p[pcir + 0x0C + 3] = 0;            // data-structure revision 0
  p[pcir + 0x10 + 0] = uint8_t(revision >> 8);  // code revision (bits 16-31)
  p[pcir + 0x10 + 1] = uint8_t(revision);
  p[pcir + 0x10 + 3] = 2;            // length 2 x 512
  p[pcir + 0x14 + 2] = 0x80;         // last image
  p[pcir + 0x14 + 3] = 0;            // code type x86
  return p;
}

}  // namespace

std::array<uint8_t, 6> fixture_mac(uint8_t tag, unsigned path, unsigned port) {
  return {0x02, 0x4F, 0x56, tag, uint8_t(path), uint8_t(port)};
}

NvmBytes fixture_nvm46020(NvmGen gen, const Nvm46020Fixture& f) {
  Nvm46020Builder b(gen, f.size);
  b.set_pci_ids(f.pci_ids, f.subsys);
  auto kept = [&](uint32_t type) {
    return std::find(f.left_out.begin(), f.left_out.end(), type) == f.left_out.end();
  };
  auto add_dir = [&](uint32_t type, uint32_t exec_env, const NvmBytes& payload) {
    if (kept(type)) b.add_dir_image(type, exec_env, payload);
  };
  auto add_ext = [&](uint32_t type, uint32_t exec_env, const NvmBytes& payload) {
    if (kept(type)) b.add_ext_image(type, exec_env, payload);
  };
  b.set_bc1(nvm_payload(256, f.bc1_text));
  if (!f.mfw2) add_dir(0x00000000, 0x02000000, nvm_payload(512, f.bc2_text));
  add_dir(0x10000000, 0x01000000, uba_image(f.boot_agent_revision, f.uba_id_at, f.uba_id_words));
  add_dir(0x40000000, 0x02000000, nvm_payload(128, "IPMI 1.2.3"));
  add_dir(0xD0000000, 0x01000000,
          located_image(256, f.iscsi_boot_text, f.ipv6_iscsi ? 0x86DD : 0x0800));
  add_dir(0xC0000000, 0x01000000, cfg_image(2, 1));
  add_dir(0x70000000, 0x03000000, l2_image(f.l2_version[0], f.l2_version[1], f.l2_version[2]));
  add_dir(0x20000000, 0x02000000, nvm_payload(128, "NCSI 1.0.5"));
  add_dir(0x60000000, 0x02000000, nvm_payload(128, "NCSI lib 2.0.1"));
  add_dir(0x30000000, 0x01000000, nvm_payload(64, "", 9));
  add_ext(0x20000001, 0x01000000, located_image(256, f.fcoe_boot_text, 0));
  add_ext(0x10000001, 0x01000000, cfg_image(3, 2));
  add_ext(0x80000001, 0x01000000, cfg_image(4, 3));
  add_ext(0xA0000001, 0x01000000, nvm_payload(64, "", 0));
  NvmBytes kcf = nvm_payload(64, "", 0, 9);
  kcf[17] = f.kcf_version[2];
  kcf[18] = f.kcf_version[1];
  kcf[19] = f.kcf_version[0];
  add_ext(0x90800003, 0x01000000, kcf);
  NvmBytes shared = nvm_payload(96, "", 0, 11);
  nvm_put_be32(shared, 60, 0xC0001234);
  nvm_put_be32(shared, 64, 0x40201126);
  nvm_put_be32(shared, 72, f.package_word);
  nvm_put_be32(shared, 76, f.package_date);
  add_ext(0xE0000003, 0x02000000, shared);
  if (f.mfw2) add_ext(0x30000003, 0x02000000, nvm_payload(512, "MFW2 7.12.1"));
  for (const auto& [type, data] : f.ext_images) b.add_ext_image(type, 0x01000000, data);
  NvmBytes nvm = b.build();

  // MACs of the ports, and a backup MAC pair at 692.
  const unsigned paths = gen == NvmGen::W5 ? 1 : 2;
  const unsigned ports = gen == NvmGen::W6 ? 1 : 2;
  unsigned i = 0;
  for (unsigned h = 0; h < paths; ++h) {
    for (unsigned p = 0; p < ports; ++p, ++i) {
      std::array<uint8_t, 6> m = i < f.macs.size() ? f.macs[i] : fixture_mac(0x77, h, p);
      for (int k = 0; k < 6; ++k) nvm[kMacUpper[h] + 400 * p + 2 + k] = m[k];
    }
    nvm_seal(nvm, kMfg[h], 848);
  }
  return nvm;
}

}  // namespace testsupport
