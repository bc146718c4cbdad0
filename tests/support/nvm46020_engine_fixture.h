// The 10G line NVM engine over an in-memory NVM: the management API is the
// recording fake of engine_fixture.h, so every engine access runs through
// the callback record and the engine bridge. The ::toe elements that the
// adapter selection publishes are set directly.
#pragma once

#include <gtest/gtest.h>
#include <tcl.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host/family46020_products.h"
#include "foundation/crc32.h"
#include "oem/engine/engine_facade.h"
#include "ovmapi_status.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/nvm46020_builder.h"

namespace testsupport {

inline uint16_t chip_of(NvmGen gen) {
  switch (gen) {
    case NvmGen::W5: return family46020::kChip46020;
    case NvmGen::W6: return family46020::kChip46024;
    default: return family46020::kChip46040;
  }
}

class Nvm46020Engine : public enginetest::EngineTest {
 protected:
  // Installs image as the adapter's NVM, with a chip of gen.
  void use_nvm(const NvmBytes& image, NvmGen gen, uint16_t chip = 0) {
    gen_ = gen;
    api_.nvm = image;
    VelkHelper::InvalidateReadCache();  // the bridge keeps the NVM start
    const uint16_t c = chip ? chip : chip_of(gen);
    enginetest::select_adapter(OVMAPI_NIC_46020, 7, 0, family46020::chip_id_of(c));
    rec_ = nvm_interface_internal(interp_, nullptr);
    set_toe("NVM_SIZE", std::to_string(image.size()));
    set_toe("FUNC_NUM", "0");
    set_toe("PORT_CNT", "2");
    set_toe("NIC_TYPE", "5");
    set_toe("DID", std::to_string(c));
    set_toe("CHIP_REV", "B0");
    // Writes count from here; a fault plan fails the n-th one. As the
    // line's driver does, every chip stores each written word byte-reversed.
    const bool reversing = family46020::chip_of_line(c);
    api_->WriteFirmware = [this, reversing](uint32_t, uint32_t off, uint32_t* w, uint32_t n,
                                            const char*) {
      ++writes_;
      if (fail_write_ && writes_ == fail_write_) return uint32_t(OVMAPI_E_WRITE_FAILED);
      if (uint64_t(off) + uint64_t(n) * 4 > api_.nvm.size())
        return uint32_t(OVMAPI_E_NOT_DWORD_ALIGNED);
      for (uint32_t i = 0; i < n; ++i) {
        const uint32_t word = reversing ? SwapByteU32(w[i]) : w[i];
        memcpy(api_.nvm.data() + off + size_t(i) * 4, &word, 4);
      }
      return 0u;
    };
  }
  void set_toe(const char* name, const std::string& value) {
    Tcl_SetVar2(interp_, "::toe", name, value.c_str(), TCL_GLOBAL_ONLY);
  }
  // Faults the validator finds in the adapter's NVM now.
  std::vector<std::string> faults() const { return validate_nvm46020(api_.nvm, gen_); }
  const NvmBytes& nvm() const { return api_.nvm; }

  // Runs fn with this test's record current, as inside a facade call.
  template <typename Fn>
  auto in_engine(Fn fn) {
    IVm2NvmMgr guard(&rec_);
    return fn();
  }

  enginetest::FakeMgmt api_;
  enginetest::Interp interp_;
  NVM_INTERFACE rec_{};
  NvmGen gen_ = NvmGen::W7;
  uint32_t writes_ = 0;
  uint32_t fail_write_ = 0;
};

}  // namespace testsupport
