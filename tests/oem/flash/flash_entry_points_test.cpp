// The flash entry points on the simulated server of the discovery tests:
// the check order of the PCI-address calls, the management API left
// uninitialised after every return, and the item table of the flash from a
// discovery file, its outcomes written back into the file.
#include <dirent.h>
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "oem/xml_text.h"
#include "oem/flash/flash_commands.h"
#include "orvn_oem.h"
#include "ovmapi.h"
#include "platform/platform.h"
#include "sim/host.h"
#include "tests/support/engine_capture.h"
#include "tests/support/oem_server.h"
#include "tests/support/scripted_engine.h"
#include "tests/support/temp_dir.h"

namespace {

using testsupport::ScriptedEngine;

// A file that cannot be opened reads as an empty string, so comparing before and after also works
// for a path that does not exist.
std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Directory order is unspecified, so the names are sorted to be comparable with a fixed list. A
// folder that cannot be opened gives an empty list.
std::vector<std::string> list_names(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d))
      if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Fixture that runs the exported calls against a simulated host. The order of the members matters:
// use_ installs host_ as the platform, so host_ is built before it and destroyed after it.
class FlashEntry : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id is part of the number given to the server, so processes running side by side
    // get different ones: process 4096 passes 0x3100.
    server_ = testsupport::build_oem_server(host_, static_cast<unsigned>(getpid()) + 0x2100);
  }
  // A test that failed half way may leave the management API initialised, perhaps more than once,
  // so it is uninitialised until it reports that it is down.
  void TearDown() override {
    while (OVmapiIsInitialized() == 0) OVmapiUninitialize();
    testsupport::remove_oem_server_sets(server_);
  }
  // The call returns a status, not a truth value: 0 means initialised, so anything else means that
  // it is not.
  bool api_uninitialised() const { return OVmapiIsInitialized() != 0; }

  sim::Host host_;
  platform::ScopedPlatform use_{host_};
  testsupport::OemServer server_;
  test_support::ScopedTempDir dir_;
  ScriptedEngine engine_;
};

// Each refused row has one fault, so its code can be tied to that fault: 7 for the type, 108 for
// the folder part, 3 for the address. Bus 0x82 is refused in domain 0 and found in domain 1, so
// the domain takes part in the lookup.
TEST_F(FlashEntry, DumpByPciAddressChecksInOrderAndLeavesTheApiUninitialised) {
  engine_.on_cmd = [](const std::string& row, const std::vector<std::string>& w) {
    // The word after the command's name is the target path, and writing there stands for the
    // engine's dump.
    if (row.find("dump") != std::string::npos) std::ofstream(w[1], std::ios::binary) << "NVM";
    return 0;
  };
  const std::string dump = dir_.file("nvm.bin");
  struct Case {
    const char* what;
    std::string file;
    const char* type;
    int segment;
    unsigned bus, device, function;
    uint32_t result;
  } cases[] = {
      {"type other than NVM", dump, "PHY", 0, 0x0a, 0, 0, 7},
      {"no slash", "nvm.bin", "NVM", 0, 0x0a, 0, 0, 108},
      {"no such folder", dir_.file("none/nvm.bin"), "NVM", 0, 0x0a, 0, 0, 108},
      {"no function there", dump, "NVM", 0, 0x0b, 0, 0, 3},
      {"wrong domain", dump, "NVM", 0, 0x82, 0, 0, 3},
      {"dumped, any letter case", dump, "nvm", 0, 0x0a, 0, 1, 0},
      {"second adapter in domain 1", dump, "NVM", 1, 0x82, 0, 3, 0},
  };
  for (const Case& k : cases) {
    // The previous case's dump is deleted, or its content would satisfy the read below even if
    // this call wrote nothing.
    unlink(dump.c_str());
    EXPECT_EQ(oem_get_full_flash_dump_PCI(k.file.c_str(), k.type, k.segment, k.bus, k.device,
                                          k.function),
              k.result)
        << k.what;
    EXPECT_TRUE(api_uninitialised()) << k.what;
    if (k.result == 0) {
      EXPECT_EQ(read_text(dump), "NVM") << k.what;
    }
  }
}

