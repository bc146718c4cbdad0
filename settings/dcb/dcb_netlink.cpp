/*
 * Reads and programs the DCB settings of a port over one routing netlink socket, one request and
 * one reply at a time. GetDCBXFromDCBNL and SetDCBNLCfgParams check the interface, open a Socket
 * and pass its handle down through the command functions. Those fill a dcbwire::Request,
 * wdcb_send_request sends it and hands back the sequence number, and receive accepts only a
 * message that dcbwire::check_reply matches to that number. Zero is success throughout. Failures
 * may be negative (kernel or library) or positive (a failed send, a driver status), so callers
 * compare with zero and do not test the sign.
 */
#include "settings/dcb/dcb_netlink.h"

#include <linux/dcbnl.h>
#include <linux/rtnetlink.h>
#include <linux/sockios.h>
#include <net/if.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "foundation/mgmt_log.h"
#include "platform/platform.h"
#include "settings/settings_internal.h"

namespace {

constexpr uint32_t kTrace = 0x01;
constexpr uint32_t kFail = 0x04;

// The nl_geterror pointer may be null in the table. The result is then an empty text, so it can go
// straight to a %s.
const char* nl_error(const NLApi* t, int rc) {
  const char* s = t->nl_geterror ? t->nl_geterror(rc) : nullptr;
  return s ? s : "";
}

// The interface index through the platform, 0 when there is none.
unsigned interface_index(const char* name) {
  ifreq ifr{};
  set_interface_name(ifr.ifr_name, "", name);
  if (platform::current().net_request(ifr.ifr_name, SIOCGIFINDEX, &ifr) != 0) return 0;
  // The kernel numbers interfaces from 1, which leaves 0 free to mean that there is none.
  return ifr.ifr_ifindex > 0 ? static_cast<unsigned>(ifr.ifr_ifindex) : 0;
}

// One message from the socket, checked against our request. Returns the
// library's non-positive result, -5 for a message that is not the kernel's
// answer to seq, else the byte count.
int receive(nl_sock* h, const char* name, const char* routine, uint32_t seq, DcbReplyBuffer& out,
            const NLApi* t) {
  // The library fills in the sender's address; its nl_pid is how check_reply tells the kernel from
  // another process.
  sockaddr_nl peer{};
  unsigned char* buf = nullptr;
  const int n = t->nl_recv(h, &peer, &buf, nullptr);
  // The bytes are copied before the library's buffer is released. out.view will point into
  // out.bytes, so the vector must stay alive and unchanged as long as the view is read.
  if (n > 0 && buf) out.bytes.assign(buf, buf + n);
  std::free(buf);  // the library hands out malloc'ed buffers
  // On this path out.view has not been set; callers look at it only after a positive count.
  if (n <= 0) return n;
  switch (dcbwire::check_reply(out.bytes.data(), out.bytes.size(), peer.nl_pid, seq, out.view)) {
    case dcbwire::ReplyCheck::ok:
      return n;
    case dcbwire::ReplyCheck::truncated:
      LogMsg(kFail, "%s: %s: truncated reply of %d bytes\r\n", name, routine, n);
      return -5;
    case dcbwire::ReplyCheck::wrong_sender:
      LogMsg(kFail, "%s: %s: reply from port %u ignored, not the kernel's\r\n", name, routine,
             peer.nl_pid);
      return -5;
    case dcbwire::ReplyCheck::wrong_sequence:
      LogMsg(kFail, "%s: %s: reply to another request ignored (sequence %u)\r\n", name, routine,
             seq);
      return -5;
  }
  return -5;
}

// A set request: send it and take the driver's status.
int set_exchange(nl_sock* h, const char* name, const char* fn, const dcbwire::Request& rq,
                 uint16_t reply_attr, const NLApi* t) {
  uint32_t seq = 0;
  // false selects RTM_SETDCB. The number left in seq ties the reply read below to this request.
  int rc = wdcb_send_request(h, name, false, rq, seq, t);
  if (rc != 0) {
    LogMsg(kFail, "%s: wdcb_send_request() failed with error: %d\r\n", fn, rc);
    return rc;
  }
  rc = wdcb_recv_set(h, name, rq.command(), reply_attr, seq, t);
  if (rc != 0) LogMsg(kFail, "%s:wdcb_recv_set() failed with error: %d\r\n", fn, rc);
  // The result can be positive: a status byte of 1 from the driver arrives here as 1.
  return rc;
}

// Reads one byte-sized attribute with a request that has none of its own. log silences only the
// message of this function; the layers below still write theirs.
int get_u8(nl_sock* h, const char* name, const char* fn, uint8_t command, uint16_t attr,
           uint8_t* out, bool log, const NLApi* t) {
  DcbReplyBuffer reply;
  int rc = wdcb_simple_get(h, name, command, reply, t);
  if (rc != 0) {
    if (log) LogMsg(kFail, "%s: failed with error %d\r\n", fn, rc);
    return rc;
  }
  // A reply without the attribute leaves *out as the caller set it and yields -5 with no message.
  if (!reply.view.attr(attr).u8(*out)) return -5;
  return 0;
}

}  // namespace

