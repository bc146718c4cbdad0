// The DCB netlink reply checks over arbitrary bytes, shared by the fuzz
// target and the unit test that replays its inputs: a received message is
// checked, then read as a CEE, traffic-class and capability reply into
// records of each version, which must never change a byte past their end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "settings/dcb/dcb_wire.h"

namespace fuzz_harness {

inline void CheckDcbReply(const uint8_t* data, size_t size) {
  // A copy of exactly the received length, so any over-read is caught.
  std::vector<uint8_t> buf(data, data + size);
  uint32_t seq = 0;
  if (size >= 12) std::memcpy(&seq, buf.data() + 8, 4);
  dcbwire::Reply r;
  if (dcbwire::check_reply(buf.data(), buf.size(), 0, seq, r) != dcbwire::ReplyCheck::ok) return;
  if (r.attrs && (r.attrs < buf.data() || r.attrs + r.attrs_len > buf.data() + buf.size())) std::abort();
  for (uint32_t version : {1u, 2u, 4u}) {
    OV_DCBX_PARAMS p;
    std::memset(&p, 0xAB, sizeof p);
    p.version = version;
    dcbwire::translate_cee(r, &p);
    const size_t end = version == 1 ? offsetof(OV_DCBX_PARAMS, ExtValue0)
                                    : offsetof(OV_DCBX_PARAMS, InfoSource);
    const auto* b = reinterpret_cast<const uint8_t*>(&p);
    for (size_t i = end; i < sizeof p; ++i)
      if (b[i] != 0xAB) std::abort();
    for (size_t i = offsetof(OV_DCBX_PARAMS, Reserved);
         i < offsetof(OV_DCBX_PARAMS, LocalEtsTcSupported); ++i)
      if (b[i] != 0xAB) std::abort();
  }
  uint8_t count = 0;
  dcbwire::read_num_tcs(r, count);
  uint8_t caps[8] = {};
  dcbwire::read_capabilities(r, caps);
}

}  // namespace fuzz_harness