// The dump's name is a link to a file that must survive. The call has to remove the link itself
// before the engine runs, so that neither a dump nor a mode change can reach the target.
TEST_F(FlashEntry, AnOldDumpIsRemovedFirstAndALinkIsNeverFollowed) {
  const std::string dump = dir_.file("nvm.bin");
  const std::string victim = dir_.write("victim", "keep");
  struct stat before;
  ASSERT_EQ(stat(victim.c_str(), &before), 0);
  ASSERT_EQ(symlink(victim.c_str(), dump.c_str()), 0);
  // The engine fails without writing, so a file found at the name afterwards could only be the old
  // one.
  engine_.on_cmd = [](const std::string&, const std::vector<std::string>&) {
    error_handler(7);
    return 1;
  };
  EXPECT_EQ(oem_get_full_flash_dump_PCI(dump.c_str(), "NVM", 0, 0x0a, 0, 0), 7);
  struct stat st;
  // lstat looks at the name itself. stat would follow a remaining link and answer for the target
  // instead.
  EXPECT_NE(lstat(dump.c_str(), &st), 0) << "a failed dump leaves no old dump behind";
  EXPECT_EQ(read_text(victim), "keep");
  ASSERT_EQ(stat(victim.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode, before.st_mode) << "nothing is chmod'ed";
}

// An old dump that stays would pass for the new one: the call fails (8)
// before discovery and leaves it as it was.
TEST_F(FlashEntry, AnOldDumpThatCannotBeRemovedFailsTheCallFirst) {
  // This engine would succeed if it were asked, so a result of 8 cannot come from a failed dump.
  engine_.on_cmd = [](const std::string& row, const std::vector<std::string>& w) {
    if (row.find("dump") != std::string::npos) std::ofstream(w[1], std::ios::binary) << "NVM";
    return 0;
  };
  // A non-empty folder at the dump's name; and, where permissions bind the
  // caller, a dump in a folder the caller cannot write.
  const std::string held = dir_.file("held.bin");
  // A folder with something in it cannot be removed by unlink or rmdir, whoever the caller is, so
  // this case holds for root too.
  ASSERT_EQ(mkdir(held.c_str(), 0700), 0);
  dir_.write("held.bin/inside", "x");
  std::vector<std::string> names = {held};
  const std::string locked = dir_.file("locked");
  ASSERT_EQ(mkdir(locked.c_str(), 0700), 0);
  dir_.write("locked/nvm.bin", "old");
  // Permission bits do not stop root, who could delete the file in the locked folder, so that case
  // is added for other users only.
  if (geteuid() != 0) {
    ASSERT_EQ(chmod(locked.c_str(), 0500), 0);
    names.push_back(locked + "/nvm.bin");
  }
  for (const std::string& name : names) {
    EXPECT_EQ(oem_get_full_flash_dump_PCI(name.c_str(), "NVM", 0, 0x0a, 0, 0), 8u) << name;
    EXPECT_TRUE(api_uninitialised()) << name;
  }
  // Write permission is given back so that the temporary folder can be cleaned up.
  chmod(locked.c_str(), 0700);
  EXPECT_TRUE(engine_.calls.empty()) << "no dump was taken";
  EXPECT_EQ(read_text(held + "/inside"), "x");
  EXPECT_EQ(read_text(locked + "/nvm.bin"), "old");
}

// Three calls show the order. A missing file gives 8 although the address is good; an existing
// file with no function at bus 0x0c gives 3 before its content is judged; with both in place, the
// content is refused with 15.
TEST_F(FlashEntry, FlashByPciAddressChecksTheFileFirst) {
  const std::string image = dir_.write("image.bin", "not an image");
  EXPECT_EQ(oem_do_full_flash_PCI(dir_.file("missing.bin").c_str(), 1, 0, 0x0a, 0, 0), 8u);
  EXPECT_TRUE(api_uninitialised());
  EXPECT_EQ(oem_do_full_flash_PCI(image.c_str(), 1, 0, 0x0c, 0, 0), 3u);
  EXPECT_TRUE(api_uninitialised());
  EXPECT_EQ(oem_do_full_flash_PCI(image.c_str(), 1, 0, 0x0a, 0, 0), 15u)
      << "a file no firmware item accepts";
  EXPECT_TRUE(api_uninitialised());
  EXPECT_TRUE(engine_.calls.empty());
}

TEST_F(FlashEntry, FlashWithFileRefusalsLeaveTheDiscoveryFileUntouched) {
  const std::string fw_dir_ = dir_.file("fw");
  ASSERT_EQ(mkdir(fw_dir_.c_str(), 0700), 0);
  const std::string wrong_root = dir_.write("wrong.xml", "<other><devices/></other>");
  const std::string no_devices = dir_.write("nodev.xml", "<kv_rom_discovery/>");
  const std::string broken = dir_.write("broken.xml", "<kv_rom_discovery><devices>");
  // No discovery file declares a document type, nor needs more than 4 MiB.
  const std::string entity = dir_.write(
      "entity.xml",
      "<!DOCTYPE kv_rom_discovery [<!ENTITY d \"eth4\">]><kv_rom_discovery><devices><device>"
      "<device_id value=\"&d;\"/></device></devices></kv_rom_discovery>");
  const std::string external = dir_.write(
      "external.xml",
      "<!DOCTYPE kv_rom_discovery SYSTEM \"d.dtd\"><kv_rom_discovery><devices/></kv_rom_discovery>");
  // 4u << 20 is 4194304 bytes of comment text, and the tags around it push the file past 4 MiB.
  // The document is otherwise well formed, so its size is the reason for 11.
  const std::string large = dir_.write(
      "large.xml", "<kv_rom_discovery><devices/><!--" + std::string(4u << 20, 'x') +
                       "--></kv_rom_discovery>");
  // The last row pairs a bad document with a missing folder and expects 108, not 11: the folder is
  // checked before the document's content.
  struct Case {
    std::string file, dir;
    uint32_t result;
  } cases[] = {
      {wrong_root, fw_dir_, 11},
      {no_devices, fw_dir_, 11},
      {broken, fw_dir_, 11},
      {entity, fw_dir_, 11},
      {external, fw_dir_, 11},
      {large, fw_dir_, 11},
      {dir_.file("missing.xml"), fw_dir_, 10},
      {wrong_root, dir_.file("no-dir"), 108},
  };
  for (const Case& k : cases) {
    // For the missing file both reads are empty, which also shows that the refused call did not
    // write one.
    const std::string before = read_text(k.file);
    EXPECT_EQ(oem_do_flash_with_file(k.file.c_str(), k.dir.c_str()), k.result) << k.file;
    EXPECT_EQ(read_text(k.file), before) << k.file;
    EXPECT_TRUE(api_uninitialised());
  }
  EXPECT_TRUE(engine_.calls.empty());
}

// One item is marked to be skipped, with a capital letter, and the other belongs to eth99, which
// the server does not have. Nothing is processed, so the result is 3.
TEST_F(FlashEntry, FlashWithFileThatProcessesNothingGives3AndIsImmediate) {
  const std::string fw_dir = dir_.file("fw");
  ASSERT_EQ(mkdir(fw_dir.c_str(), 0700), 0);
  const std::string file = dir_.write(
      "discovery.xml",
      "<?xml version=\"1.0\"?>\n<kv_rom_discovery><devices><device><device_id value=\"eth4\"/>"
      "<fw_item><action value=\"Skip\"/><firmware_file value=\"x.bin\"/></fw_item></device>"
      "<device><device_id value=\"eth99\"/><fw_item><action value=\"upgrade\"/></fw_item>"
      "</device></devices></kv_rom_discovery>\n");
  EXPECT_EQ(oem_do_flash_with_file(file.c_str(), fw_dir.c_str()), 3u);
  const std::string saved = read_text(file);
  // The file is saved even when no item was processed: takes_effect is added, while neither item
  // gets an action_status.
  EXPECT_NE(saved.find("<takes_effect value=\"immediate\"/>"), std::string::npos) << saved;
  EXPECT_EQ(saved.find("action_status"), std::string::npos) << saved;
  EXPECT_TRUE(api_uninitialised());
}

// The outcome is written back by replacing the file whole: a link planted
// at its name is replaced, not written through, and a write-back that
// fails fails the call and leaves the file as it was.
TEST_F(FlashEntry, TheWriteBackReplacesTheFileWholeOrFailsTheCall) {
  const std::string fw_dir = dir_.file("fw");
  ASSERT_EQ(mkdir(fw_dir.c_str(), 0700), 0);
  const std::string text =
      "<?xml version=\"1.0\"?>\n<kv_rom_discovery><devices><device><device_id value=\"eth4\"/>"
      "<fw_item><action value=\"skip\"/></fw_item></device></devices></kv_rom_discovery>\n";
  // The link's target is itself a valid discovery file, so the call can read through the link and
  // reaches the write-back.
  const std::string victim = dir_.write("victim.xml", text);
  const std::string file = dir_.file("discovery.xml");
  ASSERT_EQ(symlink(victim.c_str(), file.c_str()), 0);
  EXPECT_EQ(oem_do_flash_with_file(file.c_str(), fw_dir.c_str()), 3u);
  struct stat st;
  ASSERT_EQ(lstat(file.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode)) << "the link is replaced by the written file";
  EXPECT_NE(read_text(file).find("<takes_effect value=\"immediate\"/>"), std::string::npos);
  EXPECT_EQ(read_text(victim), text) << "the link's target is not written";

  // The write-back is made to fail at each of four steps in turn. Each must give 12 with the old
  // text intact, so a failure late in the sequence may not leave a half-written file.
  for (int step = 1; step <= 4; ++step) {
    // The file is reset for each round, since the successful call above has already changed it.
    // The fault lasts for one round and is withdrawn when its object goes out of scope.
    dir_.write("discovery.xml", text);
    oem_xml::ScopedStepFault fault([&](int at) { return at == step; });
    EXPECT_EQ(oem_do_flash_with_file(file.c_str(), fw_dir.c_str()), 12u) << "step " << step;
    EXPECT_EQ(read_text(file), text) << "step " << step;
    EXPECT_TRUE(api_uninitialised());
  }
  // The listing covers the successful write and the four failed ones together, so a leftover from
  // any of them would show up as an extra name.
  EXPECT_EQ(list_names(dir_.path()), (std::vector<std::string>{"discovery.xml", "fw", "victim.xml"}))
      << "no temporary file is left";
}

}  // namespace
