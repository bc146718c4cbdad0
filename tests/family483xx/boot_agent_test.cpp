// Boot-agent settings on the simulated Rook, Finch and FinchP adapters.
#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "family483xx/family483xx.h"
#include "family483xx/nvm_cfg1.h"
#include "family483xx/options.h"
#include "family483xx/registers.h"
#include "ov_uba_params.h"
#include "tests/family483xx/w8_fixture.h"

namespace {

using nvm_cfg1::Field;
using sim::w8::Chip;

// Start of the running configuration copy, which is separate from the image that stored_cfg()
// returns. Tests change one of the two to find out which a call goes by.
constexpr uint32_t kRunningCfg = 0x20000 + sim::w8::kNvmCfg1Offset;  // in mcp().shared
// The boot-agent bits of the port word +0x28: bits 0-8 and 17-23.
constexpr uint32_t kUbaPortBits = 0x00FE01FF;
// A field is a byte offset, a lowest bit and a width. The VLAN field is 17 bits wide so that it
// takes in the enable bit above the 16-bit VLAN value: VLAN 0x123 switched on reads 0x10123.
constexpr Field kBootProtocol{0x14, 0, 3}, kVlanWord{0x2C, 0, 17};

// A record with every field away from zero.
OV_UBA_PARAMS sample() {
  OV_UBA_PARAMS u;
  // Clears all bytes, because records are later compared with memcmp. It also leaves prevent_fcoe
  // at 0, which selects the function's own settings.
  memset(&u, 0, sizeof u);
  u.version = 3;
  u.uba_enable = 1;
  u.boot_prot = 4;  // iSCSI, NVM code 3
  u.boot_type = 2;
  u.hide_setup_prompt = 1;
  u.delay_time = 9;
  u.setup_hot_key = 1;
  u.link_speed = 10;  // NVM code 4
  u.magic_packet_wol = 1;
  u.vlan_enable = 1;
  u.vlan_value = 0x123;
  u.boot_retry = 5;
  return u;
}

// The PCI address word of prevent_fcoe.
uint32_t pci_word(uint32_t domain, uint32_t bus, uint32_t device, uint32_t function) {
  // The function takes the low three bits and the device the five above them, so device 1,
  // function 2 on bus 3 of domain 0 gives 0x30A.
  return domain << 16 | bus << 8 | device << 3 | function;
}

// Compares every byte, so both records have to start out zeroed.
bool same(const OV_UBA_PARAMS& a, const OV_UBA_PARAMS& b) { return memcmp(&a, &b, sizeof a) == 0; }

// Hides which family of calls a chip needs. The choice is made from rec_ at each call, so a test
// can rebuild the adapter as another chip and go on using get() and set().
class W8BootAgentTest : public w8test::W8ChipTest {
 protected:
  bool finchp() const { return (rec_.flags & OVMAPI_FLAG_FINCHP) != 0; }
  uint32_t get(OV_UBA_PARAMS* u) { return finchp() ? Get483XXFinchPUbaCfg(&rec_, u) : Get483XXUbaCfg(&rec_, u); }
  uint32_t set(OV_UBA_PARAMS* u) { return finchp() ? SetFinchPUbaCfg(&rec_, u) : Set483XXUbaCfg(&rec_, u); }
  uint32_t word(const std::vector<uint8_t>& c, uint32_t at) { return nvm_cfg1::load_word(c.data(), at); }
  // Maps a PCI function to its section number, which picks both the function block in the image
  // and the entity of a per-function option. Tests go through it and don't take the two numbers to
  // be equal.
  uint32_t section(uint32_t pci_function) { return w8regs::SHMEM_FUNC(&rec_, 0, pci_function); }
};

TEST_F(W8BootAgentTest, RookAndFinchStoreEveryFieldAndReadItBack) {
  for (Chip chip : {Chip::rook, Chip::finch}) {
    SCOPED_TRACE(static_cast<int>(chip));
    rebuild(chip);
    const std::vector<uint8_t> before = stored_cfg();
    OV_UBA_PARAMS want = sample();
    ASSERT_EQ(set(&want), 0u);
    const std::vector<uint8_t> after = stored_cfg();
    const uint32_t p = nvm_cfg1::port_offset(0), f = nvm_cfg1::func_offset(section(0));
    // The low part is enable 1, boot type 2 << 1, delay 9 << 3 and the two setup bits 0x180,
    // together 0x1CD. The high part is speed code 4 << 17 and retry 5 << 21, together 0xA80000.
    // Bits outside the mask must keep their old value.
    EXPECT_EQ(word(after, p + 0x28), (word(before, p + 0x28) & ~kUbaPortBits) | 0x00A801CD);
    // The mask covers bits 0-3 and 7-10, and 4 | 4 << 7 is 0x204.
    EXPECT_EQ(word(after, p + 0x18) & 0x78F, 0x204u) << "both link-speed fields hold code 4";
    EXPECT_EQ(word(after, p + 0x10) & 2, 2u);
    EXPECT_EQ(nvm_cfg1::get(after.data(), f, kBootProtocol), 3u);
    EXPECT_EQ(nvm_cfg1::get(after.data(), f, kVlanWord), 0x10123u);

    OV_UBA_PARAMS got;
    memset(&got, 0, sizeof got);
    got.version = 3;
    ASSERT_EQ(get(&got), 0u);
    EXPECT_TRUE(same(got, want));
  }
}

// The set is made through one function, and port 1 is then inspected: Rook carries the speed over
// to it, while Finch leaves its code at 0.
TEST_F(W8BootAgentTest, OnRookTheLinkSpeedOfOneFunctionSetsEveryPort) {
  struct Case {
    Chip chip;
    uint32_t port1_code;
  } cases[] = {{Chip::rook, 2}, {Chip::finch, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.chip));
    rebuild(c.chip);
    OV_UBA_PARAMS want = sample();
    want.link_speed = 8;  // NVM code 2
    ASSERT_EQ(set(&want), 0u);
    const std::vector<uint8_t> after = stored_cfg();
    const uint32_t p1 = nvm_cfg1::port_offset(1);
    EXPECT_EQ(nvm_cfg1::get(after.data(), p1, nvm_cfg1::port::kMfwLinkSpeed), c.port1_code);
    EXPECT_EQ(nvm_cfg1::get(after.data(), p1, nvm_cfg1::port::kDrvLinkSpeed), c.port1_code);
    // The third copy of the speed code, in the boot-agent word next to the retry count.
    EXPECT_EQ(nvm_cfg1::get(after.data(), p1, Field{0x28, 17, 4}), c.port1_code);
  }
}

