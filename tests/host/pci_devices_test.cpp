// PCI enumeration from procfs and sysfs, naming from pci.ids files, and the
// completion of adapter records.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "family2130/family2130.h"
#include "family483xx/family483xx.h"
#include "host/pci_devices.h"
#include "host_env.h"
#include "host/registry.h"
#include "host/tsmapi.h"
#include "mgmtapi/state.h"
#include "tests/support/host_fixtures.h"
#include "sim/family483xx/w8_adapter.h"
#include "sim/mgmt_host.h"

namespace {

// A vendor line starts in the first column and a device line with one tab. Several entries are
// traps: the name of 16a0 contains "16a1" followed by two blanks, which must not be taken for the
// device 16a1; a comment stands between the devices of 1f5b and the next vendor; and 16a4 belongs
// to 8086, so a search for it under 1f5b has to stop at the next vendor line.
const char* const kSystemIds =
    "# pci.ids of the test host\n"
    "0a12  Tiny Vendor\n"
    "\t0001  Tiny NIC\n"
    "1f5a  Orvane Corporation (system list)\n"
    "\t16a0  Bridge for 16a1  parts\n"
    "\t16a1  System Name of the Port\n"
    "1f5b  Earlier Maker\n"
    "\t16b0  Earlier Device\n"
    "#\tcomment inside the vendor\n"
    "8086  Some Vendor\n"
    "\t16a4  Foreign Device\n"
    "C 02  Network controller\n";

// Lines with two tabs name a subsystem by its vendor and device number and belong to the device
// line above them. Subsystem 0099 is not listed, so an adapter with that number gets the name of
// its device line.
const char* const kMakerIds =
    "1f5a  Orvane Corporation\n"
    "\t16a1  Orvane Velmax 10GbE\n"
    "\t\t1f6a 0041  Orvane Velmax 10GbE Single\n"
    "\t\t1f6a 0042  Orvane Velmax 10GbE for Server Maker\n"
    "\t16f7  Orvane Rook VF\n"
    "1f5b  Earlier Maker\n"
    "\t16b0  Earlier Device\n";

// Stands in for the hook that finds the maker's ids file: it writes the path into the caller's
// buffer and returns 1 for found, as FindPciIdsFile does.
int MakerIdsFile(char* path) {
  std::strcpy(path, "/opt/orvn/orvn_pci.ids");
  return 1;
}

// Counts the calls of the second completion hook. It is a global because the hook receives nothing
// but the record; SetUp zeroes it for each test.
int g_driver_gen_calls = 0;
uint32_t CountDriverGen(ADAPTER_INFO*) {
  ++g_driver_gen_calls;
  return 0;
}

// Copies the entries, so that the result stays usable after FreePciDevList. Passing a null node to
// GetNextNode asks for the first one.
std::vector<PCI_DEV_INFO> entries_of(NODE_LIST* list) {
  std::vector<PCI_DEV_INFO> v;
  for (LIST_NODE* n = GetNextNode(list, nullptr); n; n = GetNextNode(list, n))
    v.push_back(*static_cast<PCI_DEV_INFO*>(GetNodeData(n)));
  return v;
}

// Three adapters cover the main cases: eth0 in domain 0 with a listed subsystem, eth1 in domain 1,
// and eth2 of another maker. Tests of the completion add records with add_record and then call
// UpdateAdapterInfo, which joins the records in tsmapi.phy_list with the PCI entries of the host.
class PciTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The kernel release decides where configuration space is read from. This one is new enough
    // for sysfs, which knows domains; a test can script another answer.
    host.script_command({"uname", "-r"}, {0, "6.1.0-18-amd64\n", true});
    sim::Adapter a = hosttest::maker_adapter("0000:03:00.0", "eth0");
    a.subsystem_vendor_id = 0x1f6a;
    a.subsystem_device_id = 0x0042;
    a.irq = 0x2a;
    // Above 4 GiB: every bit of the upper BAR word is an address bit,
    // those of its low nibble too.
    a.bar0_base = 0xABFE000000ull;
    host.add_adapter(a);
    sim::Adapter b = hosttest::maker_adapter("0001:05:00.0", "eth1", 0x16a1, 2);
    // Revision 0 and a BAR of 0x8000 bytes are edge cases for the title and for the BAR size
    // index.
    b.revision = 0;
    b.subsystem_device_id = 0x0099;
    b.bar0_size = 0x8000;
    host.add_adapter(b);
    sim::Adapter c = hosttest::maker_adapter("0000:07:00.0", "eth2", 0x0001, 3);
    c.vendor_id = 0x0a12;
    c.driver_name = "tinynic";
    host.add_adapter(c);
    host.add_file("/usr/share/hwdata/pci.ids", kSystemIds);
    host.add_file("/opt/orvn/orvn_pci.ids", kMakerIds);
    // The hooks are global, so TearDown has to clear them again, or later tests would run with the
    // ones set here.
    pci_completion_hooks = {MakerIdsFile, CountDriverGen};
    g_driver_gen_calls = 0;
  }
  void TearDown() override {
    // The record list is global too. Freeing it makes the pointers returned by add_record invalid.
    FreeInternalData();
    pci_completion_hooks = {nullptr, nullptr};
  }

  // Makes a record as discovery would leave it: names, PCI position and family are set, but no PCI
  // ids. The record goes to the tail of the global list, which owns it; the returned pointer is
  // for looking at the result.
  ADAPTER_INFO* add_record(const char* ifname, uint32_t domain, uint32_t bus, uint32_t device,
                           uint32_t function, uint32_t nic_type) {
    ADAPTER_INFO* r = AllocateAdapter();
    std::strcpy(r->service_name, ifname);
    std::strcpy(r->driver_name, "velkx");
    r->domain = domain;
    r->bus = bus;
    r->device = device;
    r->function = function;
    r->adapter.nic_type = nic_type;
    TakeNextHandle(r);
    AppendAdapterList(r, &tsmapi.phy_list.head, &tsmapi.phy_list.tail);
    return r;
  }

  sim::Host host;
  platform::ScopedPlatform use{host};
};

