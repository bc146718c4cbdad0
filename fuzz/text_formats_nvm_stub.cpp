// The text-format fuzz targets need no NVM engine: this one supports
// nothing and touches nothing.
#include "ovmapi_status.h"
#include "engine/common_nvm.h"

namespace diag {
namespace {

// Code that asks default_common_nvm() for an engine gets this one, whose overrides ignore their
// arguments and return a fixed failure, either -1 or OVMAPI_NOT_SUPPORTED_NIC.
class NotSupportedNvm : public CommonNvm {
 public:
  int read_nvram(uint32_t, uint32_t*, uint32_t, bool) override { return -1; }
  int program_nvm(const uint8_t*, uint32_t, uint32_t, uint32_t, uint32_t*) override {
    return OVMAPI_NOT_SUPPORTED_NIC;
  }
  // The three output words stay unwritten, so a caller must test the result before using them.
  int get_image_in_extended_dir_info(const char*, uint32_t*, uint32_t*, uint32_t*) override {
    return -1;
  }
  int dump_nvm_into_buf(uint8_t*, int, uint32_t, uint32_t, uint32_t*) override {
    return OVMAPI_NOT_SUPPORTED_NIC;
  }
  int delete_vpd_image() override { return -1; }
  int prog_image_in_extended_dir(const uint8_t*, uint32_t, uint32_t, uint32_t, uint32_t,
                                 uint32_t, uint32_t) override {
    return OVMAPI_NOT_SUPPORTED_NIC;
  }
};

}  // namespace

// Built on the first call; later calls return the same object, which callers must not delete.
CommonNvm& default_common_nvm() {
  static NotSupportedNvm nvm;
  return nvm;
}

}  // namespace diag
