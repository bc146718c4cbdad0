// The W8 engine commands on a recorded management API with an in-memory
// NVM: a selected family 483XX adapter, its engine record made current as a
// facade call would, and builders of NVM directories and images.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "family483xx/nvm_cfg1.h"
#include "family483xx/nvm_dir.h"
#include "oem/engine/engine_facade.h"
#include "tcl_diag/diag/commands/w8_engine_state.h"
#include "tests/support/engine_capture.h"
#include "tests/support/engine_fixture.h"

namespace w8test {

constexpr uint32_t kNvmBytes = 0x20000;

inline void put_word(std::vector<uint8_t>& bytes, uint32_t at, uint32_t value) {
  if (bytes.size() < at + 4u) bytes.resize(at + 4u, 0);
  nvm_cfg1::store_word(bytes.data(), at, value);
}

inline uint32_t get_word(const std::vector<uint8_t>& bytes, uint32_t at) {
  return nvm_cfg1::load_word(bytes.data(), at);
}

struct DirEntry {
  uint32_t type, offset, length;
};

// One directory copy as the NVM holds it: head, entries, checksum.
inline std::vector<uint8_t> dir_copy(uint32_t sequence, const std::vector<DirEntry>& entries,
                                     uint32_t count_override = UINT32_MAX) {
  std::vector<uint8_t> d;
  const uint32_t count = count_override == UINT32_MAX ? uint32_t(entries.size()) : count_override;
  put_word(d, 0, sequence);
  put_word(d, 4, count);
  put_word(d, 8, 0);
  for (size_t i = 0; i < entries.size(); ++i) {
    const uint32_t at = 12 + 20 * uint32_t(i);
    put_word(d, at, entries[i].type);
    put_word(d, at + 4, entries[i].offset);
    put_word(d, at + 8, entries[i].length);
    put_word(d, at + 12, 0);
    put_word(d, at + 16, 0);
  }
  const uint32_t span = 12 + 20 * count;
  d.resize(span, 0);
  uint32_t crc = 0;
  compute_crc_from_buf(d.data(), span, &crc);
  put_word(d, span, crc);
  return d;
}

// A 16-byte version text stored as big-endian words.
inline std::vector<uint8_t> version_text(const std::string& text) {
  std::vector<uint8_t> out(16, 0);
  for (size_t i = 0; i < text.size() && i < 16; ++i) out[(i & ~size_t{3}) + 3 - (i & 3)] = uint8_t(text[i]);
  return out;
}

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
    w8state::g_use_dump_files = false;
    w8state::g_is_in_upgrade = false;
  }
  void TearDown() override {
    guard.reset();
    w8state::g_use_dump_files = false;
    w8state::g_is_in_upgrade = false;
    enginetest::EngineTest::TearDown();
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
