// The debugfs phy node: register reads and the transceiver EEPROM pages on
// the simulated driver.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "family483xx/family483xx.h"
#include "family483xx/phy_link.h"
#include "ov_sfp_data.h"
#include "ovmapi_status.h"
#include "tests/family483xx/w8_fixture.h"

namespace {

using sim::w8::Chip;

// A module page whose byte i is i XOR seed; diagnostics announced or not.
std::vector<uint8_t> page(uint8_t seed, bool diagnostics = false) {
  std::vector<uint8_t> p(256);
  for (size_t i = 0; i < p.size(); ++i) p[i] = static_cast<uint8_t>(i ^ seed);
  // Byte 92 is set after the pattern because it steers the reader: 0x68 has bit 6 set and makes it
  // go on to page A2h, 0x28 has not.
  p[92] = diagnostics ? 0x68 : 0x28;
  return p;
}

// The tests start with build(), which adds the function and fills node_. Until then node_ is empty
// and there is no path to hand to the register reads.
class W8PhyNodeTest : public w8test::W8Test {
 protected:
  void build(const char* pci = "0000:3b:00.0", Chip chip = Chip::rook) {
    sim::w8::Setup s;
    s.pci = pci;
    s.chip = chip;
    add(s);
    node_ = w8phy::phy_node_path(&rec_);
  }
  // A record the caller zeroed, pages filled with a marker.
  OV_SFP_DATA record() {
    OV_SFP_DATA d;
    memset(&d, 0, sizeof d);
    // Version 1 is the one accepted; RecordRefusals below shows 2 being turned down.
    d.version = 1;
    memset(d.page_a0, 0x5A, sizeof d.page_a0);
    memset(d.page_a2, 0x5A, sizeof d.page_a2);
    return d;
  }
  std::string node_;
};

TEST_F(W8PhyNodeTest, TheNodeIsNamedByTheFunctionsPciAddress) {
  build("0000:3b:02.1");
  // The PCI domain is left out of the directory name: 0000:3b:02.1 becomes 3b:02.1.
  EXPECT_EQ(node_, "/sys/kernel/debug/ardo/3b:02.1/phy");
}

TEST_F(W8PhyNodeTest, RegisterReadsSendTheirCommandAndParseTheHexReply) {
  build();
  mcp().phy_raw[{1, 2, 0x800D147}] = 0x1F;
  mcp().phy_core[{1, 0x10}] = 0xBEEF;
  uint32_t v = 0;
  ASSERT_EQ(ovmapi_phy_raw_read_internal(node_.c_str(), 1, 2, 0x800D147, &v), 0u);
  EXPECT_EQ(v, 0x1Fu);
  // Lane 7 is passed but does not reach the command, and the value is found under port 1 and
  // address 0x10 alone.
  ASSERT_EQ(ovmapi_phy_core_read_internal(node_.c_str(), 1, 7, 0x10, &v), 0u);
  EXPECT_EQ(v, 0xBEEFu);
  EXPECT_EQ(mcp().phy_commands,
            (std::vector<std::string>{"raw_read 0x1 0x2 0x800d147\n", "core_read 0x1 0x10\n"}))
      << "the core read sends no lane";
}

// A reply of the full 4096 bytes still ends in a terminator.
TEST_F(W8PhyNodeTest, AFullLengthReplyIsReadWhole) {
  build();
  // 2 + 4093 + 1 = 4096 characters. The only nonzero digit is the last one, so a reply cut by a
  // single character would read as 0 instead of 5.
  mcp().phy_reply = "0x" + std::string(4093, '0') + "5";
  ASSERT_EQ(mcp().phy_reply->size(), 4096u);
  uint32_t v = 0;
  ASSERT_EQ(ovmapi_phy_raw_read_internal(node_.c_str(), 0, 0, 1, &v), 0u);
  EXPECT_EQ(v, 5u);
}

TEST_F(W8PhyNodeTest, RepliesThatAreNoValue) {
  build();
  struct Case {
    std::string reply;
    uint32_t status;
  } cases[] = {
      {"Transceiver is unplugged.", 235},
      {"0x7 Error reading from transceiver.", 235},
      {"oops", 28},
      {"", 28},
      {"0x", 28},
      {"0x100000000", 28},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    mcp().phy_reply = c.reply;
    uint32_t v = 99;
    EXPECT_EQ(ovmapi_phy_raw_read_internal(node_.c_str(), 0, 0, 1, &v), c.status);
    // Status 28 leaves the caller's 99 alone. Status 235 still stores what was parsed: 7 from "0x7
    // Error ...", 0 from the reply without a number.
    EXPECT_EQ(v, c.status == 28 ? 99u : c.reply.rfind("0x7", 0) == 0 ? 7u : 0u);
  }
}

TEST_F(W8PhyNodeTest, ANodeThatFailsGives28AndLeavesTheValue) {
  build();
  uint32_t v = 99;
  host_.fault_file(node_, sim::FileFault{0, {}, EIO});
  EXPECT_EQ(ovmapi_phy_raw_read_internal(node_.c_str(), 0, 0, 1, &v), 28u);
  host_.clear_file_faults();
  // The error sits in another field of FileFault this time, so the node fails in a second way. The
  // first fault is cleared before it so that the two are tested apart.
  host_.fault_file(node_, sim::FileFault{EIO, {}, 0});
  EXPECT_EQ(ovmapi_phy_core_read_internal(node_.c_str(), 0, 0, 1, &v), 28u);
  EXPECT_EQ(v, 99u);
}

TEST_F(W8PhyNodeTest, AModuleWithDiagnosticsGivesBothPages) {
  for (Chip chip : {Chip::rook, Chip::wren, Chip::finch, Chip::finchp}) {
    SCOPED_TRACE(static_cast<int>(chip));
    // A fresh host for each chip keeps the commands of one round out of the comparison in the
    // next.
    reset_host();
    build("0000:3b:00.0", chip);
    mcp().modules[0] = {page(0x11, true), page(0x22)};
    OV_SFP_DATA d = record();
    ASSERT_EQ(W8_SFP_Decode_Cmd(&rec_, &d), 0u);
    EXPECT_EQ(std::vector<uint8_t>(d.page_a0, d.page_a0 + 256), page(0x11, true));
    EXPECT_EQ(std::vector<uint8_t>(d.page_a2, d.page_a2 + 256), page(0x22));
    // The numbers are port, device address, offset and count. 160 is A0h and 162 is A2h, and each
    // page is fetched whole by one command.
    EXPECT_EQ(mcp().phy_commands,
              (std::vector<std::string>{"sfp_read 0 160 0 256 \n", "sfp_read 0 162 0 256 \n"}));
  }
}

TEST_F(W8PhyNodeTest, WithoutDiagnosticsOnlyPageA0IsRead) {
  build();
  // The module does have a second page, so its absence from the record is decided by byte 92 of
  // the first page, not by a failed read.
  mcp().modules[0] = {page(0x11), page(0x22)};
  OV_SFP_DATA d = record();
  ASSERT_EQ(W8_SFP_Decode_Cmd(&rec_, &d), 0u);
  EXPECT_EQ(std::vector<uint8_t>(d.page_a0, d.page_a0 + 256), page(0x11));
  EXPECT_EQ(std::vector<uint8_t>(d.page_a2, d.page_a2 + 256), std::vector<uint8_t>(256, 0x5A));
  EXPECT_EQ(mcp().phy_commands.size(), 1u);
}

TEST_F(W8PhyNodeTest, TheSecondFunctionReadsThePortsModule) {
  build("0000:3b:00.1");  // two ports: function 1 is port 1
  mcp().modules[1] = {page(0x33), {}};
  OV_SFP_DATA d = record();
  ASSERT_EQ(W8_SFP_Decode_Cmd(&rec_, &d), 0u);
  // Only port 1 has a module, so the byte 5 ^ 0x33 = 0x36 cannot come from port 0.
  EXPECT_EQ(d.page_a0[5], 5 ^ 0x33);
  EXPECT_EQ(mcp().phy_commands.at(0), "sfp_read 1 160 0 256 \n");
}

TEST_F(W8PhyNodeTest, AnUnreadableModuleGives235AndCopiesNoPage) {
  build();
  OV_SFP_DATA d = record();
  EXPECT_EQ(W8_SFP_Decode_Cmd(&rec_, &d), 235u) << "nothing plugged";
  EXPECT_EQ(d.page_a0[0], 0x5A);

  mcp().modules[0] = {page(0x11, true), page(0x22)};
  mcp().modules[0].read_error = true;
  EXPECT_EQ(W8_SFP_Decode_Cmd(&rec_, &d), 235u);
  EXPECT_EQ(d.page_a0[0], 0x5A);

  // Page A0h read, page A2h not: the first page stays copied.
  mcp().modules[0] = {page(0x11, true), {}};
  EXPECT_EQ(W8_SFP_Decode_Cmd(&rec_, &d), 235u);
  EXPECT_EQ(d.page_a0[1], 1 ^ 0x11);
  EXPECT_EQ(d.page_a2[0], 0x5A);
}

TEST_F(W8PhyNodeTest, PageRepliesThatAreShortOrNotHexAreRefused) {
  build();
  std::string whole;
  for (int i = 0; i < 256; ++i) whole += "a5 ";
  // A byte takes three characters, two digits and a blank, so a page is 768. The first reply has
  // 765 and lacks the last byte. In the second, character 382 = 127 x 3 + 1 is the second digit of
  // byte 127, replaced by a letter that is no hex digit.
  for (std::string reply : {whole.substr(0, 765), whole.substr(0, 382) + "g" + whole.substr(383)}) {
    mcp().phy_reply = reply;
    OV_SFP_DATA d = record();
    EXPECT_EQ(W8_SFP_Decode_Cmd(&rec_, &d), 28u);
    // The reply is checked as a whole before anything is copied: the good bytes ahead of the bad
    // one do not reach the record.
    EXPECT_EQ(d.page_a0[0], 0x5A);
  }
  mcp().phy_reply = whole + "trailing text";  // only count x 3 characters are read
  OV_SFP_DATA d = record();
  EXPECT_EQ(W8_SFP_Decode_Cmd(&rec_, &d), 0u);
  EXPECT_EQ(d.page_a0[255], 0xA5);
}

TEST_F(W8PhyNodeTest, RecordRefusals) {
  build();
  mcp().modules[0] = {page(0x11), {}};
  EXPECT_EQ(W8_SFP_Decode_Cmd(&rec_, nullptr), 3u);
  OV_SFP_DATA d = record();
  d.version = 2;
  EXPECT_EQ(W8_SFP_Decode_Cmd(&rec_, &d), 54u);
  // Both refusals come before the node is touched, although a readable module is plugged.
  EXPECT_TRUE(mcp().phy_commands.empty());
}

TEST_F(W8PhyNodeTest, ATransceiverBufferTooSmallForTheReplyIsRefused) {
  build();
  char text[30];
  // Eleven bytes need 11 x 3 = 33 characters and the buffer has 30, so the call is refused before
  // a command goes out.
  EXPECT_EQ(sfp_read(node_.c_str(), 0, 160, 0, 11, text, sizeof text), 3u);
  EXPECT_TRUE(mcp().phy_commands.empty());
  mcp().modules[0] = {page(0), {}};
  ASSERT_EQ(sfp_read(node_.c_str(), 0, 160, 4, 10, text, sizeof text), 0u);
  // Ten bytes fill the 30 characters exactly, the last being a blank. That leaves no room for a
  // terminator, so the string is built with its length.
  EXPECT_EQ(std::string(text, 30), "04 05 06 07 08 09 0a 0b 0c 0d ");
}

}  // namespace
