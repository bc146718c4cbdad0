// Link settings: the word-count handshake, the "p" + name retry, the
// speed/duplex value in both numberings, its enumeration and its setter.
#include <gtest/gtest.h>

#include <linux/sockios.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/w8_products.h"
#include "settings_fixture.h"

namespace {

using settingstest::SettingsPort;

// Works on the state of the simulated driver itself: link() returns a reference, so a changed
// field is what the next request sees, and a setting the code sends can be read back from it.
class LinkTest : public SettingsPort {
 protected:
  sim::mgmt::LinkSettingsState& link() { return driver_->now.link; }
  // Adds bits to those already set. A test that wants a new set has to clear supported_modes
  // first.
  void modes(std::initializer_list<unsigned> bits) {
    for (unsigned b : bits) link().set_mode(link().supported_modes, b);
  }
  // Asks for the length with a null buffer, fetches the list and splits it into value and name in
  // turn. Each string ends in a zero byte and one more ends the list; the loop stops before that
  // last byte, so it does not become an empty entry.
  std::vector<std::string> enumeration() {
    uint32_t len = 0;
    EXPECT_EQ(GetSpeedDuplexEnumFromEthtool(&record_, nullptr, &len), 0u);
    std::string buf(len, 'x');
    EXPECT_EQ(GetSpeedDuplexEnumFromEthtool(&record_, &buf[0], &len), 0u);
    std::vector<std::string> out;
    for (size_t pos = 0; pos + 1 < buf.size();) {
      out.emplace_back(buf.c_str() + pos);
      pos += out.back().size() + 1;
    }
    return out;
  }
};

TEST_F(LinkTest, TheHandshakeGivesTheMasksAndAPositiveFirstCountMeansNoLinkSettings) {
  // Bit 90 lies in the third 32-bit word, so the masks need a word count of 3.
  modes({5, 41, 90});
  _LINK_SETTINGS_INFO* s = get_ethtool_linksettings(&record_);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->base.link_mode_masks_nwords, 3);
  EXPECT_TRUE(ethtool_link_mode_test_bit(41, s->supported));
  EXPECT_TRUE(ethtool_link_mode_test_bit(90, s->supported));
  // The first request learns the word count and the second fetches the masks with it.
  EXPECT_EQ(count(ETHTOOL_GLINKSETTINGS), 2u);
  // The caller owns the returned block, which is released with free.
  free(s);

  link().handshake = false;
  EXPECT_EQ(get_ethtool_linksettings(&record_), nullptr);
  OV_ETHTOOL_LINK_INFO info;
  EXPECT_EQ(GetEthtoolLinkInfo(&record_, &info), 235u);
  EXPECT_EQ(GetEthtoolLinkInfo(&record_, nullptr), 5u);
  // A count beyond what the masks can hold is not followed either.
  link().handshake = true;
  // 127 words hold 4064 bits, and a reply of that size is still accepted. The three masks are
  // resized along with the count so that they agree with it.
  link().mask_words = 127;
  link().supported_modes.assign(127, 0);
  link().advertising_modes.assign(127, 0);
  link().partner_modes.assign(127, 0);
  s = get_ethtool_linksettings(&record_);
  EXPECT_NE(s, nullptr);
  free(s);
}

TEST_F(LinkTest, BitsFrom4064OnAreNeverSet) {
  // 128 words have room for bits up to 4095 and all are set, so the false answers come from the
  // limit of 127 * 32 = 4064 and not from the data.
  std::vector<uint32_t> mask(128, 0xFFFFFFFFu);
  EXPECT_TRUE(ethtool_link_mode_test_bit(4063, mask.data()));
  EXPECT_FALSE(ethtool_link_mode_test_bit(4064, mask.data()));
  EXPECT_FALSE(ethtool_link_mode_test_bit(4095, mask.data()));
}

TEST_F(LinkTest, ADriverAnsweringOnlyForThePNameIsAskedAgainThere) {
  sim::Interface p = sim::Interface::ethernet("peth0", adapter_->mac);
  p.driver = driver_;
  host_.add_interface(p);
  driver_->backing = adapter_;
  // The driver serves both names but refuses this request on eth0. The code has to try the plain
  // name first and go on to "peth0" only after that failure.
  driver_->refuse_on["eth0"] = {ETHTOOL_GRINGPARAM};
  ethtool_ringparam ring;
  EXPECT_EQ(EthtoolGetRingBufferInfo(&record_, &ring), 0);
  EXPECT_EQ(ring.rx_max_pending, 4096u);
  std::vector<std::string> names;
  for (const auto& r : host_.net_requests())
    if (r.ethtool_cmd == ETHTOOL_GRINGPARAM) names.push_back(r.ifname);
  EXPECT_EQ(names, (std::vector<std::string>{"eth0", "peth0"}));
}

