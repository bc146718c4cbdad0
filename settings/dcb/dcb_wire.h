// DCB netlink messages as bytes: requests are encoded here and handed to the
// library whole; replies are checked and walked here with every length
// checked against what holds it, so nothing the kernel (or anyone else on
// the socket) sends is read past its end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "ovmapi_dcb.h"

namespace dcbwire {

constexpr uint16_t kNlmsgError = 2;
constexpr uint16_t kGetDcb = 78;  // RTM_GETDCB
constexpr uint16_t kSetDcb = 79;  // RTM_SETDCB
constexpr size_t kNlmsgHeader = 16;
constexpr size_t kDcbHeader = 4;
constexpr uint16_t kAttrTypeMask = 0x3FFF;

// One attribute: its type (flags stripped) and payload inside the message.
struct Attr {
  uint16_t type = 0;
  const uint8_t* data = nullptr;
  size_t len = 0;
  bool present() const { return data != nullptr; }
  // False when the payload is shorter than the value.
  bool u8(uint8_t& v) const;
  bool u16(uint16_t& v) const;
};

// Walks a run of attributes. next() gives false at the end or at a header
// whose length does not fit; malformed() tells the two apart.
class AttrWalk {
 public:
  AttrWalk(const uint8_t* p, size_t n) : p_(p), n_(n) {}
  explicit AttrWalk(const Attr& nest) : p_(nest.data), n_(nest.len) {}
  bool next(Attr& out);
  bool malformed() const { return bad_; }

 private:
  const uint8_t* p_;
  size_t n_;
  size_t at_ = 0;
  bool bad_ = false;
};

// The first attribute of that type; not present when there is none or the
// run is malformed before it.
Attr find(const uint8_t* p, size_t n, uint16_t type);
inline Attr find(const Attr& nest, uint16_t type) { return find(nest.data, nest.len, type); }

// As the library's nested parse: tb[0..max] gets the last attribute of
// each type up to max; false for a malformed run.
bool parse_nested(const Attr& nest, uint16_t max, std::vector<Attr>& tb);

// A received message after its checks.
struct Reply {
  uint16_t type = 0;
  uint16_t flags = 0;
  int32_t error = 0;        // NLMSG_ERROR: the carried error (negative errno, 0 for an ack)
  uint8_t command = 0;      // RTM_GETDCB / RTM_SETDCB: the DCB command
  const uint8_t* attrs = nullptr;  // attributes after the DCB header
  size_t attrs_len = 0;
  Attr attr(uint16_t t) const { return find(attrs, attrs_len, t); }
};

enum class ReplyCheck { ok, truncated, wrong_sender, wrong_sequence };

// Checks one received message: the netlink header and its length, the
// sender (the kernel, port 0), the sequence number of our request, and for
// an error or DCB message the header that follows. The view points into buf.
ReplyCheck check_reply(const uint8_t* buf, size_t n, uint32_t sender_port, uint32_t seq,
                       Reply& out);

// Writes attributes (and nested ones) in the kernel's layout, each padded
// to four bytes.
class AttrWriter {
 public:
  AttrWriter() = default;
  explicit AttrWriter(std::vector<uint8_t> start) : bytes_(std::move(start)) {}
  void put_u8(uint16_t type, uint8_t v) { put(type, &v, 1); }
  void put_u16(uint16_t type, uint16_t v);
  void put_u32(uint16_t type, uint32_t v);
  void put(uint16_t type, const void* data, size_t len);
  // Opens a nested attribute; close with its position.
  size_t begin_nest(uint16_t type);
  void end_nest(size_t at);
  void append_raw(const std::vector<uint8_t>& b) { bytes_.insert(bytes_.end(), b.begin(), b.end()); }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 protected:
  std::vector<uint8_t> bytes_;
};

// A request payload: the DCB header, the interface name, then attributes.
class Request : public AttrWriter {
 public:
  Request(uint8_t command, const char* ifname);
  uint8_t command() const { return bytes_[1]; }
};

// Fills the record from a CEE reply (DCB_CMD_CEE_GET): 0, or -5 for a reply
// that lacks what it must hold or carries what it must not; fields written
// before a failure keep their values.
int translate_cee(const Reply& reply, _OV_DCBX_PARAMS* p);
// DCB_NUMTCS_ATTR_PG of a DCB_CMD_GNUMTCS reply: 0, -5 no DCB_ATTR_NUMTCS,
// -22 a nested block that cannot be parsed.
int read_num_tcs(const Reply& reply, uint8_t& count);
// The eight capability bytes of a DCB_CMD_GCAP reply (bytes whose
// attribute is missing keep their value): 0, -5 or -22 as above.
int read_capabilities(const Reply& reply, uint8_t caps[8]);

uint32_t ConvertPriorityToBitmap(uint32_t priority);

}  // namespace dcbwire
