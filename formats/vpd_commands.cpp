/*
 * Carries out the read, write and show commands on VPD, held either as an image in NVM or as the
 * fixed 256-byte block. A command checks its word count, read and write also have the field name
 * checked and upper-cased, and the work then goes to code for the chosen store. Writes are
 * read-modify-write: the stored VPD is parsed, one field is changed and the whole is built and
 * programmed again. The commands return 0 or 1; read and write put their text in the result, while
 * show prints to the engine console.
 */
#include "formats/vpd_commands.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "formats/vpd_block.h"
#include "formats/vpd_image.h"
#include "formats/vpd_text.h"
#include "engine/engine_console.h"
#include "engine/common_nvm.h"
#include "engine/engine_msg.h"

namespace {

constexpr const char* kProductName = "PRODUCT_NAME";
constexpr const char* kUnknownField = "Unknown VPD field";

// The fields of the VPD record, by command name.
struct BlockField {
  // Ties a command name to a record member by byte offset, so that one piece of code can read or
  // write whichever field is named.
  const char* name;
  const char* missing;  // the read's text for an empty field
  size_t offset;
  size_t maximum;  // longest value a write takes
  bool stored;     // the block has a place for it
};

// Each maximum is one less than its array in the record, which leaves room for the closing zero.
// YB is not listed, so the block store answers it as an unknown field although the name check's
// message offers it.
const BlockField kBlockFields[] = {
    {"PRODUCT_NAME", "VPD field product_name does not exist", offsetof(_vpd_info_t, product_name),
     48, true},
    {"PN", "VPD field part_number does not exist", offsetof(_vpd_info_t, part_number), 16, true},
    {"EC", "VPD field ec_number does not exist", offsetof(_vpd_info_t, ec_number), 10, true},
    {"SN", "VPD field serial_number does not exist", offsetof(_vpd_info_t, serial_number), 16,
     true},
    {"MN", "VPD field manufacturing_id does not exist", offsetof(_vpd_info_t, manufacturing_id), 4,
     true},
    {"YA", "VPD field asset_tag does not exist", offsetof(_vpd_info_t, asset_tag), 16, false},
    {"V0", "VPD field v0 does not exist", offsetof(_vpd_info_t, v0), 16, true},
    {"V1", "VPD field v1 does not exist", offsetof(_vpd_info_t, v1), 16, false},
};

const BlockField* find_block_field(const std::string& name) {
  for (const BlockField& f : kBlockFields) {
    if (name == f.name) return &f;
  }
  return nullptr;
}

// Valid only for offsets from kBlockFields, whose members are all char arrays.
char* field_text(_vpd_info_t& r, const BlockField& f) {
  return reinterpret_cast<char*>(&r) + f.offset;
}

// Upper-cases the name; false (with the messages) when it is refused.
bool check_name(std::string& name, const char* command) {
  // The check gets a writable, zero-terminated copy, and its result replaces name even on refusal.
  // Later comparisons are exact and rely on this upper-cased form.
  std::vector<char> buf(name.begin(), name.end());
  buf.push_back('\0');
  const int rc = verify_vpd_field_name(buf.data());
  name = buf.data();
  if (rc == 0) return true;
  print_msgf(1, "vpd %s failed! field name %s is incorrect\n", command, name.c_str());
  print_msg("field name should be PN/EC/MN/SN/YA/FN/CC/FC/YB/Vx or PRODUCT_NAME\n", 1);
  return false;
}

// Fails only when NVM cannot be read. A block without a valid VPD header still gives true with an
// empty record, so a write can start from it.
bool read_block(uint8_t (&bytes)[kVpdBlockSize], _vpd_info_t& record) {
  // The NVM read fills 32-bit words, so it goes into a word array first and is then copied to the
  // bytes.
  uint32_t words[kVpdBlockSize / 4] = {};
  if (common_nvm_read_nvram(kVpdBlockNvmOffset, words, kVpdBlockSize, true) != 0) return false;
  memcpy(bytes, words, sizeof bytes);
  common_nvm_get_vpd_info(&record, bytes, 1);
  return true;
}

// Returns the first match. The pointer leads into t, so a change through it changes the table, and
// it must not outlive t.
_vpd_keyword_t* find_slot(_vpd_table_t& t, const std::string& name) {
  for (uint32_t i = 0; i < t.num_keywords; ++i) {
    if (name == t.keywords[i].keyword) return &t.keywords[i];
  }
  return nullptr;
}

// Ends at the first zero or at length, whichever comes first, so slot data needs no closing zero.
std::string slot_text(const _vpd_keyword_t& k) {
  const char* p = reinterpret_cast<const char*>(k.data);
  return std::string(p, strnlen(p, k.length));
}

// A tag that is missing from a readable image is still a success: the message becomes the result's
// text and the return is 0. Only an image that cannot be read gives 1.
int read_image_store(const std::string& name, VpdCommandResult& result) {
  _vpd_table_t t;
  if (get_vpd_info_from_image(&t, result.text) != 0) return 1;
  if (name == kProductName) {
    result.text.append(t.product_name, t.product_name_len);
    return 0;
  }
  const _vpd_keyword_t* k = find_slot(t, name);
  if (!k) {
    result.text += "Requested tag is not found in VPD info!\n";
  } else if (name == "YB") {
    // YB may hold zeros, so all its bytes are taken by length, replacing any text so far, and the
    // flag tells the caller that this is not plain text.
    result.text.assign(reinterpret_cast<const char*>(k->data), k->length);
    result.bytes = true;
  } else {
    result.text += slot_text(*k);
  }
  return 0;
}

// An unknown or empty field is answered with a text and 0, unlike the write, which refuses an
// unknown field with 1.
int read_block_store(const std::string& name, VpdCommandResult& result) {
  uint8_t bytes[kVpdBlockSize];
  _vpd_info_t r;
  if (!read_block(bytes, r)) return 1;
  const BlockField* f = find_block_field(name);
  if (!f) {
    result.text += kUnknownField;
    return 0;
  }
  const char* text = field_text(r, *f);
  result.text += text[0] ? text : f->missing;
  return 0;
}

// Everything that can be refused is settled before NVM is changed: the new image is complete in
// memory before the old one is deleted.
int write_image_store(const std::string& name, const std::string& data,
                      VpdCommandResult& result) {
  VpdStoredImage stored;
  if (vpd_read_stored_image(stored, result.text) != 0) return 1;
  _vpd_table_t t;
  if (vpd_table_from_image(stored.bytes.data(), stored.bytes.size(), &t, result.text) != 0) {
    return 1;
  }
  if (name == kProductName) {
    if (data.size() > kVpdProductNameMax) {
      print_msgf(1, "field data exceeds the maximum length allowed %zu \n", kVpdProductNameMax);
      return 1;
    }
    memset(t.product_name, 0, sizeof t.product_name);
    memcpy(t.product_name, data.data(), data.size());
    t.product_name_len = static_cast<uint16_t>(data.size());
  } else {
    _vpd_keyword_t* k = find_slot(t, name);
    if (!k) {
      result.text += "VPD tag not found. Adding a new VDP tag ..";
      // The slot count is checked before the new entry is taken, so the index below stays inside
      // the table.
      if (t.num_keywords >= kVpdTableSlots) {
        result.text += "Failed to add VPD tag: the VPD table is full !!";
        return 1;
      }
      k = &t.keywords[t.num_keywords++];
      memset(k, 0, sizeof *k);
      k->keyword[0] = name[0];
      k->keyword[1] = name.size() > 1 ? name[1] : '\0';
    }
    // An empty YB value leaves the slot's data as it was, or a new slot at length 0. For other
    // names an empty value clears the data. The image is rebuilt in each case.
    if (!(name == "YB" && data.empty())) {
      memset(k->data, 0, sizeof k->data);
      memcpy(k->data, data.data(), data.size());
      k->length = static_cast<uint8_t>(data.size());
    }
  }
  // The directory's length counts a word behind the programmed bytes: S + 8
  // for an image of S + 4 bytes.
  if (stored.length < 8) {
    result.text += "Failed to get VPD image information !!";
    return 1;
  }
  // The check above keeps this unsigned subtraction from wrapping. A directory length of 264 gives
  // a size of 256, and 260 bytes are programmed.
  uint32_t size = stored.length - 8;
  const uint32_t need = calc_vpd_info_total_length(&t);
  // The image grows only when the table no longer fits and never shrinks. The new size is the next
  // multiple of four above need: 101 gives 104, and 104 gives 108.
  if (need > size) size = (need & ~3u) + 4;
  uint8_t* image = create_vpd_image(&t, size, 1);
  if (!image) {
    result.text += "Failed to create VPD image!\n";
    return 1;
  }
  int rc = 0;
  // The old image is deleted first and the new one goes in under the same directory index. If the
  // delete fails, nothing is programmed.
  if (common_nvm_delete_vpd_image() != 0) {
    result.text += "Failed to delete VPD image from NVM !!";
    rc = 1;
  } else if (common_nvm_prog_image_in_extended_dir(image, size + 4, stored.index, 0, 1, 0, 0) !=
             0) {
    result.text += "Failed to program updated VPD image !!";
    // The adapter must not be left without VPD: the old image goes back.
    if (common_nvm_prog_image_in_extended_dir(stored.bytes.data(), stored.length - 4,
                                              stored.index, 0, 1, 0, 0) != 0) {
      result.text += "Failed to restore the previous VPD image !!";
    }
    // The command reports failure even when the old image was put back, since the requested change
    // was not stored.
    rc = 1;
  }
  // The image buffer is released here on success and failure alike.
  free(image);
  return rc;
}

// Changes one field of the decoded record and then builds the whole block anew, so the other
// fields pass through the record and the checksum is computed afresh.
int write_block_store(const std::string& name, const std::string& data,
                      VpdCommandResult& result) {
  uint8_t bytes[kVpdBlockSize];
  _vpd_info_t r;
  if (!read_block(bytes, r)) {
    result.text += "Failed to read from NVM offset for VPD !!";
    return 1;
  }
  const BlockField* f = find_block_field(name);
  // YA and V1 have no place in the block: refused rather than reported as
  // written.
  if (!f || !f->stored) {
    result.text += kUnknownField;
    return 1;
  }
  if (data.size() > f->maximum) {
    result.text += std::string("Input is too long for VPD ") + f->name + " field !";
    return 1;
  }
  char* text = field_text(r, *f);
  // Clears the whole array, closing zero included (17 bytes for SN), so a shorter value leaves
  // nothing of the old one behind.
  memset(text, 0, f->maximum + 1);
  memcpy(text, data.data(), data.size());
  uint32_t out = 0;
  // The order matters: a record that does not fit leaves bytes zeroed, and the short circuit keeps
  // that empty block from being programmed.
  if (!common_nvm_set_vpd_info(&r, bytes) ||
      common_nvm_program_nvm(bytes, kVpdBlockSize, kVpdBlockNvmOffset, 0, &out) != 0) {
    result.text += "Failed to program updated VPD info to NVM !!";
    return 1;
  }
  return 0;
}

}  // namespace