// Among several supported modes of one speed a fixed preference decides: 1000 with modes 5 and 41
// gives 41, and with 5 and 17 it gives 5. With no mode supported, 10000 falls back to 19. 2500 at
// half duplex has no number here, so the speed itself is the value.
TEST_F(LinkTest, TheCurrentValueFollowsTheSpeedAndTheSupportedModes) {
  struct Case {
    uint32_t speed;
    uint8_t duplex;
    std::vector<unsigned> modes;
    const char* value;
  } cases[] = {
      {1000, DUPLEX_FULL, {5, 41}, "41"},      {1000, DUPLEX_FULL, {5, 17}, "5"},
      {10000, DUPLEX_FULL, {}, "19"},          {10000, DUPLEX_FULL, {12, 44}, "44"},
      {25000, DUPLEX_FULL, {31}, "31"},        {40000, DUPLEX_FULL, {23, 25}, "25"},
      {100000, DUPLEX_FULL, {38, 37}, "37"},   {100, DUPLEX_HALF, {}, "2"},
      {2500, DUPLEX_HALF, {}, "2500"},         {10, DUPLEX_FULL, {}, "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    link().supported_modes.assign(3, 0);
    for (unsigned b : c.modes) link().set_mode(link().supported_modes, b);
    link().speed = c.speed;
    link().duplex = c.duplex;
    EXPECT_EQ(get("SpeedDuplex"), std::make_pair(0, std::string(c.value)));
  }
  EXPECT_EQ(stored(), "") << "the speed is read live, not through the store";
}

TEST_F(LinkTest, AnUnknownDuplexAnswers6AndSwitchesThePortToAutonegotiation) {
  link().duplex = DUPLEX_UNKNOWN;
  uint32_t len = 0;
  EXPECT_EQ(EthtoolGetSpeedDuplexCurVal(&record_, nullptr, &len), 0);
  // The digit 6 and its terminator.
  EXPECT_EQ(len, 2u);
  EXPECT_EQ(link().autoneg, AUTONEG_DISABLE) << "a length query changes nothing";
  char tiny[1];
  len = 1;
  // One byte cannot hold both, and the failed read must leave the port as it was. The switch to
  // autonegotiation and the stored value come with a read that succeeds.
  EXPECT_EQ(EthtoolGetSpeedDuplexCurVal(&record_, tiny, &len), -2);
  EXPECT_EQ(link().autoneg, AUTONEG_DISABLE);
  EXPECT_EQ(get("SpeedDuplex"), std::make_pair(0, std::string("6")));
  EXPECT_EQ(link().autoneg, AUTONEG_ENABLE);
  EXPECT_EQ(stored(), "SpeedDuplex=6\n");
}

TEST_F(LinkTest, TheLegacyRequestNamesA40GLinkOnlyFromItsSupportedBits) {
  link().link_settings = false;
  link().speed = 40000;
  link().legacy_supported = 0;
  EXPECT_EQ(get("SpeedDuplex"), std::make_pair(0, std::string("6")));
  EXPECT_EQ(link().autoneg, AUTONEG_ENABLE);
  // Set back by hand, because the read above switched it on.
  link().autoneg = AUTONEG_DISABLE;
  // Bits 24 and 26 are both supported and 26 is reported. At 25000 the older numbering gives 27,
  // where the link-mode numbering gives 31.
  link().legacy_supported = 1u << 24 | 1u << 26;
  EXPECT_EQ(get("SpeedDuplex"), std::make_pair(0, std::string("26")));
  link().speed = 25000;
  EXPECT_EQ(get("SpeedDuplex"), std::make_pair(0, std::string("27")));
}

// Whether a value is accepted depends on the numbering as well as the family. For
// OVMAPI_NIC_483XX, 32 passes with link modes and is refused without them, while 27 passes in the
// older numbering. Text that is no number and a number too large are refused with the same 16.
TEST_F(LinkTest, TheSetterAcceptsByNumberingAndFamily) {
  struct Case {
    uint32_t family;
    bool link_modes;
    const char* value;
    uint32_t result;
  } cases[] = {
      {OVMAPI_NIC_483XX, true, "17", 16},  {OVMAPI_NIC_483XX, false, "17", 16},
      {OVMAPI_NIC_46020, true, "17", 0},   {OVMAPI_NIC_2130, true, "4", 16},
      {OVMAPI_NIC_FLUMEN, false, "5", 16}, {OVMAPI_NIC_3410, true, "5", 0},
      {OVMAPI_NIC_483XX, true, "41", 16},  {OVMAPI_NIC_483XX, true, "32", 0},
      {OVMAPI_NIC_483XX, false, "32", 16}, {OVMAPI_NIC_483XX, false, "27", 0},
      {OVMAPI_NIC_46020, false, "12", 0},  {OVMAPI_NIC_483XX, false, "12", 16},
      {OVMAPI_NIC_46020, true, "31", 16},  {OVMAPI_NIC_483XX, true, "x", 16},
      {OVMAPI_NIC_483XX, true, "99999999999", 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.value) + (c.link_modes ? " link modes" : " legacy"));
    family(c.family);
    link().link_settings = c.link_modes;
    // Drops the value a previous case stored. /opt itself must stay, since without it the setter
    // answers 16 even for a valid value.
    host_.remove_tree("/opt/Orvane_Corporation");
    EXPECT_EQ(EthtoolSetSpeedDuplexCurVal(&record_, c.value), c.result);
    EXPECT_EQ(stored(), c.result == 0 ? "SpeedDuplex=" + std::string(c.value) + "\n" : "")
        << "refused values are not stored";
  }
}

