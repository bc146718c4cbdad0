// The iSCSI boot firmware table in low memory and the interrupt-routing
// table of the BIOS area, in simulated physical memory.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "family3410/family3410.h"
#include "family46020/family46020.h"
#include "family483xx/family483xx.h"
#include "host/firmware_tables.h"
#include "host/registry.h"
#include "host/tsmapi.h"
#include "mgmtapi/state.h"
#include "tests/support/fresh_process.h"
#include "tests/support/host_fixtures.h"
#include "ov_uba_params.h"
#include "ovmapi.h"
#include "sim/family46020/debugfs.h"
#include "sim/family46020/fixtures.h"
#include "sim/family483xx/w8_adapter.h"
#include "sim/mgmt_host.h"
#include "tests/support/nvm46020_fixtures.h"

namespace {

using hostfix::Bytes;

const hostfix::IbftNic kOtherNic = {{0x00, 0x10, 0x18, 0x00, 0x00, 0x99}};
const hostfix::IbftNic kOurNic = {{0x00, 0x10, 0x18, 0xaa, 0xbb, 0x01}};

class FirmwareTablesTest : public ::testing::Test {
 protected:
  void TearDown() override { FreeInternalData(); }

  ADAPTER_INFO* add_record(const char* name, uint32_t bus, uint32_t device, uint32_t nic_type) {
    ADAPTER_INFO* r = AllocateAdapter();
    std::strcpy(r->service_name, name);
    r->bus = bus;
    r->device = device;
    r->adapter.nic_type = nic_type;
    std::memcpy(r->iscsi_mac_addr + 2, kOurNic.mac, 6);
    TakeNextHandle(r);
    AppendAdapterList(r, &tsmapi.phy_list.head, &tsmapi.phy_list.tail);
    return r;
  }

  // Low memory holding the given bytes at offset.
  void low_memory(uint64_t offset, const Bytes& table) {
    hostfix::PhysImage low(kIbftWindowBase, kIbftWindowSize);
    low.place(kIbftWindowBase + offset, table);
    low.install(host);
  }

  sim::Host host;
  platform::ScopedPlatform use{host};
};

TEST_F(FirmwareTablesTest, IbftIsCopiedAndMarksThePortItNames) {
  struct Row {
    const char* signature;
    uint32_t bits;
  } rows[] = {{"iBFT", 0x8 | 0x800}, {"BIFT", 0x8 | 0x400}, {"fBFT", 0x8 | 0x4000}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.signature);
    sim::Host h;
    platform::ScopedPlatform u(h);
    Bytes table = hostfix::ibft(r.signature, {kOtherNic, kOurNic});
    hostfix::PhysImage low(kIbftWindowBase, kIbftWindowSize);
    low.place(kIbftWindowBase + 0x1234, table);
    low.install(h);
    ASSERT_EQ(0u, CheckIscsiBoot());
    ASSERT_NE(nullptr, tsmapi.ibft_loc);
    ASSERT_EQ(table.size(), tsmapi.ibft_len);
    EXPECT_EQ(0, std::memcmp(table.data(), tsmapi.ibft_loc, table.size()));

    ADAPTER_INFO* rec = add_record("eth0", 3, 0, OVMAPI_NIC_46020);
    rec->supported_flag = 0x1 | 0x400 | 0x4000 | 0x800;
    SetIscsiBootFlagsForDevice(rec);
    EXPECT_EQ(0x1 | r.bits, rec->supported_flag);

    rec->iscsi_mac_addr[7] ^= 1;  // another port
    SetIscsiBootFlagsForDevice(rec);
    EXPECT_EQ(0x1u, rec->supported_flag);
    FreeInternalData();
  }
}

TEST_F(FirmwareTablesTest, TableWithBadChecksumIsSkipped) {
  Bytes bad = hostfix::ibft("iBFT", {kOtherNic});
  bad[20] ^= 0x55;
  Bytes good = hostfix::ibft("iBFT", {kOurNic});
  hostfix::PhysImage low(kIbftWindowBase, kIbftWindowSize);
  low.place(kIbftWindowBase + 0x100, bad);
  low.place(kIbftWindowBase + 0x400, good);
  low.install(host);
  ASSERT_EQ(0u, CheckIscsiBoot());
  ASSERT_NE(nullptr, tsmapi.ibft_loc);
  EXPECT_EQ(0, std::memcmp(good.data(), tsmapi.ibft_loc, good.size()));
}

