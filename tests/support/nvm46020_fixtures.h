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