TEST_F(W8BootAgentTest, CodesOutsideTheTablesAreWrittenAsZeroAndUnknownNvmCodesLeaveTheRecord) {
  build(Chip::finch);
  OV_UBA_PARAMS want = sample();
  // Neither value has an NVM code. The writer still succeeds and stores 0 for both.
  want.link_speed = 7;
  want.boot_prot = 2;
  ASSERT_EQ(set(&want), 0u);
  std::vector<uint8_t> c = stored_cfg();
  EXPECT_EQ(nvm_cfg1::get(c.data(), nvm_cfg1::port_offset(0), nvm_cfg1::port::kMfwLinkSpeed), 0u);
  EXPECT_EQ(nvm_cfg1::get(c.data(), nvm_cfg1::func_offset(section(0)), kBootProtocol), 0u);

  // NVM boot-protocol codes 1, 2, 5 and 6 and link-speed codes above 7 mean nothing.
  for (uint32_t code : {1u, 2u, 5u, 6u}) {
    SCOPED_TRACE(code);
    nvm_cfg1::set(c.data(), nvm_cfg1::func_offset(section(0)), kBootProtocol, code);
    // Gives 9, 10, 13 and 14, which fit the field but lie above the last known code.
    nvm_cfg1::set(c.data(), nvm_cfg1::port_offset(0), nvm_cfg1::port::kMfwLinkSpeed, 8 + code);
    ASSERT_EQ(nvm_store_cfg(ifname(), "-cfg", c.data(), nvm_cfg1::kImageSize), 0u);
    OV_UBA_PARAMS got;
    memset(&got, 0, sizeof got);
    got.version = 3;
    // Marker values that no known code yields, so finding them afterwards proves the reader left
    // the fields alone.
    got.boot_prot = 77;
    got.link_speed = 88;
    ASSERT_EQ(get(&got), 0u);
    EXPECT_EQ(got.boot_prot, 77u);
    EXPECT_EQ(got.link_speed, 88u);
  }
}

