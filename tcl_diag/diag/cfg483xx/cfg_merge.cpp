/*
 * Merges an incoming configuration file into a board's live and factory images and stores the
 * result together with the incoming metadata. The command handler gathers the incoming image and
 * its metadata, then the three board images from dump files or the NVM, and brings the incoming
 * words into the board's byte order. The merge walks the options the metadata describes and, for
 * the board sections an option applies to, picks the live or the incoming value per element. Its
 * two output images are written to the NVM after the merge has succeeded; on a few listed boards
 * the metadata is written before it.
 */
#include "tcl_diag/diag/cfg483xx/cfg_merge.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "Log/qndl_debug.h"
#include "family483xx/nvm_cfg1.h"
#include "formats/nvm_cfg_parser.h"
#include "engine/engine_callback.h"
#include "engine/engine_console.h"
#include "tcl_diag/diag/cfg483xx/cfg_frame.h"
#include "tcl_diag/diag/cfg483xx/nvmcfg_options.h"
#include "tcl_diag/diag/cfg483xx/w8_engine_state.h"
#include "tcl_diag/diag/cfg483xx/w8_nvm.h"
#include "tcl_diag/diag/cfg483xx/w8_store.h"

#define W8LOG(kind, ...) LogLineno(__FILE__, __LINE__).Print(kind, __VA_ARGS__)

