// A DCB netlink peer standing in for the kernel and a DCB-capable driver:
// a stand-in for the netlink library's entry points, registered with the
// simulated host under library paths, whose sends reach this peer and whose
// receives return its answers. One peer at a time.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "settings/dcb/dcb_wire.h"

namespace sim {

class Host;

// The CEE view of one port, encoded into DCB_ATTR_CEE on a CEE read.
struct CeeState {
  struct App {
    uint8_t idtype = 0;
    uint8_t priority = 0;
    uint16_t id = 0;
  };
  bool has_peer = true;
  uint8_t peer_pg[20] = {};  // willing, error, enable, tcs, 8 bandwidths, 8 groups
  uint8_t peer_pfc[4] = {};  // willing, error, enable, tcs
  uint8_t peer_app_willing = 0;
  uint8_t peer_app_error = 0;
  std::vector<App> peer_apps;
  uint8_t tx_bw[8] = {};
  uint8_t tx_pgid[8] = {};
  uint8_t pfc[8] = {};
  std::vector<App> local_apps;
  uint8_t feat_pg = 0, feat_pfc = 0, feat_app = 0;
  std::vector<uint8_t> extra;  // raw attributes appended inside DCB_ATTR_CEE
};

struct DcbPort {
  uint8_t state = 1;
  uint8_t dcbx = 0x06;  // LLD-managed, CEE
  uint8_t num_tcs = 8;
  CeeState cee;
};

class DcbPeer {
 public:
  // The names the library offers: version 3 (nl_socket_*) or version 1 (nl_handle_*).
  enum class Names { v3, v1 };
  DcbPeer(Host& host, std::vector<std::string> paths, Names names = Names::v3);
  ~DcbPeer();
  DcbPeer(const DcbPeer&) = delete;
  DcbPeer& operator=(const DcbPeer&) = delete;

  std::map<std::string, DcbPort> ports;

  // A request as the peer received it.
  struct Seen {
    uint16_t type = 0;
    uint16_t flags = 0;
    uint8_t command = 0;
    std::vector<uint8_t> payload;  // DCB header and attributes
    dcbwire::Attr attr(uint16_t t) const {
      return dcbwire::find(payload.data() + 4, payload.size() - 4, t);
    }
  };
  std::vector<Seen> requests;
  std::vector<uint8_t> commands() const;

  // Faults. The driver's status of a set command; an NLMSG_ERROR in place
  // of the reply; the reply's sequence number off by one or its sender
  // port not the kernel's; the reply replaced by these bytes.
  std::map<uint8_t, uint8_t> set_status;
  std::map<uint8_t, int> error_for;
  bool wrong_sequence = false;
  uint32_t sender_port = 0;
  std::map<uint8_t, std::vector<uint8_t>> raw_reply;
  bool fail_alloc = false;
  bool fail_connect = false;

  int sockets_open() const { return sockets_open_; }
  int messages_open() const { return messages_open_; }

  // The attributes of the CEE reply for a port (DCB_ATTR_IFNAME, DCB_ATTR_CEE,
  // DCB_ATTR_DCBX), as encoded for a read.
  static std::vector<uint8_t> cee_reply_attrs(const std::string& ifname, const DcbPort& port);
  // A whole netlink message carrying the payload (DCB header and attributes).
  static std::vector<uint8_t> message(uint16_t type, uint32_t seq, uint8_t command,
                                      const std::vector<uint8_t>& attrs);

  // Called by the stand-in library.
  static DcbPeer* current() { return current_; }
  void answer(const std::vector<uint8_t>& request, std::deque<std::vector<uint8_t>>& queue);
  int sockets_open_ = 0;
  int messages_open_ = 0;

 private:
  void apply_set(DcbPort& port, const Seen& s);
  static DcbPeer* current_;
};

}  // namespace sim
