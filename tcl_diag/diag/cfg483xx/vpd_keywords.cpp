/*
 * Reads, edits, prints and reflashes the table of two-character VPD keywords. On W8 adapters the
 * bytes come from a file or from the NVM image, and get_vpd_info_from_image_w8 checks them and
 * fills a table. The two public writers differ only in what they log: prog_keyword does the work
 * for both, reading the table, changing or adding one keyword, building a complete image and
 * flashing it. The table is local to each call and nothing is cached, so every lookup or change
 * starts with a fresh read.
 */
#include "tcl_diag/diag/cfg483xx/vpd_keywords.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Log/qndl_debug.h"
#include "formats/vpd_block.h"
#include "engine/engine_console.h"
#include "tcl_diag/diag/cfg483xx/cfg_frame.h"
#include "tcl_diag/diag/oem_adapter_lists.h"
#include "tcl_diag/diag/nvm46020/vpd_tcl_cmds.h"
#include "tcl_diag/diag/cfg483xx/w8_nvm.h"
#include "tcl_diag/diag/cfg483xx/w8_store.h"
#include "tcl_diag/diag/cfg483xx/w8_versions.h"
#include "tcl_diag/diag/nvm46020/nvm46020_env.h"

#define W8LOG(kind, ...) LogLineno(__FILE__, __LINE__).Print(kind, __VA_ARGS__)