TEST_F(PciTest, FunctionsAreListedInFileOrderWithTheirDomains) {
  NODE_LIST* list = GetAllPciDevInfo();
  ASSERT_NE(nullptr, list);
  std::vector<PCI_DEV_INFO> e = entries_of(list);
  ASSERT_EQ(3u, e.size());
  EXPECT_EQ(0x03, e[0].dev_bus);
  EXPECT_EQ(0u, e[0].dev_domain);
  EXPECT_EQ(0x1f5a, e[0].dev_vendor_id);
  EXPECT_EQ(0x16a1, e[0].dev_device_id);
  EXPECT_EQ(0x2au, e[0].dev_irq);
  EXPECT_EQ(256u, e[0].dev_config_len);
  // Configuration space is little-endian, so byte 0 is the low byte of vendor 0x1f5a and byte 1
  // the high one. In the same way byte 0x2e holds the low byte of subsystem 0x0042.
  EXPECT_EQ(0x5a, e[0].dev_config[0]);
  EXPECT_EQ(0x42, e[0].dev_config[0x2e]);
  EXPECT_EQ(0x10000u, e[0].dev_size[0]);
  EXPECT_EQ(0x05, e[1].dev_bus);
  EXPECT_EQ(1u, e[1].dev_domain);  // found in domain 1, read from sysfs
  EXPECT_EQ(0x1f, e[1].dev_config[1]);
  EXPECT_EQ(0x0a12, e[2].dev_vendor_id);
  EXPECT_EQ(64u, e[2].dev_config_len);  // another maker's function
  EXPECT_EQ(0x12, e[2].dev_config[0]);
  // Past the 64 bytes that were read, the buffer must be zero.
  EXPECT_EQ(0, e[2].dev_config[64]);
  FreePciDevList(list);
}

