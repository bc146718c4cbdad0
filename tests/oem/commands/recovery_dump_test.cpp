// The recovery copy's files on a simulated host: a copy is whole with its
// side file or absent, never half written; the folder is the library's
// own from the root down.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "oem/commands/recovery_dump.h"
#include "oem/flash/flash_commands.h"
#include "ovmapi.h"
#include "platform/linux/linux_platform.h"
#include "platform/platform.h"
#include "sim/family483xx/w8_adapter.h"
#include "sim/host.h"
#include "tests/family3410/velk_fixture.h"

namespace {

const std::string kFolder = recovery::kDumpFolder;
const std::string kDump = kFolder + "/NVMDump#_00101800AB01.BIN";

recovery::Identity identity(uint64_t size) {
  recovery::Identity id;
  id.vendor = 0x1F5B;
  id.device = 0x3410;
  id.subsystem_vendor = 0x1028;
  id.subsystem = 0x1010;
  id.location = "0000:05:00";
  id.mac = "00101800AB01";
  id.nvm_size = size;
  return id;
}

class RecoveryDumpTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(copy_.Open(kDump), 0); }
  uint32_t mode_of(const std::string& path) const {
    struct stat st;
    if (lstat(host_.real_path(path).c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
  }

  sim::Host host_;
  platform::ScopedPlatform use_{host_};
  recovery::Copy copy_;
};

TEST_F(RecoveryDumpTest, ASavedCopyLoadsWholeWithItsIdentityAndNothingElseIsLeft) {
  const std::string nvm("NVM\0\x01\x02\xFF", 7);
  std::string digest;
  ASSERT_EQ(copy_.Save(nvm, identity(nvm.size()), digest), 0);
  EXPECT_EQ(mode_of(kFolder), 0700u);
  EXPECT_EQ(mode_of(kDump), 0600u);
  EXPECT_EQ(mode_of(recovery::SideName(kDump)), 0600u);
  EXPECT_FALSE(host_.exists(recovery::NewName(kDump)));
  EXPECT_FALSE(host_.exists(recovery::NewName(recovery::SideName(kDump))));

  std::string bytes;
  recovery::Identity id;
  ASSERT_EQ(copy_.Load(bytes, id), recovery::State::whole);
  EXPECT_EQ(bytes, nvm);
  EXPECT_TRUE(id.same_ids(identity(0)));
  EXPECT_EQ(id.location, "0000:05:00");
  EXPECT_EQ(id.mac, "00101800AB01");
  EXPECT_EQ(id.nvm_size, nvm.size());

  copy_.Discard();
  EXPECT_EQ(copy_.Load(bytes, id), recovery::State::absent);
  EXPECT_FALSE(host_.exists(recovery::SideName(kDump)));
}

// A copy that never got its own name (its rename failed, or the run died
// before it) is no copy at all; one whose side file is gone or spoilt is
// not trusted.
TEST_F(RecoveryDumpTest, OnlyAWholePairIsACopy) {
  const std::string nvm = "NVMBYTES";
  std::string digest, bytes;
  recovery::Identity id;
  host_.fault_file(kDump, sim::FileFault{0, std::nullopt, EIO, 1});
  EXPECT_EQ(copy_.Save(nvm, identity(nvm.size()), digest), EIO);
  EXPECT_EQ(copy_.Load(bytes, id), recovery::State::absent);
  EXPECT_FALSE(host_.exists(recovery::SideName(kDump))) << "no side file without its copy";
  host_.clear_file_faults();

  host_.add_file(recovery::SideName(kDump), "orvn-nvm-recovery 1\n");
  EXPECT_EQ(copy_.Load(bytes, id), recovery::State::absent) << "a side file alone";

  ASSERT_EQ(copy_.Save(nvm, identity(nvm.size()), digest), 0);
  const std::string side = host_.file_content(recovery::SideName(kDump));
  for (const std::string& spoilt :
       {std::string(), side.substr(0, side.size() - 1), side + "extra\n",
        std::string(side).replace(side.find("size ") + 5, 1, "9")}) {
    host_.add_file(recovery::SideName(kDump), spoilt);
    EXPECT_EQ(copy_.Load(bytes, id), recovery::State::unusable) << spoilt;
  }
}

// The folder is checked from the root down: every step root's (or this
// user's), writable by neither group nor others, links on the way only
// when root made them, and the folder itself a real folder.
TEST_F(RecoveryDumpTest, EveryStepFromTheRootDownIsRootsOwn) {
  constexpr uid_t kOtherUser = 4242;  // owns nothing on this host
  const std::string parent = "/var/lib";
  struct Case {
    const char* what;
    std::function<void()> plant;
    bool usable;
  } cases[] = {
      {"as made", [] {}, true},
      {"the folder a link",
       [&] {
         host_.add_dir("/tmp/other");
         host_.add_symlink(kFolder, "/tmp/other");
       },
       false},
      {"the folder a file", [&] { host_.add_file(kFolder, ""); }, false},
      {"the folder group-writable",
       [&] {
         host_.add_dir(kFolder);
         ASSERT_EQ(chmod(host_.real_path(kFolder).c_str(), 0770), 0);
       },
       false},
      {"the folder readable by others", [&] {
         host_.add_dir(kFolder);
         ASSERT_EQ(chmod(host_.real_path(kFolder).c_str(), 0755), 0);
       },
       true},
      {"the parent a link to a folder another user owns",
       [&] {
         host_.remove_tree(parent);
         host_.add_dir("/home/other/lib");
         ASSERT_EQ(chown(host_.real_path("/home/other/lib").c_str(), kOtherUser, kOtherUser), 0);
         host_.add_symlink(parent, "/home/other/lib");
       },
       false},
      {"the parent another user's link to a folder of root's",
       [&] {
         host_.remove_tree(parent);
         host_.add_dir("/srv/lib");
         host_.add_symlink(parent, "/srv/lib");
         ASSERT_EQ(lchown(host_.real_path(parent).c_str(), kOtherUser, kOtherUser), 0);
       },
       false},
      {"the parent root's link to a folder of root's",
       [&] {
         host_.remove_tree(parent);
         host_.add_dir("/srv/lib");
         host_.add_symlink(parent, "/srv/lib");
       },
       true},
      {"the parent another user's",
       [&] { ASSERT_EQ(chown(host_.real_path(parent).c_str(), kOtherUser, kOtherUser), 0); },
       false},
      {"a parent writable by others",
       [&] { ASSERT_EQ(chmod(host_.real_path("/var").c_str(), 0777), 0); }, false},
      {"a parent writable by others, sticky",
       [&] { ASSERT_EQ(chmod(host_.real_path("/var").c_str(), 01777), 0); }, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    host_.remove_tree("/var");
    host_.remove_tree("/tmp/other");
    host_.remove_tree("/home");
    host_.remove_tree("/srv");
    host_.add_dir(parent);
    k.plant();
    recovery::Copy copy;
    const int rc = copy.Open(kDump);
    EXPECT_EQ(rc == 0, k.usable) << rc;
    std::string digest;
    if (rc == 0) {
      EXPECT_EQ(copy.Save("NVM", identity(3), digest), 0);
      EXPECT_EQ(host_.file_content(kDump), "NVM");
    } else {
      EXPECT_FALSE(host_.exists(kDump));
    }
    EXPECT_FALSE(host_.exists("/home/other/lib/orvn_kvfwupg")) << "nothing made there";
  }
}

// Once the folder is open, a parent swapped for a link elsewhere changes
// nothing: every file call goes through the open folder.
TEST_F(RecoveryDumpTest, FileCallsGoThroughTheOpenFolder) {
  std::string digest, bytes;
  recovery::Identity id;
  ASSERT_EQ(copy_.Save("OLD", identity(3), digest), 0);
  ASSERT_EQ(rename(host_.real_path("/var/lib").c_str(), host_.real_path("/var/kept").c_str()), 0);
  host_.add_dir("/elsewhere/orvn_kvfwupg");
  host_.add_symlink("/var/lib", "/elsewhere");

  EXPECT_EQ(copy_.Load(bytes, id), recovery::State::whole);
  EXPECT_EQ(bytes, "OLD");
  copy_.Discard();
  EXPECT_FALSE(host_.exists("/var/kept/orvn_kvfwupg/NVMDump#_00101800AB01.BIN"));
  ASSERT_EQ(copy_.Save("NEW", identity(3), digest), 0);
  EXPECT_EQ(host_.file_content("/var/kept/orvn_kvfwupg/NVMDump#_00101800AB01.BIN"), "NEW");
  std::vector<std::string> names;
  ASSERT_EQ(host_.list_dir("/elsewhere/orvn_kvfwupg", names), 0);
  EXPECT_TRUE(names.empty()) << ::testing::PrintToString(names);
}

// The same walk on this machine from its real root: a folder below a
// folder that others may write (the temporary folder) is refused.
TEST(RecoveryFolderOnThisHost, AFolderBelowTheTemporaryFolderIsRefused) {
  struct stat st;
  if (stat("/tmp", &st) != 0 || (st.st_mode & 002) == 0) GTEST_SKIP() << "/tmp is not shared here";
  char made[] = "/tmp/orvn-copies-XXXXXX";
  ASSERT_NE(mkdtemp(made), nullptr);
  std::unique_ptr<platform::PrivateFolder> folder;
  EXPECT_EQ(platform::linux_platform().open_private_folder(std::string(made) + "/copies", folder),
            EPERM);
  EXPECT_EQ(folder, nullptr);
  EXPECT_NE(lstat((std::string(made) + "/copies").c_str(), &st), 0) << "nothing made";
  rmdir(made);
}

// Whose copy a recorded identity is. The location (PCI domain, bus and
// device) holds one adapter: the same ids there are this adapter, other
// ids a conflict. Elsewhere only the adapter's ids and the MAC of one of
// its functions count, and only where nothing of the family is listed at
// the recorded location now (a bond gives two cards one MAC).
TEST(RecoveryClaim, AtItsLocationByIdsElsewhereByAMacWhereNothingIsListed) {
  recovery::Adapter me;
  me.id = identity(0);
  me.macs = {"00101800AB01", "00101800AB02"};
  me.family_locations = {"0000:05:00", "0000:05:01"};
  using recovery::Claim;
  const std::string here = "0000:05:00", beside = "0000:05:01", gone = "0000:06:00";
  const std::string mac = "00101800AB01", other_fn = "00101800AB02", stranger = "0A0B0C0D0E0F";
  const struct Row {
    const char* what;
    std::string location, mac;
    uint32_t device, subsystem;
    Claim claim;
  } rows[] = {
      {"its ids at its location", here, mac, 0x3410, 0x1010, Claim::mine},
      {"its ids at its location under another MAC", here, stranger, 0x3410, 0x1010, Claim::mine},
      {"other ids at its location", here, mac, 0x3410, 0x1011, Claim::conflict},
      {"another device at its location", here, mac, 0x3411, 0x1010, Claim::conflict},
      {"its ids and a function's MAC at a location no longer listed", gone, other_fn, 0x3410,
       0x1010, Claim::mine},
      {"its ids and MAC where another card is listed", beside, mac, 0x3410, 0x1010, Claim::none},
      {"its ids, another MAC, a location no longer listed", gone, stranger, 0x3410, 0x1010,
       Claim::none},
      {"other ids, its MAC, a location no longer listed", gone, mac, 0x3411, 0x1010, Claim::none},
  };
  for (const Row& row : rows) {
    recovery::Identity r = identity(0x20000);
    r.location = row.location;
    r.mac = row.mac;
    r.device = row.device;
    r.subsystem = row.subsystem;
    EXPECT_EQ(recovery::ClaimOf(r, me), row.claim) << row.what;
  }
}

// The adapter of a listed function: a two-port card at 05:00 (functions 1
// and 2, family 3410) sharing its PCI device with a function of another
// family (function 0), and a card beside it at 05:01. The copy is named for
// the card's own lowest function; the other family's function is neither
// its name nor one of its MACs.
class ListedAdapterTest : public velktest::VelkHost {
 protected:
  sim::Adapter& port(const std::string& pci, const std::string& ifname) {
    sim::family3410::VelkPort p;
    p.pci = pci;
    p.ifname = ifname;
    return add_velk(p);
  }
  // The management API's record of a function.
  OV_ADAPTER_INFO_EX record(const sim::Adapter& fn) {
    uint32_t count = 0;
    EXPECT_EQ(OVmapiGetNumPhyNicEx(&count), 0u);
    std::vector<uint32_t> handles(count);
    if (count) {
      EXPECT_EQ(OVmapiGetAllPhyNicHandles(handles.data(), count), 0u);
    }
    for (uint32_t h : handles) {
      OV_ADAPTER_INFO_EX info;
      memset(&info, 0, sizeof info);
      info.version = 16;
      if (OVmapiGetPhyNic(h, &info) == 0 && info.bus == fn.pci.bus &&
          info.device == fn.pci.device && info.function == fn.pci.function)
        return info;
    }
    ADD_FAILURE() << "not listed: " << fn.pci_name();
    return {};
  }
};

TEST_F(ListedAdapterTest, TheCopyIsNamedForTheLowestFunctionOfTheFamilyAtTheDevice) {
  sim::w8::Setup other;
  other.pci = "0000:05:00.0";
  other.ifname = "eth0";
  other.mac = mgmttest::unique_mac();
  janitor_.watch_mac(mgmttest::mac_text(other.mac));
  const sim::w8::W8Function w8 = sim::w8::add_w8_function(host_, other);
  sim::Adapter& first = port("0000:05:00.1", "eth1");
  sim::Adapter& second = port("0000:05:00.2", "eth2");
  port("0000:05:01.0", "eth3");
  ASSERT_EQ(OVmapiInitializeEx(1), 0u);
  const OV_ADAPTER_INFO_EX selected = record(second);
  ASSERT_NE(record(first).nic_type, record(*w8.adapter).nic_type)
      << "function 0 is of another family";

  const recovery::Adapter a = recovery::ListedAdapter(selected);
  EXPECT_EQ(a.id.location, "0000:05:00");
  EXPECT_EQ(a.id.mac, mgmttest::mac_text(first.mac));
  std::vector<std::string> macs = a.macs;
  std::sort(macs.begin(), macs.end());
  std::vector<std::string> want = {mgmttest::mac_text(first.mac), mgmttest::mac_text(second.mac)};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(macs, want);
  std::vector<std::string> places = a.family_locations;
  std::sort(places.begin(), places.end());
  EXPECT_EQ(places, (std::vector<std::string>{"0000:05:00", "0000:05:01"}));
  EXPECT_EQ(oem::AdapterDumpPath(selected), recovery::CopyPath(mgmttest::mac_text(first.mac)));
}

}  // namespace