nl_sock* wdcb_init_nl_socket(const NLApi* t) {
  static const char kFn[] = "wdcb_init_nl_socket";
  nl_sock* h = t->nl_socket_alloc();
  if (!h) {
    LogMsg(kFail, "%s: nl_handle_alloc failed, %s\r\n", kFn, nl_error(t, 0));
    return nullptr;
  }
  // Port 0 lets the library choose the local port. It has to be set before nl_connect, which binds
  // the socket to it.
  t->nl_socket_set_local_port(h, 0);
  const int rc = t->nl_connect(h, NETLINK_ROUTE);
  if (rc < 0) {
    // nl_connect failed, so the socket is only freed here and not closed through
    // wdcb_terminate_nl_socket.
    t->nl_socket_free(h);
    LogMsg(kFail, "%s: nl_connect failed, %s\r\n", kFn, nl_error(t, rc));
    return nullptr;
  }
  return h;
}

void wdcb_terminate_nl_socket(nl_sock* h, const NLApi* t) {
  // Null is accepted so that the destructor of Socket can run after a failed wdcb_init_nl_socket.
  if (!h) return;
  t->nl_close(h);
  t->nl_socket_free(h);
}

dcbwire::Request wdcb_start_request(const char* name, uint8_t command) {
  return dcbwire::Request(command, name);
}

int wdcb_send_request(nl_sock* h, const char* name, bool is_get, const dcbwire::Request& rq,
                      uint32_t& seq, const NLApi* t) {
  static const char kFn[] = "wdcb_start_request";
  // Only NLM_F_REQUEST is given here. nl_send_auto_complete adds the ack flag by default, which is
  // why the receivers wait for an ack after the data reply.
  nl_msg* msg = t->nlmsg_alloc_simple(is_get ? RTM_GETDCB : RTM_SETDCB, NLM_F_REQUEST);
  if (!msg) {
    LogMsg(kFail, "%s: nlmsg_alloc_simple failed, %s\r\n", kFn, nl_error(t, 0));
    return -12;
  }
  std::vector<uint8_t> payload = rq.bytes();
  // The payload already starts with the DCB header, so it goes directly behind the netlink header
  // as one block.
  int rc = t->nlmsg_append(msg, payload.data(), payload.size(), NLMSG_ALIGNTO);
  if (rc != 0) {
    LogMsg(kFail, "%s: nlmsg_append failed, %s\r\n", kFn, nl_error(t, rc));
    t->nlmsg_free(msg);
    return rc;
  }
  rc = t->nl_send_auto_complete(h, msg);
  // The send returns a byte count, so 0 counts as a failure too. The caller gets a positive 5 in
  // its place.
  if (rc <= 0) {
    LogMsg(kFail, "%s: %s nl_send_auto_complete failed rc %d\r\n", "wdcb_send_request", name, rc);
    t->nlmsg_free(msg);
    return 5;
  }
  // The sequence number exists only once the send has completed the header, and it must be taken
  // before nlmsg_free releases that header.
  const nlmsghdr* hdr = t->nlmsg_hdr(msg);
  seq = hdr ? hdr->nlmsg_seq : 0;
  t->nlmsg_free(msg);
  return 0;
}

