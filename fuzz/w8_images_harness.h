// The W8 image readers over untrusted file bytes: the image header, the MFW
// bundle walk with its version checks, the option-ROM chain fix-up and
// versions, the version texts and the firmware-file versions. The same
// bytes stand for the NVM the checks read, through an engine record whose
// writes go nowhere. Shared by the fuzz target and the regression replay.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/engine_callback.h"
#include "tcl_diag/diag/cfg483xx/w8_nvm.h"
#include "tcl_diag/diag/cfg483xx/w8_store.h"
#include "tcl_diag/diag/cfg483xx/w8_versions.h"

namespace w8fuzz {

inline const std::vector<uint8_t>*& nvm_bytes() {
  static const std::vector<uint8_t>* bytes = nullptr;
  return bytes;
}

inline uint32_t read_blk(uint32_t, uint32_t offset, uint32_t count, uint32_t* words, bool) {
  const std::vector<uint8_t>* nvm = nvm_bytes();
  if (!nvm || uint64_t{offset} + count > nvm->size()) return 1;
  if (count) memcpy(words, nvm->data() + offset, count);
  return 0;
}
inline uint32_t read_dword(uint32_t s, uint32_t offset, uint32_t* value, bool swap) {
  return read_blk(s, offset, 4, value, swap);
}
inline uint32_t write_blk(uint32_t, uint32_t, uint32_t, uint32_t*, bool) { return 0; }
inline uint32_t write_dword(uint32_t, uint32_t, uint32_t, bool) { return 0; }

inline void run(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return;
  const std::vector<uint8_t> input(data, data + size);
  const uint32_t length = static_cast<uint32_t>(size);
  nvm_bytes() = &input;
  NVM_INTERFACE rec{};
  rec.td_read_nv_mem_blk = read_blk;
  rec.td_read_nv_mem32 = read_dword;
  rec.td_write_nv_mem_blk = write_blk;
  rec.td_write_nv_mem32 = write_dword;
  NVM_INTERFACE* previous = gpIVm2Nvm;
  gpIVm2Nvm = &rec;

  std::vector<uint8_t> copy = input;
  uint8_t header[32] = {};
  if (length) create_image_header(copy.data(), length, 4, kUpgradeSingleImage, header);

  copy = input;
  if (length) secure_nvm_upgrade(nullptr, copy.data(), copy.data(), length, kUpgradeMfwBundle, true);
  copy = input;
  if (length >= 32)
    check_versions(copy.data(), copy.data() + 32, length - 32, nullptr, true);
  copy = input;
  if (length) update_uba_hdr(nullptr, copy.data(), length);

  uint32_t version = 0;
  get_tim_version_from_mfw(input.data(), length, &version);
  const ImageSource source{true, 0, input.data(), length};
  char text[256];
  for (uint32_t type = 0; type <= 40; ++type) read_fw_version(source, type, text);
  for (uint32_t kind = 0; kind <= 16; ++kind) fw_file_version(input.data(), length, kind, text);

  gpIVm2Nvm = previous;
  nvm_bytes() = nullptr;
}

}  // namespace w8fuzz