TEST_F(PciTest, OldOrUnknownKernelReadsConfigurationFromProcfs) {
  // One release is too old for sysfs and the other has no number to parse. Both lead to procfs,
  // where no domain can be learned, so eth1 is left in domain 0.
  for (const char* release : {"2.4.21-4.EL\n", "weird\n"}) {
    host.script_command({"uname", "-r"}, {0, release, true});
    NODE_LIST* list = GetAllPciDevInfo();
    std::vector<PCI_DEV_INFO> e = entries_of(list);
    ASSERT_EQ(3u, e.size());
    EXPECT_EQ(0u, e[1].dev_domain);
    EXPECT_EQ(0x5a, e[0].dev_config[0]);  // /proc/bus/pci/03/00.0
    EXPECT_EQ(0, e[1].dev_config[0]);     // domain 1 is not under /proc/bus/pci/05
    FreePciDevList(list);
  }
}

TEST_F(PciTest, EntryThatNoDomainMatchesStaysInDomainZeroWithoutSearchingAllDomains) {
  // procfs and sysfs disagree about the interrupt of 0001:05:00.0.
  host.add_node("/proc/bus/pci/devices", sim::ActiveNode{[](std::string& out) {
                  // Bus 5, device 0, function 0 exists in domain 1 alone, but this line gives
                  // interrupt 0x63, which sysfs does not. With no match the entry keeps domain 0,
                  // where there is no such function, so its configuration stays empty.
                  out = "0500\t1f5a16a1\t63\tf0020004\t0\t0\t0\t0\t0\t0\t8000\t0\t0\t0\t0\t0\t0\tvelkx\n";
                  return 0;
                }, nullptr, nullptr});
  NODE_LIST* list = GetAllPciDevInfo();
  std::vector<PCI_DEV_INFO> e = entries_of(list);
  ASSERT_EQ(1u, e.size());
  EXPECT_EQ(0u, e[0].dev_domain);
  EXPECT_EQ(0, e[0].dev_config[0]);
  FreePciDevList(list);
}

TEST_F(PciTest, ShortAndMalformedDeviceLines) {
  host.add_node("/proc/bus/pci/devices", sim::ActiveNode{[](std::string& out) {
                  // Nine fields reach to the last base address and are accepted, leaving the ROM
                  // base 0. A tenth field is the ROM base. Twelve fields fit neither a short line
                  // nor a full one, so that entry is dropped and logged. The remaining lines are
                  // skipped: no hex number, a first word of more than four digits, and nothing at
                  // all.
                  out = "0300\t1f5a16a1\t2a\tf0000004\t0\t0\t0\t0\t0\n"           // 9 fields
                        "0308\t1f5a16a1\t2a\tf0000004\t0\t0\t0\t0\t0\tc0000\n"    // 10 fields
                        "0310\t1f5a16a1\t2a\tf0000004\t0\t0\t0\t0\t0\t0\t1\t2\n"  // 12 fields
                        "zz00\t1f5a16a1\n"
                        "10000\t1f5a16a1\t2a\t0\t0\t0\t0\t0\t0\n"  // bus word too wide
                        "\n";
                  return 0;
                }, nullptr, nullptr});
  hostfix::LogCapture log(host);
  NODE_LIST* list = GetAllPciDevInfo();
  std::vector<PCI_DEV_INFO> e = entries_of(list);
  ASSERT_EQ(2u, e.size());
  EXPECT_EQ(0xf0000004u, e[0].dev_base_addr[0]);
  EXPECT_EQ(0u, e[0].dev_rom_base);
  // The first word 0308 holds bus 3 and the byte 0x08, whose upper five bits are the device and
  // lower three the function: device 1, function 0.
  EXPECT_EQ(1, e[1].dev_device);
  EXPECT_EQ(0xc0000u, e[1].dev_rom_base);
  EXPECT_TRUE(log.contains("GetAllPciDevInfo: parse error (read only 12 items)"));
  FreePciDevList(list);
  host.remove_tree("/proc/bus/pci/devices");
  // A missing file gives a null list, not an empty one.
  EXPECT_EQ(nullptr, GetAllPciDevInfo());
}