// Each test in the chain rejects one kind of reply and falls through to the common exit, which
// empties the buffer. Only the last branch returns 0, with the reply left in place.
int wdcb_recv_get(nl_sock* h, const char* name, uint8_t command, uint32_t seq, bool wait_for_ack,
                  DcbReplyBuffer& reply, const NLApi* t) {
  static const char kFn[] = "wdcb_recv_get";
  const int n = receive(h, name, kFn, seq, reply, t);
  // The result of every rejection that sets no other value.
  int rc = -5;
  if (n <= 0) {
    // -5 is what receive returns after logging the reason itself, so it is not logged twice. A
    // count of 0 is logged and ends as -5.
    if (n != -5) LogMsg(kFail, "%s: %s: nl_recv() returned %d\r\n", name, kFn, n);
  } else if (reply.view.type == dcbwire::kNlmsgError) {
    // An error message is itself the kernel's final answer to the request, so no ack is awaited on
    // this path.
    LogMsg(kFail, "%s: %s: dcbnl request failed with error %d\r\n", name, kFn, reply.view.error);
    // The kernel or driver has no DCB support here: the callers fall back.
    if (reply.view.error == -EOPNOTSUPP) rc = -EOPNOTSUPP;
  } else if (reply.view.type != dcbwire::kGetDcb) {
    LogMsg(kFail, "%s: %s: unknown nlmsg_type\r\n", name, kFn);
  } else if (reply.view.command != command) {
    LogMsg(kFail, "%s: %s: Hmm, %d is not the expected command code\r\n", name, kFn,
           reply.view.command);
  } else if (wait_for_ack && (rc = t->nl_wait_for_ack(h)) != 0) {
    // The ack is awaited only after type and command have matched. Its error code goes to the log,
    // while the caller sees -5.
    LogMsg(kFail, "%s: %s: Failed to wait for genric ACK, error: %d\r\n", name, kFn, rc);
    rc = -5;
  } else {
    return 0;
  }
  // Drops the bytes together with the view, so that a caller cannot read attributes of a rejected
  // reply.
  reply = DcbReplyBuffer{};
  return rc;
}

// The kernel answers a setting with a DCB reply whose attribute, of the same type as the one set,
// carries the driver's status in one byte. An ack follows it.
int wdcb_recv_set(nl_sock* h, const char* name, uint8_t command, uint16_t attr, uint32_t seq,
                  const NLApi* t) {
  static const char kFn[] = "wdcb_recv_set";
  DcbReplyBuffer reply;
  const int n = receive(h, name, kFn, seq, reply, t);
  if (n <= 0) {
    if (n != -5) LogMsg(kFail, "nl_recv %s: %s: returned %d\r\n", name, kFn, n);
    // A count of 0 must not be passed on, since 0 would read as an accepted setting. Negative
    // library results go through unchanged.
    return n == 0 ? -5 : n;
  }
  const dcbwire::Reply& r = reply.view;
  if (r.type == dcbwire::kNlmsgError) {
    LogMsg(kFail, "%s: %s: dcbnl request failed with error %d\r\n", name, kFn, r.error);
    // Only "not supported" keeps its own number; other kernel errors become -5.
    return r.error == -EOPNOTSUPP ? -EOPNOTSUPP : -5;
  }
  if (r.type != dcbwire::kSetDcb) {
    LogMsg(kFail, "%s: %s: unknown nlmsg_type: %d\r\n", name, kFn, r.type);
    return -5;
  }
  if (r.command != command) {
    LogMsg(kFail, "%s: %s: %d is not the expected command code\r\n", name, kFn, r.command);
    return -5;
  }
  uint8_t status = 0;
  if (!r.attr(attr).u8(status)) {
    LogMsg(kFail, "%s: %s: Failed to locate attribute:%d in the reply\r\n", name, kFn, attr);
    return -5;
  }
  // The ack is read whatever the status says. Left in the queue, it would be taken for the reply
  // to the next request on this socket.
  const int ack = t->nl_wait_for_ack(h);
  if (ack != 0) {
    LogMsg(kFail, "%s: %s: Failed to wait for genric ACK\r\n", name, kFn);
    return ack;
  }
  LogMsg(kFail, "%s: RTM_SETDCB rc: %d\r\n", name, status);
  // 0 to 255 as the driver gave it. A refusal is therefore positive, unlike the kernel errors
  // above.
  return status;
}

