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
#include "engine/engine_msg.h"
#include "platform/linux/linux_platform.h"
#include "platform/platform.h"
#include "tests/support/real_member_folders.h"
#include "tests/support/rook_package.h"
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
  MbiRow adapter_row() const { return w8package::adapter_row(fn_); }

  static constexpr uint32_t kTypeUba = w8package::kTypeUba, kTypeNvmCfg1 = w8package::kTypeNvmCfg1,
                            kTypeDefaultCfg = w8package::kTypeDefaultCfg,
                            kTypeMeta = w8package::kTypeMeta;
  static constexpr uint32_t kBundleSubType = w8package::kBundleSubType;
  static constexpr const char* kMeta = w8package::kMeta;

  static Bytes text_bytes(const std::string& s) { return w8package::text_bytes(s); }
  static Bytes cfg_member(const std::vector<uint8_t>& image) {
    return w8package::cfg_member(image);
  }
  void set_nvm_mbi(uint32_t version) { w8package::set_nvm_mbi(fn_, version); }
  uint32_t cfg_word(uint32_t type, uint32_t at) const {
    for (const auto& e : fn_.mcp->directory())
      if (e.type == type) return nvm_cfg1::load_word(fn_.adapter->nvm.data(), e.offset + at);
    return 0xDEADBEEF;
  }
  Bytes incoming_cfg(uint32_t caps = 0, uint32_t mbi_version = 0) const {
    return w8package::incoming_cfg(fn_, caps, mbi_version);
  }
  static Bytes boot_agent() { return w8package::boot_agent(); }
  testsupport::MbiPackage package(uint8_t major, uint8_t minor, uint8_t sub,
                                  uint32_t caps = 0) const {
    return w8package::package(fn_, major, minor, sub, caps);
  }
  Bytes pldm_bytes(const testsupport::MbiPackage& p) const {
    return w8package::pldm_bytes(fn_, p);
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
