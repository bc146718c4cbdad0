// The item walk of the flash from a discovery file over devices of its
// own: each item's outcome written back, skipped and unmatched items left
// alone, the call's result and "takes_effect", and the presets that follow
// a success only.
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/accepting_filter.h"
#include "oem/commands/preset_adapters.h"
#include "oem/flash/flash_commands.h"
#include "oem/flash/flash_entry_points.h"
#include "oem/model/catalogue.h"
#include "ovmapi.h"
#include "tests/support/engine_capture.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/scripted_engine.h"
#include "tests/support/temp_dir.h"

namespace {

using enginetest::FakeMgmt;
using enginetest::Interp;
using testsupport::ScriptedEngine;

// The image filter has tests of its own: here a file suits every item
// when its name starts with "fw".
bool named_fw(Device&, const char* file, eFirmwareType) {
  // Just the last part of the path is looked at, since the folder is itself named fw. A name
  // without a slash is taken whole.
  const char* slash = strrchr(file, '/');
  return strncmp(slash ? slash + 1 : file, "fw", 2) == 0;
}

// Fixture that calls the item walk directly on a parsed document, with two devices: eth4 of the
// 483XX family and eth6 of the 46020 family. The walk changes the document in place, and values()
// reads the outcome from it.
class FlashItems : public enginetest::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    g_TclInterp = interp_.get();
    saved_ = oem::compatible_check();
    oem::compatible_check() = named_fw;
    fw_dir_ = dir_.file("fw");
    ASSERT_EQ(mkdir(fw_dir_.c_str(), 0700), 0);
    for (const char* f : {"fw_new.bin", "fw_same.bin", "fw_old.bin", "fw_fails.bin", "fw_b.bin"})
      std::ofstream(fw_dir_ + "/" + f) << f;
    // What the engine's upgrade makes of each file.
    engine_.on_cmd = [](const std::string& row, const std::vector<std::string>& w) {
      // A dump writes its file and then returns 0 on the next line, as its row is not an upgrade.
      if (row.find("dump") != std::string::npos) std::ofstream(w[1], std::ios::binary) << "NVM";
      if (row.find("upgrade") == std::string::npos) return 0;
      // Each file holds its own name.
      std::ifstream in(w.back(), std::ios::binary);
      // The file's content decides, not its path, so an image is recognised wherever it is read
      // from. Content with none of the three names, such as the NVM text of a dump, is programmed
      // without an error.
      const std::string file(std::istreambuf_iterator<char>(in), {});
      // These engine codes reach the caller through the result table: 35 becomes 2 and 142 becomes
      // 3, while 7 stays 7.
      for (auto [name, code] : {std::pair<const char*, int>{"same", 35}, {"old", 142},
                                {"fails", 7}})
        if (file.find(name) != std::string::npos) {
          // The code is reported before the failing return, because the return value alone says
          // that the command failed but not why.
          error_handler(code);
          return 1;
        }
      return 0;
    };
    // Both lists are global and may hold devices of an earlier test, so they are emptied before
    // the two devices are added, and again in TearDown.
    Devices.clear();
    AllDevices.clear();
    add("eth4", OVMAPI_NIC_483XX, 4);
    add("eth6", OVMAPI_NIC_46020, 6);
  }
  void TearDown() override {
    Devices.clear();
    AllDevices.clear();
    oem::compatible_check() = saved_;
    g_TclInterp = nullptr;
    if (doc_) xmlFreeDoc(doc_);
    EngineTest::TearDown();
  }
  // Adds one device to both global lists, each taking its own copy. The driver must be velkx, or
  // the upgrade would be refused as not possible on this adapter.
  void add(const char* name, uint32_t family, uint32_t device) {
    OV_ADAPTER_INFO_EX info = {};
    info.version = 16;
    info.nic_type = family;
    info.handle = 7;
    enginetest::own_location(info, device);
    info.driver_loaded = 1;
    strcpy(info.driver_name, "velkx");
    strcpy(info.driver_version, "7.14.2");
    // The recovery copies of this engine live in the host's own folder, named
    // by MAC: one per test process, so processes side by side never share one.
    snprintf(info.current_mac_addr, sizeof info.current_mac_addr, "02%08X01",
             static_cast<unsigned>(getpid()));
    OV_TSLY_ADAPTER_INFO_EX details = {};
    Device d(7, info, details, "");
    d.m_serviceName = name;
    // With bootcode as the single item, every file that the filter accepts goes to the same
    // firmware item.
    d.m_firmwares = {Firmware(FW_BOOTCODE, "7.0", "", "", "")};
    Devices.push_back(d);
    AllDevices.push_back(d);
  }
  // Without a status the element is left out altogether, so a test can tell a status that was
  // added from one that was there before.
  std::string item(const char* action, const char* file, const char* status = nullptr) {
    std::string s = "<fw_item><action value=\"" + std::string(action) +
                    "\"/><firmware_file value=\"" + file + "\"/>";
    if (status) s += "<action_status value=\"" + std::string(status) + "\"/>";
    return s + "</fw_item>";
  }
  std::string device(const char* id, const std::string& items) {
    return "<device><device_id value=\"" + std::string(id) + "\"/>" + items + "</device>";
  }
  // Parses the given devices into a new document and runs the walk on it. The document stays in
  // doc_ for values() until the next call or TearDown frees it. An empty dir means the fixture's
  // own folder.
  uint32_t flash(const std::string& devices, const std::string& dir = "") {
    const std::string text =
        "<kv_rom_discovery><devices>" + devices + "</devices></kv_rom_discovery>";
    if (doc_) xmlFreeDoc(doc_);
    doc_ = xmlReadMemory(text.data(), static_cast<int>(text.size()), "d.xml", nullptr,
                         XML_PARSE_NOBLANKS);
    EXPECT_NE(doc_, nullptr);
    return FlashDiscoveryDocument(doc_, dir.empty() ? fw_dir_.c_str() : dir.c_str());
  }
  // The values of one property in document order.
  std::vector<std::string> values(const char* name) const {
    std::vector<std::string> out;
    std::vector<xmlNodePtr> todo = {xmlDocGetRootElement(doc_)};
    while (!todo.empty()) {
      xmlNodePtr n = todo.back();
      todo.pop_back();
      // Children are pushed last to first, so the first child is on top of the stack and is
      // visited next. That gives document order without recursion: for children b and c, c is
      // pushed, then b, and b is popped first.
      for (xmlNodePtr c = n->last; c; c = c->prev) todo.push_back(c);
      if (n->type == XML_ELEMENT_NODE && xmlStrcmp(n->name, BAD_CAST name) == 0)
        out.push_back(GetProperty(n->parent, name));
    }
    return out;
  }

  test_support::ScopedTempDir dir_;
  // The library's own folders (the recovery copies) on a simulated host,
  // not this machine's, which other test processes use at the same time.
  testsupport::EngineCapture cap_;
  testsupport::AcceptingFilter filter_;
  FakeMgmt api_;
  Interp interp_;
  ScriptedEngine engine_;
  oem::CompatibleFn saved_;
  std::string fw_dir_;
  xmlDocPtr doc_ = nullptr;
};