namespace {

constexpr uint32_t kImage = w8store::kCfgImageSize;
// Bit positions are compared in 64 bits so that an offset from the metadata cannot wrap below the
// limit; 4240 bytes give 33920 bits.
constexpr uint64_t kImageBits = uint64_t{kImage} * 8;
constexpr uint32_t kMetaType = 28;
// Boards whose missing META is first written from the incoming one.
constexpr uint16_t kMetaFirstSsids[3] = {0x1F11, 0x1F12, 0x1F13};

// Reads a whole image, so callers must have checked the length of bytes first.
std::vector<uint32_t> words_of(const uint8_t* bytes) {
  std::vector<uint32_t> w(nvm_cfg1::kWords);
  for (uint32_t i = 0; i < nvm_cfg1::kWords; ++i) w[i] = nvm_cfg1::load_word(bytes, 4 * i);
  return w;
}

void bytes_of(const std::vector<uint32_t>& w, uint8_t* out) {
  for (uint32_t i = 0; i < nvm_cfg1::kWords; ++i) nvm_cfg1::store_word(out, 4 * i, w[i]);
}

std::string lower(std::string s) {
  // tolower is undefined for negative values, which a plain char may hold, hence the cast to
  // unsigned char.
  for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return s;
}

// The bounded copy of an attribute text.
std::string attr(const char* text, size_t most) {
  return text ? std::string(text, strnlen(text, most)) : std::string();
}

// A parsed metadata image and its option dictionary.
struct Meta {
  VAL* root = nullptr;
  // Points into the tree under root and is valid as long as this object lives.
  const VAL* options = nullptr;
  ~Meta() { nvmcfg_delete(root); }
  // 0, 1 text unparsable, 2 no option dictionary.
  int parse(const char* text, uint32_t length) {
    // The bounded copy gives the parser a terminated text even when the image has no NUL, and an
    // empty one for null.
    const std::string t(text ? text : "", text ? strnlen(text, length) : 0);
    root = nvmcfg_create(t.c_str());
    if (!root) return 1;
    options = nvmcfg_find(root, "nvm_cfg");
    return options && options->type == TYPE_DICT ? 0 : 2;
  }
};

// A loaded file or image, released on every way out.
struct Buffer {
  uint8_t* data = nullptr;
  uint32_t length = 0;
  ~Buffer() { os_if_free(data); }
  Buffer() = default;
  // The destructor frees data, so a copy would free it a second time.
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
};

void fail(const char* log, const char* console) {
  W8LOG(4, "%s", log);
  printfWrapper("%s", console);
}

// Passes a merge status to the engine's own handler when one is installed, else to the built-in
// one.
void report(int status) {
  if (gpIVm2Nvm && gpIVm2Nvm->error_handler)
    gpIVm2Nvm->error_handler(status);
  else
    internal_error_handler(static_cast<uint32_t>(status));
}

// The META member of an MFW bundle, its length rounded up to whole words.
int meta_from_bundle(const Buffer& file, std::vector<uint8_t>& meta) {
  W8LOG(1, "Extracting META from MFW");
  // Members are walked from byte 16. The position has 64 bits, so adding a 32-bit length from the
  // file cannot wrap past the checks below.
  uint64_t at = 16;
  while (at < file.length) {
    if (at + w8engine::kImageHeaderSize > file.length) break;
    const uint32_t type = w8engine::word_at(file.data + at, 8);
    const uint32_t length = w8engine::word_at(file.data + at, 24);
    const uint64_t data_at = at + w8engine::kImageHeaderSize;
    // The length comes from the file, so it is checked before the member is used or stepped over.
    if (data_at + length > file.length) {
      W8LOG(4, "MFW bundle image at (%u) runs past the file", static_cast<uint32_t>(at));
      break;
    }
    if (type == kMetaType) {
      // A length of 10 becomes 13 with its low two bits cleared, that is 12.
      const uint64_t rounded = (uint64_t{length} + 3) & ~uint64_t{3};
      // Rounding can reach up to three bytes past the end of the file; those bytes are not copied
      // and stay zero.
      const uint64_t available = std::min<uint64_t>(rounded, file.length - data_at);
      try {
        meta.assign(rounded, 0);
      } catch (...) {
        printfWrapper("ERROR: Failed to allocate host memory.\n");
        return 34;
      }
      memcpy(meta.data(), file.data + data_at, available);
      return 0;
    }
    // The next header follows the unrounded length directly.
    at = data_at + length;
  }
  W8LOG(4, "MFW bundle is missing META image");
  printfWrapper("MFW bundle is missing META image.\n");
  return -1;
}

bool meta_first_board(Tcl_Interp* interp) {
  // The preset -1 equals none of the 16-bit ids, so an unknown SSID counts as not listed.
  int64_t ssid = -1;
  w8state::toe_int(interp, "SSID", &ssid);
  for (uint16_t s : kMetaFirstSsids)
    if (ssid == s) return true;
  return false;
}

// A board image from its dump file or from the NVM; 0, the read status,
// or -2 when the NVM has none.
int board_image(Tcl_Interp* interp, const char* dump_file, uint32_t type, Buffer& out) {
  if (dump_file) return image_file_open(interp, dump_file, &out.data, &out.length);
  uint32_t offset = 0;
  // Whatever the reason a load from the NVM fails, it becomes -2, so callers can tell a missing
  // image from a dump file that could not be read.
  if (nvm_load_image(interp, type, &out.data, &offset, &out.length) != 0) return -2;
  return 0;
}

int merge_command(Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  QndlDebug::Initialize(nullptr, "ZEDIRIDA");
  std::vector<std::string> args;
  for (int i = 1; i < objc; ++i) args.push_back(Tcl_GetString(objv[i]));
  if (args.size() < 2) {
    W8LOG(4, "tcl_al_nvm_cfg_upgrade_cmd(), Invalid Parameters");
    return 1;
  }
  bool force = false;
  if (strcasecmp(args[0].c_str(), "-F") == 0) {
    force = true;
    // Dropping the flag keeps the file names at the same positions with and without it.
    args.erase(args.begin());
    if (args.size() < 2) {
      Tcl_WrongNumArgs(interp, 1, objv, "<NVM_CFG filename> <NVM_META filename>");
      return 1;
    }
  }
  // The dump files are used when exactly three names follow the two input files, in the order
  // DEFAULT_CFG, NVM_CFG1, META; otherwise the board images come from the NVM.
  const bool dumps = args.size() == 5;
  const char* dump_default = dumps ? args[2].c_str() : nullptr;
  const char* dump_cfg = dumps ? args[3].c_str() : nullptr;
  const char* dump_meta = dumps ? args[4].c_str() : nullptr;

  Buffer incoming;
  int rc = image_file_open(interp, args[0].c_str(), &incoming.data, &incoming.length);
  if (rc != 0) {
    W8LOG(4, "Load incoming nvm_cfg file into memory failed, status(%u)", unsigned(rc));
    return rc;
  }
  W8LOG(1, "Load incoming nvm_cfg file into memory is success size (%u)", incoming.length);
  // The merge addresses options by bit position in a whole image, so a file of another size is
  // refused before anything is read from the board.
  if (incoming.length != kImage) {
    W8LOG(4, "Incoming nvm_cfg file of (%u) bytes is not a configuration image of (%u)",
          incoming.length, kImage);
    printfWrapper("ERROR: Incoming nvm_cfg file is not %u bytes.\n", kImage);
    return 1;
  }
  W8LOG(1, "Reverse Endianity of NVM_CFG1 buffer");
  // Turns bytes 11 22 33 44 into 44 33 22 11. The board images are not swapped, and the merge
  // loads the three images alike, so they must agree in byte order from here on.
  for (uint32_t i = 0; i + 4 <= incoming.length; i += 4) {
    std::swap(incoming.data[i], incoming.data[i + 3]);
    std::swap(incoming.data[i + 1], incoming.data[i + 2]);
  }

  Buffer file;
  rc = image_file_open(interp, args[1].c_str(), &file.data, &file.length);
  if (rc != 0) {
    W8LOG(4, "Load MFW/META file into memory failed, status (%u)", unsigned(rc));
    return rc;
  }
  W8LOG(1, "Load MFW/META file into memory is success size (%u)", file.length);
  // A file too short to hold a magic number counts as 0 instead of being read past its end.
  const uint32_t magic = file.length >= 4 ? w8engine::word_at(file.data, 0) : 0;
  W8LOG(1, "Check if META file is passed to update_cfg or need to be extracted from MFW, bundle "
           "Magic (%u)", magic);
  std::vector<uint8_t> meta;
  if (magic == w8engine::kBundleMagic) {
    rc = meta_from_bundle(file, meta);
    if (rc != 0) return 1;
  } else {
    W8LOG(1, "Incoming file is META");
    meta.assign(file.data, file.data + file.length);
  }

  Buffer board_default;
  rc = board_image(interp, dump_default, 26, board_default);
  // A status of -2 passes, because a board without DEFAULT_CFG can still be upgraded.
  if (rc > 0 || rc == -1) {
    W8LOG(4, "Unable to read DEFAULT_CFG from NVM");
    return rc;
  }
  // A short image counts as absent, since the merge needs a whole one.
  const bool default_present = rc == 0 && board_default.length >= kImage;
  if (!default_present)
    W8LOG(2, "If DEFAULT_CFG is not present then make incoming NVM_CFG as DEFAULT_CFG");

  Buffer board_cfg;
  rc = board_image(interp, dump_cfg, 10, board_cfg);
  if (rc > 0 || rc == -1) {
    W8LOG(4, "Skipping NVM_CFG upgrade as NVM_CFG1 image is not present on adapter");
    return rc;
  }
  // Unlike DEFAULT_CFG, the live image has no substitute: missing or short ends the command with
  // nothing stored.
  if (rc != 0 || board_cfg.length < kImage) {
    fail("Can't find NVM_CFG image on board", "ERROR: Can't find NVM_CFG image on board.\n");
    return 1;
  }

  Buffer board_meta_image;
  std::vector<uint8_t> board_meta;
  rc = board_image(interp, dump_meta, kMetaType, board_meta_image);
  if (rc > 0 || rc == -1) {
    W8LOG(4, "Skipping NVM_CFG upgrade as META image is not present on adapter");
    return rc;
  }
  if (rc == 0) {
    board_meta.assign(board_meta_image.data, board_meta_image.data + board_meta_image.length);
  } else if (meta_first_board(interp)) {
    // The incoming metadata now serves as the board's too, so the merge finds the incoming options
    // known on the board and can keep their live values. It is stored before the merge, so it
    // stays in the NVM even if a later step fails.
    W8LOG(1, "For specific OEM adapters, first flash META if its not available in NVM, then "
             "proceed for NVM translation");
    board_meta = meta;
    if (nvm_store_cfg_w8(interp, kMetaType, board_meta.data(), uint32_t(board_meta.size()),
                         false) != 0) {
      fail("Failed to upgrade META image", "Failed to upgrade META image !\n");
      return 1;
    }
  } else {
    fail("Skipping NVM_CFG upgrade as, META image is not present on adapter",
         "Skipping NVM_CFG upgrade as, META image is not present on adapter.\n");
    // Without board metadata on another board nothing is merged or stored, and this skip is
    // reported as 0.
    return 0;
  }

  std::vector<uint8_t> out_cfg(kImage, 0), out_default(kImage, 0);
  uint32_t out_cfg_length = 0, out_default_length = 0;
  // With the incoming image as factory copy, a live value that differs from the incoming one looks
  // like a changed setting and is kept, except for hardware options.
  const uint8_t* factory = default_present ? board_default.data : incoming.data;
  rc = nvmcfg_update_cfg(interp, factory, kImage, board_cfg.data, kImage,
                         reinterpret_cast<const char*>(board_meta.data()),
                         uint32_t(board_meta.size()), incoming.data, kImage,
                         reinterpret_cast<const char*>(meta.data()), uint32_t(meta.size()),
                         out_cfg.data(), &out_cfg_length, out_default.data(),
                         &out_default_length);
  if (rc != 0) {
    fail("Failed to update configuration!!", "\nFailed to update configuration !!.\n");
    report(rc);
    return rc;
  }
  // Compares the 16 version bytes of the live image with those of the merged one. Equal versions
  // end the command with 1 before the merged images are stored; the force flag skips the test.
  if (!force && memcmp(board_cfg.data + nvm_cfg1::glob::kConfigVersions,
                       out_cfg.data() + nvm_cfg1::glob::kConfigVersions, 16) == 0) {
    fail("Skiped updating NVM_CFG firmware as given version is same as NVRAM version.",
         "Skiped updating NVM_CFG firmware as given version is same as NVRAM version.\n");
    return 1;
  }
  // The live image goes first: if its store fails, the merged default and the metadata are not
  // written.
  if (nvm_store_cfg_w8(interp, 10, out_cfg.data(), kImage, false) != 0) {
    fail("Failed to upgrade NVM_CFG1 image !", "Failed to upgrade NVM_CFG1 image !\n");
    return 1;
  }
  W8LOG(1, "Upgraded NVM_CFG1 image successfully !");
  printfWrapper("\nUpgraded NVM_CFG1 image successfully.\n");
  int status = 0;
  // Once NVM_CFG1 is written, a failed DEFAULT_CFG store no longer stops the run; META is still
  // tried and the command returns 1 at the end.
  if (nvm_store_cfg_w8(interp, 26, out_default.data(), kImage, false) != 0) {
    fail("Failed to upgrade DEFAULT_CFG image !", "Failed to upgrade DEFAULT_CFG image !\n");
    status = -1;
  } else {
    W8LOG(1, "Upgraded DEFAULT_CFG image successfully !");
    printfWrapper("\nUpgraded DEFAULT_CFG image successfully.\n");
  }
  if (nvm_store_cfg_w8(interp, kMetaType, meta.data(), uint32_t(meta.size()), false) != 0) {
    fail("Failed to upgrade META image !", "Failed to upgrade META image !\n");
    status = -1;
  } else {
    W8LOG(1, "Upgraded META image successfully !");
    printfWrapper("\nUpgraded META image successfully.\n");
  }
  W8LOG(1, "Cleanup everything !");
  return status == 0 ? 0 : 1;
}

}  // namespace