TEST_F(PciTest, UnprivilegedReadSeesOnlyTheConfigurationHeader) {
  host.set_privileged(false);
  hostfix::LogCapture log(host);
  NODE_LIST* list = GetAllPciDevInfo();
  std::vector<PCI_DEV_INFO> e = entries_of(list);
  ASSERT_EQ(3u, e.size());
  EXPECT_EQ(0x5a, e[0].dev_config[0]);
  // The read ends after 64 of 256 bytes. The entry is kept, with zeros in the part that could not
  // be read.
  EXPECT_EQ(0, e[0].dev_config[64]);
  EXPECT_TRUE(log.contains("GetPciCfgData: fread() read 64 ouf of 256 bytes.\n"));
  FreePciDevList(list);
}

// Builds an entry for name lookups. The subsystem numbers go into configuration bytes 0x2c to
// 0x2f, low byte first: 0x1f6a becomes 0x6a, 0x1f. The vendor and device numbers are set as fields
// alone, and the rest is zero.
PCI_DEV_INFO entry(uint16_t vendor, uint16_t device, uint16_t svid = 0, uint16_t ssid = 0) {
  PCI_DEV_INFO d;
  std::memset(&d, 0, sizeof d);
  d.dev_vendor_id = vendor;
  d.dev_device_id = device;
  d.dev_config[0x2c] = static_cast<uint8_t>(svid);
  d.dev_config[0x2d] = static_cast<uint8_t>(svid >> 8);
  d.dev_config[0x2e] = static_cast<uint8_t>(ssid);
  d.dev_config[0x2f] = static_cast<uint8_t>(ssid >> 8);
  return d;
}

TEST_F(PciTest, NamesFromTheIdsFiles) {
  const char* sys = "/usr/share/hwdata/pci.ids";
  const char* maker = "/opt/orvn/orvn_pci.ids";
  // With an empty maker_path the system file is searched alone. With a path, a vendor that is
  // missing from the maker's file, such as 0a12, is still found in the system file.
  struct Row {
    const char* what;
    PCI_DEV_INFO dev;
    const char* maker_path;
    int result;
    const char* vendor;
    const char* product;
  } rows[] = {
      {"maker's file, subsystem line", entry(0x1f5a, 0x16a1, 0x1f6a, 0x0042), maker, 0,
       "Orvane Corporation", "Orvane Velmax 10GbE for Server Maker"},
      {"maker's file, device line", entry(0x1f5a, 0x16a1, 0x1f6a, 0x0099), maker, 0,
       "Orvane Corporation", "Orvane Velmax 10GbE"},
      {"no maker's file: the system file", entry(0x1f5a, 0x16a1), "", 0,
       "Orvane Corporation (system list)", "System Name of the Port"},
      {"leading zero of the vendor", entry(0x0a12, 0x0001), maker, 0, "Tiny Vendor", "Tiny NIC"},
      {"device of the next vendor is not taken", entry(0x1f5b, 0x16a4), "", 0, "Earlier Maker",
       "Unknown device 16a4 "},
      {"vendor not listed", entry(0x1234, 0x0001), maker, 0, "", ""},
  };
  for (const Row& r : rows) {
    // Fresh empty buffers for each row, so that a name left over from the row before cannot hide a
    // missing one.
    char vendor[80] = "", product[256] = "";
    EXPECT_EQ(r.result, GetProdInfo(&r.dev, sys, r.maker_path, vendor, sizeof vendor, product,
                                    sizeof product, 1))
        << r.what;
    EXPECT_STREQ(r.vendor, vendor) << r.what;
    EXPECT_STREQ(r.product, product) << r.what;
  }
  char vendor[80] = "", product[256] = "";
  PCI_DEV_INFO d = entry(0x1f5a, 0x16a1);
  // With no file to search the result is -1 and both names are made from the numbers. That differs
  // from a vendor missing in files that were searched, where the result is 0 and the names are
  // empty.
  EXPECT_EQ(-1, GetProdInfo(&d, "", "", vendor, sizeof vendor, product, sizeof product, 1));
  EXPECT_STREQ("Unknown vendor 1f5a", vendor);
  EXPECT_STREQ("Unknown device 16a1", product);

  char name[64] = "";
  EXPECT_EQ(1, CheckSubvendorId(maker, 2, 0x1f6a, 0x0041, name, sizeof name));
  EXPECT_STREQ("Orvane Velmax 10GbE Single", name);
  // Starting from 4 is already past the line of 0041, so nothing is found.
  EXPECT_EQ(0, CheckSubvendorId(maker, 4, 0x1f6a, 0x0041, name, sizeof name));
  EXPECT_EQ(0, CheckSubvendorId("/none", 2, 0x1f6a, 0x0041, name, sizeof name));
}