// The statuses follow the items: the skipped one keeps "old", then come 1, 2 and 3 from the
// engine, 8 for a file that is not there and 8 for an empty name. The entry for eth99 is left
// alone. One success is enough for "deferred", and one failure for 106.
TEST_F(FlashItems, EachItemGetsItsOutcomeAndAnyFailureMakes106) {
  const uint32_t rc = flash(
      device("eth4", item("SKIP", "fw_new.bin", "old") + item("upgrade", "fw_new.bin") +
                         item("upgrade", "fw_same.bin") + item("upgrade", "fw_old.bin") +
                         item("upgrade", "fw_gone.bin") + item("upgrade", "")) +
      device("eth99", item("upgrade", "fw_new.bin", "untouched")) +
      device("eth6", item("upgrade", "fw_fails.bin")));
  EXPECT_EQ(rc, 106u);
  EXPECT_EQ(values("action_status"),
            (std::vector<std::string>{"old", "1", "2", "3", "8", "8", "untouched", "14"}))
      << "the failed upgrade on the 46020 device was written back from its dump";
  EXPECT_EQ(values("takes_effect"), std::vector<std::string>{"deferred"});
}

// A failure stays a failure when a later item succeeds with a reboot.
TEST_F(FlashItems, AFailureBeforeALaterRebootSuccessStillMakes106) {
  // Each case puts a failure before a success, so a walk that kept just the latest outcome would
  // return 1 here. The last case does so across two devices.
  struct Case {
    const char* what;
    std::string devices;
    std::vector<std::string> statuses;
  } cases[] = {
      {"firmware already there", device("eth4", item("upgrade", "fw_same.bin") +
                                                    item("upgrade", "fw_new.bin")),
       {"2", "1"}},
      {"refused by the image filter", device("eth4", item("upgrade", "other.bin") +
                                                         item("upgrade", "fw_new.bin")),
       {"15", "1"}},
      {"failed on an earlier device", device("eth6", item("upgrade", "fw_fails.bin")) +
                                          device("eth4", item("upgrade", "fw_new.bin")),
       {"14", "1"}},
  };
  // The file exists in the folder, so its status of 15 comes from the filter and not from a failed
  // search, which would give 8.
  std::ofstream(fw_dir_ + "/other.bin") << "other";
  for (const Case& c : cases) {
    EXPECT_EQ(flash(c.devices), 106u) << c.what;
    EXPECT_EQ(values("action_status"), c.statuses) << c.what;
  }
}

