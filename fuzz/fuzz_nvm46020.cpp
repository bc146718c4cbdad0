// libFuzzer target: the 10G line engine's readers of outside bytes. The
// first byte chooses the reader, the rest is its input:
//   0: a whole NVM (NVM byte order) behind a callback record: directory,
//      bootstrap and extended-directory reads, the soundness check, the
//      presence tests on the same bytes as a host-order image, and the
//      writers (into the same bytes);
//   1: an image file in memory: every image kind's version text and the
//      option-ROM chain walk;
//   2: a whole NVM whose first word names an image offset: the version
//      texts read from NVM, and the boot-agent version rule;
//   0x7F or 0xFF: an image file for programming (the next byte picks its
//      type) over a small in-memory NVM: the image preparation (sectioned
//      files, ROM header patch) and the writer;
//   0x7E or 0xFE: a whole NVM that is both the adapter's NVM and the image
//      written over it at offset 0 (the next byte picks the flags): the
//      configuration, MAC and boot-block carry, the partition and NIV
//      handling afterwards, and the port configuration record loaded and
//      stored.
#include <tcl.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "foundation/crc32.h"
#include "engine/engine_callback.h"
#include "sim/memory_nvm_record.h"
#include "tcl_diag/diag/nvm46020/nvm46020_access.h"
#include "tcl_diag/diag/nvm46020/nvm46020_cfg.h"
#include "formats/nvm46020_image_table.h"
#include "formats/nvm46020_layout.h"
#include "tcl_diag/diag/nvm46020/nvm46020_program.h"
#include "tcl_diag/diag/nvm46020/nvm46020_versions.h"

