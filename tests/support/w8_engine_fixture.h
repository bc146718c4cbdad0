// The W8 engine commands on a recorded management API with an in-memory
// NVM: a selected family 483XX adapter, its engine record made current as a
// facade call would, and builders of NVM directories and images.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "oem/engine/engine_facade.h"
#include "tcl_diag/diag/cfg483xx/w8_engine_state.h"
#include "tests/support/engine_capture.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/w8_image_builder.h"

namespace w8test {

constexpr uint32_t kNvmBytes = 0x20000;

class W8EngineTest : public enginetest::EngineTest {
 protected:
  void SetUp() override {
    enginetest::EngineTest::SetUp();
    enginetest::select_adapter(OVMAPI_NIC_483XX, 7, 0x20, 0x16560000);
    mgmt.nvm.assign(kNvmBytes, 0xFF);
    rec = nvm_interface_internal(interp, nullptr);
    guard = std::make_unique<IVm2NvmMgr>(&rec);
    set_toe("NIC_TYPE", "6");
    set_toe("CHIP_TYPE", "32");
    set_toe("NVM_SIZE", std::to_string(kNvmBytes));
    w8state::g_use_dump_files = false;
    w8state::g_is_in_upgrade = false;
  }
  void TearDown() override {
    guard.reset();
    w8state::g_use_dump_files = false;
    w8state::g_is_in_upgrade = false;
    enginetest::EngineTest::TearDown();
  }

  // PCI device 0 function 1 of a two-port board: port 1, section 8 on Rook.
  void select_port1_of_two() {
    set_toe("PORT_CNT", "2");
    set_toe("FUNC_NUM", "1");
    set_toe("PCI_DEV_NUM", "0");
  }
  void set_toe(const char* name, const std::string& value) {
    Tcl_SetVar2(interp, "::toe", name, value.c_str(), TCL_GLOBAL_ONLY);
  }
  void put(uint32_t at, const std::vector<uint8_t>& bytes) {
    ASSERT_LE(at + bytes.size(), mgmt.nvm.size());
    std::copy(bytes.begin(), bytes.end(), mgmt.nvm.begin() + at);
  }
  void put_dir(uint32_t copy, uint32_t sequence, const std::vector<DirEntry>& entries) {
    put(0x2000 + copy * 0x1000, dir_copy(sequence, entries));
  }

  testsupport::EngineCapture capture;
  enginetest::FakeMgmt mgmt;
  enginetest::Interp interp;
  NVM_INTERFACE rec{};
  std::unique_ptr<IVm2NvmMgr> guard;
};

}  // namespace w8test

namespace w8test {

// Records every upload piece the bridge hands to the management API, and
// fails the n-th one when asked.
class UploadRecorder {
 public:
  explicit UploadRecorder(enginetest::FakeMgmt& mgmt) : mgmt_(mgmt) {
    mgmt_->WriteFirmware = [this](uint32_t h, uint32_t off, uint32_t* w, uint32_t n,
                                  const char* key) {
      mgmt_.log.push_back({"WriteFirmware", h, off, n, key ? key : ""});
      ++writes;
      if (fail_at && writes == fail_at) return uint32_t(OVMAPI_E_WRITE_FAILED);
      pieces.emplace_back(reinterpret_cast<uint8_t*>(w), reinterpret_cast<uint8_t*>(w) + n * 4);
      return 0u;
    };
  }
  // "image", "mfw" for each upload opened, "data" for each piece, in order.
  std::vector<std::string> sequence() const {
    std::vector<std::string> out;
    for (const auto& c : mgmt_.log) {
      if (c.name == "SecureNvmUpgradeStart") out.push_back(c.offset == image_kind ? "image" : "mfw");
      if (c.name == "WriteFirmware") out.push_back("data");
    }
    return out;
  }
  // The images uploaded, as (image type, data) pairs: each upload is a
  // header piece and a data piece.
  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> stored() const {
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> out;
    for (size_t i = 0; i + 1 < pieces.size(); i += 2) out.push_back({get_word(pieces[i], 8), pieces[i + 1]});
    return out;
  }
  std::vector<std::vector<uint8_t>> pieces;
  uint32_t writes = 0;
  uint32_t fail_at = 0;
  uint32_t image_kind = kSecureNvmImage;

 private:
  enginetest::FakeMgmt& mgmt_;
};

}  // namespace w8test