TEST_F(FirmwareTablesTest, TablesTooShortOrRunningToTheWindowEndAreNotTaken) {
  // Length 48: a header without its control structure.
  Bytes header_only = hostfix::ibft("iBFT", {});
  header_only.resize(48);
  hostfix::put32(header_only, 4, 48);
  hostfix::fix_checksum(header_only, 9, 48);
  low_memory(0x100, header_only);
  EXPECT_EQ(0u, CheckIscsiBoot());
  EXPECT_EQ(nullptr, tsmapi.ibft_loc);

  // A table that ends exactly at the window's end.
  sim::Host h;
  platform::ScopedPlatform u(h);
  Bytes t = hostfix::ibft("iBFT", {kOurNic});
  hostfix::PhysImage low(kIbftWindowBase, kIbftWindowSize);
  low.place(kIbftWindowBase + kIbftWindowSize - t.size(), t);
  low.install(h);
  EXPECT_EQ(0u, CheckIscsiBoot());
  EXPECT_EQ(nullptr, tsmapi.ibft_loc);
}

TEST_F(FirmwareTablesTest, NicStructureOutsideTheTableIsIgnored) {
  // The control structure names NIC 0 at offset 80, but the table ends at
  // 100; the MAC bytes that follow in memory are not the table's.
  Bytes t = hostfix::ibft("iBFT", {kOurNic});
  Bytes cut(t.begin(), t.begin() + 100);
  hostfix::put32(cut, 4, 100);
  hostfix::fix_checksum(cut, 9, 100);
  Bytes memory = cut;
  memory.insert(memory.end(), t.begin() + 100, t.end());
  low_memory(0x200, memory);
  ASSERT_EQ(0u, CheckIscsiBoot());
  ASSERT_NE(nullptr, tsmapi.ibft_loc);
  EXPECT_EQ(100u, tsmapi.ibft_len);
  ADAPTER_INFO* rec = add_record("eth0", 3, 0, OVMAPI_NIC_46020);
  SetIscsiBootFlagsForDevice(rec);
  EXPECT_EQ(0u, rec->supported_flag);
}

TEST_F(FirmwareTablesTest, NicMacMustEndInsideTheTable) {
  // NIC 0 at offset 80, its MAC at 170 to 175; the table is cut inside or
  // just behind the MAC, the bytes after the cut staying in memory.
  struct Row {
    uint32_t length;
    bool matched;
  } rows[] = {{170, false}, {173, false}, {175, false}, {176, true}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.length);
    sim::Host h;
    platform::ScopedPlatform u(h);
    Bytes t = hostfix::ibft("iBFT", {kOurNic});
    hostfix::put32(t, 4, r.length);
    hostfix::fix_checksum(t, 9, r.length);
    hostfix::PhysImage low(kIbftWindowBase, kIbftWindowSize);
    low.place(kIbftWindowBase + 0x200, t);
    low.install(h);
    ASSERT_EQ(0u, CheckIscsiBoot());
    ASSERT_EQ(r.length, tsmapi.ibft_len);
    // The copy gets the whole MAC behind its length, so that a reader
    // going past the length would find it.
    auto* wide = static_cast<uint8_t*>(std::malloc(t.size()));
    ASSERT_NE(nullptr, wide);
    std::memcpy(wide, t.data(), t.size());
    std::free(tsmapi.ibft_loc);
    tsmapi.ibft_loc = wide;
    ADAPTER_INFO* rec = add_record("eth0", 3, 0, OVMAPI_NIC_46020);
    SetIscsiBootFlagsForDevice(rec);
    EXPECT_EQ(r.matched ? 0x8u | 0x800u : 0u, rec->supported_flag);
    FreeInternalData();
  }
}