TEST_F(W8BootAgentTest, WithoutNvmAccessTheReaderAnswersFromTheRunningCopy) {
  build(Chip::rook);
  gDrvNvmAccess = 0;
  // The running copy says delay 12; the NVM image says 0.
  uint32_t w = nvm_cfg1::load_word(mcp().shared.data(), kRunningCfg + nvm_cfg1::port_offset(0) + 0x28);
  // The delay is bits 3 to 6, hence the mask 0x78. Only the running copy is changed, so a reader
  // that used the stored image would give itself away.
  nvm_cfg1::store_word(mcp().shared.data(), kRunningCfg + nvm_cfg1::port_offset(0) + 0x28, (w & ~0x78u) | 12 << 3);
  OV_UBA_PARAMS got;
  memset(&got, 0, sizeof got);
  got.version = 3;
  ASSERT_EQ(get(&got), 0u);
  EXPECT_EQ(got.delay_time, 12u) << "not the NVM image's 0";
}

TEST_F(W8BootAgentTest, PreventFcoeNamesTheStorageFunction) {
  for (Chip chip : {Chip::rook, Chip::finch, Chip::finchp}) {
    SCOPED_TRACE(static_cast<int>(chip));
    rebuild(chip);
    OV_UBA_PARAMS nic = sample();
    ASSERT_EQ(set(&nic), 0u);

    // 0 and the function's own address read the same.
    OV_UBA_PARAMS zero{}, own{};
    zero.version = own.version = 3;
    own.prevent_fcoe = pci_word(rec_.domain, rec_.bus, rec_.device, rec_.function);
    ASSERT_EQ(get(&zero), 0u);
    ASSERT_EQ(get(&own), 0u);
    // This input is the one thing the two records may differ in, so it is cleared before they are
    // compared.
    own.prevent_fcoe = 0;
    EXPECT_TRUE(same(zero, own));

    // Another bus or domain is refused.
    for (uint32_t other : {pci_word(rec_.domain, rec_.bus + 1, 0, 2), pci_word(rec_.domain + 1, rec_.bus, 0, 2)}) {
      OV_UBA_PARAMS u = sample();
      u.prevent_fcoe = other;
      EXPECT_EQ(get(&u), 5u);
      EXPECT_EQ(set(&u), 5u);
    }

    // Function 2 of the same device: only its boot protocol is written.
    const uint32_t storage = pci_word(rec_.domain, rec_.bus, rec_.device, 2);
    // Both snapshots are taken after the first set, so what differs later comes from the storage
    // write alone.
    const std::vector<uint8_t> image = stored_cfg();
    std::map<std::pair<uint32_t, uint32_t>, std::vector<uint8_t>> options = mcp().options;
    OV_UBA_PARAMS fcoe = sample();
    // Record value 5 is NVM code 4. The VLAN and delay below also differ from what was stored, to
    // show that they are ignored.
    fcoe.boot_prot = 5;
    fcoe.vlan_value = 0x777;
    fcoe.delay_time = 1;
    fcoe.prevent_fcoe = storage;
    ASSERT_EQ(set(&fcoe), 0u);
    if (chip == Chip::finchp) {
      // Takes over the one entry that may change; the whole maps can then be compared, and a stray
      // write to another option fails the test.
      options[{69, section(2)}] = mcp().options[{69, section(2)}];
      EXPECT_EQ(option(69, section(2)), 4u);
      EXPECT_EQ(mcp().options, options) << "nothing else is written";
    } else {
      std::vector<uint8_t> want = image;
      // The expected image is the old one with a single field replaced, so the comparison also
      // covers all bytes that must stay.
      nvm_cfg1::set(want.data(), nvm_cfg1::func_offset(section(2)), kBootProtocol, 4);
      EXPECT_EQ(stored_cfg(), want);
    }

    // The reader gives that function's boot protocol and VLAN, the port's other settings.
    OV_UBA_PARAMS got{};
    got.version = 3;
    got.prevent_fcoe = storage;
    ASSERT_EQ(get(&got), 0u);
    EXPECT_EQ(got.boot_prot, 5u);
    EXPECT_EQ(got.vlan_enable, 0u);
    // This is the delay of the first set, not the 1 passed with the storage function. The VLAN is
    // off because function 2's own was never written.
    EXPECT_EQ(got.delay_time, 9u);
  }
}

