/*
 * Encodes DCB requests and decodes their replies as netlink attributes, without touching a socket.
 * Request starts a byte vector with the DCB header and interface name, and AttrWriter appends
 * attributes to it. For the way back, check_reply validates the message header and sets up a
 * Reply, whose attributes AttrWalk steps through with bounds checks; find, parse_nested and the
 * translating functions are built on that walk. Attr and Reply only point into the received bytes,
 * so that buffer must outlive them.
 */
#include "settings/dcb/dcb_wire.h"

#include <linux/dcbnl.h>

#include <cstring>
#include <string>

#include "foundation/mgmt_log.h"

namespace dcbwire {

namespace {

constexpr uint32_t kTrace = 0x01;
constexpr uint32_t kFail = 0x04;

// Rounds up to the 4-byte boundary on which attributes start: 5 becomes 8, and 8 stays 8.
size_t align4(size_t n) { return (n + 3) & ~size_t{3}; }

uint16_t le16(const uint8_t* p) {  // netlink carries host order; x86-64 only
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
// memcpy is used because the position in the buffer need not be aligned for a 32-bit read.
uint32_t h32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

}  // namespace

// On false v keeps its value, so callers can preset a default and ignore the result. A longer
// payload is accepted and its first byte taken.
bool Attr::u8(uint8_t& v) const {
  if (!data || len < 1) return false;
  v = data[0];
  return true;
}

bool Attr::u16(uint16_t& v) const {
  if (!data || len < 2) return false;
  v = le16(data);
  return true;
}

// Returns false both at the end and at a bad length; malformed() tells the two apart. Once bad_ is
// set the walk does not resume.
bool AttrWalk::next(Attr& out) {
  if (bad_ || !p_ || at_ >= n_) return false;
  const size_t left = n_ - at_;
  // One to three bytes are left, too few for an attribute header.
  if (left < 4) {
    bad_ = true;
    return false;
  }
  const uint16_t len = le16(p_ + at_);
  // The length field includes the 4-byte header. A value below 4 would make the payload length
  // wrap around, and one above left would reach past the buffer.
  if (len < 4 || len > left) {
    bad_ = true;
    return false;
  }
  // Bits outside the mask are flags, not part of the type. Left in, they would make a flagged
  // attribute fail the comparison with its plain type.
  out.type = le16(p_ + at_ + 2) & kAttrTypeMask;
  out.data = p_ + at_ + 4;
  out.len = len - 4u;
  const size_t step = align4(len);
  // The last attribute may come without its padding: with a length of 5 and 5 bytes left the step
  // would be 8, so the walk ends at n_.
  at_ = step > left ? n_ : at_ + step;
  return true;
}

// The first match wins. An attribute behind a malformed one is not reached and counts as absent.
Attr find(const uint8_t* p, size_t n, uint16_t type) {
  AttrWalk w(p, n);
  Attr a;
  while (w.next(a))
    if (a.type == type) return a;
  return Attr{};
}

bool parse_nested(const Attr& nest, uint16_t max, std::vector<Attr>& tb) {
  // One slot per type from 0 to max, so callers can index tb with any type up to max; absent ones
  // answer false to u8 and u16. Types above max are ignored, and a repeated type keeps its last
  // occurrence.
  tb.assign(size_t{max} + 1, Attr{});
  AttrWalk w(nest);
  Attr a;
  while (w.next(a))
    if (a.type <= max) tb[a.type] = a;
  return !w.malformed();
}

// Accepts only a complete message from the kernel that answers request seq. The checks run from
// the outside in, since each read relies on the length proved before it.
ReplyCheck check_reply(const uint8_t* buf, size_t n, uint32_t sender_port, uint32_t seq,
                       Reply& out) {
  out = Reply{};
  if (!buf || n < kNlmsgHeader) return ReplyCheck::truncated;
  const uint32_t len = h32(buf);
  // The message's own length must fit in what was received. n may be larger; bytes beyond len are
  // ignored.
  if (len < kNlmsgHeader || len > n) return ReplyCheck::truncated;
  out.type = le16(buf + 4);
  out.flags = le16(buf + 6);
  // The kernel sends from port 0, whereas another process would have a port of its own.
  if (sender_port != 0) return ReplyCheck::wrong_sender;
  if (h32(buf + 8) != seq) return ReplyCheck::wrong_sequence;
  const uint8_t* body = buf + kNlmsgHeader;
  const size_t body_len = len - kNlmsgHeader;
  if (out.type == kNlmsgError) {
    if (body_len < 4) return ReplyCheck::truncated;
    int32_t e;
    std::memcpy(&e, body, 4);
    // A negative errno value, or 0 when the message is a plain ack.
    out.error = e;
  } else if (out.type == kGetDcb || out.type == kSetDcb) {
    if (body_len < kDcbHeader) return ReplyCheck::truncated;
    // The DCB header holds the family in byte 0 and the command in byte 1, the same layout the
    // Request constructor writes.
    out.command = body[1];
    out.attrs = body + kDcbHeader;
    out.attrs_len = body_len - kDcbHeader;
  }
  // Other message types also arrive here, without command or attributes, so the caller has to test
  // out.type.
  return ReplyCheck::ok;
}

Request::Request(uint8_t command, const char* ifname)
    : AttrWriter({0 /* AF_UNSPEC */, command, 0, 0}) {
  // The terminating zero is sent too: "eth0" is 5 bytes of payload, giving a length of 9 and 12
  // bytes with padding. ifname must not be null.
  put(DCB_ATTR_IFNAME, ifname, std::strlen(ifname) + 1);
}

void AttrWriter::put_u16(uint16_t type, uint16_t v) { put(type, &v, 2); }
void AttrWriter::put_u32(uint16_t type, uint32_t v) { put(type, &v, 4); }

void AttrWriter::put(uint16_t type, const void* data, size_t len) {
  const size_t at = begin_nest(type);
  const auto* p = static_cast<const uint8_t*>(data);
  // Without payload data may be null, as in the "all" attributes, so the pointer is not used then.
  if (len) bytes_.insert(bytes_.end(), p, p + len);
  end_nest(at);
}

// Reserves the header and writes the type; the length stays 0 until end_nest. The result is an
// offset because a pointer would become invalid when the vector grows.
size_t AttrWriter::begin_nest(uint16_t type) {
  const size_t at = bytes_.size();
  bytes_.resize(at + 4, 0);
  std::memcpy(&bytes_[at + 2], &type, 2);
  return at;
}

void AttrWriter::end_nest(size_t at) {
  // Taken before the padding is added, as the length must not count its own padding: one byte of
  // payload gives 5 and occupies 8. Inner nests must be closed first, so that their padding counts
  // in the outer length.
  const uint16_t len = static_cast<uint16_t>(bytes_.size() - at);
  std::memcpy(&bytes_[at], &len, 2);
  bytes_.resize(at + align4(bytes_.size() - at), 0);
}

// Priority 3 gives 0x08. The remainder keeps the shift below 32, beyond which it would be
// undefined.
uint32_t ConvertPriorityToBitmap(uint32_t priority) { return 1u << (priority % 32); }

namespace {

// Local and peer application entries: id type, priority, id.
struct App {
  uint8_t idtype = 0;
  uint8_t priority = 0;
  uint16_t id = 0;
};

void fill_apps(OV_DCBX_APP_ENTRY* table, const std::vector<App>& apps) {
  // At most 16 rows are written, and further entries are dropped.
  for (size_t k = 0; k < apps.size() && k < 16; ++k) {
    table[k].Valid = 1;
    table[k].Priority = ConvertPriorityToBitmap(apps[k].priority);
    table[k].TrafficType = apps[k].idtype;
    table[k].AppId = apps[k].id;
  }
}

// TX or RX priority groups: bandwidth per group, group per priority.
int read_pg(const Attr& nest, uint32_t* bw, uint32_t* pg) {
  std::vector<Attr> tb;
  if (!parse_nested(nest, DCB_PG_ATTR_MAX, tb)) return -5;
  // Absent attributes leave their array element alone. With null arrays the nest is still parsed,
  // so a malformed one is reported although nothing is stored.
  for (int i = 0; i < 8; ++i) {
    uint8_t v;
    if (tb[DCB_PG_ATTR_BW_ID_0 + i].u8(v) && bw) bw[i] = v;
    const Attr& tc = tb[DCB_PG_ATTR_TC_0 + i];
    if (!tc.present()) continue;
    std::vector<Attr> param;
    if (!parse_nested(tc, DCB_TC_ATTR_PARAM_MAX, param)) return -5;
    if (param[DCB_TC_ATTR_PARAM_PGID].u8(v) && pg) pg[i] = v;
  }
  return 0;
}

int read_app_entry(const Attr& a, App& app) {
  std::vector<Attr> tb;
  if (!parse_nested(a, DCB_APP_ATTR_MAX, tb)) return -5;
  // The results are ignored on purpose: a missing attribute leaves the 0 from App. Only a bad
  // length fails the entry.
  tb[DCB_APP_ATTR_IDTYPE].u8(app.idtype);
  tb[DCB_APP_ATTR_PRIORITY].u8(app.priority);
  tb[DCB_APP_ATTR_ID].u16(app.id);
  return 0;
}

// The peer's groups, PFC and application entries are flat byte blocks checked by length, while the
// local attributes are nests that have to be parsed.
int translate_cee_attr(const Attr& a, _OV_DCBX_PARAMS* p) {
  static const char kFn[] = "translate_cee_cfg_info";
  switch (a.type) {
    case DCB_ATTR_CEE_PEER_PG: {
      LogMsg(kTrace, "%s: CEE cfg info: got peer PG %lu\r\n", kFn, static_cast<unsigned long>(a.len));
      if (a.len < 20) return -5;  // willing, error, enable, tcs, 8 bandwidths, 8 groups
      p->RemoteEtsWilling = a.data[0];
      p->RemoteEtsTcSupported = a.data[3];
      for (int i = 0; i < 8; ++i) {
        // Bandwidths occupy bytes 4 to 11 and groups bytes 12 to 19, which is why 20 bytes are
        // required above.
        p->RemoteConfigurationBwPercentage[i] = a.data[4 + i];
        p->RemoteConfigurationEtsPg[i] = a.data[12 + i];
      }
      return 0;
    }
    case DCB_ATTR_CEE_PEER_PFC:
      LogMsg(kTrace, "%s: CEE cfg info: got peer PFC %lu\r\n", kFn, static_cast<unsigned long>(a.len));
      if (a.len < 4) return -5;
      p->RemotePfcWilling = a.data[0];
      p->RemotePfcBitmap = a.data[2];
      p->RemotePfcTcSupported = a.data[3];
      return 0;
    case DCB_ATTR_CEE_PEER_APP_TABLE: {
      LogMsg(kTrace, "%s: CEE cfg info: got peer APP table %lu\r\n", kFn,
             static_cast<unsigned long>(a.len));
      uint32_t flags = 0;
      std::vector<App> apps;
      AttrWalk w(a);
      Attr e;
      while (w.next(e)) {
        if (e.type == DCB_ATTR_CEE_PEER_APP_INFO) {
          if (e.len < 2) return -5;
          if (e.data[0]) flags |= 0x04;
          if (e.data[1]) flags |= 0x01;
        } else if (e.type == DCB_ATTR_CEE_PEER_APP) {
          if (e.len < 4) return -5;
          App app;
          app.idtype = e.data[0];
          app.priority = e.data[1];
          app.id = le16(e.data + 2);
          apps.push_back(app);
        } else {
          // An unknown type rejects the whole table.
          return -5;
        }
      }
      // Tested before the record is touched: the entries were only collected so far, so a damaged
      // table changes nothing in it.
      if (w.malformed()) return -5;
      // The field becomes 0 or 4, so test it for non-zero and not for 1.
      p->RemoteAppPriorityWilling = flags & 0x04;
      fill_apps(p->RemotePriorityAppTable, apps);
      return 0;
    }
    case DCB_ATTR_CEE_TX_PG:
      LogMsg(kTrace, "%s: CEE cfg info: got local TX PG %lu\r\n", kFn, static_cast<unsigned long>(a.len));
      return read_pg(a, p->LocalConfigurationBwPercentage, p->LocalConfigurationEtsPg);
    case DCB_ATTR_CEE_RX_PG:
      LogMsg(kTrace, "%s: CEE cfg info: got local RX PG %lu\r\n", kFn, static_cast<unsigned long>(a.len));
      // The receive side is checked for form only; the local fields hold the transmit side.
      return read_pg(a, nullptr, nullptr);
    case DCB_ATTR_CEE_PFC: {
      LogMsg(kTrace, "%s: CEE cfg info: got local PFC %lu\r\n", kFn, static_cast<unsigned long>(a.len));
      std::vector<Attr> tb;
      if (!parse_nested(a, DCB_PFC_UP_ATTR_MAX, tb)) return -5;
      uint32_t bitmap = 0;
      // The reverse of SetPFCConfiguration: a non-zero attribute 4 sets bit 3, which is 0x08.
      for (int n = 1; n <= 8; ++n) {
        uint8_t v = 0;
        if (tb[n].u8(v) && v) bitmap |= 1u << (n - 1);
      }
      p->LocalPfcBitmap = bitmap;
      return 0;
    }
    case DCB_ATTR_CEE_APP_TABLE: {
      LogMsg(kTrace, "%s: CEE cfg info: got local APP table %lu\r\n", kFn,
             static_cast<unsigned long>(a.len));
      std::vector<App> apps;
      AttrWalk w(a);
      Attr e;
      while (w.next(e)) {
        // Each local entry is a nest of this type, unlike the flat peer entries.
        if (e.type != DCB_ATTR_APP) return -5;
        App app;
        if (read_app_entry(e, app) != 0) return -5;
        apps.push_back(app);
        LogMsg(kTrace, " %s: Local App Count %d: %lu\r\n", kFn, static_cast<int>(apps.size()),
               static_cast<unsigned long>(e.len));
      }
      if (w.malformed()) return -5;
      fill_apps(p->LocalPriorityAppTable, apps);
      return 0;
    }
    case DCB_ATTR_CEE_FEAT: {
      LogMsg(kTrace, "%s: CEE cfg info: got feature flags %lu\r\n", kFn,
             static_cast<unsigned long>(a.len));
      std::vector<Attr> tb;
      if (!parse_nested(a, DCB_FEATCFG_ATTR_MAX, tb)) return -5;
      uint8_t pg = 0, pfc = 0, app = 0;
      tb[DCB_FEATCFG_ATTR_PG].u8(pg);
      tb[DCB_FEATCFG_ATTR_PFC].u8(pfc);
      tb[DCB_FEATCFG_ATTR_APP].u8(app);
      // 0x02 is the enabled bit and 0x01 the error bit. The masked value is stored as it is, so
      // enabled reads as 2.
      p->LocalEtsEnabled = pg & 0x02;
      p->LocalPfcEnabled = pfc & 0x02;
      p->LocalPfcError = pfc & 0x01;
      p->LocalAppError = app & 0x01;
      if (p->version >= 2) {
        uint32_t f = 0x01;
        // A feature counts as working when it is enabled and has no error, so the two low bits
        // must be exactly 0x02. With pfc 0x0a, pg 0x0b and app 0x02 the result is 0x01 | 0x02 |
        // 0x08 = 0x0b, without the bit for pg.
        if ((pfc & 0x03) == 0x02) f |= 0x02;
        if ((pg & 0x03) == 0x02) f |= 0x04;
        if ((app & 0x03) == 0x02) f |= 0x08;
        p->FeatureStatusFlags = f;
      }
      return 0;
    }
    default:
      LogMsg(kFail, "%s: unexpected CEE attribute type %d\r\n", kFn, a.type);
      return -5;
  }
}

}  // namespace

int translate_cee(const Reply& reply, _OV_DCBX_PARAMS* p) {
  static const char kFn[] = "translate_cee_cfg_info";
  const Attr ifname = reply.attr(DCB_ATTR_IFNAME);
  if (!ifname.present()) {
    LogMsg(kFail, "%s: wdcb_nlmsg_find_attr, DCB_ATTR_IFNAME attribute not found.\r\n", kFn);
    return -5;
  }
  const Attr cee = reply.attr(DCB_ATTR_CEE);
  if (!cee.present()) {
    LogMsg(kFail, "%s: DCB_ATTR_CEE attribute not found.\r\n", kFn);
    return -5;
  }
  std::string name(reinterpret_cast<const char*>(ifname.data), ifname.len);
  name = name.c_str();  // up to the first zero, never past the attribute
  LogMsg(kTrace, "CEE cfg info: %s\r\n", name.c_str());
  AttrWalk w(cee);
  Attr a;
  while (w.next(a)) {
    // The first bad attribute ends the translation; fields written by earlier ones stay.
    const int rc = translate_cee_attr(a, p);
    if (rc != 0) return rc;
  }
  if (w.malformed()) {
    LogMsg(kFail, "%s: DCB_ATTR_CEE holds an attribute whose length does not fit\r\n", kFn);
    return -5;
  }
  const Attr dcbx = reply.attr(DCB_ATTR_DCBX);
  uint8_t mode = 0;
  if (!dcbx.u8(mode)) {
    LogMsg(kFail, "%s: wdcb_nlmsg_find_attr, DCB_ATTR_DCBX attribute not found.\n", kFn);
    return -5;
  }
  // The host bit is tested first and gives 0, then static gives 1, and anything else 2. The mode
  // set by SetDCBNLCfgParams, LLD managed with CEE, has neither bit and reads as 2.
  p->AdminDcbxEnable = (mode & DCB_CAP_DCBX_HOST) ? 0 : (mode & DCB_CAP_DCBX_STATIC) ? 1 : 2;
  // None of the CEE attributes handled above fills the recommendation fields, so they are cleared
  // here.
  p->RemoteEtsRecoValid = 0;
  for (int i = 0; i < 8; ++i) {
    p->RemoteRecommendationBwPercentage[i] = 0;
    p->RemoteRecommendationEtsPg[i] = 0;
  }
  if (p->version >= 2) {  // not available over netlink
    p->ExtValue0 = 0xFFFFFFFFu;
    p->ExtValue1 = 0xFFFFFFFFu;
    p->ExtValue2 = ~uint64_t{0};
    p->ExtValue3 = ~uint64_t{0};
  }
  return 0;
}

int read_num_tcs(const Reply& reply, uint8_t& count) {
  count = 0;
  const Attr numtcs = reply.attr(DCB_ATTR_NUMTCS);
  if (!numtcs.present()) {
    LogMsg(kFail, "%s:wdcb_nlmsg_find_attr(), DCB_ATTR_NUMTCS attribute not found.\r\n", "GetNumTCS");
    return -5;
  }
  std::vector<Attr> tb;
  if (!parse_nested(numtcs, DCB_NUMTCS_ATTR_MAX, tb)) {
    LogMsg(kFail, "%s: failed to parse DCB_ATTR_NUMTCS\r\n", "GetNumTCS");
    // -22 marks a malformed nest, as opposed to -5 for a missing one.
    return -22;
  }
  // If the nest lacks this attribute, count stays 0 and the result is still 0.
  tb[DCB_NUMTCS_ATTR_PG].u8(count);
  return 0;
}

int read_capabilities(const Reply& reply, uint8_t caps[8]) {
  static const char kFn[] = "GetDcbxCapabilites";
  static const char* const kNames[8] = {"DCB_CAP_ATTR_PG",     "DCB_CAP_ATTR_PFC",
                                        "DCB_CAP_ATTR_UP2TC",  "DCB_CAP_ATTR_PG_TCS",
                                        "DCB_CAP_ATTR_PFC_TCS", "DCB_CAP_ATTR_GSP",
                                        "DCB_CAP_ATTR_BCN",    "DCB_CAP_ATTR_DCBX"};
  const Attr cap = reply.attr(DCB_ATTR_CAP);
  if (!cap.present()) {
    LogMsg(kFail, "%s: %s: Failed to locate DCB_ATTR_CAP in the reply\r\n", kFn, kFn);
    return -5;
  }
  std::vector<Attr> tb;
  if (!parse_nested(cap, DCB_CAP_ATTR_MAX, tb)) {
    LogMsg(kFail, "%s: failed to parse DCB_ATTR_CAP\r\n", kFn);
    return -22;
  }
  // caps, kNames and the attribute types from DCB_CAP_ATTR_PG upward share one order, so a change
  // to one needs the others. A missing capability is logged and skipped, and its slot keeps the
  // caller's value.
  for (int i = 0; i < 8; ++i)
    if (!tb[DCB_CAP_ATTR_PG + i].u8(caps[i]))
      LogMsg(kFail, "%s: %s: Failed to locate %s in the reply\r\n", kFn, kFn, kNames[i]);
  return 0;
}

}  // namespace dcbwire