// words[0] is the command word and is not looked at. A wrong word count returns before result is
// reset, so the caller's result is then unchanged.
int vpd_read_cmd(VpdStore store, const std::vector<std::string>& words, VpdCommandResult& result) {
  if (words.size() != 2) return 1;
  result = VpdCommandResult{};
  std::string name = words[1];
  if (!check_name(name, "read")) return 1;
  try {
    return store == VpdStore::image ? read_image_store(name, result)
                                    : read_block_store(name, result);
  } catch (...) {
    return 1;
  }
}

// Does not reset result: messages are added to whatever text the caller passes in.
int vpd_write_cmd(VpdStore store, const std::vector<std::string>& words,
                  VpdCommandResult& result) {
  if (words.size() != 3) return 1;
  std::string name = words[1];
  if (!check_name(name, "write")) return 1;
  const std::string& data = words[2];
  // Checked before either store is touched; the image store copies the value into its slot relying
  // on this limit.
  if (data.size() > kVpdMaxFieldData) {
    print_msgf(1, "field data exceeds the maximum length allowed %zu \n", kVpdMaxFieldData);
    return 1;
  }
  // An exception, such as a failed allocation, ends here as a plain 1 and does not reach the
  // caller.
  try {
    return store == VpdStore::image ? write_image_store(name, data, result)
                                    : write_block_store(name, data, result);
  } catch (...) {
    return 1;
  }
}