int tcl_al_nvm_cfg_upgrade_cmd(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  if (!interp || !objv || objc < 1) return 1;
  // Exceptions, such as a failed allocation, must not pass into the Tcl library, which is C code;
  // unwinding frees the loaded buffers.
  try {
    return merge_command(interp, objc, objv);
  } catch (...) {
    return 1;
  }
}

// Modes without a case of their own count as two ports, so the result is 1, 2 or 4.
uint32_t num_ports_for_port_mode(uint32_t mode) {
  switch (mode) {
    case 2: case 11: case 13: return 1;
    case 3: case 4: case 5: case 14: return 4;
    default: return 2;
  }
}

// Takes the port-mode word from the given image or, for null, reads that one word from image 10 in
// the NVM. On failure ports is left as the caller set it.
int read_num_ports_from_nvm(const uint8_t* image, uint32_t* ports) {
  if (!ports) return -1;
  uint32_t word = 0;
  if (image) {
    word = nvm_cfg1::load_word(image, nvm_cfg1::glob::kPortMode.offset);
  } else {
    uint32_t offset = 0, length = 0;
    if (nvm_find_image(10, &offset, &length, nullptr) != 0) {
      printfWrapper("ERROR: Fail to find nvm cfg on NVM\n");
      return -1;
    }
    if (w8engine::nvm_read(offset + nvm_cfg1::glob::kPortMode.offset, &word, 4, false) != 0) {
      printfWrapper("ERROR: Fail to read from nvm\n");
      return -1;
    }
  }
  *ports = num_ports_for_port_mode(word & 0xFF);
  return 0;
}

