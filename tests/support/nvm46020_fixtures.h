// The fixture NVMs of the simulated 10G line adapters (tests and the demo),
// built with the test NVM builder: bootcodes, boot agent, IPMI, iSCSI and
// FCoE boot images and configurations, L2 and NC-SI images, the extended
// directory with VPD, KCF and the extended shared image, the ports' MACs.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/nvm46020_builder.h"

namespace testsupport {

// Version texts and MACs the fixture NVMs carry.
struct Nvm46020Fixture {
  bool mfw2 = false;          // MFW2 in the extended directory, no BC2
  bool ipv6_iscsi = false;    // the iSCSI boot image's family word 0x86DD
  std::string bc2_text = "BC2 7.10.4";
  std::vector<std::array<uint8_t, 6>> macs;  // port p of path 0, then of path 1
  // Further extended-directory images: type and data (the CRC is added).
  std::vector<std::pair<uint32_t, NvmBytes>> ext_images;
  // Image types of either directory the NVM leaves out (ext_images stay).
  std::vector<uint32_t> left_out;
  uint32_t size = 0x20000;  // the NVM's size, as its configuration states it
  // Versions of the images: the boot code's and the boot images' texts (at
  // most 15 characters reach the firmware information), the boot agent's
  // code revision (0xXYBB reads vX.Y.BB), the KCF and L2 images' three
  // numbers (major first), and the package word of the extended shared
  // image (major << 24 | minor << 16 | sub << 8; the default names none).
  std::string bc1_text = "BC1 7.10.4";
  uint16_t boot_agent_revision = 0x3005;
  // The boot agent's identifier: its place (bytes 10 and 11) and the two
  // NVM words at that place rounded down to 4. Each word byte-reversed, the
  // pair at byte place & 3 of the result, low byte first: 0x1234 here.
  uint16_t uba_id_at = 0x42;
  std::array<uint8_t, 8> uba_id_words = {0x12, 0x34, 0, 0, 0, 0, 0, 0};
  std::string iscsi_boot_text = "iSCSI boot 7.10.2";
  std::string fcoe_boot_text = "FCoE boot 7.10.3";
  std::array<uint8_t, 3> kcf_version = {3, 2, 1};
  std::array<uint8_t, 3> l2_version = {7, 10, 4};
  uint32_t package_word = 0xF0000077;
  // The package's date word of the shared configuration.
  uint32_t package_date = 0xF0000088;
  // The PCI id words of each port's configuration (vendor << 16 | device,
  // and subsystem << 16 | subsystem vendor).
  uint32_t pci_ids = 0x1F5B46B0;
  uint32_t subsys = 0x00011F5B;
};

// The fixture NVM of a generation (W5: 2 ports on path 0; W6: one port on
// each path; W7: two on each), in NVM order.
NvmBytes fixture_nvm46020(NvmGen gen, const Nvm46020Fixture& f = {});

// The MAC of port p of path h in fixture NVMs and chips: 02:4F:56:(tag):h:p.
std::array<uint8_t, 6> fixture_mac(uint8_t tag, unsigned path, unsigned port);

}  // namespace testsupport