TEST_F(W8BootAgentTest, WritersRefuseAnIncompatibleImage) {
  for (Chip chip : {Chip::rook, Chip::finchp}) {
    SCOPED_TRACE(static_cast<int>(chip));
    rebuild(chip);
    // Makes the running copy incompatible while the stored image stays as it was. The writers must
    // notice this before they store or send anything, but the readers don't refuse.
    nvm_cfg1::store_word(mcp().shared.data(), kRunningCfg + 164, 5);
    const std::vector<uint8_t> image = stored_cfg();
    const size_t sent = mcp().tests_commands.size();
    OV_UBA_PARAMS u = sample();
    EXPECT_EQ(set(&u), 8u);
    EXPECT_EQ(stored_cfg(), image);
    EXPECT_EQ(mcp().tests_commands.size(), sent);
    OV_UBA_PARAMS got{};
    got.version = 3;
    EXPECT_EQ(get(&got), 0u) << "readers go on";
  }
}

// Each setting goes out as its own option here, and the link speed as two, 31 and 29. Boot
// protocol and the two VLAN options belong to a function section; the others use entity 0.
TEST_F(W8BootAgentTest, FinchPWritesOneOptionPerFieldAndReadsThemBack) {
  build(Chip::finchp);
  OV_UBA_PARAMS want = sample();  // VLAN 0x123: wider than a byte
  ASSERT_EQ(set(&want), 0u);
  const uint32_t f = section(0);
  struct Expect {
    uint32_t id, entity, value;
  } expect[] = {{69, f, 3}, {59, 0, 1}, {62, 0, 1}, {63, 0, 1}, {61, 0, 9},
                {31, 0, 4}, {29, 0, 4}, {132, f, 0x123}, {133, f, 1}, {23, 0, 1}};
  for (const Expect& e : expect) EXPECT_EQ(option(e.id, e.entity), e.value) << e.id;

  OV_UBA_PARAMS got;
  memset(&got, 0, sizeof got);
  got.version = 3;
  // Chosen to differ from the 2 and 5 that were written, so that a field the reader fills in by
  // mistake can't pass for one left alone.
  got.boot_type = 3;
  got.boot_retry = 6;
  ASSERT_EQ(get(&got), 0u);
  OV_UBA_PARAMS expected = want;
  expected.boot_type = 3;   // not kept on FinchP
  expected.boot_retry = 6;  // no retry option: left as passed
  // Walks the records as 32-bit words from version on, so a mismatch reports which word is wrong,
  // where memcmp would only say that they differ.
  const uint32_t* g = &got.version;
  const uint32_t* e = &expected.version;
  for (size_t i = 0; i < sizeof got / 4; ++i) EXPECT_EQ(g[i], e[i]) << "word " << i;
}