namespace {

// Matches the type of the "VPD" row in g_image_table_w8.
constexpr uint32_t kVpdImageType = 7;
constexpr uint32_t kRevisionBytes = 4;

// The text goes through "%s", so a percent sign in a parser message is printed rather than taken
// as a format.
void say(const char* text) {
  W8LOG(4, "%s", text);
  printfWrapper("%s", text);
}

// Only the first two characters count, so callers must first make sure that keyword has at least
// two.
bool same_keyword(const _vpd_keyword_t& slot, const char* keyword) {
  return slot.keyword[0] == keyword[0] && slot.keyword[1] == keyword[1];
}

// The lines one of the two keyword writers logs.
struct ProgLog {
  // A null before or build text means that step is not logged.
  const char* before;
  const char* read_failed;
  const char* searching;
  const char* found;     // %s keyword, %d index (only the first form uses it)
  const char* adding;    // %s keyword, %s text
  const char* build;
  const char* build_failed;
  const char* flash_failed;
  const char* flashed;
};

// The formats here take more arguments than those of kValuesLog: searching takes the keyword
// count, found also an index, adding also the text. This table therefore has to be passed with
// extended set to true, and kValuesLog with false, or the arguments would not match the formats.
constexpr ProgLog kExtendedLog = {
    nullptr,
    "get_vpd_info_from_image_w8 returned error",
    "Find the tag within (%d) tags",
    "Found VPD tag (%s) at (%d) index",
    "Couldn't find VPD tag (%s) adding it to VPD with value (%s)",
    nullptr,
    "Failed to create VPD image!",
    "Failed to program updated VPD image !!",
    "successfully flashed VPD image to NVM",
};
constexpr ProgLog kValuesLog = {
    "Load the vpd table from vpd data",
    "Get VPD info from image failed!!",
    "Searching for VPD tag..",
    "VPD tag (%s) found!!",
    "VPD tag (%s) not found, adding it to VPD table",
    "Create VPD image buffer for programming",
    "Failed to create VPD image!!",
    "Failed to program updated VPD image !!",
    "Successfully programmed VPD image !!",
};

// Sets one keyword and reprograms the whole image. The file only chooses where the old table is
// read from; the result goes to vpd_upgrade_image either way. An empty text is accepted and stores
// a keyword of length 0.
int prog_keyword(Tcl_Interp* interp, const char* keyword, const char* text, const char* file,
                 const ProgLog& log, bool extended) {
  if (!keyword || strlen(keyword) < 2 || !text) return 1;
  if (log.before) W8LOG(1, "%s", log.before);
  _vpd_table_t table;
  uint32_t image_length = 0;
  if (get_vpd_info_from_image_w8(interp, &table, &image_length, file) != 0) {
    W8LOG(extended ? 1 : 4, "%s", log.read_failed);
    return 1;
  }
  const size_t text_length = strlen(text);
  // Checked before either copy below, since both write into the fixed data array of a slot and
  // store the length in one byte.
  if (text_length > kVpdMaxFieldData) {
    W8LOG(4, "VPD tag (%.2s) text of (%zu) bytes does not fit", keyword,
          text_length);
    printfWrapper("Failed to create VPD image!\n");
    return -1;
  }
  if (extended)
    W8LOG(1, log.searching, static_cast<int>(table.num_keywords));
  else
    W8LOG(1, "%s", log.searching);
  bool found = false;
  // The loop does not stop at the first match, so if a keyword occurs twice both slots get the new
  // text.
  for (uint32_t i = 0; i < table.num_keywords; ++i) {
    _vpd_keyword_t& slot = table.keywords[i];
    if (!same_keyword(slot, keyword)) continue;
    // Clearing the slot first keeps the tail of a longer old value from surviving behind a shorter
    // new one.
    memset(slot.data, 0, sizeof slot.data);
    memcpy(slot.data, text, text_length);
    slot.length = static_cast<uint8_t>(text_length);
    found = true;
    if (extended)
      W8LOG(1, log.found, keyword, static_cast<int>(i));
    else
      W8LOG(1, log.found, keyword);
  }
  // Signed 64-bit arithmetic lets an image shorter than 8 bytes give a negative area, which the
  // comparison with needed then raises, instead of wrapping to a huge size.
  int64_t area = static_cast<int64_t>(image_length) - 8;
  if (!found) {
    // The slot array is fixed, so a full table has to be refused before num_keywords is used as
    // the index of the new slot.
    if (table.num_keywords >= kVpdTableSlots) {
      W8LOG(4, "VPD table is full, (%.2s) cannot be added", keyword);
      printfWrapper("Failed to create VPD image!\n");
      return -1;
    }
    if (extended)
      W8LOG(2, log.adding, keyword, text);
    else
      W8LOG(1, log.adding, keyword);
    _vpd_keyword_t& slot = table.keywords[table.num_keywords++];
    memset(&slot, 0, sizeof slot);
    slot.keyword[0] = keyword[0];
    slot.keyword[1] = keyword[1];
    memcpy(slot.data, text, text_length);
    slot.length = static_cast<uint8_t>(text_length);
    area = static_cast<int64_t>(text_length) + 2;
  }
  const uint32_t needed = calc_vpd_info_total_length(&table);
  if (extended)
    W8LOG(1, "New length of VPD is (%u)", needed);
  else
    W8LOG(1, "Calculate the required size for the updated VPD info, size (%u), original size (%u)",
          needed, image_length);
  // The area is kept when the table still fits, and otherwise grows to the next multiple of four
  // strictly above needed: 101 gives 104, and 100 gives 104 as well.
  if (area < static_cast<int64_t>(needed)) area = (needed & ~3u) + 4;
  if (log.build) W8LOG(1, "%s", log.build);
  uint8_t* image = create_vpd_image_w8(&table, static_cast<uint32_t>(area), 1);
  if (!image) {
    W8LOG(4, "%s", log.build_failed);
    printfWrapper("%s\n", log.build_failed);
    return -1;
  }
  if (extended) W8LOG(1, "successfully created VPD image ");
  // Four bytes more than the area are flashed, so an area of 104 writes 108.
  const int rc = vpd_upgrade_image(interp, image, static_cast<uint32_t>(area) + 4);
  // Freed before the status is tested, so success and failure both release the image.
  free(image);
  if (rc != 0) {
    W8LOG(extended ? 4 : 1, "%s", log.flash_failed);
    printfWrapper("%s\n", log.flash_failed);
    return -1;
  }
  W8LOG(1, "%s", log.flashed);
  return 0;
}

void print_table(const _vpd_table_t& table) {
  printfWrapper("VPD information: \n");
  printfWrapper("PRODUCT_NAME = %s%s", table.product_name, "\n");
  // The count is capped at the slot array, so the loop cannot index past it.
  const uint32_t count = table.num_keywords < kVpdTableSlots ? table.num_keywords : kVpdTableSlots;
  for (uint32_t i = 0; i < count; ++i) {
    const _vpd_keyword_t& k = table.keywords[i];
    // RV is the checksum keyword that closes the read-only part of a PCI VPD; the listing ends
    // there and later slots are not shown.
    if (same_keyword(k, "RV")) break;
    // YB is printed as hex bytes, because its data is not treated as text. The four-byte buffer
    // holds two digits, a space and the terminator.
    if (same_keyword(k, "YB")) {
      std::string line = std::string(k.keyword, 2) + " = ";
      char hex[4];
      for (uint32_t b = 0; b < k.length; ++b) {
        snprintf(hex, sizeof hex, "%02x ", k.data[b]);
        line += hex;
      }
      printfWrapper("%s\n", line.c_str());
    } else {
      printfWrapper("%s%s%s%s", k.keyword, " = ", reinterpret_cast<const char*>(k.data), "\n");
    }
  }
}

}  // namespace

