// A host with one simulated adapter of each family the configuration calls
// serve, each with an NVM in its family's real layout, so the family
// back-ends run under the management API:
//
//   eth0 family 46020 (a W7 function)   eth1 family 3410 (velk)
//   eth2 family 483XX (Rook)            eth3 family 483XX, FinchP
//   eth4 family 2130 (lynt)             eth5 the flumen line
//
// Each family adapter's driver requests and register accesses are watched:
// the fixture notes, per port, how many the adapter saw and how many of
// them came while the library held the adapter in diagnostic mode.
#pragma once

#include <linux/sockios.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "family483xx/nvm_cfg1.h"
#include "family483xx/options.h"
#include "family483xx/registers.h"
#include "formats/reg_dump.h"
#include "nvram_fixture.h"
#include "sim/family2130/lynt.h"
#include "sim/family3410/velk_adapter.h"
#include "sim/family46020/fixtures.h"
#include "sim/family483xx/w8_adapter.h"
#include "sim/sysfs.h"
#include "tests/support/nvm3410_builder.h"
#include "tests/support/nvm46020_fixtures.h"
#include "tests/support/nvram2130_image.h"
#include "tests/support/scoped_env.h"

namespace familyports {

// Image types the fixture NVMs carry beyond the families' usual ones.
constexpr uint32_t kVlanTable46020 = 0x80800001;
constexpr uint32_t kIscsiPort0_3410 = 0xC0000000;
constexpr uint32_t kIscsiPort0_2130 = 5, kExtVpd2130 = 20;
constexpr uint32_t kIscsiCfg483xx = 29, kFcoeCfg483xx = 31;
// The multi-function mode: the nvm_cfg1 field of the Rook line, FinchP's option.
constexpr nvm_cfg1::Field kW8MfMode{0x00, 4, 8};
constexpr uint32_t kW8MfModeOption = 9;
constexpr uint8_t kW8MfModeSingle = 1, kW8MfModePartitioned = 3;

// What one port's adapter saw of the library.
struct Touches {
  unsigned total = 0;
  unsigned held = 0;  // while the library held the adapter in diagnostic mode
};

class FamilyPorts : public nvramtest::NvramHost {
 protected:
  void SetUp() override {
    NvramHost::SetUp();
    gDrvNvmAccess = -1;
    w8regs::debugfs_flag = 0;
    add_46020();
    add_3410();
    add_483xx("eth2", "0000:05:00.0", sim::w8::Chip::rook);
    add_483xx("eth3", "0000:06:00.0", sim::w8::Chip::finchp);
    add_2130();
    ports_["eth5"] = &add_port("0000:08:00.0", "eth5", "flumen");
    start();
    mark_2130();
    for (const auto& [name, a] : ports_) watch(name, *a);
    host_.clear_net_requests();
  }
  void TearDown() override {
    NvramHost::TearDown();
    gDrvNvmAccess = -1;
    w8regs::debugfs_flag = 0;
  }

  // Starts the library again with every log line on stderr.
  void restart_logging() {
    OVmapiUninitialize();
    ASSERT_NE(OVmapiIsInitialized(), 0u);
    debug_level_.set("0x17");
    start();
    mark_2130();
    clear_touches();
    host_.clear_net_requests();
  }

  bool held(const std::string& name) {
    ADAPTER_INFO* a = live(name.c_str());
    return a && a->hMutex != -1;
  }

  sim::Adapter& port(const std::string& name) { return *ports_.at(name); }
  std::vector<uint8_t>& nvm(const std::string& name) { return port(name).nvm_owner().nvm; }
  sim::w8::Mcp& mcp(const std::string& name) { return *w8_.at(name).mcp; }

  // Makes every ethtool request of the port fail, and on the fourth
  // generation every command through its debugfs node as well.
  void break_port(const std::string& name) {
    host_.fail_request(name, SIOCETHTOOL, EIO);
    if (!w8_.count(name)) return;
    const sim::PciAddress& pci = port(name).pci;
    char node[64];
    snprintf(node, sizeof node, "/sys/kernel/debug/ardo/%02x:%02x.%x/tests", pci.bus, pci.device,
             pci.function);
    sim::FileFault f;
    f.read_errno = f.write_errno = EIO;
    host_.fault_file(node, f);
  }

  // Forgets what the adapters saw so far.
  void clear_touches() { touches_.clear(); }
  std::map<std::string, Touches> touches_;

  testsupport::ScopedEnv debug_level_{"DebugLevel", nullptr};

 private:
  static constexpr uint32_t kChip2130 = 0x2173000;  // one port, no region B

  // The registry gives no record the family code of the 1G line: the port
  // is marked as its own family's tests mark it, with the chip its driver reports.
  void mark_2130() {
    ADAPTER_INFO* r = live("eth4");
    ASSERT_NE(r, nullptr);
    r->adapter.nic_type = OVMAPI_NIC_2130;
    r->chip_rev_id = kChip2130;
    r->media_type = 1;
  }