// The record's version is the caller's: any version reads and writes the
// same settings on every chip.
TEST_F(W8BootAgentTest, EveryRecordVersionIsServedAlike) {
  for (Chip chip : {Chip::rook, Chip::finch, Chip::finchp}) {
    for (uint32_t version : {0u, 1u, 4u, 0xFFFFFFFFu}) {
      SCOPED_TRACE(std::to_string(static_cast<int>(chip)) + " version " + std::to_string(version));
      rebuild(chip);
      OV_UBA_PARAMS want = sample();
      want.version = version;
      ASSERT_EQ(set(&want), 0u);
      OV_UBA_PARAMS got;
      memset(&got, 0, sizeof got);
      got.version = version;
      ASSERT_EQ(get(&got), 0u);
      EXPECT_EQ(got.boot_prot, 4u);
      EXPECT_EQ(got.vlan_value, 0x123u);
      EXPECT_EQ(got.delay_time, 9u);
      EXPECT_EQ(got.version, version) << "the version word is left as it was";
    }
  }
}

// Fault plan of the FinchP writer: each option write failing in turn. Every
// other write still goes out, and the failure is what the call returns even
// when the writes after it succeed.
TEST_F(W8BootAgentTest, FinchPReturnsTheFirstFailedOptionWrite) {
  build(Chip::finchp);
  OV_UBA_PARAMS want = sample();
  // A run without faults gives the number of writes, which then sets how many rounds the loop
  // makes.
  const size_t before = mcp().tests_commands.size();
  ASSERT_EQ(set(&want), 0u);
  const size_t writes = mcp().tests_commands.size() - before;
  ASSERT_EQ(writes, 10u);
  for (size_t n = 1; n <= writes; ++n) {
    SCOPED_TRACE(n);
    // Options left from the round before would hide a write that is missing in this one.
    mcp().options.clear();
    mcp().tests_commands.clear();
    mcp().fail_tests_write = static_cast<unsigned>(n);
    EXPECT_EQ(set(&want), 28u);
    // The failed write is not recorded, so nine of the ten commands remain.
    EXPECT_EQ(mcp().tests_commands.size(), writes - 1) << "the sequence goes on";
    // Option 23 is written last. It is missing when the tenth write is the one that fails and must
    // be there in every other round.
    EXPECT_EQ(option(23, 0), n == writes ? 0u : 1u);
  }
}

// Fault plan of the Rook/Finch writer's image store: every NVM write and
// every MCP command failing in turn. Failure is reported; the image is old
// or new, whole.
TEST_F(W8BootAgentTest, EveryStepOfTheImageStoreFailingInTurn) {
  build(Chip::finch);
  const std::vector<uint8_t> old_image = stored_cfg();
  OV_UBA_PARAMS want = sample();
  // The counters also include the setup, so the cost of one set is taken as a difference.
  const uint64_t writes0 = fn_.adapter->nvm_writes(), commands0 = mcp().command_count();
  ASSERT_EQ(set(&want), 0u);
  const uint64_t writes = fn_.adapter->nvm_writes() - writes0;
  const uint64_t commands = mcp().command_count() - commands0;
  const std::vector<uint8_t> new_image = stored_cfg();
  // Were both images equal, the check for a mixed image below would prove nothing.
  ASSERT_NE(new_image, old_image);
  // The adapter is rebuilt for each step, so every attempt starts from old_image again.
  each_failing_step(writes, commands, [&] { rebuild(Chip::finch); }, [&](bool nvm_write) {
    uint32_t rc = set(&want);
    std::vector<uint8_t> now = stored_cfg();
    ASSERT_TRUE(now == old_image || now == new_image) << "a mixed image";
    // A failed NVM write has to be reported. A failed MCP command may still end in 0, but then the
    // new image must be stored in full.
    if (nvm_write) {
      EXPECT_NE(rc, 0u);
    }
    if (rc == 0) {
      EXPECT_EQ(now, new_image);
    }
  });
}

}  // namespace