TEST_F(PciTest, IdsFilesAreFoundInTheirFixedPlaces) {
  char path[512];
  EXPECT_EQ(1, FindPciIdsFile(path));
  EXPECT_STREQ("/usr/share/hwdata/pci.ids", path);
  host.remove_file("/usr/share/hwdata/pci.ids");
  // An empty file is enough: the search looks for the file and does not judge its content.
  host.add_file("/usr/share/pci.ids", "");
  EXPECT_EQ(1, FindPciIdsFile(path));
  EXPECT_STREQ("/usr/share/pci.ids", path);
  host.remove_file("/usr/share/pci.ids");
  EXPECT_EQ(0, FindPciIdsFile(path));
  // The buffer held a path from the call before; when nothing is found it must be emptied.
  EXPECT_STREQ("", path);
  EXPECT_EQ(0, FindVM2PciIdsFile(path));
  host.add_file("/usr/share/hwdata/driver.pciids.d/velkx.ids", "");
  EXPECT_EQ(1, FindVM2PciIdsFile(path));
  EXPECT_STREQ("/usr/share/hwdata/driver.pciids.d/velkx.ids", path);
}

TEST(BarSizeTest, OnlyExactSizesHaveAnIndex) {
  // The index grows by one for each doubling from 64 KiB: 2 to the power 16 gives 1, and 2 to the
  // power 30 gives 15. Sizes below that range or between two powers give 0, which stands for no
  // index.
  EXPECT_EQ(1u, BarSizeIndex(0x10000));
  EXPECT_EQ(0u, BarSizeIndex(0x8000));
  EXPECT_EQ(15u, BarSizeIndex(0x40000000));
  EXPECT_EQ(0u, BarSizeIndex(0x10001));
  EXPECT_EQ(0u, BarSizeIndex(0));
}

