// A simulated host with one fourth-generation function and the adapter
// record the management API would hand the back-end.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>

#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "family483xx/nvm_cfg1.h"
#include "family483xx/nvm_dir.h"
#include "family483xx/options.h"
#include "family483xx/registers.h"
#include "formats/reg_dump.h"
#include "host/adapter.h"
#include "platform/platform.h"
#include "sim/family483xx/w8_adapter.h"
#include "tests/support/write_faults.h"

namespace w8test {

using sim::w8::chip_flag;

class W8Test : public ::testing::Test {
 protected:
  void SetUp() override {
    gDrvNvmAccess = -1;
    w8regs::debugfs_flag = 0;
  }
  void TearDown() override {
    gDrvNvmAccess = -1;
    w8regs::debugfs_flag = 0;
  }

  void add(const sim::w8::Setup& s = sim::w8::Setup{}) {
    fn_ = sim::w8::add_w8_function(host_, s);
    rec_ = sim::w8::adapter_record(fn_, s);
  }
  // A new simulated host in the same place, so the installed platform stays valid.
  void reset_host() {
    fn_ = {};
    host_.~Host();
    new (&host_) sim::Host();
  }
  const char* ifname() const { return rec_.service_name; }
  sim::w8::Mcp& mcp() { return *fn_.mcp; }
  // The nvm_cfg1 image the directory points at.
  std::vector<uint8_t> stored_cfg() {
    uint32_t at = 0, length = 0;
    EXPECT_EQ(nvm_find_image(ifname(), w8dir::kTypeNvmCfg1, &at, &length, nullptr), 0u);
    return std::vector<uint8_t>(nvm().begin() + at, nvm().begin() + at + nvm_cfg1::kImageSize);
  }
  std::vector<uint8_t>& nvm() { return fn_.adapter->nvm; }

  sim::Host host_;
  platform::ScopedPlatform use_{host_};
  sim::w8::W8Function fn_;
  ADAPTER_INFO rec_{};
};

// One function of the chip; FinchP with the option lengths of the
// partitioning snapshot.
class W8ChipTest : public W8Test {
 protected:
  void build(sim::w8::Chip chip) {
    sim::w8::Setup s;
    s.chip = chip;
    add(s);
    if (chip == sim::w8::Chip::finchp)
      for (const auto& row : w8options::nvm_option_list) mcp().option_lengths[row.id] = row.length;
  }
  void rebuild(sim::w8::Chip chip) {
    reset_host();
    build(chip);
  }
  // Runs a store once per NVM write (whole, then torn) and per MCP command
  // that a clean run took, with that one step failing; run learns whether
  // an NVM write failed.
  void each_failing_step(uint64_t writes, uint64_t commands, const std::function<void()>& setup,
                         const std::function<void(bool nvm_write)>& run) {
    for (int kind = 0; kind < 3; ++kind)
      for (uint64_t n = 1; n <= (kind < 2 ? writes : commands); ++n) {
        const testsupport::WriteFault& f = testsupport::kWriteFaults[kind == 1 ? 1 : 0];
        SCOPED_TRACE(kind < 2 ? std::string(f.name) + " NVM write " + std::to_string(n)
                              : "MCP command " + std::to_string(n));
        setup();
        if (kind < 2) {
          fn_.adapter->fail_nvm_write(static_cast<unsigned>(n), EIO, f.partial);
        } else {
          mcp().fail_command(static_cast<unsigned>(n));
        }
        run(kind < 2);
      }
  }
  // The first word of an option's stored value.
  uint32_t option(uint32_t id, uint32_t entity) {
    std::vector<uint8_t> v = mcp().options[{id, entity}];
    v.resize(4, 0);
    return nvm_cfg1::load_word(v.data(), 0);
  }
};

}  // namespace w8test
