// The advanced-parameter calls: the parameter list of each driver, the
// description and enumeration texts with their length rule, the defaults
// that depend on the enumeration, and the refusals.
#include <gtest/gtest.h>
#include <linux/ethtool.h>
#include <linux/sockios.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "config_ports.h"
#include "family46020/chip_map.h"
#include "family46020/family46020.h"
#include "mgmtapi/adv_param.h"
#include "ovmapi_adv_param.h"
#include "settings/adv_param_table.h"
#include "family483xx/family483xx.h"
#include "settings/settings.h"
#include "sim/family46020/fixtures.h"
#include "sim/family483xx/w8_rdma.h"
#include "sim/settings_driver.h"
#include "tests/support/nvm46020_fixtures.h"

namespace {

using configtest::kUnknownHandle;
using Texts = std::vector<std::string>;

// The strings of a list of n bytes whose last byte is its final NUL (an
// empty text inside the list is a string of its own).
Texts split(const char* p, size_t n) {
  Texts out;
  size_t pos = 0;
  // The bound leaves out the list's closing NUL: for the three bytes of "a", NUL, NUL the first
  // pass takes "a" and moves pos to 2, and 2 + 1 < 3 ends the loop. Writing it as pos + 1 < n also
  // makes n = 0 give an empty list instead of wrapping around.
  while (pos + 1 < n) {
    size_t len = strnlen(p + pos, n - 1 - pos);
    out.emplace_back(p + pos, len);
    pos += len + 1;
  }
  return out;
}

// The list as the calls write it: every text with its NUL, one more NUL.
std::string joined(const Texts& texts) {
  std::string s;
  // The NUL is appended as a character, so size() counts it. The texts 0, None, 1 and Magic Packet
  // give 2 + 5 + 2 + 13 and one closing NUL, 23 bytes.
  for (const auto& t : texts) s += t + '\0';
  return s + '\0';
}

// The expected lists are compared element by element, so the order of the keys matters as much as
// their presence.
const Texts kLynt = {"FlowControl",   "InterruptModeration", "JumboPacket",
                     "SpeedDuplex",   "ReceiveBuffer",       "TransmitBuffer",
                     "WakeUpCapability", "ChecksumOffload",  "TcpSegOffload"};
const Texts kVelkx = {"FlowControl",      "JumboPacket",     "SpeedDuplex",   "ReceiveBuffer",
                      "TransmitBuffer",   "WakeUpCapability", "ChecksumOffload", "TcpSegOffload",
                      "RxVLanOffload",    "TxVLanOffload"};
const Texts kArdoe = {"FlowControl",     "JumboPacket",   "SpeedDuplex",   "ReceiveBuffer",
                      "TransmitBuffer",  "WakeUpCapability", "ChecksumOffload", "TcpSegOffload",
                      "RDMAMode",        "RDMACurrMTU",   "RxVLanOffload", "TxVLanOffload",
                      "FECMode"};
const Texts kFlumen = {"FlowControl",   "JumboPacket",     "SpeedDuplex",
                       "ReceiveBuffer", "TransmitBuffer",  "ChecksumOffload",
                       "TcpSegOffload", "RxVLanOffload",   "TxVLanOffload"};

Texts without(Texts t, const std::string& key) {
  for (auto it = t.begin(); it != t.end(); ++it)
    if (*it == key) {
      // Erasing invalidates the iterator, so the loop has to stop here; only the first match goes.
      // A key that is not in the list leaves the copy unchanged.
      t.erase(it);
      break;
    }
  return t;
}

// eth0 has the register window of a W6 chip, whose shared memory tells
// whether the port is partitioned; eth6: a 46020 chip the table does not
// know; eth7: a 483XX storage function. Every port's driver holds the
// settings the parameters read.
class AdvParamTest : public configtest::ConfigPorts {
 protected:
  // Set in the constructor because the test framework runs it before SetUp, where the base class
  // builds on its own members.
  AdvParamTest() { port_windows_["eth0"] = sim::family46020::kWindowSize; }
  void add_more_ports() override {
    add_port("0000:09:00.0", "eth6", "velkx");
    add_port("0000:0a:00.0", "eth7", "ardoe");
    // Its driver gives no permanent address: the NVM's port configuration does.
    adapter("eth0")->nvm = testsupport::fixture_nvm46020(testsupport::NvmGen::W6);
    partition(false);
  }
  // Partitions eth0's port, or ends the partitioning.
  void partition(bool on) {
    sim::family46020::ChipSetup w6 = sim::family46020::w6_chip();
    // The two states differ only in the feature word and in one field of function 0's mf record,
    // so a test that switches between them sees the effect of partitioning alone.
    w6.feature_word = on ? 0x300 : 0x100;
    w6.functions[0].mf = {0, 0x0000A1B2, 0xC3D4E5F6, on ? 5u : 0u, 0, 0};
    sim::family46020::install(*adapter("eth0"), w6, 0);
  }
  // Adds the RDMA device bound to eth2 that the fourth-generation RDMA
  // parameters read.
  void rdma(const char* node_type, uint32_t active_mtu) {
    sim::w8::RdmaDevice d;
    d.ifname = "eth2";
    d.node_type = node_type;
    d.active_mtu = active_mtu;
    // The old tree goes first, so a second call replaces the device instead of adding another one
    // beside it.
    host_.remove_tree("/sys/class/infiniband");
    sim::w8::add_rdma_device(host_, d);
  }
  std::shared_ptr<sim::mgmt::NicDriver> port_driver(const std::string& ifname) override {
    auto d = std::make_shared<sim::mgmt::SettingsDriver>();
    // Autonegotiation offered, in the link-mode numbering.
    d->now.link.set_mode(d->now.link.supported_modes, 6);
    // The two maxima differ from each other, so a mix-up of the receive and transmit rings shows
    // in the expected texts.
    d->now.ring.rx_max_pending = 1111;
    d->now.ring.tx_max_pending = 2222;
    d->now.ring.rx_pending = d->now.ring.tx_pending = 100;
    // The same object goes to the host and into settings_, which is how driver() and link() can
    // change a port's state in the middle of a test.
    settings_[ifname] = d;
    return d;
  }
  void SetUp() override {
    ConfigPorts::SetUp();
    host_.add_dir("/opt");
    // The ids decide which list a port gets: eth0 has the velkx list, eth1 and eth4 the lynt list,
    // and eth6 an id that no row of the table matches. They are written after the base class's
    // SetUp, since they change the records of ports that exist by then.
    live("eth0")->chip_rev_id = 0x46300000;
    live("eth1")->chip_rev_id = 0x34140000;
    live("eth4")->chip_rev_id = 0x02153000;
    live("eth6")->chip_rev_id = 0x12340000;
    live("eth7")->flags |= OVMAPI_FLAG_ISCSI_STORAGE;
    sim::w8::install_ibv_devinfo(host_);
  }

