#include "sim/family46020/fixtures.h"

#include "host/family46020_products.h"

namespace sim::family46020 {

namespace {

// Storage addresses of port p on path h, distinct per port.
void storage_words(PortSetup& s, unsigned h, unsigned p) {
  const uint32_t tag = 0x10 * h + p;
  s.iscsi_mac = {0x0002, 0x4F560000u | (tag << 8) | 0x01};
  s.fcoe_mac = {0x0002, 0x4F560000u | (tag << 8) | 0x02};
  s.fcoe_port_name = {0x20000002u, 0x4F560000u | (tag << 8) | 0x03};
  s.fcoe_node_name = {0x10000002u, 0x4F560000u | (tag << 8) | 0x04};
}

ChipSetup base(uint16_t chip) {
  ChipSetup c;
  c.chip = chip;
  for (unsigned h = 0; h < 2; ++h)
    for (unsigned p = 0; p < 2; ++p) storage_words(c.ports[h][p], h, p);
  return c;
}

}  // namespace

ChipSetup w5_chip() {
  ChipSetup c = base(::family46020::kChip46020);
  c.pcie_status = (1u << 16) | (8u << 20);
  c.ports[0][0].ext_phy = 0x0500;  // an external PHY
  c.ports[0][1].mailbox0 = 0x14;   // link down
  return c;
}

ChipSetup w6_chip() {
  ChipSetup c = base(::family46020::kChip46026);
  c.ports[1][0].mailbox0 = 0x0D;  // port 1: link up at 1G
  return c;
}

ChipSetup w7_chip() {
  ChipSetup c = base(::family46020::kChip46046);
  c.four_port = true;
  c.pcie_status = (3u << 16) | (8u << 20);
  for (auto& path : c.ports)
    for (auto& p : path) p.serdes_cfg = 0x03000000;  // XFI with bit 25
  return c;
}

}  // namespace sim::family46020