TEST_F(FirmwareTablesTest, NoIbftLeavesTheBootBitsClear) {
  low_memory(0x100, Bytes(64, 0));
  ASSERT_EQ(0u, CheckIscsiBoot());
  EXPECT_EQ(nullptr, tsmapi.ibft_loc);
  ADAPTER_INFO* rec = add_record("eth0", 3, 0, OVMAPI_NIC_46020);
  rec->supported_flag = 0x8 | 0x800 | 0x2;
  hostfix::LogCapture log(host);
  SetIscsiBootFlagsForDevice(rec);
  EXPECT_EQ(0x2u, rec->supported_flag);
  EXPECT_TRUE(log.contains("Unable to locate iBFT region\n"));
}

TEST_F(FirmwareTablesTest, LowMemoryThatCannotBeMappedEndsWith28) {
  // /dev/mem opens, but nothing is mapped at 0x80000.
  EXPECT_EQ(28u, CheckIscsiBoot());
  EXPECT_EQ(nullptr, tsmapi.ibft_loc);
}

// The boot-agent settings in the ports' own NVMs: a 10G line W6 adapter
// (eth0, eth1), a fourth-generation function (eth2), the registry built
// over them; the settings are written by the families' own setters while
// physical memory cannot be mapped.
class BootAgentDecides : public FirmwareTablesTest {
 protected:
  void SetUp() override {
    sim::mgmt::prepare_host(host);
    std::vector<sim::family46020::FunctionSpec> specs(2);
    for (unsigned fn = 0; fn < 2; ++fn) {
      specs[fn].pci = "0000:03:00." + std::to_string(fn);
      specs[fn].ifname = "eth" + std::to_string(fn);
      specs[fn].mac = mac(fn);
    }
    // Without /dev/mem the 10G line's registers are read through its
    // driver's debugfs node.
    for (sim::Adapter* a : sim::family46020::add_adapter(
             host, sim::family46020::w6_chip(), specs,
             testsupport::fixture_nvm46020(testsupport::NvmGen::W6), 0x1F6A, sim::family46020::kW6Subsystem))
      sim::family46020::add_tests_node(host, *a);
    sim::w8::Setup w8;
    w8.pci = "0000:05:00.0";
    w8.ifname = "eth2";
    w8.mac = mac(2);
    sim::w8::add_w8_function(host, w8);
    ASSERT_EQ(OVmapiInitializeEx(1), 0u);
  }
  void TearDown() override {
    while (OVmapiIsInitialized() == 0) OVmapiUninitialize();
    for (unsigned i = 0; i < 3; ++i) sim::mgmt::remove_diag_set(mac(i));
  }
  static sim::Mac mac(unsigned i) {
    const unsigned pid = static_cast<unsigned>(getpid());
    return sim::Mac{0x02, 0xB7, uint8_t(pid >> 16), uint8_t(pid >> 8), uint8_t(pid), uint8_t(i)};
  }
  ADAPTER_INFO* live(const char* name) {
    for (ADAPTER_INFO* a = tsmapi.phy_list.head; a; a = a->next)
      if (strcmp(a->service_name, name) == 0) return a;
    return nullptr;
  }
  // The port's boot protocol written through its family's setter.
  void put_protocol(ADAPTER_INFO* r, uint32_t protocol) {
    OV_UBA_PARAMS p;
    memset(&p, 0, sizeof p);
    p.version = 3;
    p.uba_enable = 1;
    p.boot_prot = protocol;
    ASSERT_EQ(r->adapter.nic_type == OVMAPI_NIC_46020 ? Set46020UbaCfg(r, &p) : Set483XXUbaCfg(r, &p), 0u);
  }
};

