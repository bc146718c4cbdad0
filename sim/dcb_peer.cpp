/*
 * Plays the netlink library and the kernel's DCB side for tests. The constructor registers the
 * fake functions with the host under the library's symbol names; they reach the peer through the
 * static current_, because their signatures have no room for it. A send calls answer at once,
 * which records the request, reads or changes the named port and queues the reply and its
 * acknowledgement on the socket. fake_recv and fake_wait_for_ack take these off in the same order,
 * so a caller must receive the data before waiting for the acknowledgement.
 */
#include "sim/dcb_peer.h"

#include <linux/dcbnl.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "settings/dcb/nl_api.h"
#include "sim/host.h"

namespace sim {

DcbPeer* DcbPeer::current_ = nullptr;

namespace {

struct FakeSock {
  uint32_t port = 4242;
  uint32_t next_seq = 1000;
  std::deque<std::vector<uint8_t>> queue;  // messages waiting to be received
};

struct FakeMsg {
  std::vector<uint8_t> bytes;
};

DcbPeer& peer() {
  DcbPeer* p = DcbPeer::current();
  if (!p) std::abort();  // a stand-in entry point outlived its peer
  return *p;
}

nl_sock* fake_alloc() {
  if (peer().fail_alloc) return nullptr;
  ++peer().sockets_open_;
  return reinterpret_cast<nl_sock*>(new FakeSock);
}
void fake_free(nl_sock* sk) {
  if (!sk) return;
  --peer().sockets_open_;
  delete reinterpret_cast<FakeSock*>(sk);
}
void fake_set_local_port(nl_sock*, uint32_t) {}
// DCB requests travel over NETLINK_ROUTE, so a connect to another protocol fails.
int fake_connect(nl_sock*, int protocol) {
  return (peer().fail_connect || protocol != NETLINK_ROUTE) ? -1 : 0;
}
void fake_close(nl_sock*) {}

nl_msg* fake_msg_alloc(int type, int flags) {
  auto* m = new FakeMsg;
  m->bytes.assign(NLMSG_HDRLEN, 0);
  nlmsghdr h{};
  h.nlmsg_len = NLMSG_HDRLEN;
  h.nlmsg_type = static_cast<uint16_t>(type);
  h.nlmsg_flags = static_cast<uint16_t>(flags);
  std::memcpy(m->bytes.data(), &h, sizeof h);
  ++peer().messages_open_;
  return reinterpret_cast<nl_msg*>(m);
}
// pad aligns the whole message, not the new piece: 16 bytes plus 5 with pad 4 gives (21 + 3) / 4 *
// 4 = 24, zero-filled. A pad of 0 adds nothing.
int fake_append(nl_msg* msg, void* data, size_t len, int pad) {
  auto* m = reinterpret_cast<FakeMsg*>(msg);
  const auto* p = static_cast<const uint8_t*>(data);
  m->bytes.insert(m->bytes.end(), p, p + len);
  if (pad > 0) m->bytes.resize((m->bytes.size() + pad - 1) / pad * pad, 0);
  const uint32_t n = static_cast<uint32_t>(m->bytes.size());
  std::memcpy(m->bytes.data(), &n, 4);
  return 0;
}
void fake_msg_free(nl_msg* msg) {
  if (!msg) return;
  --peer().messages_open_;
  delete reinterpret_cast<FakeMsg*>(msg);
}
// The pointer leads into the byte vector, so a later fake_append may move the bytes and leave it
// dangling.
nlmsghdr* fake_msg_hdr(nl_msg* msg) {
  return reinterpret_cast<nlmsghdr*>(reinterpret_cast<FakeMsg*>(msg)->bytes.data());
}

int fake_send(nl_sock* sk, nl_msg* msg) {
  auto* s = reinterpret_cast<FakeSock*>(sk);
  auto* m = reinterpret_cast<FakeMsg*>(msg);
  nlmsghdr h;
  std::memcpy(&h, m->bytes.data(), sizeof h);
  h.nlmsg_seq = s->next_seq++;
  h.nlmsg_pid = s->port;
  h.nlmsg_flags |= NLM_F_ACK;  // as the library does unless told otherwise
  // The filled-in header goes back into the message before answer sees it, so the reply can echo
  // the sequence number and the sender can read it through fake_msg_hdr.
  std::memcpy(m->bytes.data(), &h, sizeof h);
  peer().answer(m->bytes, s->queue);
  return static_cast<int>(m->bytes.size());
}

// An empty queue gives 0 instead of blocking. The buffer comes from malloc and passes to the
// caller, which must release it with free; an empty message still gets a one-byte buffer.
int fake_recv(nl_sock* sk, sockaddr_nl* from, unsigned char** buf, ucred**) {
  auto* s = reinterpret_cast<FakeSock*>(sk);
  if (s->queue.empty()) return 0;
  std::vector<uint8_t> m = std::move(s->queue.front());
  s->queue.pop_front();
  if (from) {
    *from = sockaddr_nl{};
    from->nl_family = AF_NETLINK;
    from->nl_pid = peer().sender_port;
  }
  *buf = static_cast<unsigned char*>(std::malloc(m.size() ? m.size() : 1));
  if (!m.empty()) std::memcpy(*buf, m.data(), m.size());
  return static_cast<int>(m.size());
}

// Takes the next message whatever it is and drops it. An NLMSG_ERROR gives its code, 0 being the
// acknowledgement; an empty queue, a data reply or a message under 20 bytes gives -1.
int fake_wait_for_ack(nl_sock* sk) {
  auto* s = reinterpret_cast<FakeSock*>(sk);
  if (s->queue.empty()) return -1;
  std::vector<uint8_t> m = std::move(s->queue.front());
  s->queue.pop_front();
  nlmsghdr h;
  if (m.size() < sizeof h + 4) return -1;
  std::memcpy(&h, m.data(), sizeof h);
  int32_t err;
  std::memcpy(&err, m.data() + sizeof h, 4);
  return h.nlmsg_type == NLMSG_ERROR ? err : -1;
}

const char* fake_geterror(int) { return "simulated netlink error"; }
int fake_unused() { return -1; }

// Lays out a netlink error: a 16-byte header, the 32-bit code and a zeroed header where the
// refused request would be echoed, 36 bytes together. Code 0 makes it an acknowledgement.
std::vector<uint8_t> error_message(uint32_t seq, int err) {
  std::vector<uint8_t> m(NLMSG_HDRLEN + 4 + NLMSG_HDRLEN, 0);
  nlmsghdr h{};
  h.nlmsg_len = static_cast<uint32_t>(m.size());
  h.nlmsg_type = NLMSG_ERROR;
  h.nlmsg_seq = seq;
  std::memcpy(m.data(), &h, sizeof h);
  const int32_t e = err;
  std::memcpy(m.data() + NLMSG_HDRLEN, &e, 4);
  return m;
}

// Writes one priority-group table: for each of eight traffic classes a nest with its group id and
// zeroes for the other parameters, then the eight bandwidth shares beside those nests. Inner nests
// are closed before the outer one.
void put_pg(dcbwire::AttrWriter& w, uint16_t type, const uint8_t* bw, const uint8_t* pgid) {
  const size_t nest = w.begin_nest(type);
  for (int i = 0; i < 8; ++i) {
    const size_t tc = w.begin_nest(static_cast<uint16_t>(DCB_PG_ATTR_TC_0 + i));
    w.put_u8(DCB_TC_ATTR_PARAM_PGID, pgid[i]);
    w.put_u8(DCB_TC_ATTR_PARAM_UP_MAPPING, 0);
    w.put_u8(DCB_TC_ATTR_PARAM_STRICT_PRIO, 0);
    w.put_u8(DCB_TC_ATTR_PARAM_BW_PCT, 0);
    w.end_nest(tc);
  }
  for (int i = 0; i < 8; ++i) w.put_u8(static_cast<uint16_t>(DCB_PG_ATTR_BW_ID_0 + i), bw[i]);
  w.end_nest(nest);
}

}  // namespace

DcbPeer::DcbPeer(Host& host, std::vector<std::string> paths, Names names) {
  if (current_) throw std::logic_error("one DCB peer at a time");
  current_ = this;
  auto add = [&](const char* n, auto fn) { host.add_netlink_symbol(n, reinterpret_cast<void*>(fn)); };
  add(names == Names::v1 ? "nl_handle_destroy" : "nl_socket_free", &fake_free);
  add(names == Names::v1 ? "nl_handle_alloc" : "nl_socket_alloc", &fake_alloc);
  add("nl_close", &fake_close);
  add("nl_socket_set_local_port", &fake_set_local_port);
  add("nl_connect", &fake_connect);
  add("nlmsg_alloc_simple", &fake_msg_alloc);
  add("nlmsg_append", &fake_append);
  add("nlmsg_free", &fake_msg_free);
  add("nlmsg_hdr", &fake_msg_hdr);
  add("nl_send_auto_complete", &fake_send);
  add("nl_recv", &fake_recv);
  add("nl_wait_for_ack", &fake_wait_for_ack);
  add("nl_geterror", &fake_geterror);
  for (const char* n : {"nl_socket_add_membership", "nlmsg_set_dst", "nlmsg_data", "nlmsg_find_attr",
                        "nla_put", "nla_put_nested", "nla_data", "nla_nest_start", "nla_nest_end",
                        "nla_next", "nla_ok", "nla_len", "nla_parse_nested", "nla_type"})
    add(n, &fake_unused);  // looked up, never called
  for (const std::string& p : paths) host.add_netlink_library(p);
}

// Lets a new peer be made; a fake function that needs the peer aborts when called after this.
DcbPeer::~DcbPeer() { current_ = nullptr; }

std::vector<uint8_t> DcbPeer::commands() const {
  std::vector<uint8_t> out;
  for (const Seen& s : requests) out.push_back(s.command);
  return out;
}

// A 4-byte DCB header follows the netlink header, with the command in its second byte, where
// answer also looks for it. The length is set last, once the attributes are in: 8 bytes of them
// give 16 + 4 + 8 = 28.
std::vector<uint8_t> DcbPeer::message(uint16_t type, uint32_t seq, uint8_t command,
                                      const std::vector<uint8_t>& attrs) {
  std::vector<uint8_t> m(NLMSG_HDRLEN, 0);
  m.insert(m.end(), {0, command, 0, 0});
  m.insert(m.end(), attrs.begin(), attrs.end());
  nlmsghdr h{};
  h.nlmsg_len = static_cast<uint32_t>(m.size());
  h.nlmsg_type = type;
  h.nlmsg_seq = seq;
  std::memcpy(m.data(), &h, sizeof h);
  return m;
}

std::vector<uint8_t> DcbPeer::cee_reply_attrs(const std::string& ifname, const DcbPort& port) {
  const CeeState& c = port.cee;
  dcbwire::AttrWriter w;
  w.put(DCB_ATTR_IFNAME, ifname.c_str(), ifname.size() + 1);
  const size_t cee = w.begin_nest(DCB_ATTR_CEE);
  put_pg(w, DCB_ATTR_CEE_TX_PG, c.tx_bw, c.tx_pgid);
  put_pg(w, DCB_ATTR_CEE_RX_PG, c.tx_bw, c.tx_pgid);
  const size_t pfc = w.begin_nest(DCB_ATTR_CEE_PFC);
  for (int i = 0; i < 8; ++i) w.put_u8(static_cast<uint16_t>(DCB_PFC_UP_ATTR_0 + i), c.pfc[i]);
  w.end_nest(pfc);
  const size_t apps = w.begin_nest(DCB_ATTR_CEE_APP_TABLE);
  for (const CeeState::App& a : c.local_apps) {
    const size_t e = w.begin_nest(DCB_ATTR_APP);
    w.put_u8(DCB_APP_ATTR_IDTYPE, a.idtype);
    w.put_u16(DCB_APP_ATTR_ID, a.id);
    w.put_u8(DCB_APP_ATTR_PRIORITY, a.priority);
    w.end_nest(e);
  }
  w.end_nest(apps);
  const size_t feat = w.begin_nest(DCB_ATTR_CEE_FEAT);
  w.put_u8(DCB_FEATCFG_ATTR_PG, c.feat_pg);
  w.put_u8(DCB_FEATCFG_ATTR_PFC, c.feat_pfc);
  w.put_u8(DCB_FEATCFG_ATTR_APP, c.feat_app);
  w.end_nest(feat);
  if (c.has_peer) {
    w.put(DCB_ATTR_CEE_PEER_PG, c.peer_pg, sizeof c.peer_pg);
    w.put(DCB_ATTR_CEE_PEER_PFC, c.peer_pfc, sizeof c.peer_pfc);
    const size_t papps = w.begin_nest(DCB_ATTR_CEE_PEER_APP_TABLE);
    const uint8_t info[2] = {c.peer_app_willing, c.peer_app_error};
    w.put(DCB_ATTR_CEE_PEER_APP_INFO, info, 2);
    for (const CeeState::App& a : c.peer_apps) {
      uint8_t app[4] = {a.idtype, a.priority, 0, 0};
      // Matches the kernel's dcb_app layout: selector, priority, then the 16-bit protocol at
      // offset 2, copied in its stored byte order.
      std::memcpy(app + 2, &a.id, 2);
      w.put(DCB_ATTR_CEE_PEER_APP, app, 4);
    }
    w.end_nest(papps);
  }
  w.append_raw(c.extra);
  w.end_nest(cee);
  w.put_u8(DCB_ATTR_DCBX, port.dcbx);
  return w.bytes();
}

// Carries an accepted set request into the port, where a later CEE, state or DCBX query finds it.
// For PFC and priority groups, an entry that cannot be read keeps its old value.
void DcbPeer::apply_set(DcbPort& port, const Seen& s) {
  std::vector<dcbwire::Attr> tb;
  uint8_t v = 0;
  switch (s.command) {
    case DCB_CMD_SSTATE:
      if (s.attr(DCB_ATTR_STATE).u8(v)) port.state = v;
      break;
    case DCB_CMD_SDCBX:
      if (s.attr(DCB_ATTR_DCBX).u8(v)) port.dcbx = v;
      break;
    case DCB_CMD_PFC_SCFG:
      if (dcbwire::parse_nested(s.attr(DCB_ATTR_PFC_CFG), DCB_PFC_UP_ATTR_MAX, tb))
        for (int i = 0; i < 8; ++i)
          if (tb[DCB_PFC_UP_ATTR_0 + i].u8(v)) port.cee.pfc[i] = v;
      break;
    case DCB_CMD_PGTX_SCFG:
      if (dcbwire::parse_nested(s.attr(DCB_ATTR_PG_CFG), DCB_PG_ATTR_MAX, tb))
        for (int i = 0; i < 8; ++i) {
          if (tb[DCB_PG_ATTR_BW_ID_0 + i].u8(v)) port.cee.tx_bw[i] = v;
          // Bandwidth sits directly in the group table while the group id is nested per class, so
          // either can change without the other.
          std::vector<dcbwire::Attr> param;
          if (dcbwire::parse_nested(tb[DCB_PG_ATTR_TC_0 + i], DCB_TC_ATTR_PARAM_MAX, param) &&
              param[DCB_TC_ATTR_PARAM_PGID].u8(v))
            port.cee.tx_pgid[i] = v;
        }
      break;
    case DCB_CMD_SFEATCFG:
      if (dcbwire::parse_nested(s.attr(DCB_ATTR_FEATCFG), DCB_FEATCFG_ATTR_MAX, tb)) {
        tb[DCB_FEATCFG_ATTR_PG].u8(port.cee.feat_pg);
        tb[DCB_FEATCFG_ATTR_PFC].u8(port.cee.feat_pfc);
        tb[DCB_FEATCFG_ATTR_APP].u8(port.cee.feat_app);
      }
      break;
    case DCB_CMD_SAPP:
      if (dcbwire::parse_nested(s.attr(DCB_ATTR_APP), DCB_APP_ATTR_MAX, tb)) {
        CeeState::App a;
        tb[DCB_APP_ATTR_IDTYPE].u8(a.idtype);
        tb[DCB_APP_ATTR_PRIORITY].u8(a.priority);
        tb[DCB_APP_ATTR_ID].u16(a.id);
        port.cee.local_apps.push_back(a);
      }
      break;
    // DCB_CMD_SET_ALL lands here: answer confirms it, but there is nothing left to store, since
    // each set is applied on arrival.
    default:
      break;
  }
}

// The request is recorded first, even if it fails. Then the first match decides: unknown
// interface, error_for, raw_reply, and last the normal handling. An error goes out alone; a reply
// is followed by an acknowledgement with code 0.
void DcbPeer::answer(const std::vector<uint8_t>& request, std::deque<std::vector<uint8_t>>& queue) {
  nlmsghdr h;
  std::memcpy(&h, request.data(), sizeof h);
  Seen s;
  s.type = h.nlmsg_type;
  s.flags = h.nlmsg_flags;
  s.payload.assign(request.begin() + NLMSG_HDRLEN, request.end());
  s.command = s.payload.size() > 1 ? s.payload[1] : 0;
  requests.push_back(s);
  const uint32_t seq = wrong_sequence ? h.nlmsg_seq + 1 : h.nlmsg_seq;

  const dcbwire::Attr name = s.attr(DCB_ATTR_IFNAME);
  // c_str() cuts the name at its first NUL: the attribute for eth0 is 5 bytes with its terminator,
  // and those would not equal the 4-character key in ports.
  const std::string ifname =
      name.present() ? std::string(reinterpret_cast<const char*>(name.data), name.len).c_str() : "";
  auto port = ports.find(ifname);
  if (port == ports.end()) {
    queue.push_back(error_message(seq, -ENODEV));
    return;
  }
  if (auto e = error_for.find(s.command); e != error_for.end()) {
    queue.push_back(error_message(seq, e->second));
    return;
  }
  if (auto r = raw_reply.find(s.command); r != raw_reply.end()) {
    queue.push_back(r->second);
    queue.push_back(error_message(seq, 0));
    return;
  }
  DcbPort& p = port->second;
  dcbwire::AttrWriter w;
  uint16_t type = RTM_GETDCB;
  switch (s.command) {
    case DCB_CMD_GSTATE:
      w.put_u8(DCB_ATTR_STATE, p.state);
      break;
    case DCB_CMD_GDCBX:
      w.put_u8(DCB_ATTR_DCBX, p.dcbx);
      break;
    case DCB_CMD_GNUMTCS: {
      const size_t n = w.begin_nest(DCB_ATTR_NUMTCS);
      w.put_u8(DCB_NUMTCS_ATTR_PG, p.num_tcs);
      w.put_u8(DCB_NUMTCS_ATTR_PFC, p.num_tcs);
      w.end_nest(n);
      break;
    }
    case DCB_CMD_GCAP: {
      const size_t n = w.begin_nest(DCB_ATTR_CAP);
      // Each capability's value is its own attribute number, so a value read from the wrong slot
      // shows.
      for (uint16_t a = DCB_CAP_ATTR_PG; a <= DCB_CAP_ATTR_DCBX; ++a) w.put_u8(a, static_cast<uint8_t>(a));
      w.end_nest(n);
      break;
    }
    case DCB_CMD_CEE_GET:
      w.append_raw(cee_reply_attrs(ifname, p));
      break;
    default: {
      static const std::map<uint8_t, uint16_t> kReplyAttr = {
          {DCB_CMD_SSTATE, DCB_ATTR_STATE},      {DCB_CMD_PGTX_SCFG, DCB_ATTR_PG_CFG},
          {DCB_CMD_PFC_SCFG, DCB_ATTR_PFC_CFG},  {DCB_CMD_SET_ALL, DCB_ATTR_SET_ALL},
          {DCB_CMD_SAPP, DCB_ATTR_APP},          {DCB_CMD_SDCBX, DCB_ATTR_DCBX},
          {DCB_CMD_SFEATCFG, DCB_ATTR_FEATCFG}};
      auto a = kReplyAttr.find(s.command);
      // A set command must also come as RTM_SETDCB; sent as a get it is refused like an unknown
      // command.
      if (a == kReplyAttr.end() || h.nlmsg_type != RTM_SETDCB) {
        queue.push_back(error_message(seq, -EOPNOTSUPP));
        return;
      }
      type = RTM_SETDCB;
      auto st = set_status.find(s.command);
      const uint8_t status = st == set_status.end() ? 0 : st->second;
      // A nonzero status from set_status is reported in the reply attribute and the port stays
      // unchanged, while the acknowledgement still carries 0.
      if (status == 0) apply_set(p, s);
      w.put_u8(a->second, status);
      break;
    }
  }
  queue.push_back(message(type, seq, s.command, w.bytes()));
  queue.push_back(error_message(seq, 0));
}

}  // namespace sim
