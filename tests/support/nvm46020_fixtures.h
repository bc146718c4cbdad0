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
  uint32_t size = 0x20000;  // the NVM's size, as its configuration states it
  // The multi-image package version and date words of the shared
  // configuration (W7: the version shifted left by 8).
  uint32_t mbi_version = 0xF0000077, mbi_date = 0xF0000088;
  // The ids the ports' hardware sections carry: vendor << 16 | device, and
  // subsystem id << 16 | subsystem vendor (0: the builder's own).
  uint32_t pci_ids = 0, subsystem_ids = 0;
};

// The fixture NVM of a generation (W5: 2 ports on path 0; W6: one port on
// each path; W7: two on each), in NVM order.
NvmBytes fixture_nvm46020(NvmGen gen, const Nvm46020Fixture& f = {});

// The MAC of port p of path h in fixture NVMs and chips: 02:4F:56:(tag):h:p.
std::array<uint8_t, 6> fixture_mac(uint8_t tag, unsigned path, unsigned port);

}  // namespace testsupport