TEST_F(PciTest, RecordsAreCompletedFromTheirEntries) {
  host.add_file("/var/lib/dhcp/dhclient-eth0.leases",
                "lease {\n  interface \"eth0\";\n  fixed-address 192.0.2.10;\n"
                "  expire 4 2099/01/01 00:00:00;\n}\n");
  ADAPTER_INFO* eth0 = add_record("eth0", 0, 3, 0, 0, OVMAPI_NIC_46020);
  // The record needs its address before the update, because the lease is matched by address as
  // well as by interface name.
  std::strcpy(eth0->adapter.ip_addr, "192.0.2.10");
  ADAPTER_INFO* eth1 = add_record("eth1", 1, 5, 0, 0, OVMAPI_NIC_46020);
  ADAPTER_INFO* eth2 = add_record("eth2", 0, 7, 0, 0, OVMAPI_NIC_OTHER);
  // No adapter sits on bus 9, so this record finds no PCI entry.
  ADAPTER_INFO* lost = add_record("eth9", 0, 9, 0, 0, OVMAPI_NIC_46020);
  UpdateAdapterInfo();

  // The title is the description, the revision in hex and the interface name: revision 0x10 is
  // written as "rev 10".
  EXPECT_STREQ("Orvane Velmax 10GbE for Server Maker rev 10 (eth0)", eth0->adapter.title);
  EXPECT_STREQ("Orvane Velmax 10GbE for Server Maker", eth0->adapter.description);
  EXPECT_STREQ("Orvane Corporation", eth0->manufacturer);
  EXPECT_EQ(0x1f5au, eth0->vendor_id);
  EXPECT_EQ(0x16a1u, eth0->device_id);
  EXPECT_EQ(0x1f6au, eth0->subsystem_vendor_id);
  EXPECT_EQ(0x42u, eth0->subsystem_id);
  EXPECT_EQ(0x2au, eth0->irq);
  EXPECT_EQ(0x10u, eth0->revision_id);
  // The 64-bit address 0xABFE000000 is split into 0xFE000000 and 0xAB. The flag bits in the low
  // nibble are masked off in the low word alone; doing so in the high word would turn 0xAB into
  // 0xA0.
  EXPECT_EQ(0xFE000000u, eth0->mem_base_low);
  EXPECT_EQ(0xABu, eth0->mem_base_high);
  EXPECT_EQ(0xABFE000000ull, eth0->pci_base_addr);
  EXPECT_EQ(1u, eth0->bar_size);
  EXPECT_EQ(0u, eth0->bar_size2);
  EXPECT_EQ(1u, eth0->adapter.dhcp_enabled);
  EXPECT_EQ(2u, eth0->bus_type);
  EXPECT_EQ(2u, eth0->bus_word);

  // Revision 0 gives the title without "rev"; a 32 KiB BAR has no index.
  EXPECT_STREQ("Orvane Velmax 10GbE (eth1)", eth1->adapter.title);
  EXPECT_EQ(0u, eth1->bar_size);
  EXPECT_EQ(0u, eth1->adapter.dhcp_enabled);

  // Another maker's adapter: names from the system file, family 0.
  EXPECT_STREQ("Tiny NIC rev 10 (eth2)", eth2->adapter.title);
  EXPECT_STREQ("Tiny Vendor", eth2->manufacturer);
  EXPECT_EQ(0u, eth2->adapter.nic_type);
  EXPECT_EQ(1u, eth2->bus_type);

  // No PCI entry: left as discovery made it.
  EXPECT_STREQ("", lost->adapter.title);
  EXPECT_EQ(0xFFFFFFFFu, lost->vendor_id);
  // The two calls are for eth0 and eth1. The record without a PCI entry gets none either.
  EXPECT_EQ(2, g_driver_gen_calls);  // not for another maker's adapter
  EXPECT_EQ(4u, CountAdapters(tsmapi.phy_list.head));
}

TEST_F(PciTest, ManagedVirtualFunctionsAreRemoved) {
  sim::Adapter vf = hosttest::maker_adapter("0000:03:00.4", "eth0v0", 0x16f7, 9);
  host.add_adapter(vf);
  ADAPTER_INFO* eth0 = add_record("eth0", 0, 3, 0, 0, OVMAPI_NIC_483XX);
  // Added between two others, so that removing it has to join its neighbours. Its pointer is not
  // kept, since the record is gone after the update.
  add_record("eth0v0", 0, 3, 0, 4, OVMAPI_NIC_483XX);
  ADAPTER_INFO* eth1 = add_record("eth1", 1, 5, 0, 0, OVMAPI_NIC_46020);
  hostfix::LogCapture log(host);
  UpdateAdapterInfo();
  ASSERT_EQ(2u, CountAdapters(tsmapi.phy_list.head));
  EXPECT_EQ(eth0, tsmapi.phy_list.head);
  EXPECT_EQ(eth1, eth0->next);
  // The tail is checked as well, because later appends go through it.
  EXPECT_EQ(eth1, tsmapi.phy_list.tail);
  EXPECT_TRUE(log.contains("Will remove W8 Rook VF adapter, device_id = 0x16f7, from tsmapi->phy_list\n"));
}