int wdcb_simple_get(nl_sock* h, const char* name, uint8_t command, DcbReplyBuffer& reply,
                    const NLApi* t) {
  static const char kFn[] = "wdcb_simple_get";
  const dcbwire::Request rq = wdcb_start_request(name, command);
  uint32_t seq = 0;
  int rc = wdcb_send_request(h, name, true, rq, seq, t);
  if (rc != 0) {
    LogMsg(kFail, "%s: wdcb_send_request() failed with error: %d\r\n", kFn, rc);
    return rc;
  }
  // true makes the call consume the ack as well, so the socket is ready for the next request.
  rc = wdcb_recv_get(h, name, command, seq, true, reply, t);
  if (rc != 0) LogMsg(kFail, "%s:wdcb_recv_get() failed with error: %d\r\n", kFn, rc);
  return rc;
}

// Asks whether the kernel knows a command. An error answer is a successful probe: the function
// returns 0 and kernel_error holds the negative number, for example -95. A non-zero return means
// that no usable answer came.
int wdcb_probe(nl_sock* h, const char* name, uint8_t command, int& kernel_error, const NLApi* t) {
  kernel_error = 0;
  const dcbwire::Request rq = wdcb_start_request(name, command);
  uint32_t seq = 0;
  int rc = wdcb_send_request(h, name, true, rq, seq, t);
  if (rc != 0) return rc;
  DcbReplyBuffer reply;
  // One message is read and no ack is awaited. Type and command of a reply other than an error are
  // not compared.
  const int n = receive(h, name, "wdcb_probe", seq, reply, t);
  if (n <= 0) return n == 0 ? -5 : n;
  if (reply.view.type == dcbwire::kNlmsgError) kernel_error = reply.view.error;
  return 0;
}

int GetDcbState(nl_sock* h, const char* name, uint8_t* state, const NLApi* t) {
  return get_u8(h, name, "GetDcbState", DCB_CMD_GSTATE, DCB_ATTR_STATE, state, true, t);
}

int GetDcbVersion(nl_sock* h, const char* name, uint8_t* flags, const NLApi* t) {
  return get_u8(h, name, "GetDcbVersion", DCB_CMD_GDCBX, DCB_ATTR_DCBX, flags, true, t);
}

// The same read as GetDcbVersion, with the failure message of get_u8 turned off.
int GetDCBXCapabilitiesFlags(nl_sock* h, const char* name, uint8_t* flags, const NLApi* t) {
  return get_u8(h, name, "GetDCBXCapabilitiesFlags", DCB_CMD_GDCBX, DCB_ATTR_DCBX, flags, false, t);
}

namespace {

// A read whose request carries one nested "all" attribute.
int nested_get(nl_sock* h, const char* name, uint8_t command, uint16_t attr, uint16_t all,
               DcbReplyBuffer& reply, const NLApi* t) {
  dcbwire::Request rq = wdcb_start_request(name, command);
  // begin_nest returns the offset of the open attribute, and end_nest needs it to write the
  // length. The inner attribute has no payload: its 4-byte header and that of the nest give the
  // nest a length of 8.
  const size_t nest = rq.begin_nest(attr);
  rq.put(all, nullptr, 0);
  rq.end_nest(nest);
  uint32_t seq = 0;
  int rc = wdcb_send_request(h, name, true, rq, seq, t);
  if (rc != 0) return rc;
  return wdcb_recv_get(h, name, command, seq, true, reply, t);
}

}  // namespace

