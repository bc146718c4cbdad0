// Validating and writing the NIC-partitioning configuration.
#include <cstring>
#include <string>

#include "family483xx/family483xx.h"
#include "family483xx/nic_part.h"
#include "family483xx/nvm_cfg1.h"
#include "family483xx/nvm_dir.h"
#include "family483xx/options.h"
#include "host/tsmapi.h"
#include "ov_nic_part_cfg_483xx.h"
#include "tests/family483xx/w8_fixture.h"

namespace {

using nvm_cfg1::Field;
using sim::w8::Chip;

// Drives the two writers, Set483XXNicPartCfg for Rook and Finch and SetFinchPNicPartCfg for
// FinchP, mostly by a round trip: build a valid configuration, read it with stored(), edit the
// record and pass it to write(). The results are judged by the status, the stored bits and the
// stores and commands the simulated MCP and driver recorded. Status 0 and 201 both mean the record
// was accepted; 201 goes with changes that are not applied live. Tests that loop over chips call
// reset_host() before the next build().
constexpr Field kMode{0x00, 4, 8}, kVfs{0x18, 0, 7}, kMinBw{0x14, 23, 8}, kMaxBw{0x18, 18, 8};
constexpr Field kFuncCaps{0x2C, 17, 8};

class W8NicPartWriteTest : public w8test::W8Test {
 protected:
  // Starts from partitioned mode with minimum bandwidths that add up to 100 on each port, so that
  // a test's single edit decides the outcome.
  void build(Chip chip) {
    sim::w8::Setup s;
    s.chip = chip;
    add(s);
    if (chip == Chip::finchp) {
      for (const auto& row : w8options::nvm_option_list) mcp().option_lengths[row.id] = row.length;
      mcp().options[{9, 0}] = {3, 0, 0, 0};
      for (uint32_t f = 0; f < 4; ++f) mcp().options[{95, f}] = {50, 0, 0, 0};
    } else {
      uint8_t* c = cfg();
      nvm_cfg1::set(c, 0, kMode, 3);
      // Two functions of 50 on each of the two ports.
      for (uint32_t f = 0; f < 4; ++f)
        nvm_cfg1::set(c, nvm_cfg1::func_offset(w8regs::SHMEM_FUNC(&rec_, 0, f)), kMinBw, 50);
    }
  }
  // Looks the image up on each call, so a check made after write() reads the copy the directory
  // then points to.
  uint8_t* cfg() {
    uint32_t at = 0, length = 0;
    EXPECT_EQ(nvm_find_image(ifname(), w8dir::kTypeNvmCfg1, &at, &length, nullptr), 0u);
    return nvm().data() + at;
  }
  bool finchp() const { return (rec_.flags & OVMAPI_FLAG_FINCHP) != 0; }
  // Starts from zeros because the readers keep some flag bits they find in the record.
  _OV_NIC_PART_CFG_483XX stored() {
    _OV_NIC_PART_CFG_483XX r;
    memset(&r, 0, sizeof r);
    r.version = 8;
    EXPECT_EQ(finchp() ? GetFinchPNicPartCfg(&rec_, &r) : Get483XXNicPartCfg(&rec_, &r), 0u);
    return r;
  }
  // Takes the record by value, so the writer works on a copy and the caller's record stays as
  // edited.
  uint32_t write(_OV_NIC_PART_CFG_483XX r) {
    return finchp() ? SetFinchPNicPartCfg(&rec_, &r) : Set483XXNicPartCfg(&rec_, &r);
  }
  // Adds both ways of storing, image placements and driver flashes, so one number serves for all
  // three chips.
  size_t stores() const { return fn_.mcp->placed.size() + fn_.driver->flashed.size(); }
  std::vector<std::string> bandwidth_commands() {
    std::vector<std::string> out;
    for (const std::string& c : mcp().tests_commands)
      if (c.rfind("set_bw", 0) == 0) out.push_back(c);
    return out;
  }
  // Function 0 of this PCI device on the host's adapter list.
  void list_this_function() {
    // A copy of rec_ as it is now, so call this after build(). With next cleared it forms a list
    // of one.
    listed_ = rec_;
    listed_.next = nullptr;
    tsmapi.phy_list.head = tsmapi.phy_list.tail = &listed_;
  }
  void TearDown() override {
    // The global list points into this fixture, so it is emptied before the fixture goes away;
    // otherwise the next test would follow a dangling pointer.
    tsmapi.phy_list.head = tsmapi.phy_list.tail = nullptr;
    W8Test::TearDown();
  }
  ADAPTER_INFO listed_{};
};

TEST_F(W8NicPartWriteTest, AnIdenticalRecordGivesZero) {
  // Rook goes through the image writer, which stores even an unchanged record, and FinchP through
  // the option writer, which compares first.
  for (Chip chip : {Chip::rook, Chip::finchp}) {
    SCOPED_TRACE(static_cast<int>(chip));
    build(chip);
    const size_t before = fn_.mcp->placed.size();
    const size_t flashed = fn_.driver->flashed.size();
    EXPECT_EQ(write(stored()), 0u);
    // The image is stored again; the FinchP writer sends nothing.
    EXPECT_EQ(fn_.mcp->placed.size(), chip == Chip::finchp ? before : before + 1);
    if (chip == Chip::finchp) {
      EXPECT_EQ(fn_.driver->flashed.size(), flashed);
    }
    reset_host();
  }
}

// Every refused record leaves the stored configuration as it was.
TEST_F(W8NicPartWriteTest, InvalidRecordsAreRefusedWithNothingStored) {
  // Each case makes one edit to a valid record. Functions 0 and 2 share port 0, so a minimum of 49
  // beside the stored 50 gives 99 and is refused, as is 51 with 101, while a sum of 0 is accepted.
  // On Rook 120 VFs pass, but 128 do not fit the 7-bit field, and 64 on each of functions 0 and 2
  // are refused for their sum. Flags 0x0D combine iSCSI's 0x04 with FCoE's 0x08 on one function.
  struct Case {
    const char* what;
    Chip chip;
    void (*edit)(_OV_NIC_PART_CFG_483XX&);
    uint32_t status;
  } cases[] = {
      {"Rook 120 VFs", Chip::rook, [](_OV_NIC_PART_CFG_483XX& r) { r.funcs[0].pf_allocation = 120; }, 201},
      {"Rook 128 VFs", Chip::rook, [](_OV_NIC_PART_CFG_483XX& r) { r.funcs[0].pf_allocation = 128; }, 5},
      {"Rook path 128", Chip::rook,
       [](_OV_NIC_PART_CFG_483XX& r) { r.funcs[0].pf_allocation = r.funcs[2].pf_allocation = 64; }, 5},
      {"Finch 200 VFs", Chip::finch, [](_OV_NIC_PART_CFG_483XX& r) { r.funcs[0].pf_allocation = 200; }, 5},
      {"Finch 128 VFs", Chip::finch, [](_OV_NIC_PART_CFG_483XX& r) { r.funcs[0].pf_allocation = 128; }, 5},
      {"FinchP 240 VFs", Chip::finchp, [](_OV_NIC_PART_CFG_483XX& r) { r.funcs[0].pf_allocation = 240; }, 201},
      {"FinchP 248 VFs", Chip::finchp, [](_OV_NIC_PART_CFG_483XX& r) { r.funcs[0].pf_allocation = 248; }, 5},
      {"FinchP 4 VFs", Chip::finchp, [](_OV_NIC_PART_CFG_483XX& r) { r.funcs[5].pf_allocation = 4; }, 5},
      {"VFs on iSCSI", Chip::finch,
       [](_OV_NIC_PART_CFG_483XX& r) { r.funcs[4].flags = 0x05, r.funcs[4].pf_allocation = 8; }, 5},
      {"bandwidth 99", Chip::finch, [](_OV_NIC_PART_CFG_483XX& r) { r.funcs[0].min_bw = 49; }, 5},
      {"bandwidth 101", Chip::rook, [](_OV_NIC_PART_CFG_483XX& r) { r.funcs[0].min_bw = 51; }, 5},
      {"bandwidth 0", Chip::finch, [](_OV_NIC_PART_CFG_483XX& r) { r.funcs[0].min_bw = r.funcs[2].min_bw = 0; }, 0},
      {"max above 100", Chip::finch, [](_OV_NIC_PART_CFG_483XX& r) { r.funcs[0].max_bw = 101; }, 5},
      {"two FCoE", Chip::finch, [](_OV_NIC_PART_CFG_483XX& r) { r.funcs[0].flags = r.funcs[2].flags = 0x09; }, 5},
      {"two iSCSI and FCoE", Chip::finch,
       [](_OV_NIC_PART_CFG_483XX& r) { r.funcs[0].flags = r.funcs[2].flags = 0x05, r.funcs[4].flags = 0x09; }, 5},
      {"iSCSI and FCoE together", Chip::finch, [](_OV_NIC_PART_CFG_483XX& r) { r.funcs[0].flags = 0x0D; }, 5},
      {"flow code 5", Chip::finchp, [](_OV_NIC_PART_CFG_483XX& r) { r.ports[1].flow_control = 5; }, 5},
      {"version 9", Chip::rook, [](_OV_NIC_PART_CFG_483XX& r) { r.version = 9; }, 54},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    build(c.chip);
    _OV_NIC_PART_CFG_483XX r = stored();
    c.edit(r);
    // Counted after the setup and the read, so a difference can come from the write alone.
    const size_t before = stores();
    EXPECT_EQ(write(r), c.status);
    // Status 0 and 201 are the accepted cases, which may store.
    if (c.status != 0 && c.status != 201) {
      EXPECT_EQ(stores(), before);
    }
    reset_host();
  }
}

TEST_F(W8NicPartWriteTest, BandwidthAloneIsAppliedLiveAndMinZeroIsSentAsOne) {
  build(Chip::finch);
  list_this_function();
  _OV_NIC_PART_CFG_483XX r = stored();
  r.funcs[0].min_bw = 0;
  r.funcs[0].max_bw = 70;
  // Balances function 0's zero: 0 + 100 keeps port 0 at the required sum of 100.
  r.funcs[2].min_bw = 100;
  EXPECT_EQ(write(r), 0u);
  ASSERT_EQ(bandwidth_commands().size(), 1u);  // only function 0 is on the host
  // A minimum of 0 goes out as 1 in the live command, followed by the maximum of 70.
  EXPECT_EQ(bandwidth_commands()[0], "set_bw 1 70 \n");
  EXPECT_EQ(nvm_cfg1::get(cfg(), nvm_cfg1::func_offset(0), kMaxBw), 70u);
}

TEST_F(W8NicPartWriteTest, AModeChangeGives201AndNothingLive) {
  build(Chip::finch);
  // With the function listed, an empty command list shows that the mode change held the live
  // update back, not that no adapter was found.
  list_this_function();
  _OV_NIC_PART_CFG_483XX r = stored();
  r.funcs[0].max_bw = 70;
  r.flags = 0;
  EXPECT_EQ(write(r), 201u);
  EXPECT_TRUE(bandwidth_commands().empty());
  // Cleared flags are stored as mode 1, the mode the reader turns back into a clear bit 0.
  EXPECT_EQ(nvm_cfg1::get(cfg(), 0, kMode), 1u);
}

TEST_F(W8NicPartWriteTest, FinchPSendsOnlyTheChangedOptions) {
  build(Chip::finchp);
  _OV_NIC_PART_CFG_483XX r = stored();
  r.funcs[0].pf_allocation = 16;
  EXPECT_EQ(write(r), 201u);
  // One flash carries the change; the unchanged mode and bandwidths cause no further one.
  ASSERT_EQ(fn_.driver->flashed.size(), 1u);
  // Function 0's VF count is option 74, entity 0. If nothing had been stored, at(0) would throw on
  // the empty entry and fail the test.
  EXPECT_EQ(mcp().options[std::make_pair(74u, 0u)].at(0), 16);
}

TEST_F(W8NicPartWriteTest, FcoeFunctionsGetTheFcoePersonality) {
  build(Chip::finch);
  // The capability goes into the image before the record is read and written back.
  nvm_cfg1::set(cfg(), nvm_cfg1::func_offset(2), kFuncCaps, 2);  // FCoE allowed
  _OV_NIC_PART_CFG_483XX r = stored();
  r.funcs[2].flags = 0x09;
  EXPECT_EQ(write(r), 201u);
  // Personality 2 is the value the reader turns into flags 0x09, so the setting survives a round
  // trip.
  EXPECT_EQ(nvm_cfg1::get(cfg(), nvm_cfg1::func_offset(2), nvm_cfg1::func::kPersonality), 2u);
}

TEST_F(W8NicPartWriteTest, SingleFunctionModeGivesRoceToTheBaseFunctionOnly) {
  build(Chip::finch);
  _OV_NIC_PART_CFG_483XX r = stored();
  r.flags = 0;
  // Functions 1 and 3 are on port 1, with 1 as the base. The RoCE bit 8 moves into function 1's
  // kRdma field, and the port's own protocol field keeps just the 1.
  r.ports[1].enabled_protocols = 1 | 8;
  EXPECT_EQ(write(r), 201u);
  for (uint32_t f : {1u, 3u})
    EXPECT_EQ(nvm_cfg1::get(cfg(), nvm_cfg1::func_offset(f), nvm_cfg1::func::kRdma), f == 1 ? 1u : 0u);
  EXPECT_EQ(nvm_cfg1::get(cfg(), nvm_cfg1::port_offset(1), nvm_cfg1::Field{0x08, 20, 4}), 1u);
}

}  // namespace
