// A multi-image package upgrade on a simulated fourth-generation adapter:
// the road of testsupport::W8SimRoad, a package builder for the adapter's
// ids (boot agent, MFW bundle, NVM_CFG and META members) and a platform that
// keeps the package's extracted members on the real file system, where the
// engine's own commands open them (the simulated host would keep them under
// its root). The folder of the members may be given a name of the test's.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "family483xx/nvm_cfg1.h"
#include "foundation/tsly_debug.h"
#include "oem/model/kv_products.h"
#include "tcl_diag/diag/engine_msg.h"
#include "platform/linux/linux_platform.h"
#include "platform/platform.h"
#include "tests/support/real_member_folders.h"
#include "tests/support/package_builder.h"
#include "tests/support/w8_image_builder.h"
#include "tests/support/w8_sim_road.h"

namespace testsupport {

class MbiSimRoad : public W8SimRoad {
 protected:
  // Starts the adapter; folder_name is the last part of the members'
  // folder (before the six random characters).
  void start_mbi(sim::w8::Setup s, uint8_t mac_tag, const std::string& folder_name = "mbi.") {
    start(s, mac_tag);
    base_ = ::testing::TempDir() + "mbi_road_" + std::to_string(getpid()) + "_" +
            std::to_string(mac_tag);
    ::mkdir(base_.c_str(), 0700);
    members_ = std::make_unique<RealMemberFolders>(host_, base_ + "/" + folder_name + "XXXXXX");
    use_members_ = std::make_unique<platform::ScopedPlatform>(*members_);
    host_.add_dir("/var/log");
    TslyDebug::SetLogFile(kConsoleLog);
    diag::set_message_sink(&MbiSimRoad::sink, this);
  }
  // The server maker's two-port Rook, with a META image and the package
  // version 8.1.2 in NVM.
  void start_server_rook(uint8_t mac_tag) {
    sim::w8::Setup s;
    s.chip = sim::w8::Chip::rook;
    s.subsystem_vendor = static_cast<uint16_t>(kServerMakerSubVendorId);
    s.subsystem = kv_products::kRookDualSubsystem;
    start_mbi(s, mac_tag);
    sim::w8::add_nvm_image(fn_, kTypeMeta, text_bytes(kMeta));
    set_nvm_mbi(0x080102);
  }
  void TearDown() override {
    diag::set_message_sink(nullptr, nullptr);
    TslyDebug::SetLogFile("");
    use_members_.reset();
    W8SimRoad::TearDown();
    for (const std::string& f : members_ ? members_->made : std::vector<std::string>{}) {
      std::vector<std::string> names;
      if (platform::linux_platform().list_dir(f, names) == 0)
        for (const auto& n : names) ::unlink((f + "/" + n).c_str());
      ::rmdir(f.c_str());
    }
    for (const std::string& f : files_) ::unlink(f.c_str());
    ::rmdir(base_.c_str());
  }

  std::string file(const std::string& name, const Bytes& bytes) {
    const std::string path = base_ + "/" + name;
    ::unlink(path.c_str());
    write_bytes(path, bytes);
    files_.push_back(path);
    return path;
  }

  // The package row for the simulated adapter.
  MbiRow adapter_row() const {
    return row_for(fn_.adapter->vendor_id, fn_.adapter->device_id,
                   fn_.adapter->subsystem_vendor_id, fn_.adapter->subsystem_device_id);
  }

  // Directory image types and the MFW bundle's sub-image type.
  static constexpr uint32_t kTypeUba = 5, kTypeNvmCfg1 = 10, kTypeDefaultCfg = 26, kTypeMeta = 28;
  static constexpr uint32_t kBundleSubType = 13;
  // A META member naming one plain option.
  static constexpr const char* kMeta =
      "array set nvm_cfg { \\\n"
      " 1,name {Plain} 1,offset 256 1,size 8 1,entity_name glob 1,configType sw \\\n"
      "}\n";

  static Bytes text_bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }
  // An NVM_CFG member as a package holds it: big-endian words.
  static Bytes cfg_member(const std::vector<uint8_t>& image) {
    Bytes f(image.size());
    for (size_t i = 0; i + 4 <= image.size(); i += 4)
      for (size_t b = 0; b < 4; ++b) f[i + b] = image[i + 3 - b];
    return f;
  }