// *count is cleared first, so it is 0 after any failure.
int GetNumTCS(nl_sock* h, const char* name, uint8_t* count, const NLApi* t) {
  *count = 0;
  DcbReplyBuffer reply;
  const int rc = nested_get(h, name, DCB_CMD_GNUMTCS, DCB_ATTR_NUMTCS, DCB_NUMTCS_ATTR_ALL, reply, t);
  if (rc != 0) return rc;
  return dcbwire::read_num_tcs(reply.view, *count);
}

// Entries the reply does not carry keep their old value while the result is still 0, so the caller
// should preset caps.
int GetDcbxCapabilites(nl_sock* h, const char* name, uint8_t caps[8], const NLApi* t) {
  DcbReplyBuffer reply;
  const int rc = nested_get(h, name, DCB_CMD_GCAP, DCB_ATTR_CAP, DCB_CAP_ATTR_ALL, reply, t);
  if (rc != 0) return rc;
  return dcbwire::read_capabilities(reply.view, caps);
}

int SetDcbState(nl_sock* h, const char* name, uint32_t state, const NLApi* t) {
  dcbwire::Request rq = wdcb_start_request(name, DCB_CMD_SSTATE);
  rq.put_u8(DCB_ATTR_STATE, static_cast<uint8_t>(state));
  return set_exchange(h, name, "SetDcbState", rq, DCB_ATTR_STATE, t);
}

int SetDCBXCapabilitiesFlags(nl_sock* h, const char* name, uint8_t flags, const NLApi* t) {
  dcbwire::Request rq = wdcb_start_request(name, DCB_CMD_SDCBX);
  rq.put_u8(DCB_ATTR_DCBX, flags);
  return set_exchange(h, name, "SetDCBXCapabilitiesFlags", rq, DCB_ATTR_DCBX, t);
}

// Asks the driver to apply the settings sent before it. It belongs after all of them, as in
// SetDCBNLCfgParams.
int SetDcbAll(nl_sock* h, const char* name, const NLApi* t) {
  dcbwire::Request rq = wdcb_start_request(name, DCB_CMD_SET_ALL);
  rq.put_u8(DCB_ATTR_SET_ALL, 1);
  return set_exchange(h, name, "SetDcbAll", rq, DCB_ATTR_SET_ALL, t);
}

int SetPFCConfiguration(nl_sock* h, const char* name, const _OV_DCBX_PARAMS* p, const NLApi* t) {
  dcbwire::Request rq = wdcb_start_request(name, DCB_CMD_PFC_SCFG);
  const size_t nest = rq.begin_nest(DCB_ATTR_PFC_CFG);
  // Priorities 0 to 7 travel as attribute types 1 to 8, hence the shift by n - 1: a bitmap of 0x08
  // sends 1 in attribute 4 and 0 in the others. All eight are sent, so cleared bits switch their
  // priority off.
  for (int n = 1; n <= 8; ++n)
    rq.put_u8(static_cast<uint16_t>(n), (p->AdminPfcBitmap >> (n - 1)) & 1u);
  rq.end_nest(nest);
  return set_exchange(h, name, "SetPFCConfiguration", rq, DCB_ATTR_PFC_CFG, t);
}

int SetBandwidthAndPriorityGroup(nl_sock* h, const char* name, const _OV_DCBX_PARAMS* p,
                                 const NLApi* t) {
  dcbwire::Request rq = wdcb_start_request(name, DCB_CMD_PGTX_SCFG);
  const size_t nest = rq.begin_nest(DCB_ATTR_PG_CFG);
  // Types 1 to 8 stand for entries 0 to 7, each a nest of its own holding the group number. With
  // AdminConfigurationEtsPg[3] equal to 1, nest 4 carries group 1.
  for (int n = 1; n <= 8; ++n) {
    const size_t tc = rq.begin_nest(static_cast<uint16_t>(n));
    rq.put_u32(DCB_TC_ATTR_PARAM_PGID, p->AdminConfigurationEtsPg[n - 1]);
    // The inner nest is closed before the next one opens. Left open, it would swallow the
    // attributes that follow.
    rq.end_nest(tc);
  }
  // The bandwidths are siblings of the eight nests, all inside DCB_ATTR_PG_CFG, so the outer nest
  // closes only after this loop.
  for (int n = 0; n < 8; ++n)
    rq.put_u32(static_cast<uint16_t>(DCB_PG_ATTR_BW_ID_0 + n), p->AdminConfigurationBwPercentage[n]);
  rq.end_nest(nest);
  return set_exchange(h, name, "SetBandwidthAndPriorityGroup", rq, DCB_ATTR_PG_CFG, t);
}