  sim::mgmt::SettingsDriver& driver(const std::string& ifname) { return *settings_.at(ifname); }
  sim::mgmt::LinkSettingsState& link(const std::string& ifname) { return driver(ifname).now.link; }

  sim::Adapter* adapter(const std::string& ifname) {
    for (const auto& a : host_.adapters())
      if (a->ifname == ifname) return a.get();
    return nullptr;
  }

  // The parameter requests that change a driver, as "interface:command".
  Texts set_requests() const {
    Texts out;
    for (const auto& r : host_.net_requests()) {
      const bool change = r.request == SIOCSIFMTU ||
                          (r.request == SIOCETHTOOL &&
                           (r.ethtool_cmd == ETHTOOL_SLINKSETTINGS || r.ethtool_cmd == ETHTOOL_SSET ||
                            r.ethtool_cmd == ETHTOOL_SRINGPARAM || r.ethtool_cmd == ETHTOOL_SPAUSEPARAM));
      // An MTU change has no ethtool command and is written with 0, as in "eth2:0". Requests the
      // driver fails are in the log too, so the result shows attempts and not successes.
      if (change) out.push_back(r.ifname + ":" + std::to_string(r.request == SIOCSIFMTU ? 0 : r.ethtool_cmd));
    }
    return out;
  }

  // The list call with a buffer of the size it asks for.
  uint32_t list(const char* port, Texts* keys) {
    // Asks twice: the null buffer yields the size, then a buffer of exactly that size is filled.
    // When the first call fails, its status is returned and *keys stays as it was.
    uint32_t len = 0;
    uint32_t rc = OVmapiGetTslyNicParamList(handle(port), nullptr, &len);
    if (rc != 0) return rc;
    // Filled with 'x' so that the closing NUL checked below can only come from the call.
    std::string buf(len, 'x');
    rc = OVmapiGetTslyNicParamList(handle(port), &buf[0], &len);
    EXPECT_EQ(buf.back(), '\0');
    *keys = split(buf.data(), buf.size());
    return rc;
  }