  void set_nvm_mbi(uint32_t version) {
    for (const auto& e : fn_.mcp->directory())
      if (e.type == kTypeNvmCfg1) {
        nvm_cfg1::store_word(fn_.adapter->nvm.data(), e.offset + 0x7C, version);
        sim::w8::reseal_image(fn_.adapter->nvm, e);
      }
  }
  uint32_t cfg_word(uint32_t type, uint32_t at) const {
    for (const auto& e : fn_.mcp->directory())
      if (e.type == type) return nvm_cfg1::load_word(fn_.adapter->nvm.data(), e.offset + at);
    return 0xDEADBEEF;
  }
  // The running NVM_CFG1 as the incoming configuration, newer by its
  // configuration version; a package's configuration carries the package's
  // MBI version when one is given.
  Bytes incoming_cfg(uint32_t caps = 0, uint32_t mbi_version = 0) const {
    std::vector<uint8_t> image(4240, 0);
    for (const auto& e : fn_.mcp->directory())
      if (e.type == kTypeNvmCfg1)
        image.assign(fn_.adapter->nvm.begin() + e.offset,
                     fn_.adapter->nvm.begin() + e.offset + 4240);
    nvm_cfg1::store_word(image.data(), 0x9C, nvm_cfg1::load_word(image.data(), 0x9C) + 1);
    nvm_cfg1::store_word(image.data(), 0x88, caps);
    if (mbi_version)
      nvm_cfg1::store_word(image.data(), 0x7C,
                           (nvm_cfg1::load_word(image.data(), 0x7C) & 0xFF000000u) | mbi_version);
    return cfg_member(image);
  }

  // A legacy boot-agent image of the maker, as the image filter takes it.
  static Bytes boot_agent() { return w8test::rom_image(0, 3, 0x1234, true, 1, 0, 0x1F5A, 0x4830); }

  testsupport::MbiPackage package(uint8_t major, uint8_t minor, uint8_t sub,
                                  uint32_t caps = 0) const {
    testsupport::MbiPackage p;
    p.major = major;
    p.minor = minor;
    p.sub_minor = sub;
    p.members = {member(testsupport::kTagUba, boot_agent()),
                 member(testsupport::kTagMfw,
                        w8test::bundle({w8test::sub_image(kBundleSubType, Bytes(64, 0x3C))})),
                 member(testsupport::kTagNvmCfg,
                        incoming_cfg(caps, uint32_t{major} << 16 | uint32_t{minor} << 8 | sub)),
                 member(testsupport::kTagMeta, text_bytes(kMeta))};
    p.rows = {adapter_row()};
    return p;
  }
  // The package wrapped in a PLDM record for the adapter's ids.
  Bytes pldm_bytes(const testsupport::MbiPackage& p) const {
    testsupport::PldmPackage pl;
    pl.payload = p.build();
    testsupport::PldmRecord r;
    r.vendor = fn_.adapter->vendor_id;
    r.device = fn_.adapter->device_id;
    r.subsystem_vendor = fn_.adapter->subsystem_vendor_id;
    r.subsystem_id = fn_.adapter->subsystem_device_id;
    pl.records = {r};
    return pl.build();
  }
  std::string pldm_file(const testsupport::MbiPackage& p, const std::string& name = "pkg.pldm") {
    return file(name, pldm_bytes(p));
  }


  // The engine console (printfWrapper lines) and the texts of print_msg.
  std::string console() const {
    return host_.exists(kConsoleLog) ? host_.file_content(kConsoleLog) : std::string();
  }
  void clear_console() {
    host_.add_file(kConsoleLog, "");
    messages_.clear();
  }

  static constexpr const char* kConsoleLog = "/var/log/engine_console.log";
  std::string messages_;
  std::string base_;
  std::vector<std::string> files_;
  std::unique_ptr<RealMemberFolders> members_;
  std::unique_ptr<platform::ScopedPlatform> use_members_;

 private:
  static void sink(const char* text, uint32_t, void* context) {
    static_cast<MbiSimRoad*>(context)->messages_ += text;
  }
};

}  // namespace testsupport