int SetFeatureFlags(nl_sock* h, const char* name, const _OV_DCBX_PARAMS* p, const NLApi* t) {
  static const char kFn[] = "SetFeatureFlags";
  // Each feature starts as advertised, and the record adds the enable and willing bits. Enabled
  // but not willing gives 0x08 | 0x02 = 0x0a; willing as well gives 0x0e.
  uint8_t pg = DCB_FEATCFG_ADVERTISE, pfc = DCB_FEATCFG_ADVERTISE;
  if (p->AdminEtsEnable) pg |= DCB_FEATCFG_ENABLE;
  if (p->AdminEtsWilling) pg |= DCB_FEATCFG_WILLING;
  if (p->AdminPfcEnable) pfc |= DCB_FEATCFG_ENABLE;
  if (p->AdminPfcWilling) pfc |= DCB_FEATCFG_WILLING;
  // The application feature is enabled unconditionally; only its willing bit comes from the
  // record.
  uint8_t app = DCB_FEATCFG_ADVERTISE | DCB_FEATCFG_ENABLE;
  if (p->AppPriorityWilling) app |= DCB_FEATCFG_WILLING;
  LogMsg(kFail, "%s: feat_attr.pg_featcfg : %x\r\n", kFn, pg);
  LogMsg(kFail, "%s: feat_attr.pfc_featcfg : %x\r\n", kFn, pfc);
  dcbwire::Request rq = wdcb_start_request(name, DCB_CMD_SFEATCFG);
  const size_t nest = rq.begin_nest(DCB_ATTR_FEATCFG);
  rq.put_u8(DCB_FEATCFG_ATTR_PG, pg);
  rq.put_u8(DCB_FEATCFG_ATTR_PFC, pfc);
  rq.put_u8(DCB_FEATCFG_ATTR_APP, app);
  rq.end_nest(nest);
  return set_exchange(h, name, kFn, rq, DCB_ATTR_FEATCFG, t);
}

int SetAPPPriority(nl_sock* h, const char* name, const _OV_DCBX_PARAMS* p, const NLApi* t) {
  // Each valid row is a separate request with its own reply. The first failure stops the loop, and
  // rows sent before it are not withdrawn. A table without valid rows sends nothing and returns 0.
  for (const OV_DCBX_APP_ENTRY& e : p->AdminPriorityAppTable) {
    if (!e.Valid) continue;
    dcbwire::Request rq = wdcb_start_request(name, DCB_CMD_SAPP);
    const size_t nest = rq.begin_nest(DCB_ATTR_APP);
    rq.put_u8(DCB_APP_ATTR_IDTYPE, static_cast<uint8_t>(e.TrafficType));
    // The low byte of Priority goes out as it stands, without passing through
    // ConvertPriorityToBitmap.
    rq.put_u8(DCB_APP_ATTR_PRIORITY, static_cast<uint8_t>(e.Priority));
    rq.put_u16(DCB_APP_ATTR_ID, static_cast<uint16_t>(e.AppId));
    rq.end_nest(nest);
    const int rc = set_exchange(h, name, "SetAPPPriority", rq, DCB_ATTR_APP, t);
    if (rc != 0) return rc;
  }
  return 0;
}