// Fills the table from vpd_file, or from the active NVM directory's VPD image when vpd_file is
// null. The table is cleared first and again after a failed parse, so on an error it is empty
// rather than half filled.
int get_vpd_info_from_image_w8(Tcl_Interp* interp, _vpd_table_t* table, uint32_t* image_length,
                               const char* vpd_file) {
  if (!table) return 2;
  memset(table, 0, sizeof *table);
  // The table reader takes the image with its revision word: the file,
  // which has none, gets four leading bytes.
  std::vector<uint8_t> image;
  uint32_t length = 0;
  if (vpd_file) {
    uint8_t* buffer = nullptr;
    const int rc = image_file_open(interp, vpd_file, &buffer, &length);
    if (rc != 0) return rc;
    // An oversized file is not copied here; the shared size check below rejects it once its length
    // has been reported.
    if (length <= kW8VpdMaxBytes) {
      image.assign(kRevisionBytes, 0);
      image.insert(image.end(), buffer, buffer + length);
    }
    os_if_free(buffer);
  } else {
    uint32_t offset = 0;
    if (nvm_find_image(kVpdImageType, &offset, &length, nullptr) != 0) {
      say("get_vpd_info_from_image(): VPD image does not exist!!\r\n");
      return 30;
    }
    if (length <= kW8VpdMaxBytes) {
      // The vector reports a failed allocation by throwing, which is turned into status 34 so that
      // no exception leaves the function.
      try {
        image.assign(length, 0);
      } catch (...) {
        say("get_vpd_info_from_image(): No more host memory.");
        return 34;
      }
      // A zero length skips the read and leaves the image empty, which then fails the ID tag
      // check.
      if (length && w8engine::nvm_read(offset, image.data(), length, false) != 0) {
        say("get_vpd_info_from_image(): Dump VPD image from NVM into buffer failed!");
        return 150;
      }
    }
  }
  // Set before the remaining checks, so the caller learns the size even when the image is refused.
  // For a file this is its own length, without the four bytes put in front.
  if (image_length) *image_length = length;
  if (length > kW8VpdMaxBytes) {
    W8LOG(4, "get_vpd_info_from_image(): VPD of (%u) bytes is larger than (%u)", length,
          kW8VpdMaxBytes);
    printfWrapper("get_vpd_info_from_image(): VPD of %u bytes is too large\n", length);
    return 165;
  }
  // The tag is the first byte after the revision word. An image of four bytes or fewer has none
  // and reads as 0.
  const unsigned first = image.size() > kRevisionBytes ? image[kRevisionBytes] : 0;
  if (first != kVpdIdTag) {
    char text[160];
    snprintf(text, sizeof text,
             "get_vpd_info_from_image(): Failed to get VPD info from image: Expected ID TAG 0x%x "
             "is missing! (read 0x%x)\n",
             kVpdIdTag, first);
    say(text);
    return 165;
  }
  std::string why;
  if (vpd_table_from_image(image.data(), image.size(), table, why) != 0) {
    const std::string text = "get_vpd_info_from_image(): " + why;
    say(text.c_str());
    memset(table, 0, sizeof *table);
    return 165;
  }
  for (uint32_t i = 0; i < table->num_keywords; ++i)
    W8LOG(1, "tag_name ('%c%c')", table->keywords[i].keyword[0], table->keywords[i].keyword[1]);
  return 0;
}

