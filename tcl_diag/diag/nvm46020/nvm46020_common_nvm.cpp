// The 10G line engine behind the common_nvm_* calls of the VPD, module-list
// and HW_SET work.
#include "tcl_diag/diag/nvm46020/nvm46020_common_nvm.h"

#include "engine/common_nvm.h"
#include "tcl_diag/diag/nvm46020/nvm46020_access.h"
#include "tcl_diag/diag/nvm46020/nvm46020_program.h"

namespace diag {
namespace {

// Holds no data of its own: each override hands its arguments to the matching engine function and
// returns that function's result unchanged, so code that knows only the base interface reaches
// this engine through virtual calls.
class Nvm46020 : public CommonNvm {
 public:
  int read_nvram(uint32_t offset, uint32_t* buf, uint32_t byte_cnt, bool swap) override {
    return common_nvm_engine_read_nvram(offset, buf, byte_cnt, swap);
  }
  int program_nvm(const uint8_t* data, uint32_t byte_cnt, uint32_t offset, uint32_t flags,
                  uint32_t* written) override {
    return common_nvm_engine_program_nvm(data, byte_cnt, offset, flags, written);
  }
  int get_image_in_extended_dir_info(const char* name, uint32_t* offset, uint32_t* length,
                                     uint32_t* table_index) override {
    return common_nvm_engine_get_image_in_extended_dir_info(name, offset, length, table_index);
  }
  int dump_nvm_into_buf(uint8_t* buf, int convert, uint32_t byte_cnt, uint32_t offset,
                        uint32_t* count) override {
    return common_nvm_engine_dump_nvm_into_buf(buf, convert, byte_cnt, offset, count);
  }
  int delete_vpd_image() override { return common_nvm_engine_delete_vpd_image(); }
  // The four option arguments arrive as 32-bit values and are narrowed to 8 bits, so only the low
  // byte gets through: 1 stays 1, but 0x100 would arrive as 0.
  int prog_image_in_extended_dir(const uint8_t* image, uint32_t byte_cnt, uint32_t row,
                                 uint32_t check, uint32_t quiet, uint32_t delete_inactive,
                                 uint32_t version_only) override {
    return common_nvm_engine_prog_image_in_extended_dir(
        image, byte_cnt, row, uint8_t(check), uint8_t(quiet), uint8_t(delete_inactive),
        uint8_t(version_only));
  }
};

}  // namespace

// The object is built on the first call and lives until the program ends; every caller shares it
// and must not delete it.
CommonNvm& nvm46020_common_nvm() {
  static Nvm46020 nvm;
  return nvm;
}

}  // namespace diag