TEST_F(FlashItems, OnlySuccessesGive1AndAnEmptyFileNameAloneIsNoFailure) {
  EXPECT_EQ(flash(device("eth4", item("upgrade", "fw_new.bin") + item("upgrade", "fw_b.bin"))), 1u);
  EXPECT_EQ(values("action_status"), (std::vector<std::string>{"1", "1"}));
  // The item is marked 8, yet the call returns 3 with an immediate effect, the same as when
  // nothing was processed. A name that is given but not found counts as a failure and makes 106.
  EXPECT_EQ(flash(device("eth4", item("upgrade", ""))), 3u);
  EXPECT_EQ(values("action_status"), std::vector<std::string>{"8"});
  EXPECT_EQ(values("takes_effect"), std::vector<std::string>{"immediate"});
}

// The item gets 9 for the folder, not the 8 of a missing file, and the call again counts as having
// processed nothing.
TEST_F(FlashItems, AFolderThatCannotBeListedGives9AndChangesNothingElse) {
  EXPECT_EQ(flash(device("eth4", item("upgrade", "fw_new.bin")), dir_.file("gone")), 3u);
  EXPECT_EQ(values("action_status"), std::vector<std::string>{"9"});
  EXPECT_EQ(values("takes_effect"), std::vector<std::string>{"immediate"});
}

TEST_F(FlashItems, PresetsFollowOnlyASuccess) {
  // The ids go onto the copy in AllDevices, where eth4 was added first; the copy in Devices stays
  // as it was. The presets expected below therefore depend on the walk using AllDevices.
  OV_ADAPTER_INFO_EX& a = AllDevices[0].m_adapterInfo;
  a.vendor_id = kOrvaneVendorId;
  a.subsystem_vendor_id = kServerMakerSubVendorId2;
  a.device_id = presets::kPresetDevices[0];
  a.subsystem_id = presets::kPresetSubsystems[1];
  // Calls accumulate in the engine over both runs, so the list must be empty after the first run
  // for the second check to show the presets of the second run alone.
  auto cfg_ids = [&] {
    std::vector<uint32_t> ids;
    for (const auto& c : engine_.cfg_calls) ids.push_back(static_cast<uint32_t>(c.row.flag));
    return ids;
  };
  // Firmware that is already there gives status 2, which is no success, so no option is set.
  EXPECT_EQ(flash(device("eth4", item("upgrade", "fw_same.bin"))), 106u);
  EXPECT_TRUE(cfg_ids().empty());
  EXPECT_EQ(flash(device("eth4", item("upgrade", "fw_new.bin"))), 1u);
  EXPECT_EQ(cfg_ids(), (std::vector<uint32_t>{4, 0x20000000})) << "both set by flag";
}

}  // namespace