int get_vpd_option_from_nvm(Tcl_Interp* interp, const char* keyword, char* text,
                            uint32_t* length) {
  if (length) *length = 0;
  if (text) text[0] = '\0';
  if (!keyword || strlen(keyword) < 2 || !text) return 2;
  _vpd_table_t table;
  // In dump mode this names the VPD copy to read, so the lookup does not touch the NVM.
  const int rc = get_vpd_info_from_image_w8(interp, &table, nullptr, w8cfg::vpd_file_in_dump_mode());
  if (rc != 0) return rc;
  // There is no early exit, so the last of several equal keywords decides the result. An absent
  // keyword still returns 0, and callers must look at the text or length to tell.
  for (uint32_t i = 0; i < table.num_keywords; ++i) {
    const _vpd_keyword_t& slot = table.keywords[i];
    if (!same_keyword(slot, keyword)) continue;
    // A length outside 1 to 249, or data starting with a zero byte, counts as empty. The longest
    // value needs 250 bytes in text with its terminator.
    if (slot.length >= 1 && slot.length <= 249 && slot.data[0] != 0) {
      memcpy(text, slot.data, slot.length);
      text[slot.length] = '\0';
      if (length) *length = slot.length;
    } else {
      text[0] = '\0';
      if (length) *length = 0;
    }
  }
  return 0;
}

int prog_extended_vpd_v0_w8(Tcl_Interp* interp, const char* keyword, const char* text,
                            const char* vpd_file) {
  return prog_keyword(interp, keyword, text, vpd_file, kExtendedLog, true);
}

int prog_vpd_values_w8(Tcl_Interp* interp, const char* keyword, const char* text,
                       const char* vpd_file) {
  return prog_keyword(interp, keyword, text, vpd_file, kValuesLog, false);
}

// Stores the three firmware versions as keywords on matching boards; other boards return 0 with
// nothing written.
int set_vpd_values_if_w8_kv(Tcl_Interp* interp, const char* vpd_file) {
  uint32_t vid = 0, did = 0, svid = 0, ssid = 0;
  get_4part_pci_ids(interp, &vid, &did, &svid, &ssid);
  if (!is_kv_adapter(uint16_t(vid), uint16_t(svid), uint16_t(ssid))) return 0;
  char uba[256] = "", efi[256] = "", mfw[256] = "";
  get_uba_efi_mfw_versions_w8(uba, efi, mfw);
  int rc = 0;
  const struct {
    const char* keyword;
    const char* text;
  } keywords[] = {{"V1", efi}, {"V3", mfw}, {"V6", uba}};
  // An unknown version is an empty string and is skipped, which keeps the keyword's present value.
  // Each remaining one is a full read, rebuild and flash.
  for (const auto& k : keywords)
    if (k.text[0]) rc = prog_vpd_values_w8(interp, k.keyword, k.text, vpd_file);
  return rc;
}

int tcl_al_nvm_vpd_show(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  if (objc <= 1 || !objv) return 2;
  // The older families have their own show command, which is given the arguments without the
  // leading command word.
  if (COMMON_NVM_IS_W7() || COMMON_NVM_IS_W7_46046())
    return tcl_al_vpd_show_cmd(interp, objc - 1, objv + 1);
  if (!COMMON_NVM_IS_W8()) {
    printfWrapper("Unable to find VPD image in NVM\n");
    return 0;
  }
  w8cfg::DumpFrame frame(interp, w8cfg::kDumpCfg, true, w8cfg::FrameUse::read);
  _vpd_table_t table;
  memset(&table, 0, sizeof table);
  // An unreadable dump file is an error, whereas an NVM image that is missing or malformed still
  // prints an empty table and returns 0.
  if (const char* file = w8cfg::vpd_file_in_dump_mode()) {
    if (get_vpd_info_from_image_w8(interp, &table, nullptr, file) != 0) return -1;
  } else {
    uint32_t offset = 0, length = 0;
    // Looking for the image first avoids the reader's "does not exist" message on an adapter
    // without VPD.
    if (nvm_find_image(kVpdImageType, &offset, &length, nullptr) == 0 &&
        get_vpd_info_from_image_w8(interp, &table, nullptr, nullptr) != 0)
      memset(&table, 0, sizeof table);
  }
  print_table(table);
  return 0;
}