TEST_F(PciTest, Family46020ChipFactsComeFromRegistersOnlyWhileMemoryDecodes) {
  sim::Adapter& a0 = *host.find_adapter("0000:03:00.0");
  // The word 0x23457AB5 is put together from these four values: the low 16 bits of 0x12345 at the
  // top, then 0x7, then the low 8 bits of 0x1AB, then 0x5. The values are wider than their places
  // on purpose, so missing masks would show.
  a0.registers->set_reg32(0xA400, 0x5);
  a0.registers->set_reg32(0xA404, 0x1AB);
  a0.registers->set_reg32(0xA408, 0x12345);
  a0.registers->set_reg32(0xA40C, 0x7);
  int reads = 0;
  a0.registers->on_read = [&reads](sim::MemRegion&, uint64_t, unsigned) { ++reads; };

  ADAPTER_INFO* eth0 = add_record("eth0", 0, 3, 0, 1, OVMAPI_NIC_46020);
  eth0->function = 0;
  UpdateAdapterInfo();
  EXPECT_EQ(0x23457AB5u, eth0->chip_rev_id);
  EXPECT_EQ(0x5u, eth0->bond_id);
  EXPECT_EQ(1u, eth0->adapter.driver_loaded);
  // Four reads in all: one for each of the four registers.
  EXPECT_EQ(4, reads);
  // Empties the list, so that the second half starts with a fresh record and not with chip facts
  // from the first.
  FreeInternalData();

  // Memory decoding off: no register is read.
  a0.config[4] = 0;
  a0.config[5] = 0;
  reads = 0;
  eth0 = add_record("eth0", 0, 3, 0, 0, OVMAPI_NIC_46020);
  UpdateAdapterInfo();
  EXPECT_EQ(0, reads);
  EXPECT_EQ(0u, eth0->chip_rev_id);
  EXPECT_EQ(0xFFFFFFFFu, eth0->bond_id);
  EXPECT_EQ(0u, eth0->adapter.driver_loaded);
}

TEST_F(PciTest, Family3410ChipRevisionFromItsRegister) {
  sim::Adapter& a0 = *host.find_adapter("0000:03:00.0");
  a0.registers->set_reg32(0x808, 0x57);
  ADAPTER_INFO* eth0 = add_record("eth0", 0, 3, 0, 0, OVMAPI_NIC_3410);
  UpdateAdapterInfo();
  EXPECT_EQ(0x57u, eth0->chip_rev_id);
  // The bond number is the low four bits of the revision word: 0x57 gives 7.
  EXPECT_EQ(0x7u, eth0->bond_id);
  EXPECT_STREQ("Orvane Corporation", eth0->manufacturer);
}