// Fills the local and remote parts of the record from one CEE reply. translate_cee writes while it
// walks the attributes, so a failure can leave the record partly updated.
int GetGetCeeInfo(nl_sock* h, const char* name, _OV_DCBX_PARAMS* p, const NLApi* t) {
  DcbReplyBuffer reply;
  const int rc = wdcb_simple_get(h, name, DCB_CMD_CEE_GET, reply, t);
  if (rc != 0) {
    LogMsg(kFail, "%s: wdcb_simple_get() failed: %d\r\n", "GetGetCeeInfo", rc);
    return rc;
  }
  return dcbwire::translate_cee(reply.view, p);
}

namespace {

// The socket of one entry point, closed on every path.
class Socket {
 public:
  // Opening can fail, and the object then holds null. Users must check get() before the first
  // request.
  explicit Socket(const NLApi* t) : t_(t), h_(wdcb_init_nl_socket(t)) {}
  ~Socket() { wdcb_terminate_nl_socket(h_, t_); }
  // A copy would close and free the same handle a second time.
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  nl_sock* get() const { return h_; }

 private:
  const NLApi* t_;
  nl_sock* h_;
};

}  // namespace

// The record is filled step by step as the reads succeed. After a failure it holds the values read
// so far, so callers should rely on it only when the result is 0.
int GetDCBXFromDCBNL(const ADAPTER_INFO* record, _OV_DCBX_PARAMS* p, const NLApi* t) {
  static const char kFn[] = "GetDCBXFromDCBNL";
  if (!t) {
    LogMsg(kFail, "%s: pNLApi is NULL\r\n", kFn);
    return 5;
  }
  const char* name = record->service_name;
  // Checked before a socket is opened, so an unknown interface costs no netlink traffic.
  if (!interface_index(name)) {
    LogMsg(kFail, "%s: if_nametoindex() failed\r\n", kFn);
    return -1;
  }
  Socket sock(t);
  if (!sock.get()) {
    LogMsg(kFail, "%s: wdcb_init_nl_socket() failed\r\n", kFn);
    return -1;
  }
  uint8_t state = 0;
  int rc = GetDcbState(sock.get(), name, &state, t);
  if (rc != 0) {
    LogMsg(kFail, "%s: GetDcbState() failed with error: %d\r\n", kFn, rc);
    return rc;
  }
  LogMsg(kTrace, "%s: DCB State for %s: %s\r\n", kFn, name, state ? "on" : "off");
  p->DcbEnable = state;
  uint8_t mode = 0;
  rc = GetDcbVersion(sock.get(), name, &mode, t);
  if (rc != 0) {
    LogMsg(kFail, "%s: GetDcbVersion() failed with error: %d\r\n", kFn, rc);
    return rc;
  }
  // The IEEE bit wins when both versions are reported. Version 1 stands for IEEE, and 0 for CEE,
  // which is also the default when neither bit is set.
  if (mode & DCB_CAP_DCBX_VER_IEEE) {
    LogMsg(kTrace, "GetDcbVersion() DCB_CAP_DCBX_VER_IEEE \r\n");
    p->AdminDcbxVersion = 1;
  } else {
    LogMsg(kTrace, (mode & DCB_CAP_DCBX_VER_CEE) ? "GetDcbVersion() DCB_CAP_DCBX_VER_CEE \r\n"
                                                 : "GetDcbVersion() Default DCB_CAP_DCBX_VER_CEE \r\n");
    p->AdminDcbxVersion = 0;
  }
  rc = GetGetCeeInfo(sock.get(), name, p, t);
  if (rc != 0) {
    LogMsg(kFail, "%s: GetGetCeeInfo() failed with error: %d\r\n", kFn, rc);
    return rc;
  }
  // Cleared first, so that both counts read 0 when DCB is off and the kernel is not asked.
  p->LocalEtsTcSupported = p->LocalPfcTcSupported = 0;
  if (state) {
    uint8_t count = 0;
    rc = GetNumTCS(sock.get(), name, &count, t);
    if (rc != 0) {
      LogMsg(kFail, "%s: GetNumTCS() failed with error: %d\r\n", kFn, rc);
      return rc;
    }
    // One number serves both fields; read_num_tcs takes it from the priority group attribute.
    p->LocalEtsTcSupported = p->LocalPfcTcSupported = count;
  }
  return 0;
}