// Case does not matter. The texts mac and mbi match anywhere, so "Base MAC Address" is kept, while
// the other three must match as a whole. The merge calls this with the option's name and again
// with its dictionary key.
bool preserve_option(const char* text) {
  if (!text) return false;
  const std::string t = lower(text);
  return t.find("mac") != std::string::npos || t.find("mbi") != std::string::npos ||
         t == "serial number" || t == "manufacturing id" || t == "69";
}

void update_cfg_opt(const uint32_t* board_cfg, const uint32_t* board_default,
                    const uint32_t* incoming, uint32_t* out_cfg, uint32_t* out_default,
                    const char* key, uint32_t first_bit, uint32_t, const char* config_class,
                    uint32_t count, uint32_t element_size, bool in_board, bool preserved) {
  // Options of class hw take the incoming value even where the board's setting was changed, unless
  // their key is one that preserve_option keeps.
  const bool hardware =
      config_class && strcmp(config_class, "hw") == 0 && !preserve_option(key);
  for (uint32_t i = 0; i < count; ++i) {
    // Elements lie back to back: with 8-bit elements from bit 100, element 3 starts at bit 124.
    // The sum is formed in 64 bits before it is compared with the image size.
    const uint64_t bit = uint64_t{first_bit} + uint64_t{element_size} * i;
    // An element outside the image is metadata that does not describe it.
    if (bit + element_size > kImageBits) {
      W8LOG(4, "Option (%s) element (%u) lies outside the configuration image", key ? key : "",
            i);
      // Later elements lie higher still, so the loop can end here; elements already merged stay.
      return;
    }
    const uint32_t at = static_cast<uint32_t>(bit);
    const uint32_t in = get_opt_from_buf(incoming, at, element_size);
    if (in_board && !hardware) {
      const uint32_t live = get_opt_from_buf(board_cfg, at, element_size);
      const uint32_t factory = get_opt_from_buf(board_default, at, element_size);
      // A live value that differs from the factory one was set on this board and wins. With
      // factory 1 and incoming 2, a live 3 stays 3, while a live 1 becomes 2.
      if (preserved || live != factory) {
        set_opt_in_buf(out_cfg, at, element_size, live);
        // A preserved value also goes into the new factory image, so that a later restore from it
        // keeps the value. Other options keep the incoming value there.
        if (preserved) set_opt_in_buf(out_default, at, element_size, live);
        continue;
      }
    }
    // Reached by hardware options, by options the board's metadata does not know and by settings
    // still at their factory value.
    set_opt_in_buf(out_cfg, at, element_size, in);
  }
}

