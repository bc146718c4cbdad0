// The wire of a simulated 1G port for the loopback test: while its driver
// holds a loopback mode a sent frame comes back; a silent wire returns
// nothing, and a busy one carries frames of others.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "sim/family2130/tsx_chip.h"
#include "sim/host.h"

namespace sim::lynt {

class LoopbackWire : public PacketPeer {
 public:
  explicit LoopbackWire(TsxDriver& driver) : driver_(driver) {}

  bool loops = true;          // frames come back in a loopback mode
  unsigned lose = 0;          // frames lost before one comes back
  unsigned foreign_first = 0;  // frames of others ahead of the returned one
  bool busy = false;          // frames of others for ever, one a second
  std::vector<uint8_t> foreign_frame;
  uint64_t foreign_every_us = 1000000;
  std::vector<std::vector<uint8_t>> sent_frames;

  void sent(const std::vector<uint8_t>& frame) override;
  bool next(std::vector<uint8_t>& frame, uint64_t& delay_us) override;

 private:
  TsxDriver& driver_;
  std::deque<std::vector<uint8_t>> returned_;
};

}  // namespace sim::lynt