TEST_F(BootAgentDecides, WithoutDevMemTheBootAgentSettingsDecide) {
  // How the 10G line's registers are reached is decided once per process.
  testsupport::in_fresh_process([&] {
    host.fail_physical_memory(EACCES);
    hostfix::LogCapture log(host);
    EXPECT_EQ(0u, CheckIscsiBoot());
    EXPECT_TRUE(log.contains("CheckIscsiBoot: Unable to open /dev/mem\n"));

    ADAPTER_INFO* velkx = live("eth0");
    ADAPTER_INFO* w8 = live("eth2");
    ASSERT_NE(velkx, nullptr);
    ASSERT_NE(w8, nullptr);
    ASSERT_EQ(velkx->adapter.nic_type, static_cast<uint32_t>(OVMAPI_NIC_46020));
    ASSERT_EQ(w8->adapter.nic_type, static_cast<uint32_t>(OVMAPI_NIC_483XX));
    put_protocol(velkx, 4);  // iSCSI
    velkx->supported_flag = 0x4000 | 0x400;
    SetIscsiBootFlagsForDevice(velkx);
    EXPECT_EQ(0x8u | 0x800u, velkx->supported_flag);

    put_protocol(w8, 5);  // FCoE
    w8->supported_flag = 0;
    SetIscsiBootFlagsForDevice(w8);
    EXPECT_EQ(0x8u | 0x4000u, w8->supported_flag);

    put_protocol(w8, 1);  // PXE
    SetIscsiBootFlagsForDevice(w8);
    EXPECT_EQ(0u, w8->supported_flag);

    // A family 3410 record without its port: the settings cannot be read.
    ADAPTER_INFO* velk = add_record("eth9", 9, 0, OVMAPI_NIC_3410);
    velk->supported_flag = 0x8;
    SetIscsiBootFlagsForDevice(velk);
    EXPECT_EQ(0u, velk->supported_flag);
    EXPECT_TRUE(log.contains("OVmapiGetUBAParams() Get3410UbaCfg() failed ("));
    EXPECT_TRUE(log.contains("SetIscsiBootFlagsForDevice: /dev/mem access not allowed RETURN\n"));
  });
}

class SlotTest : public FirmwareTablesTest {
 protected:
  void bios(const Bytes& table, uint64_t at) {
    hostfix::PhysImage area(0xE0000, 0x20000);
    area.place(at, table);
    area.install(host);
  }
};

TEST_F(SlotTest, SlotNumbersFromTheRoutingTable) {
  Bytes bad = hostfix::pir({{3, 0, 7}});
  bad[40] ^= 1;
  hostfix::PhysImage area(0xE0000, 0x20000);
  area.place(0xF0400, bad);
  area.place(0xF0800, hostfix::pir({{3, 0x00, 2}, {5, 0x08, 0}, {3, 0x01, 4}, {6, 0x10, 9}}));
  area.install(host);
  ADAPTER_INFO* eth0 = add_record("eth0", 3, 0, OVMAPI_NIC_46020);
  ADAPTER_INFO* eth1 = add_record("eth1", 5, 1, OVMAPI_NIC_46020);
  ADAPTER_INFO* eth2 = add_record("eth2", 9, 0, OVMAPI_NIC_46020);
  ADAPTER_INFO* eth3 = add_record("eth3", 6, 2, OVMAPI_NIC_46020);
  eth2->slot_number = 12;
  hostfix::LogCapture log(host);
  EXPECT_EQ(1, GetSlotNumber());
  EXPECT_EQ(4, eth0->slot_number);   // the later of two entries for 03:00
  EXPECT_EQ(-1, eth1->slot_number);  // slot 0: built in
  EXPECT_EQ(-1, eth2->slot_number);  // not listed
  EXPECT_EQ(9, eth3->slot_number);
  EXPECT_TRUE(log.contains("Interrupt Routing Table found at 0xf0800\n"));
  EXPECT_TRUE(log.contains("eth0: slot 4\n"));
}

TEST_F(SlotTest, NoTableOrNoMemoryLeavesTheSlotsAlone) {
  bios(Bytes(16, 0), 0xF0000);
  ADAPTER_INFO* eth0 = add_record("eth0", 3, 0, OVMAPI_NIC_46020);
  EXPECT_EQ(0, GetSlotNumber());
  EXPECT_EQ(-1, eth0->slot_number);
  host.fail_physical_memory(ENOENT);
  EXPECT_EQ(0, GetSlotNumber());
}

TEST_F(SlotTest, TableRunningPastTheBiosAreaIsNotRead) {
  Bytes t = hostfix::pir({{3, 0, 2}, {3, 0, 2}, {3, 0, 2}});
  hostfix::PhysImage area(0xE0000, 0x20000);
  area.place(0xFFFE0, Bytes(t.begin(), t.begin() + 32));  // claims 80 bytes
  area.install(host);
  ADAPTER_INFO* eth0 = add_record("eth0", 3, 0, OVMAPI_NIC_46020);
  EXPECT_EQ(0, GetSlotNumber());
  EXPECT_EQ(-1, eth0->slot_number);
}

}  // namespace
