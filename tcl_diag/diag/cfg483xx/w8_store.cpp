/*
 * Moves images into a W8 NVM and configuration images back out of it. The store calls look up an
 * image table row, have a header made for the data and end in secure_nvm_upgrade, which fetches
 * the directory, checks versions and sends the bytes. Loads go through the directory too, until
 * use_ethtool_f_upgrade has filled the dump slots and set g_use_dump_files; from then on they read
 * the slot files, which nvm_store_cfg_w8 keeps up to date. A boot image (type 5) also gets its PCI
 * ids patched before the upload, and its size code and UEFI version are copied from g_uba_versions
 * into the configuration images after it.
 */
#include "tcl_diag/diag/cfg483xx/w8_store.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "Log/qndl_debug.h"
#include "formats/reg_dump.h"
#include "engine/engine_console.h"
#include "platform/platform.h"
#include "tcl_diag/diag/cfg483xx/w8_engine_state.h"
#include "tcl_diag/diag/cfg483xx/w8_nvm.h"
#include "tcl_diag/diag/cfg483xx/w8_versions.h"
#include "engine/engine_msg.h"
#include "tcl_diag/diag/nvm46020/nvm46020_env.h"

#define W8LOG(kind, ...) LogLineno(__FILE__, __LINE__).Print(kind, __VA_ARGS__)

using namespace w8engine;

