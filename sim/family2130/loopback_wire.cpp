/*
 * Queues sent frames for return while the driver has link and a loopback mode, and hands out
 * foreign frames before returned ones.
 */
#include "sim/family2130/loopback_wire.h"

namespace sim::lynt {

void LoopbackWire::sent(const std::vector<uint8_t>& frame) {
  sent_frames.push_back(frame);
  if (!loops || driver_.loopback_mode == 0 || !driver_.link_up) return;
  if (lose > 0) {
    --lose;
    return;
  }
  returned_.push_back(frame);
}

bool LoopbackWire::next(std::vector<uint8_t>& frame, uint64_t& delay_us) {
  // A busy wire never runs dry, so the receiver needs its own time limit.
  if (foreign_first > 0 || (busy && returned_.empty())) {
    if (foreign_first > 0) --foreign_first;
    frame = foreign_frame;
    delay_us = foreign_every_us;
    return true;
  }
  if (returned_.empty()) return false;
  frame = returned_.front();
  returned_.pop_front();
  delay_us = 100;
  return true;
}

}  // namespace sim::lynt
