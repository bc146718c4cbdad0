/*
 * Routes the common_nvm_* calls to whichever engine is current at the moment of each call. An
 * installed engine wins over the default one, and with neither set a built-in stub fails every
 * call. The choice sits in two plain global pointers, neither owned nor locked here, so an engine
 * must outlive its installation.
 */
#include "engine/common_nvm.h"

#include "ovmapi_status.h"

namespace diag {
namespace {

// Supports nothing and touches nothing.
class NoEngineNvm : public CommonNvm {
 public:
  // Methods whose contract is 0 or -1 fail with -1, the others with a status; output arguments
  // stay unwritten, so callers must test the result first.
  int read_nvram(uint32_t, uint32_t*, uint32_t, bool) override { return -1; }
  int program_nvm(const uint8_t*, uint32_t, uint32_t, uint32_t, uint32_t*) override {
    return OVMAPI_NOT_SUPPORTED_NIC;
  }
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

// Null from constant initialisation, so an engine set by another file's static initialiser is not
// overwritten later.
CommonNvm* g_default = nullptr;
CommonNvm* g_installed = nullptr;

}  // namespace

CommonNvm& default_common_nvm() {
  // Built on first use, so a call made during static initialisation still finds an object.
  static NoEngineNvm none;
  return g_default ? *g_default : none;
}

void set_default_common_nvm(CommonNvm* nvm) { g_default = nvm; }

CommonNvm& common_nvm() { return g_installed ? *g_installed : default_common_nvm(); }

void set_common_nvm(CommonNvm* nvm) { g_installed = nvm; }

// Saves the raw pointer, not common_nvm(): a saved null later restores "follow the default", even
// if that default has changed meanwhile.
ScopedCommonNvm::ScopedCommonNvm(CommonNvm& nvm) : previous_(g_installed) { g_installed = &nvm; }

// Nested scopes must end in reverse order, or a stale engine is put back.
ScopedCommonNvm::~ScopedCommonNvm() { g_installed = previous_; }

}  // namespace diag

int common_nvm_read_nvram(uint32_t offset, uint32_t* buf, uint32_t byte_cnt, bool swap) {
  return diag::common_nvm().read_nvram(offset, buf, byte_cnt, swap);
}

int common_nvm_program_nvm(const uint8_t* data, uint32_t byte_cnt, uint32_t offset,
                           uint32_t flags, uint32_t* out) {
  return diag::common_nvm().program_nvm(data, byte_cnt, offset, flags, out);
}

int common_nvm_get_image_in_extended_dir_info(const char* name, uint32_t* offset,
                                              uint32_t* length, uint32_t* table_index) {
  return diag::common_nvm().get_image_in_extended_dir_info(name, offset, length, table_index);
}

int common_nvm_dump_nvm_into_buf(uint8_t* buf, int convert, uint32_t byte_cnt, uint32_t offset,
                                 uint32_t* count) {
  return diag::common_nvm().dump_nvm_into_buf(buf, convert, byte_cnt, offset, count);
}

int common_nvm_delete_vpd_image() { return diag::common_nvm().delete_vpd_image(); }

int common_nvm_prog_image_in_extended_dir(const uint8_t* image, uint32_t byte_cnt,
                                          uint32_t table_index, uint32_t arg1, uint32_t arg2,
                                          uint32_t arg3, uint32_t arg4) {
  return diag::common_nvm().prog_image_in_extended_dir(image, byte_cnt, table_index, arg1, arg2,
                                                       arg3, arg4);
}