namespace {

// Values of the type word at offset 8 of an image header: 5 gets the boot ROM handling, 17 is the
// type whose failed version check does not stop a bundle.
constexpr uint32_t kUba = 5, kLim = 17;

const char* outcome(int rc) { return rc == 0 ? "Success" : "Failure"; }

// Owns the directory for the length of an upgrade, since alloc_and_get_nvm_dir leaves the buffer
// to its caller even when it fails.
struct DirBuffer {
  uint8_t* dir = nullptr;
  ~DirBuffer() { os_if_free(dir); }
};

// Sends bytes at NVM offset 0: the bridge opens the upload that fits them.
int send(uint8_t* bytes, uint32_t length) { return nvm_write_own(0, bytes, length); }

// Uploads one image as two sends, the 32-byte header and then the data. For type 5 the versions
// are checked before update_uba_hdr as well as after it, so an image refused by the first check is
// left unaltered in the caller's buffer.
int upgrade_single(Tcl_Interp* interp, const uint8_t* header, uint8_t* data, uint32_t length,
                   const uint8_t* dir, bool validate) {
  const uint32_t type = word_at(header, 8);
  if (type == kUba) {
    if (check_versions(header, data, length, dir, validate) != 0) {
      W8LOG(4, "Image header check failed for UBA image!!");
      printfWrapper("Image header check failed !!\n");
      return -1;
    }
    if (update_uba_hdr(interp, data, length) != 0) {
      W8LOG(4, "Updating UBA header failed!!");
      printfWrapper("Updating UBA header failed!\n");
      return -1;
    }
    W8LOG(1, "Successfully upgraded UBA image!!");
  }
  if (check_versions(header, data, length, dir, validate) != 0) {
    W8LOG(4, "Image is not newer, so don't upgrade!!");
    return -1;
  }
  const uint32_t header_length = word_at(header, 24);
  // The header's length word comes from the file: it may round the image
  // up to whole words, never ask for more than the file holds; and no
  // image is larger than the NVM (unknown in dump-file mode).
  const uint64_t whole_words = (uint64_t{length} + 3) & ~uint64_t{3};
  // The larger length is sent, so a small header word never cuts the image short. With length 10,
  // whole_words is 12: a header word of 12 sends 12 bytes, one of 8 sends 10, and 13 is refused.
  const uint32_t send_length = header_length > length ? header_length : length;
  const uint64_t nvm_size = common_nvm_nvm_size();
  if (header_length > whole_words || (nvm_size != 0 && send_length > nvm_size)) {
    W8LOG(4, "Image length (%u, header %u) does not fit the image or the NVM (%u)", length,
          header_length, static_cast<uint32_t>(nvm_size));
    printfWrapper("Invalid image: its length exceeds the image file or the NVM.\n");
    return -1;
  }
  // Zeros make up an image shorter than its header says.
  std::vector<uint8_t> padded;
  // Points at the caller's data or into padded, which is declared at this level so that it lives
  // until the second send.
  uint8_t* bytes = data;
  if (send_length > length) {
    padded.assign(send_length, 0);
    memcpy(padded.data(), data, length);
    bytes = padded.data();
  }
  // The header is sent from a copy: it may be the image's own first bytes.
  uint8_t head[kImageHeaderSize];
  memcpy(head, header, sizeof head);
  W8LOG(1, "start sending image in parts, first send the image header");
  // Both sends address offset 0, so the offset does not tell header from data. The header must go
  // first, and its failure keeps the data from being sent.
  if (send(head, sizeof head) != 0) {
    W8LOG(4, "Failed to send the image header");
    return -1;
  }
  W8LOG(1, "Successfully sent image header!!");
  if (send(bytes, send_length) != 0) {
    W8LOG(4, "Failed to send the image data");
    return -1;
  }
  W8LOG(1, "Successfully sent image data!!");
  // Runs after both sends have succeeded, so the configuration images take over the boot image's
  // values only when that image has gone out.
  if (type == kUba) post_upgrade_image_specific(interp);
  return 0;
}

// Checks each sub-image before anything is sent, then sends the bundle whole, with no separate
// header. A step covers a 32-byte header and the length at its offset 24: a sub-image of 100 bytes
// at 16 puts the next header at 148. Type words are rewritten in the caller's buffer and stay
// rewritten when a later sub-image is refused.
int upgrade_bundle(uint8_t* data, uint32_t length, const uint8_t* dir, bool validate) {
  int64_t running = -1, bundle = -1;
  // If either variable is missing, bundle 1 is taken as the running one, even when the bundle
  // number itself could be read.
  if (get_running_mfw(nvm_interface(nullptr).interp, &running, &bundle) != 0) bundle = 1;
  W8LOG(1, "running_mfw_ver(0x%X), running_bundle_id(%u)", static_cast<uint32_t>(running),
        static_cast<uint32_t>(bundle));
  // A buffer under four bytes yields magic 0 and fails the test below instead of being read past
  // its end.
  const uint32_t magic = length >= 4 ? word_at(data, 0) : 0;
  if (magic != kBundleMagic) {
    W8LOG(4, "Image header check failed p_image_header->magic = %x, BUNDLE_MAGIC = %x!!\n",
          magic, kBundleMagic);
    printfWrapper("Image header check failed p_image_header->magic = %x, BUNDLE_MAGIC = %x!!\n",
                  magic, kBundleMagic);
    return -1;
  }
  uint32_t last_type = 0;
  // 64 bits wide, so that adding a sub-image length near 4 GiB cannot wrap around and pass the
  // bounds tests.
  uint64_t at = 16;
  while (at < length) {
    if (at + kImageHeaderSize > length) {
      W8LOG(4, "MFW bundle sub-image header at (%u) runs past the bundle (%u)",
            static_cast<uint32_t>(at), length);
      printfWrapper("Invalid MFW bundle: a sub-image runs past its end\n");
      return -1;
    }
    uint8_t* sub = data + at;
    const uint32_t sub_length = word_at(sub, 24);
    if (at + kImageHeaderSize + sub_length > length) {
      W8LOG(4, "MFW bundle sub-image at (%u) of length (%u) runs past the bundle (%u)",
            static_cast<uint32_t>(at), sub_length, length);
      printfWrapper("Invalid MFW bundle: a sub-image runs past its end\n");
      return -1;
    }
    const uint32_t type = word_at(sub, 8);
    // Types 1, 3 and 37 follow the caller's validate, type 17 is compared even when validate is
    // false, and the others pass without a comparison.
    bool flag = false;
    if (type == 1 || type == 3 || type == 37) flag = validate;
    if (type == kLim) flag = true;
    // The type is mapped for the running bundle before the check because check_versions reads it
    // from this header. The flag above was chosen from the type as the file had it.
    const uint32_t alt = get_alt_image_type(static_cast<uint32_t>(bundle), type);
    set_word_at(sub, 8, alt);
    last_type = alt;
    // A refusal of type 17 is tolerated, so one that is not newer does not hold back the rest; it
    // still goes out as part of the bundle.
    if (check_versions(sub, sub + kImageHeaderSize, sub_length, dir, flag) != 0 && alt != kLim) {
      W8LOG(4, "Image is not newer than in NVM, so do not upgrade MFW!!");
      return -1;
    }
    at += kImageHeaderSize + uint64_t{sub_length};
  }
  W8LOG(1, "Successfully upgraded MFW image!!");
  if (send(data, length) != 0) {
    W8LOG(4, "Failed to send the MFW bundle");
    return -1;
  }
  W8LOG(1, "Successfully sent image data!!");
  if (last_type == kUba) post_upgrade_image_specific(nvm_interface(nullptr).interp);
  return 0;
}

// Last step shared by the store calls. It passes validate as false, so an older image may replace
// a newer one. The result h points either at the local header or into data when the image carries
// its own header, so both must outlive the upgrade call.
int store_row(Tcl_Interp* interp, uint32_t index, uint8_t* data, uint32_t length) {
  uint8_t header[kImageHeaderSize] = {};
  const uint8_t* h = create_image_header(data, length, index, kUpgradeSingleImage, header);
  if (!h) return -1;
  return secure_nvm_upgrade(interp, h, data, length, kUpgradeSingleImage, false);
}

// Storage behind the pointers that dump_file and vpd_copy_file return. The next call of the same
// function overwrites it, so a caller that needs the path for longer must copy it.
std::string g_dump_path;
std::string g_vpd_path;

// A file of the private dump folder, removed when the scope ends.
class ScratchFile {
 public:
  // An empty path is allowed and stands for a folder that could not be made; the destructor then
  // unlinks nothing.
  explicit ScratchFile(std::string path) : path_(std::move(path)) {}
  ~ScratchFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  // No copies, since the first of two owners to go would unlink the file while the other still
  // uses it.
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Empty when there is no dump folder; callers test for that before using the path.
std::string private_file(const char* name) {
  const char* folder = reg_dump_folder();
  return folder ? std::string(folder) + "/" + name : std::string();
}

}  // namespace

const char* w8store::vpd_copy_file() {
  g_vpd_path = private_file("vpd");
  return g_vpd_path.c_str();
}

// An empty result, for a slot above 3 or one without a name, tells callers that there is no such
// file. Without a dump folder the path falls back to the current directory, unlike private_file.
const char* w8store::dump_file(uint32_t slot) {
  if (slot > 3 || w8state::g_parsed_file_names.name[slot][0] == '\0') return "";
  const char* folder = reg_dump_folder();
  g_dump_path = std::string(folder ? folder : ".") + "/" + w8state::g_parsed_file_names.name[slot];
  return g_dump_path.c_str();
}

// Common entry for both kinds of upload; any type other than kUpgradeSingleImage is handled as a
// bundle. Null pointers and a zero length are refused before the directory is fetched. A bundle
// does not use header, yet it must still be non-null. The directory is needed by the version
// checks to find the stored images.
int secure_nvm_upgrade(Tcl_Interp* interp, const uint8_t* header, uint8_t* data,
                       uint32_t length, uint32_t upgrade_type, bool validate) {
  if (!header || !data || length == 0) return -1;
  DirBuffer dir;
  uint32_t copy = 0, next_mfw = 0;
  if (alloc_and_get_nvm_dir(&dir.dir, &copy, &next_mfw) != 0) {
    W8LOG(4, "Error allocating and getting nvm dir");
    return -1;
  }
  W8LOG(1, "p_dir(%p), dir_id(%u), next_mfw(%u)", static_cast<void*>(dir.dir), copy, next_mfw);
  if (upgrade_type == kUpgradeSingleImage)
    return upgrade_single(interp, header, data, length, dir.dir, validate);
  // A bundle is walked and rewritten in the caller's buffer.
  return upgrade_bundle(data, length, dir.dir, validate);
}

// Takes types 10, 26 and 28 and returns 2 for others or for null data. In dump-file mode types 10
// and 26 are first written to slots 0 and 1, so that a later nvm_load_image sees the new contents.
// The result of that file write is logged; the upload that follows decides the return value.
int nvm_store_cfg_w8(Tcl_Interp* interp, uint32_t type, uint8_t* data, uint32_t length, bool) {
  if (!data || (type != 10 && type != 26 && type != 28)) return 2;
  int rc = -1;
  if (w8state::g_use_dump_files) {
    if (type == 10) {
      const std::string path = w8store::dump_file(0);
      ::unlink(path.c_str());
      rc = write_bin_file(interp, path.c_str(), data, length, nullptr);
    }
    W8LOG(1, "Writing NVM_CFG1 image using ethtool -f interface is.. (%s)", outcome(rc));
    if (type == 26) {
      const std::string path = w8store::dump_file(1);
      ::unlink(path.c_str());
      rc = write_bin_file(interp, path.c_str(), data, length, nullptr);
    }
    W8LOG(1, "Writing Default_CFG image using ethtool -f interface is.. (%s)", outcome(rc));
  }
  // The type is turned into a name and the name into a row index, because store_row works by
  // index.
  char name[32] = "";
  uint32_t index = 0;
  find_image_name_by_type(type, name);
  rc = find_image_in_table_by_name(name, &index);
  if (rc != 0) {
    W8LOG(4, "Unable to locate %s image in g_image_table_w8\n", name);
    return rc;
  }
  rc = store_row(interp, index, data, length);
  W8LOG(1, "Storing NVM CFG option is.. (%s)", outcome(rc));
  return rc;
}

// Returns -1 when the option has no table row, else the result of the upload. As it goes through
// store_row, versions are reported but not compared.
int nvm_store_image(Tcl_Interp* interp, const char* option, uint8_t* data, uint32_t length) {
  uint32_t index = 0;
  if (find_image_in_table(option, &index) != 0) {
    FwUpgVm2LogMsg(pFwUpgLogFile, "Unable to locate %s image in g_image_table_w8 \n",
                   option ? option : "");
    return -1;
  }
  const int rc = store_row(interp, index, data, length);
  W8LOG(1, "Upgrading (%s) image is.. (%s)", option, outcome(rc));
  return rc;
}

// Does what nvm_store_image does, with the option fixed to "-vpd".
int vpd_upgrade_image(Tcl_Interp* interp, uint8_t* data, uint32_t length) {
  uint32_t index = 0;
  if (find_image_in_table("-vpd", &index) != 0) {
    FwUpgVm2LogMsg(pFwUpgLogFile, "Unable to locate VPD image in g_image_table_w8 \n");
    return -1;
  }
  const int rc = store_row(interp, index, data, length);
  W8LOG(1, "Upgrading VPD image is.. (%s)", outcome(rc));
  return rc;
}

// On success the caller owns *buffer and frees it with os_if_free. A null output pointer gives 2;
// a type outside the list, an image that is absent or has size 0, or a failed read gives -1 with
// the outputs still cleared. In dump-file mode the bytes come from a slot file and *nvm_offset
// stays 0.
int nvm_load_image(Tcl_Interp* interp, uint32_t type, uint8_t** buffer, uint32_t* nvm_offset,
                   uint32_t* length) {
  if (!buffer || !nvm_offset || !length) return 2;
  *buffer = nullptr;
  *nvm_offset = 0;
  *length = 0;
  if (w8state::g_use_dump_files) {
    // Slots 0, 1 and 2 belong to types 10, 26 and 28. Any other type, or an empty slot, is passed
    // on as a null path.
    const char* path = type == 10 ? w8store::dump_file(0)
                       : type == 26 ? w8store::dump_file(1)
                       : type == 28 ? w8store::dump_file(2)
                                    : "";
    W8LOG(1, "Use the dumped file to upgrade");
    return image_file_open(interp, path[0] ? path : nullptr, buffer, length);
  }
  if (type != 10 && type != 26 && type != 28 && type != 29 && type != 31 && type != 7) return -1;
  uint32_t offset = 0, size = 0;
  if (nvm_find_image(type, &offset, &size, nullptr) != 0 || size == 0) return -1;
  // The directory's length is NVM data: never more than the NVM holds.
  if (!nvm_range_fits(offset, size)) {
    W8LOG(4, "Image of type (%u) at (%u) of length (%u) runs past the NVM", type, offset, size);
    return -1;
  }
  uint8_t* image = static_cast<uint8_t*>(os_if_zalloc(size));
  if (!image) return -1;
  if (nvm_read(offset, image, size, false) != 0) {
    W8LOG(4, "Unable to read firmware from NVM");
    os_if_free(image);
    return -1;
  }
  *buffer = image;
  *nvm_offset = offset;
  *length = size;
  W8LOG(1, "offset (%u), length (%u)", offset, size);
  return 0;
}

// Reads, or with set replaces, the version in the low 24 bits of the word at 0x7C and the date
// word at 0x80. Setting also begins with a load, because the whole image is stored back with just
// these fields changed.
int access_mbi_version_w8(Tcl_Interp* interp, uint32_t* version, uint32_t* date, bool set,
                          uint32_t image_type) {
  if (!version || !date) return 2;
  uint8_t* image = nullptr;
  uint32_t offset = 0, length = 0;
  int rc = nvm_load_image(interp, image_type, &image, &offset, &length);
  if (rc != 0) return rc;
  // A short image (a truncated dump file) is never stored as a whole one.
  if (length < w8store::kCfgImageSize) {
    W8LOG(4, "Configuration image too short (%u)", length);
    os_if_free(image);
    return -1;
  }
  if (!set) {
    *version = word_at(image, 0x7C) & 0xFFFFFF;
    *date = word_at(image, 0x80);
  } else {
    // The top byte of the word is kept: 0x12345678 with *version 0xAB010203 becomes 0x12010203.
    set_word_at(image, 0x7C, (word_at(image, 0x7C) & 0xFF000000u) | (*version & 0xFFFFFF));
    set_word_at(image, 0x80, *date);
    // Stores kCfgImageSize bytes even if the loaded buffer is longer; the length test above keeps
    // this from reading past a shorter one.
    rc = nvm_store_cfg_w8(interp, image_type, image, w8store::kCfgImageSize, false);
  }
  W8LOG(1, "mbi_version (0x%X), modify (%d)\n", *version, set ? 1 : 0);
  os_if_free(image);
  return rc;
}

// Copies the size code and UEFI version that check_versions left in g_uba_versions into
// configuration images 10 and 26, so it must follow the check of the boot image. An image that
// cannot be loaded or is too short is skipped, and the caller is told nothing of it.
void post_upgrade_image_specific(Tcl_Interp* interp) {
  const struct {
    uint32_t type;
    const char* text;
  } images[] = {{10, "Setting UBA size(%d) and UEFI version(0x%X) in NVM_CFG1\n"},
                {26, "Setting UBA size(%d) and UEFI version(0x%X) in DEFAULT_CFG\n"}};
  for (const auto& im : images) {
    uint8_t* image = nullptr;
    uint32_t offset = 0, length = 0;
    if (nvm_load_image(interp, im.type, &image, &offset, &length) != 0) continue;
    if (length >= w8store::kCfgImageSize) {
      // The low four bits are cleared before the code is added: a word of 0xA3 and code 9 give
      // 0xA9.
      set_word_at(image, 0x58, (word_at(image, 0x58) & ~0xFu) + g_uba_versions.size_code);
      set_word_at(image, 0x94, g_uba_versions.uefi_version);
      W8LOG(1, im.text, static_cast<int>(g_uba_versions.size_code), g_uba_versions.uefi_version);
      nvm_store_cfg_w8(interp, im.type, image, w8store::kCfgImageSize, false);
    }
    os_if_free(image);
  }
}

// Walks the chain of PCI expansion ROM images and puts the adapter's vendor and device id into
// each one that has others, in place. The word at 0x18 of an image leads to its PCI data
// structure, where bit 7 of byte 0x15 marks the last image. Only that mark ends the walk with 0; a
// bad header or a chain that runs out gives -1, with earlier images already patched.
int update_uba_hdr(Tcl_Interp* interp, uint8_t* data, uint32_t length) {
  if (!data || length == 0) return -1;
  // Outside dump-file mode a readable directory is a precondition. Its contents are not used, so
  // it is freed at once, also after a failure.
  if (!w8state::g_use_dump_files) {
    uint8_t* dir = nullptr;
    const int rc = alloc_and_get_nvm_dir(&dir, nullptr, nullptr);
    os_if_free(dir);
    if (rc != 0) return -1;
  }
  uint32_t vid = 0, did = 0;
  get_4part_pci_ids(interp, &vid, &did, nullptr, nullptr);
  // Has no bounds check of its own: a use must follow a test that both bytes lie inside length.
  auto u16 = [&](uint64_t at) { return static_cast<uint32_t>(data[at] | (data[at + 1] << 8)); };
  uint64_t at = 0;
  for (;;) {
    // 0x1A bytes reach just past the 16-bit pointer at 0x18, which is read below.
    if (at + 0x1A > length || u16(at) != 0xAA55) {
      printfWrapper("Invalid Expansion ROM (incorrect header signature).\n");
      return -1;
    }
    // Byte 2 counts blocks of 512 bytes, so 0x40 means 32768. This size bounds the checksum, while
    // image_length from the data structure moves the walk on.
    const uint64_t init_size = uint64_t{data[at + 2]} * 512;
    const uint32_t pcir = u16(at + 0x18);
    if (pcir == 0) {
      printfWrapper("Error: ROM hdr exists, but no ROM image\n");
      return -1;
    }
    const uint64_t p = at + pcir;
    if (p + 0x16 > length) {
      printfWrapper("Invalid Expansion ROM (incorrect header signature).\n");
      return -1;
    }
    const uint64_t image_length = uint64_t{u16(p + 0x10)} * 512;
    const uint32_t code = data[p + 0x14];
    const bool last = (data[p + 0x15] & 0x80) != 0;
    if (u16(p + 4) != (vid & 0xFFFF) || u16(p + 6) != (did & 0xFFFF)) {
      printfWrapper("Updating PCI ROM header with Vendor ID = 0x%04x Device ID = 0x%04x\n",
                    vid & 0xFFFF, did & 0xFFFF);
      data[p + 4] = static_cast<uint8_t>(vid);
      data[p + 5] = static_cast<uint8_t>(vid >> 8);
      data[p + 6] = static_cast<uint8_t>(did);
      data[p + 7] = static_cast<uint8_t>(did >> 8);
      if (code == 0) {
        // The size must cover byte 7, which is about to be written, and the summed range must end
        // inside the buffer.
        if (at + init_size > length || init_size < 8) {
          printfWrapper("Invalid Expansion ROM (incorrect header signature).\n");
          return -1;
        }
        // New ids change the sum, so byte 7 is zeroed, the image summed and the byte set to make
        // the total 0 modulo 256: a sum of 0x35 gives 0xCB, and a sum of 0 gives 0x100, which is
        // cut to 0.
        data[at + 7] = 0;
        uint8_t sum = 0;
        for (uint64_t i = 0; i < init_size; ++i) sum = static_cast<uint8_t>(sum + data[at + i]);
        data[at + 7] = static_cast<uint8_t>(0x100 - sum);
      }
    }
    if (last) return 0;
    // An image length of 0 would walk in place; the chain must end inside the buffer.
    if (image_length == 0 || at + image_length >= length) {
      printfWrapper("Invalid Expansion ROM (incorrect header signature).\n");
      return -1;
    }
    at += image_length;
  }
}

// Reverses the bytes of each 32-bit word in the file: 11 22 33 44 becomes 44 33 22 11, and one to
// three bytes left at the end stay as they are. A second run would undo the first, so it must run
// once per dumped file. The old file is gone before the new one is written.
int reverse_endianity_file(Tcl_Interp* interp, const char* path) {
  if (!path) return 2;
  uint8_t* buffer = nullptr;
  uint32_t length = 0;
  const int rc = image_file_open(interp, path, &buffer, &length);
  if (rc != 0) return rc;
  for (uint32_t i = 0; i + 4 <= length; i += 4) {
    std::swap(buffer[i], buffer[i + 3]);
    std::swap(buffer[i + 1], buffer[i + 2]);
  }
  ::unlink(path);
  const int wrc = write_bin_file(interp, path, buffer, length, nullptr);
  os_if_free(buffer);
  return wrc == 0 ? 0 : wrc;
}

void remove_w8_dumps() { remove_dumps(&w8state::g_parsed_file_names); }

// Switches the engine to dump-file mode when direct NVM access is not allowed but "ethtool -f" is
// supported. It takes a dump, splits it into slot files, copies the VPD on request and reverses
// the two configuration files. A return of 0 does not mean that the mode is on, as the early exits
// give 0 too; g_use_dump_files tells.
int use_ethtool_f_upgrade(Tcl_Interp* interp, uint32_t parse_flags, bool copy_vpd) {
  Tcl_Obj* name = Tcl_GetVar2Ex(interp, "::toe", "SERVICE_NAME", TCL_GLOBAL_ONLY);
  const std::string ifname = name ? Tcl_GetString(name) : "";
  int access = 0;
  if (check_nvram_access_support(ifname.c_str(), &access) != 0) return 0;
  W8LOG(1, "Check if NVM READ/WRITE is allowed?... (%s), ", access ? "true" : "false");
  if (access || !ethtool_f_supported(ifname.c_str())) return 0;
  W8LOG(1, "driver interface 'ethtool -f' is supported");
  // The dump and the VPD copy live in the private folder of the dump's
  // files, never in the caller's folder; the dump goes on every return.
  const ScratchFile dump_file(private_file("ofwupg.bin"));
  const std::string& dump = dump_file.path();
  if (dump.empty() || get_ethtool_dump(ifname.c_str(), dump.c_str()) != 0) return 0;
  W8LOG(1, "get dump of firmware using 'ethtool -d' interface");
  if (parse_dump(dump.c_str(), &w8state::g_parsed_file_names, parse_flags) != 0) return 0;
  W8LOG(1, "parse the dump and generate nvm_cfg, default_cfg, meta..");
  if (copy_vpd) {
    int64_t domain = 0, bus = 0, dev = 0;
    w8state::toe_int(interp, "DOMAIN_NUM", &domain);
    w8state::toe_int(interp, "BUS", &bus);
    w8state::toe_int(interp, "PCI_DEV_NUM", &dev);
    char address[32];
    // Variables that cannot be read count as 0 and the function number is fixed at 0: bus 3,
    // device 0 gives "0000:03:00.0".
    snprintf(address, sizeof address, "%04x:%02x:%02x.0", static_cast<unsigned>(domain),
             static_cast<unsigned>(bus), static_cast<unsigned>(dev));
    const std::string source = std::string("/sys/bus/pci/drivers/ardoe/") + address + "/vpd";
    std::string content;
    const std::string copy = w8store::vpd_copy_file();
    // A VPD that cannot be read is passed over, and the switch to dump-file mode goes on without
    // the copy.
    if (!copy.empty() && platform::current().read_file(source, content) == 0) {
      ::unlink(copy.c_str());
      write_bin_file(interp, copy.c_str(), reinterpret_cast<const uint8_t*>(content.data()),
                     static_cast<uint32_t>(content.size()), nullptr);
    }
    W8LOG(1, "copy VPD file from kernel to the dump folder, cmd (%s)", source.c_str());
  }
  if (w8state::g_is_in_upgrade) print_msg("Using 'ethtool -f' to upgrade firmwares.\n", 2);
  int rc = 0;
  // The configuration files are reversed before nvm_load_image can serve them, because word_at
  // takes their words as little-endian.
  if (w8store::dump_file(0)[0]) {
    rc = reverse_endianity_file(interp, std::string(w8store::dump_file(0)).c_str());
    W8LOG(1, "reverse endianity of NVM_CFG1, status(%u)", static_cast<unsigned>(rc));
  }
  if (w8store::dump_file(1)[0]) {
    rc = reverse_endianity_file(interp, std::string(w8store::dump_file(1)).c_str());
    W8LOG(1, "reverse endianity of Default_CFG1, status(%u)", static_cast<unsigned>(rc));
  }
  // Set last, once the slot files are ready, since nvm_load_image and nvm_store_cfg_w8 turn to
  // those files as soon as it is true.
  w8state::g_use_dump_files = true;
  W8LOG(1, "delete the main dump file");
  W8LOG(1, "final use_ethtool_f_upgrade(0, tcl_status(%u)", static_cast<unsigned>(rc));
  return rc;
}