  void add_46020() {
    testsupport::Nvm46020Fixture f;
    testsupport::NvmBytes vlan(4296, 0);
    vlan[3] = 1;
    f.ext_images = {{kVlanTable46020, vlan}, {0x50000001, testsupport::NvmBytes(508, 0)},
                    {0xD0000001, testsupport::NvmBytes(1124, 0)},
                    {0xD0000003, testsupport::NvmBytes(10240, 0)}};
    sim::family46020::FunctionSpec s;
    s.pci = "0000:03:00.0";
    s.ifname = "eth0";
    s.mac = mgmttest::unique_mac();
    janitor_.watch_mac(mgmttest::mac_text(s.mac));
    std::vector<sim::Adapter*> fns = sim::family46020::add_adapter(
        host_, sim::family46020::w7_chip(), {s},
        testsupport::fixture_nvm46020(testsupport::NvmGen::W7, f), 0x1F6A,
        sim::family46020::kW7Subsystem);
    // Firmware that tells the back-ends the NVM configuration is current.
    fns[0]->registers->set_reg32(sim::family46020::kShmemAt + 8, 0x07040000);
    ports_["eth0"] = fns[0];
  }

  void add_3410() {
    const uint8_t mac[6] = {0x00, 0x10, 0x18, 0x00, 0x00, 0x01};
    const uint8_t iscsi_mac[6] = {0x00, 0x10, 0x18, 0x00, 0x0A, 0x01};
    testsupport::Nvm3410Builder b;
    b.boot_code(testsupport::boot_image("BC 7.2.1", 0x80), 0x600)
        .image(0, kIscsiPort0_3410, 1, 0x700, testsupport::counting_image(0x7C, 1))
        .mac(0x134, mac)
        .mac(0x15C, iscsi_mac);
    sim::family3410::VelkPort p;
    p.pci = "0000:04:00.0";
    p.ifname = "eth1";
    p.mac = mgmttest::unique_mac();
    janitor_.watch_mac(mgmttest::mac_text(p.mac));
    p.nvm = b.seal().bytes();
    ports_["eth1"] = &sim::family3410::add_velk_port(host_, p);
  }

  void add_483xx(const std::string& name, const std::string& pci, sim::w8::Chip chip) {
    sim::w8::Setup s;
    s.chip = chip;
    s.pci = pci;
    s.ifname = name;
    s.mac = mgmttest::unique_mac();
    janitor_.watch_mac(mgmttest::mac_text(s.mac));
    sim::w8::W8Function fn = sim::w8::add_w8_function(host_, s);
    if (chip == sim::w8::Chip::finchp) {
      // FinchP keeps its options in the management processor's store:
      // there it runs as one function per port.
      for (const auto& row : w8options::nvm_option_list) fn.mcp->option_lengths[row.id] = row.length;
      fn.mcp->options[{kW8MfModeOption, 0}] = {kW8MfModePartitioned, 0, 0, 0};
    } else {
      // nvm_cfg1 of the Rook names it partitioned.
      uint8_t* cfg = fn.adapter->nvm.data() + sim::w8::kNvmCfgAt;
      nvm_cfg1::set(cfg, 0, kW8MfMode, kW8MfModePartitioned);
      sim::w8::seal_in_place(cfg, nvm_cfg1::kImageSize, nvm_cfg1::kImageSize);
    }
    sim::w8::add_stored_image(fn, kIscsiCfg483xx, testsupport::pattern(200, 0x29));
    sim::w8::add_stored_image(fn, kFcoeCfg483xx, testsupport::pattern(200, 0x31));
    w8_[name] = fn;
    ports_[name] = fn.adapter;
  }

  void add_2130() {
    nvram2130::Layout l;
    l.size = 0x4000;
    l.primary = {nvram2130::Image{kIscsiPort0_2130, 0x300, std::vector<uint8_t>(64, 0x51)},
                 nvram2130::Image{kExtVpd2130, 0x400, std::vector<uint8_t>(32, 0x53)}};
    sim::lynt::ChipSetup s;
    s.pci = "0000:07:00.0";
    s.ifname = "eth4";
    s.chip_rev_id = kChip2130;
    s.mac = mgmttest::unique_mac();
    janitor_.watch_mac(mgmttest::mac_text(s.mac));
    s.nvm = nvram2130::build(l);
    sim::lynt::Chip chip = sim::lynt::add_chip(host_, s);
    // Its registers are reached through the BAR window only.
    host_.remove_tree(sim::sysfs::device_dir(chip.adapter->pci) + "/config");
    host_.remove_tree(sim::sysfs::proc_config_path(chip.adapter->pci));
    ports_["eth4"] = chip.adapter;
  }

  // Counts the adapter's driver requests and register accesses.
  class Watching : public sim::Driver {
   public:
    Watching(std::shared_ptr<sim::Driver> inner, std::function<void()> seen)
        : inner_(std::move(inner)), seen_(std::move(seen)) {}
    int handle(sim::DriverRequest& rq) override {
      seen_();
      return inner_->handle(rq);
    }

   private:
    std::shared_ptr<sim::Driver> inner_;
    std::function<void()> seen_;
  };

  void watch(const std::string& name, sim::Adapter& a) {
    auto seen = [this, name] {
      Touches& t = touches_[name];
      ++t.total;
      if (held(name)) ++t.held;
    };
    a.driver = std::make_shared<Watching>(a.driver, seen);
    if (!a.registers) return;
    auto on_read = a.registers->on_read;
    a.registers->on_read = [on_read, seen](sim::MemRegion& m, uint64_t at, unsigned w) {
      seen();
      if (on_read) on_read(m, at, w);
    };
    auto on_write = a.registers->on_write;
    a.registers->on_write = [on_write, seen](sim::MemRegion& m, uint64_t at, unsigned w) {
      seen();
      if (on_write) on_write(m, at, w);
    };
  }

  std::map<std::string, sim::Adapter*> ports_;
  std::map<std::string, sim::w8::W8Function> w8_;
};

}  // namespace familyports
