// Writes the DCB reply target's seeds from the simulated peer's encoder:
//   make_dcb_seeds <folder>   makes <folder>/*.bin
#include <linux/dcbnl.h>
#include <linux/rtnetlink.h>

#include <cstdio>
#include <string>
#include <vector>

#include "sim/dcb_peer.h"

namespace {

// The folder must exist beforehand, since a path that cannot be opened is skipped without a
// message and main still returns 0.
void put(const std::string& path, const std::vector<uint8_t>& b) {
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(b.data(), 1, b.size(), f);
    std::fclose(f);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::string dir = argv[1];
  sim::DcbPort port;
  // Written before the port is changed, so this reply carries the default CEE state.
  put(dir + "/cee_plain.bin", sim::DcbPeer::message(RTM_GETDCB, 7, DCB_CMD_CEE_GET,
                                                    sim::DcbPeer::cee_reply_attrs("eth0", port)));
  // A reference, so the settings below reach the port that the next reply encodes.
  sim::CeeState& c = port.cee;
  c.peer_apps = {{0, 3, 0x8906}, {1, 5, 3260}};
  c.local_apps = {{0, 2, 0x8914}, {2, 7, 860}};
  c.pfc[3] = 1;
  c.feat_pg = 0x0A;
  c.feat_pfc = 0x03;
  put(dir + "/cee_full.bin", sim::DcbPeer::message(RTM_GETDCB, 9, DCB_CMD_CEE_GET,
                                                   sim::DcbPeer::cee_reply_attrs("eth0", port)));
  dcbwire::AttrWriter w;
  size_t n = w.begin_nest(DCB_ATTR_NUMTCS);
  w.put_u8(DCB_NUMTCS_ATTR_PG, 8);
  w.end_nest(n);
  n = w.begin_nest(DCB_ATTR_CAP);
  // The bound is inclusive: the capabilities from PG through DCBX each get one byte of 1, inside
  // the nest that n closes.
  for (uint16_t a = DCB_CAP_ATTR_PG; a <= DCB_CAP_ATTR_DCBX; ++a) w.put_u8(a, 1);
  w.end_nest(n);
  put(dir + "/numtcs_caps.bin", sim::DcbPeer::message(RTM_GETDCB, 3, DCB_CMD_GNUMTCS, w.bytes()));
  // Type 2 is netlink's NLMSG_ERROR, built here with an empty attribute list.
  std::vector<uint8_t> err = sim::DcbPeer::message(2, 4, 0, {});
  put(dir + "/error.bin", err);
  return 0;
}