// Accepts the command word alone or with one more word, which is ignored.
int vpd_show_cmd(VpdStore store, const std::vector<std::string>& words, VpdCommandResult& result) {
  if (words.size() >= 3) return 1;
  try {
    printfWrapper("VPD information: \n");
    if (store == VpdStore::image) {
      _vpd_table_t t;
      if (get_vpd_info_from_image(&t, result.text) != 0) return 1;
      // The name is printed by its stored length, so it needs no closing zero.
      printfWrapper("PRODUCT_NAME = %.*s%s", static_cast<int>(t.product_name_len), t.product_name,
                    "\n");
      // Slots are printed in table order. YB is shown as text here and so stops at its first zero
      // byte, unlike in the read command.
      for (uint32_t i = 0; i < t.num_keywords; ++i) {
        printfWrapper("%s%s%s%s", t.keywords[i].keyword, " = ", slot_text(t.keywords[i]).c_str(),
                      "\n");
      }
      return 0;
    }
    uint8_t bytes[kVpdBlockSize];
    _vpd_info_t r;
    if (!read_block(bytes, r)) return 1;
    if (r.product_name[0]) printfWrapper("%s%s%s", "PRODUCT_NAME = ", r.product_name, "\n");
    const struct {
      const char* name;
      const char* text;
    } lines[] = {{"PN", r.part_number}, {"EC", r.ec_number},      {"SN", r.serial_number},
                 {"MN", r.manufacturing_id}, {"YA", r.asset_tag}, {"V0", r.v0},
                 {"V1", r.v1}};
    // Empty fields are left out here, where a read would return the "does not exist" text.
    for (const auto& l : lines) {
      if (l.text[0]) printfWrapper("%s = %s%s", l.name, l.text, "\n");
    }
    return 0;
  } catch (...) {
    return 1;
  }
}