TEST_F(LinkTest, ForcedValuesReachTheDriverInEitherNumbering) {
  family(OVMAPI_NIC_46020);
  EXPECT_EQ(set("SpeedDuplex", "22"), 0u);
  EXPECT_EQ(link().speed, 20000u);
  EXPECT_EQ(link().autoneg, AUTONEG_DISABLE);
  // An empty value counts as digits and means 10 Mbit/s half duplex.
  EXPECT_EQ(set("SpeedDuplex", ""), 0u);
  EXPECT_EQ(link().speed, 10u);
  EXPECT_EQ(link().duplex, DUPLEX_HALF);
  link().link_settings = false;
  // Supports bits 6, 12, 13 and 14. Choosing autonegotiation adds 6 and 12 to the bit already
  // advertised, which is kept.
  link().legacy_supported = 0x7000 | 0x40;
  link().legacy_advertising = 0x1;
  EXPECT_EQ(set("SpeedDuplex", "6"), 0u);
  EXPECT_EQ(link().autoneg, AUTONEG_ENABLE);
  EXPECT_EQ(link().legacy_advertising, 0x1u | 0x1000 | 0x40) << "bits 13 and 14 are not advertised";
  EXPECT_EQ(set("SpeedDuplex", "19"), 0u);
  EXPECT_EQ(link().speed, 10000u);
  EXPECT_EQ(link().duplex, DUPLEX_FULL);
}

// The port is already in the requested state, so neither write request is sent, but the choice
// still goes to the store in both numberings.
TEST_F(LinkTest, AutonegotiationOnAnAutonegotiatingFourthGenerationPortSendsNothingButIsSaved) {
  link().autoneg = AUTONEG_ENABLE;
  for (bool link_modes : {true, false}) {
    link().link_settings = link_modes;
    host_.clear_net_requests();
    EXPECT_EQ(set("SpeedDuplex", "6"), 0u);
    EXPECT_EQ(count(ETHTOOL_SLINKSETTINGS) + count(ETHTOOL_SSET), 0u);
    EXPECT_EQ(stored(), "SpeedDuplex=6\n");
  }
}

TEST_F(LinkTest, ARefusedWriteIsSavedButNeeds201) {
  // The driver refuses the write; 201 reports that the value was saved but is not in effect.
  host_.fail_ethtool("eth0", ETHTOOL_SLINKSETTINGS, EIO);
  EXPECT_EQ(set("SpeedDuplex", "3"), 201u);
  EXPECT_EQ(stored(), "SpeedDuplex=3\n");
  // Without a store nothing is sent.
  host_.remove_tree("/opt");
  host_.clear_net_requests();
  EXPECT_EQ(set("SpeedDuplex", "1"), 16u);
  EXPECT_EQ(count(ETHTOOL_SLINKSETTINGS), 0u);
}

TEST_F(LinkTest, TheLinkModeEnumerationListsSupportedModesAndTheAutonegEntry) {
  // Bit 6 is the autonegotiation bit. Its entry comes last in the list, after 41, and not in
  // numeric order.
  modes({1, 5, 6, 41});
  EXPECT_EQ(enumeration(), (std::vector<std::string>{"1", "10baseT/Full", "5", "1000baseT/Full",
                                                     "41", "1000baseX/Full", "6", "Autoneg"}));
  link().supported_modes.assign(3, 0);
  modes({12});
  EXPECT_EQ(enumeration(), (std::vector<std::string>{"12", "10000baseT/Full"}))
      << "no autonegotiation, no entry";
  record_.vendor_id = 0x1234;
  // Mode 6 joins the 12 set above, so the vendor is what keeps the entry out.
  modes({6});
  EXPECT_EQ(enumeration(), (std::vector<std::string>{"12", "10000baseT/Full"}))
      << "another maker's port gets no autoneg entry";
}