int nvmcfg_update_cfg(Tcl_Interp* interp, const uint8_t* board_default, uint32_t default_length,
                      const uint8_t* board_cfg, uint32_t cfg_length, const char* board_meta,
                      uint32_t board_meta_length, const uint8_t* incoming,
                      uint32_t incoming_length, const char* incoming_meta,
                      uint32_t incoming_meta_length, uint8_t* out_cfg, uint32_t* out_cfg_length,
                      uint8_t* out_default, uint32_t* out_default_length) {
  // The board images may be longer than an image, with the excess ignored, but the incoming one
  // must fit exactly because its length becomes the output length.
  if (!board_default || !board_cfg || !incoming || !out_cfg || !out_default ||
      default_length < kImage || cfg_length < kImage || incoming_length != kImage)
    return 2;
  W8LOG(1, "Outgoing NVM_CFG1 and DEF_CFG size will be the size of incoming NVM_CFG1");
  if (out_cfg_length) *out_cfg_length = incoming_length;
  if (out_default_length) *out_default_length = incoming_length;
  W8LOG(1, "Copy the original on-board NVM_CFG1 into outgoing_nvm_cfg_buffer,");
  W8LOG(1, "thus reserved options will be left with their original value.");
  std::vector<uint32_t> live = words_of(board_cfg), factory = words_of(board_default);
  std::vector<uint32_t> in = words_of(incoming);
  // Starting from the live words leaves bits that no option describes as the board has them.
  std::vector<uint32_t> next_cfg = live;
  W8LOG(1, "Copy incoming NVM_CFG1 into outgoing_default_cfg_buffer");
  // The new factory image starts as the incoming one; the merge then overwrites just the preserved
  // options in it.
  std::vector<uint32_t> next_default = in;

  W8LOG(1, "Parse the input nvm_meta file");
  // Both must outlive the loop below, which walks and searches their trees through options and
  // known.
  Meta incoming_dict, board_dict;
  int status = 0;
  switch (incoming_dict.parse(incoming_meta, incoming_meta_length)) {
    case 1:
      fail("Failed to parse new nvm_meta buffer", "ERROR: Failed to parse new nvm_meta buffer.\n");
      status = 167;
      break;
    case 2:
      fail("Failed to parse the meta options array from incoming meta image.",
           "ERROR: Failed to parse the meta options array from incoming meta image.\n");
      status = 167;
      break;
  }
  switch (board_dict.parse(board_meta, board_meta_length)) {
    case 1:
      fail("Failed to parse onboard nvm_meta buffer.",
           "ERROR: Failed to parse onboard nvm_meta buffer.\n");
      status = 143;
      break;
    case 2:
      fail("Failed to parse the onboard meta options array.",
           "ERROR: Failed to parse the onboard meta options array.\n");
      status = 143;
      break;
  }
  // The incoming metadata says which options to merge, the board's says which of them it already
  // knows. If one pointer is null, the other side serves for both, and the merge gives up when
  // both are null.
  const VAL* options = incoming_dict.options ? incoming_dict.options : board_dict.options;
  const VAL* known = board_dict.options ? board_dict.options : incoming_dict.options;
  if (!options || !known) return 143;
  status = 0;

  const bool wren = w8cfg::is_wren(interp), rook = w8cfg::is_rook(interp);
  const uint32_t paths = wren ? 1 : 2, functions = 16;
  W8LOG(1, "num_paths (%d), num_funcs (%d)", static_cast<int>(paths), static_cast<int>(functions));
  // The port count comes from the live image, not the incoming one, because the sections to merge
  // are those of this board.
  uint32_t ports = 2;
  read_num_ports_from_nvm(board_cfg, &ports);
  W8LOG(1, "Get the number of ports on board from NVM num_ports (%d)", static_cast<int>(ports));

  for (VAL_NODE* node = nvmcfg_begin(options); node; node = nvmcfg_it_next(node)) {
    const VAL* option = nvmcfg_it_get(node);
    const char* key = nvmcfg_it_get_key(node);
    if (!option || !key || option->type != TYPE_DICT) continue;
    const std::string name = lower(attr(get_nvmcfg_opt_name(option), 64));
    // The text is cut to five characters, enough to tell the four entity names apart.
    const std::string entity = attr(get_nvmcfg_opt_entity(option), 5);
    const std::string exclude = attr(get_nvmcfg_opt_exclude(option), 16);
    const char* config_class = get_nvmcfg_opt_config_type(option);
    const uint32_t size = get_nvmcfg_opt_size(option);
    const uint32_t offset = get_nvmcfg_opt_offset(option);
    // A skipped option keeps its starting values: the live one in NVM_CFG1 and the incoming one in
    // DEFAULT_CFG.
    if ((exclude == "48342" && wren) || (exclude == "48346" && rook)) continue;
    uint32_t element = get_nvmcfg_element_size(option);
    // Without an element size the option is split into units of at most 32 bits: 64 bits become
    // two elements, each judged on its own.
    if (element == 0) element = std::min<uint32_t>(size, 32);
    // An option without any size is skipped, which also keeps the division below from dividing by
    // zero.
    if (element == 0) continue;
    const uint32_t count = size / element;
    const bool preserved = preserve_option(name.c_str());
    // An option new to the board has no live value worth keeping, so it takes the incoming one.
    const bool in_board = nvmcfg_find(known, key) != nullptr;
    auto merge_at = [&](uint64_t bit) {
      // Tested before the position is cut to 32 bits, where a large offset could otherwise land
      // inside the image.
      if (bit >= kImageBits) {
        W8LOG(4, "Option (%s) offset lies outside the configuration image", key);
        return;
      }
      update_cfg_opt(live.data(), factory.data(), in.data(), next_cfg.data(), next_default.data(),
                     key, static_cast<uint32_t>(bit), size, config_class, count, element,
                     in_board, preserved);
    };
    if (entity == "glob") {
      merge_at(offset);
    } else if (entity == "path") {
      // Option offsets are in bits relative to a section, hence the factor 8. Path words start at
      // byte 0x228; two of them end at 0x230, where the port sections begin.
      for (uint32_t p = 0; p < paths; ++p) merge_at(uint64_t{offset} + 8 * (0x228 + 4 * p));
    } else if (entity == "port") {
      // A port section has 600 bytes, so port 1 starts at byte 1160; four of them end at 0xB90,
      // where the function sections begin.
      for (uint32_t p = 0; p < ports; ++p) merge_at(uint64_t{offset} + 8 * (0x230 + 600 * p));
    } else if (entity == "func") {
      // The 16 sections of 80 bytes run from byte 2960 to 4240, the end of the image, and are
      // merged whatever the board's port count is.
      for (uint32_t f = 0; f < functions; ++f) merge_at(uint64_t{offset} + 8 * (0xB90 + 80 * f));
    } else {
      printfWrapper("Bad entity type %s, must be glob/path/port/func.\n", entity.c_str());
    }
  }
  // The output images are written at the end, so a return before this point leaves them untouched.
  bytes_of(next_cfg, out_cfg);
  bytes_of(next_default, out_default);
  W8LOG(1, "NVM CFG upgrade is success");
  return status;
}