  struct Info {
    uint32_t status;
    std::string current;
    Texts desc;
    Texts enumeration;
    uint32_t enum_length;
  };
  // The info call with buffers large enough.
  Info info(const char* port, const char* key) {
    char cur[64] = {}, desc[512] = {}, en[512] = {};
    uint32_t cur_len = sizeof cur, desc_len = sizeof desc, en_len = sizeof en;
    Info i;
    i.status = OVmapiGetTslyNicParamInfo(handle(port), key, cur, &cur_len, desc, &desc_len, en, &en_len);
    i.current = cur;
    // After success desc_len holds the bytes used, not the buffer size; otherwise split would
    // return the zeroed rest of the array as a run of empty texts.
    i.desc = split(desc, desc_len);
    // The call can report a needed length above what the buffer holds, so the length is capped
    // before the array is read; enum_length keeps the reported number.
    i.enumeration = split(en, std::min<size_t>(en_len, sizeof en));
    i.enum_length = en_len;
    return i;
  }

  // Value of a description entry.
  static std::string entry(const Texts& desc, const std::string& name) {
    // Names sit at even positions and values at odd ones, so stepping by two keeps a value from
    // being taken for a name. "<absent>" differs from an empty value, which is what Max has when
    // the ring query fails.
    for (size_t i = 0; i + 1 < desc.size(); i += 2)
      if (desc[i] == name) return desc[i + 1];
    return "<absent>";
  }

  std::map<std::string, std::shared_ptr<sim::mgmt::SettingsDriver>> settings_;
};

TEST_F(AdvParamTest, EachDriverOffersItsListAndALengthQueryGivesTheNeededSize) {
  struct Case {
    const char* port;
    const Texts& keys;
  } cases[] = {{"eth0", kVelkx}, {"eth1", kLynt}, {"eth2", kArdoe}, {"eth3", kArdoe},
               {"eth4", kLynt},  {"eth5", kFlumen}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.port);
    uint32_t len = 0;
    ASSERT_EQ(OVmapiGetTslyNicParamList(handle(c.port), nullptr, &len), 0u);
    // A null buffer is a plain success here, not a "too short" result. The length includes the
    // closing NUL: 141 bytes for the velkx list.
    EXPECT_EQ(len, joined(c.keys).size());
    Texts keys;
    EXPECT_EQ(list(c.port, &keys), 0u);
    EXPECT_EQ(keys, c.keys);
  }
}

TEST_F(AdvParamTest, AShortListBufferGets3TheNeededLengthAndTheKeysThatFit) {
  const std::string full = joined(kVelkx);
  // Keys are copied whole or not at all. With the 141 bytes of the velkx list, 140 lack only the
  // closing NUL; 139 cannot hold the last key's 14 bytes, so 126 are written; 5 are too few for
  // "FlowControl", which needs 12, and 12 hold exactly that key.
  struct Case {
    size_t size;
    size_t written;  // bytes of the full list that reach the buffer
  } cases[] = {{full.size() - 1, full.size() - 1},
               {full.size() - 2, full.size() - 1 - kVelkx.back().size() - 1},
               {5, 0},
               {12, 12}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    std::string buf(c.size, 'x');
    uint32_t len = static_cast<uint32_t>(c.size);
    EXPECT_EQ(OVmapiGetTslyNicParamList(handle("eth0"), &buf[0], &len), 3u);
    EXPECT_EQ(len, full.size());
    // The bytes behind the last whole key stay 'x': a short buffer gets no closing NUL, so a
    // caller must go by the status 3 before walking the list.
    EXPECT_EQ(buf, full.substr(0, c.written) + std::string(c.size - c.written, 'x'));
  }
}

TEST_F(AdvParamTest, MultiFunctionModeHidesFlowControlOnlyOnFamily46020) {
  partition(true);
  Texts keys;
  EXPECT_EQ(list("eth0", &keys), 0u);
  EXPECT_EQ(keys, without(kVelkx, "FlowControl"));
  EXPECT_NE(live("eth0")->mf_mode, 0u) << "the registry's record is refreshed";
  partition(false);
  EXPECT_EQ(list("eth0", &keys), 0u);
  EXPECT_EQ(keys, kVelkx);
  EXPECT_EQ(live("eth0")->mf_mode, 0u);
  // The record is changed directly here; a lynt port keeps FlowControl even with a mode set in it.
  live("eth1")->mf_mode = 1;
  EXPECT_EQ(list("eth1", &keys), 0u);
  EXPECT_EQ(keys, kLynt);

  // A firmware that has not published its shared memory: no mode to read.
  adapter("eth0")->registers->set_reg32(family46020::kRegShmemBase, 0);
  uint32_t len = 0;
  // The call fails instead of falling back on the mode left in the record by the previous reading.
  EXPECT_EQ(OVmapiGetTslyNicParamList(handle("eth0"), nullptr, &len), uint32_t{OVMAPI_E_REG_READ_FAILED});
}