TEST_F(LinkTest, AFailedAutonegQueryStillListsAutoNeg) {
  modes({5});
  // The enumeration's own read takes two requests; the query's read then fails, and so does its fallback.
  host_.add_request_fault({"eth0", SIOCETHTOOL, ETHTOOL_GLINKSETTINGS, EIO, 2, -1});
  host_.fail_ethtool("eth0", ETHTOOL_GSET, EIO);
  char buf[64];
  uint32_t len = sizeof buf;
  ASSERT_EQ(GetSpeedDuplexEnumFromEthtool(&record_, buf, &len), 0u);
  // The text contains zero bytes, so the length of 28 is given explicitly. The escapes use three
  // octal digits where a digit follows, as in "\0001000baseT", so that the digit is not taken into
  // the escape.
  EXPECT_EQ(std::string(buf, len), std::string("5\0001000baseT/Full\0006\0AutoNeg\0\0", 28));
}

TEST_F(LinkTest, ASingleModeIsFoundOnlyAmongTheNamedModes) {
  modes({6, 41});
  // Neither 0 nor 1, so both results below must have been written by the call.
  uint32_t supported = 9;
  EXPECT_EQ(GetSpeedDuplexInfoFromEthtoolV2(&record_, 41, &supported), 0u);
  EXPECT_EQ(supported, 1u);
  EXPECT_EQ(GetSpeedDuplexInfoFromEthtoolV2(&record_, 6, &supported), 235u) << "autoneg is no named mode";
  EXPECT_EQ(supported, 0u);
  EXPECT_EQ(GetSpeedDuplexInfoFromEthtoolV2(&record_, 41, nullptr), 5u);
  uint32_t autoneg = 0;
  EXPECT_EQ(IsAutoNegSupported(&record_, &autoneg), 0u);
  EXPECT_EQ(autoneg, 1u);
  link().link_settings = false;
  link().legacy_supported = 0;
  EXPECT_EQ(IsAutoNegSupported(&record_, &autoneg), 0u);
  EXPECT_EQ(autoneg, 0u) << "from the older request's supported mask";
}

TEST_F(LinkTest, TheLegacyEnumerationAddsBitsByDeviceAndDropsGigabitForTheFirstLine) {
  link().link_settings = false;
  // Bits 5 and 12 come from the driver, whereas 28 is added for the 50G device. With the family
  // and vendor changed below, 5 and the autonegotiation entry are gone although the driver's mask
  // is the same.
  link().legacy_supported = 1u << 5 | 1u << 12;
  record_.device_id = link_products::kDevice50G;
  EXPECT_EQ(enumeration(), (std::vector<std::string>{"28", "50000baseKR2_Full", "5", "1000BaseT/Full",
                                                     "6", "AutoNeg", "12", "10000BaseT/Full"}));
  family(OVMAPI_NIC_2130);
  record_.vendor_id = 0x1234;
  EXPECT_EQ(enumeration(), (std::vector<std::string>{"12", "10000BaseT/Full"}));
  host_.fail_ethtool("eth0", ETHTOOL_GSET, EIO);
  uint32_t len = 77;
  EXPECT_EQ(GetSpeedDuplexEnumFromEthtool(&record_, nullptr, &len), 8u);
  // A failed query leaves the caller's length alone.
  EXPECT_EQ(len, 77u);
}

// The second argument is a percentage: 40 percent of 25000 is 10000.
TEST_F(LinkTest, BandwidthScalesTheCurrentSpeed) {
  link().speed = 25000;
  EXPECT_EQ(EthtoolSetSpeedWithBW(&record_, 40), 0);
  EXPECT_EQ(link().speed, 10000u);
}

// The predicates look at different identifiers. The 25G one still answers 1 for an unknown device
// number, but a change of family alone turns it to 0.
TEST_F(LinkTest, ProductPredicatesCompareTheirTables) {
  record_.vendor_id = 0x1F5A;
  record_.device_id = link_products::kDevice25GFirst;
  record_.subsystem_vendor_id = 0x1F6A;
  record_.subsystem_id = 0x0B01;
  EXPECT_EQ(IsAutoNegOffAdapter(&record_), 1);
  EXPECT_EQ(Is4X10SplitAdapter(&record_), 0);
  record_.subsystem_id = 0x0C02;
  record_.device_id = 0x9999;  // the 25G table does not look at the device
  EXPECT_EQ(IsFinch_25G_DEVICE(&record_), 1);
  family(OVMAPI_NIC_46020);
  EXPECT_EQ(IsFinch_25G_DEVICE(&record_), 0);
}

}  // namespace
