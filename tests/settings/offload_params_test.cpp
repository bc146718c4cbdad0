// The ethtool, interface and sysfs parameters: values read and saved,
// setters' accepted values, their order of work and their answers when
// the driver refuses.
#include <gtest/gtest.h>

#include <linux/sockios.h>

#include <cerrno>
#include <string>
#include <vector>

#include "settings_fixture.h"

namespace {

using settingstest::SettingsPort;

// Each test drives one simulated port through the fixture's get() and set() and then compares
// separate views of the outcome: the live state in now(), the saved text in stored(), and the
// requests the host recorded. Comparing them shows the order of work, such as a value saved
// although the driver refused it. Faults planted in the host stand in for a refusing driver.
// Request and pause records pile up, so a test clears them just before the call it wants to
// measure.
class OffloadTest : public SettingsPort {
 protected:
  sim::mgmt::DriverSettings& now() { return driver_->now; }
  // Reads the interface itself rather than the getter, so a setter check does not depend on the
  // getter being right.
  int mtu() { return host_.find_interface("eth0")->mtu; }
};

// Values 0 to 3 keep autonegotiation on and 4 to 7 force the pause state. For example "5" is
// autoneg 0, rx 0, tx 1: transmit pause only, forced.
TEST_F(OffloadTest, FlowControlValuesMapPauseBothWays) {
  struct Case {
    uint32_t autoneg, rx, tx;
    const char* value;
  } cases[] = {{1, 1, 1, "0"}, {1, 0, 1, "1"}, {1, 1, 0, "2"}, {1, 0, 0, "3"},
               {0, 1, 1, "4"}, {0, 0, 1, "5"}, {0, 1, 0, "6"}, {0, 0, 0, "7"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    now().pause_autoneg = c.autoneg, now().rx_pause = c.rx, now().tx_pause = c.tx;
    EXPECT_EQ(get("FlowControl"), std::make_pair(0, std::string(c.value)));
    // 9 appears nowhere in the table, so a field the setter forgot to write would fail the checks
    // below.
    now().pause_autoneg = 9, now().rx_pause = 9, now().tx_pause = 9;
    EXPECT_EQ(set("FlowControl", c.value), 0u);
    EXPECT_EQ(now().pause_autoneg, c.autoneg);
    EXPECT_EQ(now().rx_pause, c.rx);
    EXPECT_EQ(now().tx_pause, c.tx);
  }
  EXPECT_EQ(set("FlowControl", "8"), 16u);
}

// The four refused texts each break a different rule: 1750 is no multiple of 500, 9500 is above
// the top, 1000 is a multiple but too small, and abc is no number. None of them may move the MTU
// from 1500.
TEST_F(OffloadTest, TheMtuTakesMultiplesOf500UpTo9000AndWaitsForTheLink) {
  for (const char* v : {"1750", "9500", "1000", "abc"}) EXPECT_EQ(set("JumboPacket", v), 16u) << v;
  EXPECT_EQ(mtu(), 1500);
  // The first entry answers the query made before the change. The next two report the link down,
  // and each costs one pause of 50000; the fourth reports it up and ends the wait.
  driver_->link_script = {true, false, false, true};  // before, then two polls down
  host_.clear_pauses();
  EXPECT_EQ(set("JumboPacket", "9000"), 0u);
  EXPECT_EQ(mtu(), 9000);
  EXPECT_EQ(host_.pauses(), (std::vector<uint64_t>{50000, 50000}));
  EXPECT_EQ(get("JumboPacket"), std::make_pair(0, std::string("9000")));
  EXPECT_EQ(stored(), "JumboPacket=9000\n");
}

TEST_F(OffloadTest, ALinkThatStaysDownIsPolled40Times) {
  // The script is longer than the 40 polls, so it is the poll limit and not the script's end that
  // stops the wait.
  driver_->link_script.assign(100, false);
  driver_->link_script.front() = true;
  driver_->link_queries = 0;
  host_.clear_pauses();
  // A link that never returns is not an error: the setter gives up waiting and still answers 0.
  // The 41 queries are the one before the change plus 40 polls, each poll with its own pause.
  EXPECT_EQ(set("JumboPacket", "2000"), 0u);
  EXPECT_EQ(driver_->link_queries, 41u);
  EXPECT_EQ(host_.pauses().size(), 40u);
}

// The size is not checked against the driver before the save, so 5000 reaches the file while the
// ring stays at 512. The later read then overwrites the saved 5000 with the live 512.
TEST_F(OffloadTest, ARingAboveTheDriversMaximumIsSavedAndGives201) {
  EXPECT_EQ(set("ReceiveBuffer", "5000"), 201u);
  EXPECT_EQ(now().ring.rx_pending, 512u);
  EXPECT_EQ(stored(), "ReceiveBuffer=5000\n");
  EXPECT_EQ(set("TransmitBuffer", "1024"), 0u);
  EXPECT_EQ(now().ring.tx_pending, 1024u);
  EXPECT_EQ(get("TransmitBuffer"), std::make_pair(0, std::string("1024")));
  EXPECT_EQ(get("ReceiveBuffer"), std::make_pair(0, std::string("512")));
  EXPECT_EQ(stored(), "ReceiveBuffer=512\nTransmitBuffer=1024\n") << "the live value replaced the saved one";
}

// The same value "0" has three outcomes. One family keeps 1 microsecond and so reads back as "1",
// one reads back as "0", and the last answers 0xFFFFFFFF without sending a coalesce command,
// though the value is saved.
TEST_F(OffloadTest, ModerationProfilesByFamily) {
  family(OVMAPI_NIC_46020);
  EXPECT_EQ(set("InterruptModeration", "0"), 0u);
  EXPECT_EQ(now().coalesce.rx_coalesce_usecs, 1u);
  EXPECT_EQ(get("InterruptModeration"), std::make_pair(0, std::string("1")))
      << "the off profile keeps one microsecond";
  family(OVMAPI_NIC_3410);
  EXPECT_EQ(set("InterruptModeration", "0"), 0u);
  EXPECT_EQ(get("InterruptModeration"), std::make_pair(0, std::string("0")));
  EXPECT_EQ(set("InterruptModeration", "1"), 0u);
  EXPECT_EQ(now().coalesce.stats_block_coalesce_usecs, 1000000u);
  family(OVMAPI_NIC_483XX);
  host_.clear_net_requests();
  EXPECT_EQ(set("InterruptModeration", "0"), 0xFFFFFFFFu);
  EXPECT_EQ(count(ETHTOOL_SCOALESCE), 0u);
  EXPECT_EQ(stored(), "InterruptModeration=0\n");
}

TEST_F(OffloadTest, SegmentationOffloadFirstTurnsOnTransmitChecksumsThenSavesThenEnables) {
  now().tx_csum = 0, now().sg = 0, now().tso = 0;
  host_.add_dir("/opt/Orvane_Corporation/ovmapilnx");
  // A plain file sits where the adapter's folder belongs, so the save fails and the steps before
  // and after it can be told apart. Checksums and scatter-gather stay on after that failure;
  // nothing undoes them.
  host_.add_file("/opt/Orvane_Corporation/ovmapilnx/02AB34CD56EF", "");  // no folder can be made
  EXPECT_EQ(set("TcpSegOffload", "1"), 16u);
  EXPECT_EQ(now().tx_csum, 1u) << "turned on before the save";
  EXPECT_EQ(now().sg, 1u);
  EXPECT_EQ(now().tso, 0u) << "not enabled when the save failed";
  host_.remove_tree("/opt/Orvane_Corporation");
  host_.clear_net_requests();
  EXPECT_EQ(set("TcpSegOffload", "1"), 0u);
  EXPECT_EQ(now().tso, 1u);
  // Transmit checksums are still on from the failed attempt, so the second one has no need to send
  // the command again.
  EXPECT_EQ(count(ETHTOOL_STXCSUM), 0u);
  EXPECT_EQ(get("TcpSegOffload"), std::make_pair(0, std::string("1")));
}

// "3" means both directions on, which already holds here, and "1" means transmit only, so just the
// receive side has to change.
TEST_F(OffloadTest, ChecksumStatesAlreadyInPlaceSendNothing) {
  host_.clear_net_requests();
  EXPECT_EQ(set("ChecksumOffload", "3"), 0u);
  EXPECT_EQ(count(ETHTOOL_SRXCSUM) + count(ETHTOOL_STXCSUM), 0u);
  EXPECT_EQ(set("ChecksumOffload", "1"), 0u);
  EXPECT_EQ(now().rx_csum, 0u);
  EXPECT_EQ(now().tx_csum, 1u);
  EXPECT_EQ(get("ChecksumOffload"), std::make_pair(0, std::string("1")));
  EXPECT_EQ(set("ChecksumOffload", "4"), 16u);
}

TEST_F(OffloadTest, AFailedTransmitChangePutsTheReceiveStateBack) {
  now().rx_csum = 0, now().tx_csum = 0;
  host_.fail_ethtool("eth0", ETHTOOL_STXCSUM, EIO);
  EXPECT_EQ(set("ChecksumOffload", "3"), 201u);
  EXPECT_EQ(now().rx_csum, 0u);
  // A final rx_csum of 0 would also fit a setter that never touched it. Two commands show it was
  // turned on and then back off. The saved "3" is not rolled back.
  EXPECT_EQ(count(ETHTOOL_SRXCSUM), 2u);
  EXPECT_EQ(stored(), "ChecksumOffload=3\n");
}

TEST_F(OffloadTest, WakeOnMagicPacketKeepsTheOtherOptionsAndNeverLogsThePassword) {
  log_to_stderr();
  now().wol_supported = WAKE_MAGIC | WAKE_MAGICSECURE | WAKE_UCAST;
  now().wolopts = WAKE_UCAST;
  const uint8_t secret[6] = {'S', '3', 'c', 'R', '3', 't'};
  memcpy(now().sopass, secret, 6);
  // Capture starts before the first read, because reading the wake settings also brings the
  // password into the process.
  testing::internal::CaptureStderr();
  EXPECT_EQ(get("WakeUpCapability"), std::make_pair(0, std::string("0")));
  EXPECT_EQ(set("WakeUpCapability", "1"), 0u);
  EXPECT_EQ(get("WakeUpCapability"), std::make_pair(0, std::string("1")));
  uint32_t magic = 0;
  EXPECT_EQ(NicSupportedWolMagic(&record_, &magic), 0);
  const std::string log = testing::internal::GetCapturedStderr();
  // The driver takes the options as one whole word, so the setter must add the magic bit to what
  // it read; writing that bit alone would drop WAKE_UCAST.
  EXPECT_EQ(now().wolopts, uint32_t{WAKE_UCAST | WAKE_MAGIC});
  EXPECT_EQ(memcmp(now().sopass, secret, 6), 0) << "handed back as read";
  EXPECT_EQ(magic, 1u);
  EXPECT_NE(log.find("wolopts"), std::string::npos) << "the log was on";
  EXPECT_EQ(log.find("S3cR3t"), std::string::npos);
}

TEST_F(OffloadTest, VlanOffloadIsReadFromTheFlagsOrTheOldKernelsFeatures) {
  EXPECT_EQ(get("RxVLanOffload"), std::make_pair(0, std::string("1")));
  now().offload_flags = 0;
  // 0x180 is 0x100 plus 0x80, the receive and transmit bits. The file is consulted here because
  // the flags are now 0.
  host_.add_file("/sys/class/net/eth0/features", "0x180\n");
  EXPECT_EQ(get("TxVLanOffload"), std::make_pair(0, std::string("1")));
  // The leading 0 selects octal: 0200 is 128, or 0x80, the transmit bit alone. Taken as hex it
  // would be 0x200, with neither bit set.
  host_.add_file("/sys/class/net/eth0/features", "0200\n");  // octal 0x80
  EXPECT_EQ(get("RxVLanOffload"), std::make_pair(0, std::string("0")));
  EXPECT_EQ(get("TxVLanOffload"), std::make_pair(0, std::string("1")));
  // Unreadable flags: 0 is still saved and handed out, with the failure.
  host_.fail_ethtool("eth0", ETHTOOL_GFLAGS, EIO);
  EXPECT_EQ(get("RxVLanOffload"), std::make_pair(-1, std::string("0")));
  EXPECT_NE(stored().find("RxVLanOffload=0\n"), std::string::npos);
}

// The refusal comes before any work: the driver's flags keep both bits and no value is saved.
TEST_F(OffloadTest, VlanSettersAreNotSupported) {
  EXPECT_EQ(set("RxVLanOffload", "0"), 36u);
  EXPECT_EQ(set("TxVLanOffload", "1"), 36u);
  EXPECT_EQ(now().offload_flags, uint32_t{ETH_FLAG_RXVLAN | ETH_FLAG_TXVLAN});
  EXPECT_EQ(stored(), "");
}

TEST_F(OffloadTest, RunTimeEnumerationsListTheCurrentState) {
  // The list holds embedded NULs, so the text is built from the returned length. On failure the
  // length is ignored and the text left empty.
  auto text = [](uint32_t (*build)(ADAPTER_INFO*, char*, uint32_t*), ADAPTER_INFO* r) {
    char buf[128];
    uint32_t len = sizeof buf;
    const uint32_t rc = build(r, buf, &len);
    return std::make_pair(rc, std::string(buf, rc == 0 ? len : 0));
  };
  EXPECT_EQ(text(GetRxVlanOffloadEnum, &record_), std::make_pair(0u, std::string("1\0Enabled\0\0", 11)));
  // Clearing the first word of supported modes removes autonegotiation, so the list skips values 0
  // to 3 and opens with "4".
  now().link.supported_modes[0] = 0;
  EXPECT_EQ(text(GetFlowControlEnumFromEthtool, &record_).second.substr(0, 2), std::string("4\0", 2))
      << "no autonegotiation: forced pause only";
  host_.fail_ethtool("eth0", ETHTOOL_GFLAGS, EIO);
  EXPECT_EQ(text(GetTxVlanOffloadEnum, &record_).first, 8u);
}

TEST_F(OffloadTest, FailedLiveReadsGiveMinus1AndStoreNothing) {
  struct Case {
    const char* key;
    uint32_t cmd;
  } cases[] = {{"FlowControl", ETHTOOL_GPAUSEPARAM}, {"ChecksumOffload", ETHTOOL_GTXCSUM},
               {"TcpSegOffload", ETHTOOL_GTSO},      {"WakeUpCapability", ETHTOOL_GWOL},
               {"InterruptModeration", ETHTOOL_GCOALESCE}, {"ReceiveBuffer", ETHTOOL_GRINGPARAM}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    host_.fail_ethtool("eth0", c.cmd, EIO);
    EXPECT_EQ(get(c.key).first, -1);
    // Without this, an earlier case's fault would stay active and could cause a later case's
    // failure.
    host_.clear_request_faults();
  }
  EXPECT_EQ(stored(), "");
  // The MTU is read with a plain interface request, not an ethtool command, so it needs its own
  // kind of fault.
  host_.fail_request("eth0", SIOCGIFMTU, EIO);
  EXPECT_EQ(get("JumboPacket").first, -1);
}

TEST_F(OffloadTest, AShortBufferGetsTheLengthAndNothingCopied) {
  char buf[4] = {'x', 'x', 'x', 'x'};
  uint32_t len = 4;
  EXPECT_EQ(IfcfgGetMtuCurVal(&record_, buf, &len), -2);
  // "1500" needs four characters and the closing NUL, so 5 is reported and the 4-byte buffer is
  // too short.
  EXPECT_EQ(len, 5u);
  EXPECT_EQ(std::string(buf, 4), std::string("\0xxx", 4)) << "cleared to the empty text";
  len = 0;
  // A null buffer with length 0 is a size query and succeeds, unlike the short buffer above.
  EXPECT_EQ(IfcfgGetMtuCurVal(&record_, nullptr, &len), 0);
  EXPECT_EQ(len, 5u);
}

TEST_F(OffloadTest, FeatureFilesAreReadOnlyForPlainInterfaceNames) {
  host_.add_file("/sys/class/net/eth0/features", "0x100");
  char buf[20];
  EXPECT_EQ(get_netdev_features("eth0", "features", buf, sizeof buf), 5);
  EXPECT_STREQ(buf, "0x100");
  // Both arguments become parts of a sysfs path, so an empty name, "..", or a slash is refused
  // before it can lead to another directory.
  for (const char* bad : {"", "..", "../eth0", "a/b"})
    EXPECT_EQ(get_netdev_features(bad, "features", buf, sizeof buf), -1) << bad;
  EXPECT_EQ(get_netdev_features("eth0", "../x", buf, sizeof buf), -1);
}

}  // namespace