TEST_F(AdvParamTest, WakeUpCapabilityIsListedUnlessTheDriverSaysItHasNoMagicPacket) {
  // Only a definite answer hides the key. The last case has no magic packet in the driver either,
  // so the key is listed there just because the query failed.
  struct Case {
    int err;  // of the wake query
    uint32_t supported;
    bool listed;
  } cases[] = {{0, WAKE_MAGIC, true}, {0, WAKE_UCAST, false}, {EIO, 0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    // Takes away the failure a previous case may have set up, so each case meets only its own.
    host_.clear_request_faults();
    if (c.err) host_.fail_ethtool("eth2", ETHTOOL_GWOL, c.err);
    driver("eth2").now.wol_supported = c.supported;
    Texts keys;
    EXPECT_EQ(list("eth2", &keys), 0u);
    EXPECT_EQ(keys, c.listed ? kArdoe : without(kArdoe, "WakeUpCapability"));
  }
}

TEST_F(AdvParamTest, AnInterfaceThatIsDownNeedsItsFunctionInD0) {
  // The empty name applies the failure to all interfaces, and a port whose address query fails
  // counts as having no driver loaded.
  host_.fail_request("", SIOCGIFADDR, EIO);
  Texts keys;
  EXPECT_EQ(list("eth0", &keys), 0u) << "down, but in D0";
  EXPECT_EQ(live("eth0")->adapter.driver_loaded, 0u);
  // Power state 3 is D3. With the interface down as well, the call gives 255 where it gave the
  // list a moment ago.
  adapter("eth0")->set_power_state(3);
  uint32_t len = 0;
  EXPECT_EQ(OVmapiGetTslyNicParamList(handle("eth0"), nullptr, &len), 255u);
  // Family 483XX functions are never taken to be in D0.
  EXPECT_EQ(OVmapiGetTslyNicParamList(handle("eth2"), nullptr, &len), 255u);
}

TEST_F(AdvParamTest, RefusalsOfTheThreeCalls) {
  // The other refusals come from the fixture's ports; this one needs the adapter type of an
  // ordinary port overwritten.
  live("eth1")->adapter.nic_type = OVMAPI_NIC_OTHER;
  uint32_t len = 0;
  char cur[16];
  uint32_t cur_len = sizeof cur;
  struct Case {
    const char* what;
    uint32_t handle;
    uint32_t status;
  } cases[] = {{"unknown handle", kUnknownHandle, 4},
               {"storage function", handle("eth7"), 36},
               {"chip not in the table", handle("eth6"), 36},
               {"another maker's adapter", handle("eth1"), 36}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(OVmapiGetTslyNicParamList(c.handle, nullptr, &len), c.status);
    EXPECT_EQ(OVmapiGetTslyNicParamInfo(c.handle, "JumboPacket", cur, &cur_len, nullptr, nullptr,
                                        nullptr, nullptr),
              c.status);
    // Setting a value does not consult the chip table.
    if (c.handle != handle("eth6")) {
      EXPECT_EQ(OVmapiSetTslyNicParam2(c.handle, "JumboPacket", "9000"), c.status);
    }
  }
  EXPECT_EQ(OVmapiGetTslyNicParamList(handle("eth0"), nullptr, nullptr), 5u);
  EXPECT_EQ(OVmapiSetTslyNicParam2(handle("eth5"), "JumboPacket", "9000"), 36u) << "flumen";
  // The handle is fetched while it is valid, so the 39 below comes from the library being down and
  // not from an unknown handle, which would be 4.
  const uint32_t h = handle("eth0");
  OVmapiUninitialize();
  EXPECT_EQ(OVmapiGetTslyNicParamList(h, nullptr, &len), 39u);
  EXPECT_EQ(OVmapiSetTslyNicParam2(h, "JumboPacket", "9000"), 39u);
  EXPECT_TRUE(set_requests().empty());
}

TEST_F(AdvParamTest, AnIntParameterIsDescribedEntryByEntryWithoutEnumeration) {
  Info i = info("eth0", "JumboPacket");
  EXPECT_EQ(i.status, 0u);
  EXPECT_EQ(i.current, "1500");
  // The description is a flat run of name and value pairs, with numbers as decimal text. An int
  // parameter has the range entries Min, Max, Step and Base after its default.
  EXPECT_EQ(i.desc, (Texts{"ParamDesc", "Jumbo Packet", "Type", "int", "Default", "1500", "Min",
                           "1500", "Max", "9000", "Step", "500", "Base", "10"}));
  EXPECT_EQ(i.enum_length, 0u);
  // Asking for information has a side effect: nothing was set in this test, yet the store now has
  // a line for the parameter.
  EXPECT_EQ(host_.file_content(std::string("/opt/Orvane_Corporation/ovmapilnx/") +
                                live("eth0")->adapter.permanent_mac_addr + "/advParam"),
            "JumboPacket=1500\n")
      << "the value read is kept";
}

TEST_F(AdvParamTest, RingSizesTakeTheirMaximumFromTheDriver) {
  EXPECT_EQ(entry(info("eth0", "ReceiveBuffer").desc, "Max"), "1111");
  EXPECT_EQ(entry(info("eth0", "TransmitBuffer").desc, "Max"), "2222");
  // The ring query answers for the current value, then fails for the maximum.
  host_.add_request_fault({"eth0", SIOCETHTOOL, ETHTOOL_GRINGPARAM, EIO, 1, 1});
  Info rx = info("eth0", "ReceiveBuffer");
  // Max stays in the list with an empty value, which keeps the pairs behind it in step.
  EXPECT_EQ(entry(rx.desc, "Max"), "") << "the query failed";
  EXPECT_EQ(entry(rx.desc, "Default"), "4078");
  // The 1G line's transmit default lies above its maximum, as listed.
  host_.add_request_fault({"eth4", SIOCETHTOOL, ETHTOOL_GRINGPARAM, EIO, 1, 1});
  Info tx = info("eth4", "TransmitBuffer");
  EXPECT_EQ(tx.desc, (Texts{"ParamDesc", "Transmit Buffers", "Type", "int", "Default", "511", "Min",
                            "16", "Max", "", "Step", "1", "Base", "10"}));
}

TEST_F(AdvParamTest, AFixedEnumerationComesFromItsTable) {
  Info i = info("eth4", "WakeUpCapability");
  EXPECT_EQ(i.status, 0u);
  // An enum's description stops after the default; the range entries belong to int parameters.
  EXPECT_EQ(i.desc, (Texts{"ParamDesc", "Wake Up Capability", "Type", "enum", "Default", "1"}));
  EXPECT_EQ(i.enumeration, (Texts{"0", "None", "1", "Magic Packet"}));
  EXPECT_EQ(i.enum_length, 23u);
  // The ardoe list has a checksum table of its own with two choices, while the lynt list offers
  // all four, which makes eight texts of value and name.
  EXPECT_EQ(info("eth2", "ChecksumOffload").enumeration,
            (Texts{"2", "RxChecksumEnabled", "3", "TxRxChecksumEnabled"}));
  EXPECT_EQ(info("eth4", "ChecksumOffload").enumeration.size(), 8u);
}

TEST_F(AdvParamTest, DefaultsTakenFromTheAdaptersEnumeration) {
  // Each case sets up eth2's driver (numbering, supported modes, RDMA state).
  struct Case {
    const char* key;
    // The cases run in order on one driver and nothing is reset between them. The second needs the
    // legacy numbering chosen by the first, and the third switches back to link modes.
    std::function<void()> setup;
    const char* expected;
  } cases[] = {
      {"SpeedDuplex", [this] {  // legacy names 1000BaseT/Full and 10000BaseT/Full
         // In the legacy mask bit 5 is 1000BaseT/Full and bit 12 is 10000BaseT/Full. Their
         // enumeration values are 5 and 12, and the default is the later one.
         link("eth2").link_settings = false;
         link("eth2").legacy_supported = 1u << 5 | 1u << 12;
       }, "12"},
      {"SpeedDuplex", [this] {  // the scan stops at AutoNeg
         // Bit 6 is autonegotiation. Bit 12 is still set, so a scan that went on would give 12
         // again instead of 6.
         link("eth2").legacy_supported = 1u << 5 | 1u << 6 | 1u << 12;
       }, "6"},
      {"SpeedDuplex", [this] {  // a name the mapping does not know: the record's default
         link("eth2").link_settings = true;
         link("eth2").supported_modes.assign(3, 0);
         link("eth2").set_mode(link("eth2").supported_modes, 40);
       }, "6"},
      {"FlowControl", [this] { link("eth2").set_mode(link("eth2").supported_modes, 6); }, "0"},
      {"FlowControl", [this] { link("eth2").supported_modes.assign(3, 0); }, "4"},
      {"RDMAMode", [this] { rdma("4: RNIC\n", 1024); }, "2"},
      {"RDMACurrMTU", [this] { rdma("4: RNIC\n", 1024); }, "3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " " + c.expected);
    c.setup();
    Info i = info("eth2", c.key);
    EXPECT_EQ(i.status, 0u);
    EXPECT_EQ(entry(i.desc, "Default"), c.expected);
  }
  // Without an enumeration buffer the record's default stands.
  link("eth2").link_settings = false;
  link("eth2").legacy_supported = 1u << 5 | 1u << 12;
  for (const char* key : {"SpeedDuplex", "FlowControl"}) {
    char cur[16], desc[256];
    uint32_t cur_len = sizeof cur, desc_len = sizeof desc, en_len = 0;
    EXPECT_EQ(OVmapiGetTslyNicParamInfo(handle("eth2"), key, cur, &cur_len, desc, &desc_len, nullptr, &en_len), 0u);
    EXPECT_EQ(entry(split(desc, desc_len), "Default"), strcmp(key, "SpeedDuplex") == 0 ? "6" : "0");
  }
}

TEST_F(AdvParamTest, ALengthQueryCountsTheWidestDefault) {
  // A length query must leave room for whichever default the later call writes. SpeedDuplex's own
  // default 6 has one digit but its enumeration reaches 12, so the query counts two; the RDMA
  // values all have one digit.
  struct Case {
    const char* key;
    const char* widest;
  } cases[] = {{"SpeedDuplex", "12"}, {"RDMAMode", "2"}, {"RDMACurrMTU", "5"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    char cur[16];
    uint32_t cur_len = sizeof cur, desc_len = 0, en_len = 0;
    EXPECT_EQ(OVmapiGetTslyNicParamInfo(handle("eth2"), c.key, cur, &cur_len, nullptr, &desc_len, nullptr, &en_len), 0u);
    // The description text is taken from the record itself, so this test depends on the lengths
    // and not on the wording.
    const PARAM_INFO* p = strcmp(c.key, "SpeedDuplex") == 0 ? &SpeedDuplex_default
                          : strcmp(c.key, "RDMAMode") == 0  ? &RoCE_default
                                                             : &RoCECurrMTU_ardoe;
    EXPECT_EQ(desc_len, joined({"ParamDesc", p->description, "Type", "enum", "Default", c.widest}).size());
    EXPECT_GT(en_len, 0u) << "the enumeration's length is given too";
  }
}

TEST_F(AdvParamTest, AShortCurrentValueBufferGives3WhileTheDescriptionIsStillBuilt) {
  // "9000" needs five bytes with its NUL, one more than the buffer has.
  host_.find_interface("eth0")->mtu = 9000;
  char cur[4] = {'x', 'x', 'x', 'x'}, desc[256] = {}, en[64];
  uint32_t cur_len = sizeof cur, desc_len = sizeof desc, en_len = sizeof en;
  EXPECT_EQ(OVmapiGetTslyNicParamInfo(handle("eth0"), "JumboPacket", cur, &cur_len, desc, &desc_len, en, &en_len), 3u);
  EXPECT_EQ(cur_len, 5u);
  EXPECT_EQ(std::string(cur, 4), std::string("\0xxx", 4)) << "cleared to the empty text, no value copied";
  EXPECT_EQ(entry(split(desc, desc_len), "Max"), "9000");

  // A description buffer one byte short: 3, the needed length, the
  // enumeration still produced.
  cur_len = 16;
  char cur16[16];
  // The texts take 10 + 19 + 5 + 5 + 8 + 2 bytes and the closing NUL one, so 50 are needed and 49
  // are offered. The lengths are both input and output, which is why each is set anew before the
  // second call.
  const uint32_t need = static_cast<uint32_t>(joined({"ParamDesc", "Wake Up Capability", "Type", "enum", "Default", "1"}).size());
  desc_len = need - 1;
  en_len = sizeof en;
  EXPECT_EQ(OVmapiGetTslyNicParamInfo(handle("eth0"), "WakeUpCapability", cur16, &cur_len, desc, &desc_len, en, &en_len), 3u);
  EXPECT_EQ(desc_len, need);
  EXPECT_EQ(split(en, en_len), (Texts{"0", "None", "1", "Magic Packet"}));
}

TEST_F(AdvParamTest, InfoCallArgumentsAndCurrentValue) {
  char cur[16] = {}, desc[256] = {'z'};
  uint32_t cur_len = sizeof cur, desc_len = sizeof desc, en_len = 0;
  const uint32_t h = handle("eth0");
  // Clearing the log here lets the check after the refusals show that arguments are judged before
  // the driver is asked for anything.
  host_.clear_net_requests();
  EXPECT_EQ(OVmapiGetTslyNicParamInfo(h, nullptr, cur, &cur_len, desc, &desc_len, nullptr, &en_len), 5u);
  EXPECT_EQ(OVmapiGetTslyNicParamInfo(h, "", cur, &cur_len, desc, &desc_len, nullptr, &en_len), 5u);
  EXPECT_EQ(OVmapiGetTslyNicParamInfo(h, "JumboPacket", cur, nullptr, desc, &desc_len, nullptr, &en_len), 5u);
  EXPECT_EQ(OVmapiGetTslyNicParamInfo(h, "jumbopacket", cur, &cur_len, desc, &desc_len, nullptr, &en_len), 5u)
      << "keys are compared exactly";
  EXPECT_EQ(OVmapiGetTslyNicParamInfo(h, "FECMode", cur, &cur_len, desc, &desc_len, nullptr, &en_len), 5u)
      << "not offered by this driver";
  // Once a description length is given, the enumeration length is required as well, even for an
  // int parameter that has no enumeration.
  EXPECT_EQ(OVmapiGetTslyNicParamInfo(h, "JumboPacket", cur, &cur_len, desc, &desc_len, nullptr, nullptr), 5u);
  EXPECT_TRUE(host_.net_requests().empty()) << "nothing asked of the driver";

  // Without a description length only the current value is given.
  EXPECT_EQ(OVmapiGetTslyNicParamInfo(h, "JumboPacket", cur, &cur_len, desc, nullptr, nullptr, nullptr), 0u);
  EXPECT_STREQ(cur, "1500");
  EXPECT_EQ(cur_len, 16u) << "a buffer that was large enough keeps its length";
  // The marker byte is intact: a description buffer without its length is not touched.
  EXPECT_EQ(desc[0], 'z');
  // A null buffer with length 0 is a length query for the current value: it succeeds and reports
  // 5, for "1500" and its NUL.
  cur_len = 0;
  EXPECT_EQ(OVmapiGetTslyNicParamInfo(h, "JumboPacket", nullptr, &cur_len, nullptr, nullptr, nullptr, nullptr), 0u);
  EXPECT_EQ(cur_len, 5u);

  // When the current value itself cannot be read, the whole call fails with 2, unlike a failed
  // query for a ring's maximum, which only empties that entry.
  host_.fail_request("eth0", SIOCGIFMTU, EIO);
  EXPECT_EQ(OVmapiGetTslyNicParamInfo(h, "JumboPacket", cur, &cur_len, desc, &desc_len, nullptr, &en_len), 2u);
}

TEST_F(AdvParamTest, SettingAValue) {
  const uint32_t h = handle("eth2");
  // A null value is accepted and does nothing, while a null or empty key is refused; neither sends
  // a request.
  EXPECT_EQ(OVmapiSetTslyNicParam2(h, "JumboPacket", nullptr), 0u);
  EXPECT_EQ(OVmapiSetTslyNicParam2(h, nullptr, "9000"), 5u);
  EXPECT_EQ(OVmapiSetTslyNicParam2(h, "", "9000"), 5u);
  EXPECT_TRUE(set_requests().empty());
  EXPECT_EQ(OVmapiSetTslyNicParam2(h, "JumboPacket", "9000"), 0u);
  EXPECT_EQ(host_.find_interface("eth2")->mtu, 9000);
  // A value the driver does not take is kept for the next start: 201.
  host_.fail_ethtool("eth4", ETHTOOL_SLINKSETTINGS, EIO);
  EXPECT_EQ(OVmapiSetTslyNicParam2(handle("eth4"), "SpeedDuplex", "6"), 201u);
  EXPECT_EQ(OVmapiSetTslyNicParam2(handle("eth4"), "SpeedDuplex", "x"), 16u);
  // The failed eth4 request is listed because it was sent. The value "x" adds no entry, so it was
  // turned down before the driver was asked.
  EXPECT_EQ(set_requests(), (Texts{"eth2:0", "eth4:" + std::to_string(ETHTOOL_SLINKSETTINGS)}));
}

TEST_F(AdvParamTest, EveryFixedEnumerationAsText) {
  // Each text is value, name, value, name in table order. The values are identifiers and not
  // positions: SpeedDuplex jumps from 6 to 12, and the table without autonegotiation starts at 4
  // and keeps the numbers of the full one.
  struct Case {
    const EnumMapping* table;
    Texts text;
  } cases[] = {
      {EnumMapping_FlowControl_default,
       {"0", "Autoneg Tx/Rx Enable", "1", "Autoneg Tx Enable", "2", "Autoneg Rx Enable", "3",
        "Autoneg Tx/Rx Disable", "4", "Forced Tx/Rx Enable", "5", "Forced Tx Enable", "6",
        "Forced Rx Enable", "7", "Forced Tx/Rx Disable"}},
      {EnumMapping_FlowControl_No_Autoneg_default,
       {"4", "Forced Tx/Rx Enable", "5", "Forced Tx Enable", "6", "Forced Rx Enable", "7",
        "Forced Tx/Rx Disable"}},
      {EnumMapping_InterruptModeration_default, {"0", "Disabled", "1", "Enabled"}},
      {EnumMapping_WakeUpCap_default, {"0", "None", "1", "Magic Packet"}},
      {EnumMapping_ChecksumOffload_default,
       {"0", "TxRxChecksumDisabled", "1", "TxChecksumEnabled", "2", "RxChecksumEnabled", "3",
        "TxRxChecksumEnabled"}},
      {EnumMapping_ChecksumOffload_ardoe, {"2", "RxChecksumEnabled", "3", "TxRxChecksumEnabled"}},
      {EnumMapping_TcpSegOffload_default, {"0", "Disabled", "1", "Enabled"}},
      {EnumMapping_RoCE_default, {"0", "Disabled", "1", "RoCE", "2", "iWARP"}},
      {EnumMapping_RoCECurrMTU_ardoe,
       {"0", "0", "1", "256", "2", "512", "3", "1024", "4", "2048", "5", "4096"}},
      {EnumMapping_RxVlanOffload_default, {"0", "Disabled", "1", "Enabled"}},
      {EnumMapping_TxVlanOffload_default, {"0", "Disabled", "1", "Enabled"}},
      {EnumMapping_FECMode_default,
       {"0", "FEC_None", "1", "FEC_Firecode", "2", "FEC_RS", "3", "FEC_Auto", "4", "FEC_Unsupported"}},
      {EnumMapping_SpeedDuplex_default,
       {"0",  "10BaseT/Half",      "1",  "10BaseT/Full",       "2",  "100BaseT/Half",
        "3",  "100BaseT/Full",     "4",  "1000BaseT/Half",     "5",  "1000BaseT/Full",
        "6",  "AutoNeg",           "12", "10000BaseT/Full",    "19", "10000baseKR_Full",
        "23", "40000baseKR4_Full", "24", "40000baseCR4_Full",  "25", "40000baseSR4_Full",
        "26", "40000baseLR4_Full", "27", "25000baseKR_Full",   "28", "50000baseKR2_Full",
        "29", "100000baseKR4_Full", "30", "100000baseCR_Full"}},
  };
  for (const Case& c : cases) {
    const std::string expected = joined(c.text);
    // The tables carry no name, so the first entry's name marks the case in a failure message.
    SCOPED_TRACE(c.text[1]);
    uint32_t len = 0;
    EXPECT_EQ(GetNicParamEnumInfo(c.table, nullptr, &len), 0u);
    EXPECT_EQ(len, expected.size());
    std::string buf(len, 'x');
    EXPECT_EQ(GetNicParamEnumInfo(c.table, &buf[0], &len), 0u);
    EXPECT_EQ(buf, expected);
  }
  uint32_t len = 0;
  EXPECT_EQ(GetNicParamEnumInfo(EnumMapping_WakeUpCap_default, nullptr, &len), 0u);
  EXPECT_EQ(len, 23u);
  std::string buf(22, 'x');
  // One byte short of 23: all four texts fit and only the closing NUL is missing, yet the call
  // gives 3 and the full length.
  len = 22;
  EXPECT_EQ(GetNicParamEnumInfo(EnumMapping_WakeUpCap_default, &buf[0], &len), 3u);
  EXPECT_EQ(len, 23u);
  // "\0001" is a NUL followed by the digit 1, since an octal escape takes at most three digits.
  // The explicit length 22 is needed because the text contains NULs.
  EXPECT_EQ(buf, std::string("0\0None\0001\0Magic Packet\0", 22));
}

TEST_F(AdvParamTest, TheChipTableHasOneListPerChipAndEndsWithItsMarker) {
  // Counts rows by the address of the list they point to, so several chips can share one list.
  // Adding a chip to the table means raising the matching number below.
  std::map<const PARAM_INFO* const*, int> rows;
  const DEVICE_PARAM_ENTRY* row = DeviceParamList;
  // A null list pointer ends the table, and the loop leaves row on that marker so its key can be
  // checked.
  for (; row->list; ++row) ++rows[row->list];
  EXPECT_EQ(row->chip_key, 0xFFFFu);
  EXPECT_EQ(rows[ParamInfoList_lynt], 24);
  EXPECT_EQ(rows[ParamInfoList_velk], 3);
  EXPECT_EQ(rows[ParamInfoList_velkx], 18);
  EXPECT_EQ(rows[ParamInfoList_ardoe], 1);
  EXPECT_EQ(rows[ParamInfoList_flumen], 1);
  EXPECT_EQ(FindDeviceParamList(0xFFFF), nullptr) << "the end marker is no chip";
}

}  // namespace