namespace {

std::vector<uint8_t>& g_nvm = sim::MemoryNvmRecord::nvm();

Tcl_Interp* interp() {
  static Tcl_Interp* i = Tcl_CreateInterp();
  return i;
}

NVM_INTERFACE record(uint32_t chip) { return sim::MemoryNvmRecord::record(interp(), chip << 12); }

void engine_over(const uint8_t* data, size_t size) {
  g_nvm.assign(data, data + size);
  g_nvm.resize((g_nvm.size() + 3) & ~size_t(3), 0);
  Tcl_SetVar2(interp(), "::toe", "NVM_SIZE", std::to_string(g_nvm.size()).c_str(),
              TCL_GLOBAL_ONLY);
  Tcl_SetVar2(interp(), "::toe", "FUNC_NUM", "1", TCL_GLOBAL_ONLY);
}

void walk_nvm(NVM_INTERFACE rec) {
  uint32_t index = 0, start = 0, cnt = 0, present = 0;
  int32_t xi = 0;
  for (uint32_t type : {0u, 0x10000000u, 0x20000000u, 0xF0000000u})
    common_nvm_nvm_find_dir_entry(type, &index, &start);
  for (uint32_t type : {0xA0000001u, 0x90800003u, 0x20000003u})
    common_nvm_nvm_find_image_in_extended_dir(&present, type, &start, &cnt, &xi);
  uint32_t off = 0, len = 0, row = 0;
  common_nvm_engine_get_image_in_extended_dir_info("SWIM", &off, &len, &row);
  common_nvm_directory_is_sound();
  std::vector<uint8_t> host = g_nvm;
  Swap_Buffer(reinterpret_cast<uint32_t*>(host.data()), uint32_t(host.size() / 4));
  dg_doFCOEMatch(rec, host.data(), uint32_t(host.size()));
  dg_doUBAMatch(rec, host.data(), uint32_t(host.size()));
  dg_doImageTypeMatch(rec, host.data(), uint32_t(host.size()), 0x90800003);
  uint32_t computed = 0, stored = 0;
  for (uint32_t n = 0; n < 16; ++n) {
    uint32_t s = 0, c = 0;
    if (common_nvm_nvm_get_dir_info(n, &s, &c, nullptr, nullptr, nullptr) == 0 && c)
      common_nvm_compute_image_crc(s, c, &computed, &stored);
  }
  common_nvm_validate_extended_dir_byte_cnt();
  common_nvm_engine_delete_vpd_image();
  common_nvm_delete_kcf_image();
  common_nvm_update_dir_entry(3, 4096, 64, 0, 0x70000000, 0x03000000);
  common_nvm_delete_bc_and_ncsi_images();
}

void version_texts(nvm46020::ImageReader& image) {
  char text[64];
  for (const nvm46020::ImageKind& k : nvm46020::img_table)
    nvm46020::fw_ver_text(image, k.name, text, sizeof text, nullptr);
  nvm46020::fw_ver_text(image, "ISCSI_B_IPV6", text, sizeof text, nullptr);
}

// The image preparation on a file of exactly its own size, so that every
// read or write outside it is seen.
void prepare_image(const uint8_t* data, size_t size) {
  if (size < 1) return;
  static const uint32_t kTypes[] = {0x10000000, 0x90800003, 0x20000003, 0x30000000, 0xA0000001};
  const uint32_t type = kTypes[data[0] % 5];
  ++data;
  --size;
  g_nvm.assign(8192, 0);
  nvm46020::put_be32(g_nvm.data() + 300, 0x1F5B46B0);  // port 0's PCI ids
  Tcl_SetVar2(interp(), "::toe", "NVM_SIZE", "8192", TCL_GLOBAL_ONLY);
  Tcl_SetVar2(interp(), "::toe", "FUNC_NUM", "0", TCL_GLOBAL_ONLY);
  std::unique_ptr<uint8_t[]> file(new uint8_t[size ? size : 1]);
  if (size) memcpy(file.get(), data, size);
  uint8_t* buf = file.get();
  uint8_t* flat = nullptr;
  uint32_t load = 0, len = static_cast<uint32_t>(size);
  if (common_nvm_perform_image_manipulation(&buf, &flat, type, 0x02000000, &load, &len) == 0 &&
      len <= 4096) {
    uint32_t written = 0;
    common_nvm_engine_program_nvm(buf, len, 4096, kProgAddCrc | (data[0] & kProgPad8), &written);
  }
  delete[] flat;
  common_nvm_update_uba_hdr(file.get(), size, 0x1F5B, 0x46B2);
}

// The image is the NVM's own bytes, in NVM order or as host-order words.
void whole_image(const uint8_t* data, size_t size) {
  if (size < 1) return;
  const uint8_t pick = data[0];
  engine_over(data + 1, size - 1);
  Tcl_SetVar2(interp(), "::toe", "FUNC_NUM", (pick & 0x80) ? "1" : "0", TCL_GLOBAL_ONLY);
  Tcl_SetVar2(interp(), "::toe", "PORT_CNT", (pick & 0x40) ? "5" : "2", TCL_GLOBAL_ONLY);
  std::vector<uint8_t> image = g_nvm;
  const bool host_order = pick & 1;
  if (host_order) Swap_Buffer(reinterpret_cast<uint32_t*>(image.data()), uint32_t(image.size() / 4));
  uint32_t flags = host_order ? 0 : kProgNvmOrder;
  flags |= (pick & 2) ? kProgKeepConfig : 0;
  flags |= (pick & 4) ? kProgNoMacKeep : kProgKeepNpar;
  flags |= (pick & 8) ? kProgNoIscsiKeep : 0;
  flags |= (pick & 16) ? kProgNoFcoeKeep : 0;
  flags |= (pick & 32) ? kProgNivMode : 0;
  uint32_t written = 0;
  common_nvm_engine_program_nvm(image.data(), uint32_t(image.size()), 0, flags, &written);
  nvm_cfg cfg, shmem;
  std::vector<uint8_t> npar(nvm46020::kNparSize), niv(nvm46020::kNivSize),
      profiles(nvm46020::kNivProfilesSize), ext(nvm46020::kExtSharedBuffer);
  if (common_nvm_load_cfg(&cfg, &shmem, npar.data(), niv.data(), profiles.data(), ext.data()) == 0) {
    cfg.npar_func[0] ^= 1;
    cfg.niv_port[0] ^= 1;
    cfg.niv_profiles[0] ^= 1;
    cfg.ext_shared[0] ^= 1;
    common_nvm_store_cfg(&cfg, &shmem, npar.data(), niv.data(), profiles.data(), ext.data());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  if ((data[0] & 0x7F) == 0x7E) {
    NVM_INTERFACE rec = record((data[0] & 0x80) ? 0x46B0 : 0x46A4);
    gpIVm2Nvm = &rec;
    whole_image(data + 1, size - 1);
    gpIVm2Nvm = nullptr;
    return 0;
  }
  if ((data[0] & 0x7F) == 0x7F) {
    NVM_INTERFACE rec = record(0x46B0);
    gpIVm2Nvm = &rec;
    prepare_image(data + 1, size - 1);
    gpIVm2Nvm = nullptr;
    return 0;
  }
  const uint8_t mode = data[0] % 3;
  const uint32_t chip = (data[0] & 0x80) ? 0x46B0 : 0x46A4;
  ++data;
  --size;
  if (mode == 1) {
    nvm46020::BufferReader image(data, size);
    version_texts(image);
    return 0;
  }
  engine_over(data, size);
  NVM_INTERFACE rec = record(chip);
  gpIVm2Nvm = &rec;
  if (mode == 0) {
    walk_nvm(rec);
  } else if (g_nvm.size() >= 4) {
    uint32_t base = nvm46020::load_be32(g_nvm.data()) % uint32_t(g_nvm.size());
    char text[64];
    for (const nvm46020::ImageKind& k : nvm46020::img_table)
      common_nvm_fw_ver_string(base, k.name, text, 0);
    common_nvm_image_uba_version_validation(base, reinterpret_cast<uintptr_t>(data), size);
    char a[64], b[64];
    common_nvm_read_uba_efi_versions(a, b, sizeof a);
    common_nvm_read_mfw_version(a, sizeof a);
  }
  gpIVm2Nvm = nullptr;
  return 0;
}