// The order is fixed: state, DCBX mode, the single settings, apply, wait, read back. p is input
// until the apply step, and the final read then overwrites parts of it.
int SetDCBNLCfgParams(const ADAPTER_INFO* record, _OV_DCBX_PARAMS* p, const NLApi* t) {
  static const char kFn[] = "SetDCBNLCfgParams";
  if (!t) {
    LogMsg(kFail, "%s: pNLApi is NULL\r\n", kFn);
    return 5;
  }
  // Tested before the interface and the socket, so nothing is sent to the port in this case.
  if (p->OverwriteSettings == 0) {
    LogMsg(kTrace, "%s: overwrite_settings is 0(NO)\r\n", kFn);
    return 201;
  }
  const char* name = record->service_name;
  if (!interface_index(name)) {
    LogMsg(kFail, "%s:if_nametoindex() failed\r\n", kFn);
    return -1;
  }
  Socket sock(t);
  nl_sock* h = sock.get();
  if (!h) {
    LogMsg(kFail, "%s:wdcb_init_nl_socket() failed\r\n", kFn);
    return -1;
  }
  int rc = SetDcbState(h, name, p->DcbEnable, t);
  if (rc != 0) {
    LogMsg(kFail, "%s:SetDcbState() Failed with error: %d\r\n", kFn, rc);
    // These three are reported as one "not supported" result. 95 can arrive as the driver's status
    // byte and -95 as the kernel's error; a value such as -5 passes unchanged.
    return (rc == -22 || rc == 95 || rc == -95) ? -95 : rc;
  }
  // Switching DCB off is complete with the state request. The record is not read back on this
  // path.
  if (p->DcbEnable == 0) {
    LogMsg(kTrace, "%s:DCB State is disabled, cannot set any params\r\n", kFn);
    return 0;
  }
  // Each step in turn; the first failure ends the programming.
  auto failed = [&](const char* step, int result) {
    // rc is captured by reference, so the return after the chain gives the result of the step that
    // failed.
    rc = result;
    if (rc != 0) LogMsg(kFail, "%s:%s() Failed with error: %d\r\n", kFn, step, rc);
    return rc != 0;
  };
  uint8_t flags = 0;
  // The || chain evaluates its operands from left to right and stops at the first non-zero result,
  // so later requests are never sent. A failure also returns before SetDcbAll, and settings
  // already sent are not undone.
  if (failed("GetDCBXCapabilitiesFlags", GetDCBXCapabilitiesFlags(h, name, &flags, t)) ||
      failed("SetDCBXCapabilitiesFlags",
             SetDCBXCapabilitiesFlags(h, name, DCB_CAP_DCBX_LLD_MANAGED | DCB_CAP_DCBX_VER_CEE, t)) ||
      failed("SetPFCConfiguration", SetPFCConfiguration(h, name, p, t)) ||
      failed("SetBandwidthAndPriorityGroup", SetBandwidthAndPriorityGroup(h, name, p, t)) ||
      failed("SetFeatureFlags", SetFeatureFlags(h, name, p, t)) ||
      failed("SetAPPPriority", SetAPPPriority(h, name, p, t)))
    return rc;
  LogMsg(kTrace, "Set new configuration:\n");
  if ((rc = SetDcbAll(h, name, t)) != 0) {
    LogMsg(kTrace, "%s:SetDcbAll() failed returned: %d\n", kFn, rc);
    return rc;
  }
  platform::current().sleep_us(1000000);  // let the driver apply it before reading back
  // Refreshes the record from the port, so the caller sees what is in effect after the change and
  // not only what it asked for.
  if ((rc = GetGetCeeInfo(h, name, p, t)) != 0) {
    LogMsg(kFail, "%s: failed, error: %d\r\n", kFn, rc);
    return rc;
  }
  return 0;
}
