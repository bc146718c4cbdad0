// The management processor of a simulated 1G chip, living in the chip's
// second memory BAR: the mode, status and signature registers, the eight
// hardware locks with their request and grant registers, the event word and
// its shared data buffer, and the doorbell the firmware answers (event 1
// halts the firmware, event 2 restarts it).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "sim/adapter.h"

namespace sim::lynt {

struct Ape {
  bool gravin_layout = false;  // locks at 0x2C/0x4C instead of 0x8400/0x8420
  bool firmware_loaded = true;
  uint32_t firmware_locks = 0;  // locks the firmware holds and never gives up
  bool event_stuck = false;     // an earlier event stays pending
  bool halts_on_shutdown = true;
  bool comes_up = true;         // reaches the running status when started
  uint32_t buffer_offset = 0x200, buffer_length = 128;

  struct Event {
    uint32_t word;
    std::vector<uint8_t> data;
  };
  std::vector<Event> events;
  uint32_t host_locks = 0;        // granted to the host now
  unsigned releases[8] = {};      // gives-back per lock
  unsigned starts = 0;            // halted to running
  unsigned halts = 0;

  MemRegion* bar = nullptr;
  void set_running(bool running);
  bool running() const;
};

// Puts the processor into the adapter's BAR2 (which must exist), running.
std::shared_ptr<Ape> attach_ape(Adapter& adapter, bool gravin_layout = false);

}  // namespace sim::lynt