// A fourth-generation function whose management processor answers the
// chip registers (revision 0x9770, number 0x976C, metal 0x9774).
TEST_F(PciTest, Family483xxChipWordAndKind) {
  std::shared_ptr<sim::w8::Mcp> mcp =
      sim::w8::attach_mcp(host, *host.find_adapter("0000:03:00.0"), sim::w8::Setup{});
  // The registers are filled before the update reads them. The result 0x80700312 holds the low 16
  // bits of 0x18070 at the top, revision 3 from bit 8 on, and metal 0x12 in the low byte.
  mcp->regs[0x9770] = 0x3;
  mcp->regs[0x976C] = 0x18070;
  mcp->regs[0x9774] = 0x12;
  ADAPTER_INFO* eth0 = add_record("eth0", 0, 3, 0, 0, OVMAPI_NIC_483XX);
  strcpy(eth0->driver_name, "ardoe");
  // Set beforehand to show that the update leaves the length alone on this family.
  eth0->eedump_len = 4096;
  UpdateAdapterInfo();
  EXPECT_EQ(0x80700312u, eth0->chip_rev_id);
  EXPECT_EQ(0u, eth0->bond_id);
  EXPECT_EQ(uint32_t{OVMAPI_FLAG_ROOK}, eth0->flags) << "no ASF on this family";
  EXPECT_EQ(4096u, eth0->eedump_len) << "only a 1G chip booting from OTP has no NVRAM";
  // The 483XX family keeps the name its ids file gives.
  EXPECT_STREQ("Orvane Corporation", eth0->manufacturer);
}

// An ASF-capable chip of the earlier maker's 1G line is marked so.
TEST_F(PciTest, AnAsfCapable1GChipIsMarked) {
  sim::Adapter d = hosttest::maker_adapter("0000:0b:00.0", "eth3", 0x16b0, 4);
  d.vendor_id = 0x1f5b;
  d.driver_name = "lynt";
  host.add_adapter(d);
  ADAPTER_INFO* eth3 = add_record("eth3", 0, 0x0b, 0, 0, OVMAPI_NIC_2130);
  strcpy(eth3->driver_name, "lynt");
  // The ASIC code is the part above the low 12 bits, so 0x1000 gives 1. The value is set before
  // the update, which must keep it.
  eth3->chip_rev_id = 0x1000;  // ASIC code 1
  UpdateAdapterInfo();
  EXPECT_EQ(0x1000u, eth3->chip_rev_id);
  // Tests the one bit, since other flags may be set as well.
  EXPECT_TRUE(eth3->flags & OVMAPI_FLAG_ASF_POSSIBLE);
}

// A storage function reached through its own driver's PCI folder, its
// record made without a PCI entry.
TEST_F(PciTest, StorageFunctionWithoutPciEntryStillGetsItsChipFacts) {
  sim::mgmt::StorageSetup st;
  // The position and driver name must agree with those in the record below, bus 9, function 2 and
  // "ardof", because they are what leads to the function's PCI folder.
  st.pci = "0000:09:00.2";
  st.driver = "ardof";
  st.version = "8.37.1.0";
  st.host_name = "host4";
  st.vendor = kOrvaneVendorId;
  st.device = 0x8070;
  sim::Adapter& fn = sim::mgmt::add_storage_function(host, st);
  sim::w8::Setup finch;
  finch.chip = sim::w8::Chip::finch;
  std::shared_ptr<sim::w8::Mcp> mcp = sim::w8::attach_mcp(host, fn, finch);
  // Revision 2 from bit 8 on, with number 0, gives the 0x200 expected below.
  mcp->regs[0x9770] = 0x2;
  mcp->regs[0x976C] = 0;
  ADAPTER_INFO record{};
  record.vendor_id = kOrvaneVendorId;
  record.device_id = 0x8070;
  record.adapter.nic_type = OVMAPI_NIC_483XX;
  record.flags = OVMAPI_FLAG_FCOE_STORAGE;
  strcpy(record.driver_name, "ardof");
  record.bus = 9;
  record.function = 2;
  // The null argument takes the place of the PCI entry. The record is a local one and is not part
  // of the global list.
  GetSpecialDevInfo(&record, nullptr);
  // The chip kind is added to the flags; the storage flag set before the call must survive.
  EXPECT_EQ(uint32_t{OVMAPI_FLAG_FINCH | OVMAPI_FLAG_FCOE_STORAGE}, record.flags);
  EXPECT_EQ(0x200u, record.chip_rev_id);
  EXPECT_EQ(2u, record.bus_type);
}

}  // namespace
