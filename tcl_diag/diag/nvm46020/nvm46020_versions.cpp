/*
 * Reads version texts and option ROM versions from an image, either in the NVM or in a memory
 * buffer, and decides whether a new image may replace the present one. A small reader object hides
 * where the bytes come from, so the same parsing serves both sources. For an upgrade, both texts
 * are scanned by a form chosen from the image name, packed into one number each and compared; the
 * new number must be higher. Option ROM images are compared slot by slot instead. Refusals print
 * their reason on the console and return -1.
 */
#include "tcl_diag/diag/nvm46020/nvm46020_versions.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "engine/engine_console.h"
#include "host/family46020_products.h"
#include "tcl_diag/diag/nvm46020/nvm46020_access.h"
#include "tcl_diag/diag/nvm46020/nvm46020_env.h"

namespace {

using nvm46020::kRomSlots;

// An image in the NVM of the engine call in progress, up to the NVM end.
class NvmReader : public nvm46020::ImageReader {
 public:
  explicit NvmReader(uint64_t base) : base_(base) {}
  int read(uint64_t offset, uint32_t* words, uint32_t byte_cnt) override {
    // The offset is tested first so that the subtraction cannot wrap below zero.
    if (offset > size() || byte_cnt > size() - offset) return -1;
    return common_nvm_read_NVM_or_image(0, base_ + offset, 0, 0, words, byte_cnt);
  }
  uint64_t size() const override {
    const uint64_t nvm = common_nvm_nvm_size();
    // An NVM size of 0 is taken as unknown, and the 32-bit limit then bounds the reads. A base at
    // or past the end gives size 0, so only empty reads at offset 0 pass.
    const uint64_t end = nvm ? nvm : UINT32_MAX;
    return base_ < end ? end - base_ : 0;
  }

 private:
  uint64_t base_;
};

void console(const char* text) { printfWrapper("%s", text); }

template <typename Fn>
auto with_reader(uint32_t source, uint64_t base, uint64_t size, Fn fn) {
  // Any source other than 1 is read as NVM, where size is not used. A null buffer gets length 0
  // whatever size the caller passed.
  if (source == 1) {
    nvm46020::BufferReader r(reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(base)),
                             base ? size : 0);
    return fn(r);
  }
  NvmReader r(base);
  return fn(r);
}

constexpr uint32_t kMfw1Type = 0x20000003;
constexpr uint32_t kUbaType = 0x10000000;

}  // namespace

int common_nvm_fw_ver_string(uint64_t base, const char* name, char* text, uint32_t source,
                             uint64_t size) {
  // text must have room for 64 bytes, since that limit is passed on whatever the caller's buffer
  // is.
  return with_reader(source, base, size, [&](nvm46020::ImageReader& r) {
    return nvm46020::fw_ver_text(r, name, text, 64, console);
  });
}

int common_nvm_get_romimg_vers(uint32_t source, uint64_t base, uint64_t size,
                               uint32_t versions[kRomSlots], const char* names[kRomSlots]) {
  return with_reader(source, base, size, [&](nvm46020::ImageReader& r) {
    return nvm46020::rom_image_versions(r, versions, names, console);
  });
}

int common_nvm_get_new_efi_version(uint32_t source, uint64_t base, uint64_t size,
                                   uint32_t rom_offset, uint32_t rom_length, uint32_t* version) {
  return with_reader(source, base, size, [&](nvm46020::ImageReader& r) {
    return nvm46020::efi_driver_version(r, rom_offset, rom_length, version, console);
  });
}

int common_nvm_read_mfw_version(char* text, uint32_t size) {
  if (!text || size == 0) return -1;
  text[0] = '\0';
  uint32_t present = 0, start = 0, cnt = 0;
  int32_t index = -1;
  if (common_nvm_nvm_find_image_in_extended_dir(&present, kMfw1Type, &start, &cnt, &index) != 0 ||
      !present)
    return -1;
  char full[64] = {};
  common_nvm_fw_ver_string(start, "MFW1", full, 0);
  // Only the word after the name is kept: "MFW1 7.10.18 x" gives "7.10.18". An image whose text
  // starts otherwise still returns 0, with text left empty.
  if (strncmp(full, "MFW1 ", 5) == 0) {
    const char* v = full + 5;
    const size_t n = strcspn(v, " ");
    snprintf(text, size, "%.*s", static_cast<int>(n), v);
  }
  return 0;
}

int common_nvm_read_uba_efi_versions(char* uba_text, char* efi_text, uint32_t size) {
  if (!uba_text || !efi_text || size == 0) return -1;
  uba_text[0] = efi_text[0] = '\0';
  uint32_t index = 0, start = 0;
  if (common_nvm_nvm_find_dir_entry(kUbaType, &index, &start) != 0) return -1;
  uint32_t v[kRomSlots] = {};
  const char* names[kRomSlots] = {};
  common_nvm_get_romimg_vers(0, start, 0, v, names);
  // A slot packs its version as major from bit 12, minor in bits 8 to 11 and the last number in
  // the low byte: 0x7A12 prints as 7.10.18. Zero slots are skipped and each hit overwrites the one
  // before, so the last filled slot in the range is shown.
  auto show = [&](char* out, int from, int to) {
    for (int s = from; s <= to; ++s)
      if (v[s])
        snprintf(out, size, "%d.%d.%d", (v[s] >> 12) & 0xFF, (v[s] >> 8) & 0xF, v[s] & 0xFF);
  };
  // Slots 0 to 2 feed the first text and 4 to 7 the second; slot 3 is in neither. Both buffers
  // must hold size bytes.
  show(uba_text, 0, 2);
  show(efi_text, 4, 7);
  return 0;
}

namespace {

struct Version {
  bool valid = false;
  int f[4] = {0, 0, 0, 0};
  // Eight bits of weight per field make plain number comparison follow version order: 7.10.18
  // becomes 0x070A1200. This holds while the lower three fields stay within 0 to 255, because a
  // larger one would carry into the field above.
  uint64_t code() const {
    return (uint64_t(int64_t(f[0])) << 24) + (uint64_t(int64_t(f[1])) << 16) +
           (uint64_t(int64_t(f[2])) << 8) + uint64_t(int64_t(f[3]));
  }
};

// Reads a form with n numbers into fields first..first+n-1.
bool form(const char* text, const char* fmt, int n, Version* v, int first = 0) {
  int a[4] = {0, 0, 0, 0};
  char c = 0;
  int got;
  // A form with %c stores that character first, so the arguments shift by one and the character is
  // taken off the count.
  const bool with_char = strstr(fmt, "%c") != nullptr;
  if (with_char)
    got = sscanf(text, fmt, &c, &a[0], &a[1], &a[2]) - 1;
  else
    got = sscanf(text, fmt, &a[0], &a[1], &a[2], &a[3]);
  // Nothing is written to v unless all n numbers were read, so a caller can try another form on
  // the same v after a failure.
  if (got != n) return false;
  for (int i = 0; i < n; ++i) v->f[first + i] = a[i];
  v->valid = true;
  return true;
}

// A four-number form, else its three-number form.
bool four_or_three(const char* text, const std::string& head, Version* v) {
  return form(text, (head + " %d.%d.%d.%d").c_str(), 4, v) ||
         form(text, (head + " %d.%d.%d").c_str(), 3, v);
}

// "BC1 D%d.%d.%d", "BC1 %d.%d.%d", "bc1 D..." or "bc1 ..." by the first and
// fifth characters.
bool bootcode(const char* text, const char* upper, const char* lower, Version* v) {
  const bool cap = text[0] == 'B';
  // The length test guards the fifth character, which is the one after "BC1 ".
  const bool d = strlen(text) > 4 && text[4] == 'D';
  std::string fmt = std::string(cap ? upper : lower) + (d ? " D%d.%d.%d" : " %d.%d.%d");
  return form(text, fmt.c_str(), 3, v);
}

bool is_one_of(const char* name, std::initializer_list<const char*> names) {
  for (const char* n : names)
    if (strcmp(name, n) == 0) return true;
  return false;
}

Version read_version(const char* name, const char* text, bool nvm_side) {
  Version v;
  // A missing text stays invalid, which makes the upgrade check refuse the image.
  if (!text) return v;
  if (strcmp(name, "IPMI") == 0) {
    form(text, strlen(text) > 5 && text[5] == 'D' ? "IPMI D%d.%d.%d" : "IPMI %d.%d.%d", 3, &v);
  } else if (is_one_of(name, {"L2T", "L2U", "L2C", "L2X"})) {
    form(text, (std::string(name) + " %d.%d.%d").c_str(), 3, &v);
  } else if (is_one_of(name, {"NCSI_CMN", "NCSI_ELIB"})) {
    form(text, "NCSI%c %d.%d.%d", 3, &v);
  } else if (strcmp(name, "BC1") == 0) {
    // Only the NVM side accepts these other texts under the name BC1; a new image must carry one
    // of the bootcode forms.
    if (nvm_side && text[0] == 's')
      form(text, "s2p %d.%d.%d.", 3, &v);
    else if (nvm_side && !(strlen(text) > 4 && text[4] == 'D') && strncmp(text, "MFW", 3) == 0)
      four_or_three(text, "MFW1", &v);
    else
      bootcode(text, "BC1", "bc1", &v);
  } else if (strcmp(name, "BC2") == 0) {
    bootcode(text, "BC2", "bc2", &v);
  } else if (strncmp(name, "SWIM", 4) == 0 && name[strlen(name) - 1] != 'B') {
    four_or_three(text, name, &v);
  } else if (strcmp(name, "MFW1") == 0) {
    four_or_three(text, "MFW1", &v);
  } else if (is_one_of(name, {"MFW2", "MFW2_A"})) {
    four_or_three(text, "MFW2", &v);
  } else if (strcmp(name, "OCNVM") == 0) {
    four_or_three(text, "OCNVM", &v);
  } else if (is_one_of(name, {"ISCSI_B", "I_B_CPRG", "FCOE_B"})) {
    form(text, text[0] == 'v' ? "v%d.%d.%d" : "%d.%d.%d", 3, &v);
  } else if (is_one_of(name, {"I_B_CFG", "I_B_CFG2", "I_B_CFG3", "I_B_CFG4", "FEB_CFG"})) {
    form(text, "v%d.%d", 2, &v, 1);
  } else if (is_one_of(name, {"NIC_PRTION", "NIV"})) {
    form(text, "Rev%d", 1, &v, 2);
  } else if (strcmp(name, "KCF") == 0) {
    // Both styles can be compared with each other: "Rev5" gives 0x500, well below "v1.0.0" at
    // 0x1000000.
    if (text[0] == 'v')
      form(text, "v%d.%d.%d", 3, &v);
    else
      form(text, "Rev%d", 1, &v, 2);
  } else if (strcmp(name, "CFG_SHARED") == 0) {
    // No form: never valid.
  } else {
    // Kinds without a form count as the same version.
    v.valid = true;
  }
  // For a name without a form both sides come back valid with code 0, so the check that follows
  // finds them equal and refuses the upgrade as the same version.
  return v;
}

// The weights must stay the same as in Version::code, as the limits are compared with its results:
// 4.2.0 is 0x04020000.
uint64_t code_of(int a, int b, int c) { return (uint64_t(a) << 24) + (uint64_t(b) << 16) + (uint64_t(c) << 8); }

bool in_w6_set(uint32_t did) { return family46020::chip_in(family46020::kW6Chips, did); }

}  // namespace

int common_nvm_image_version_validation(const char* name, const char* nvm_text,
                                        const char* new_text) {
  if (!name) return -1;
  // These names are accepted before any text is looked at, so their texts may be null or in any
  // form.
  if (is_one_of(name, {"W7_WC", "W7_WC_V2", "W7_PCIE", "W7_PCIE_V2"})) return 0;
  const Version old_v = read_version(name, nvm_text, true);
  const Version new_v = read_version(name, new_text, false);
  if (!old_v.valid || !new_v.valid) {
    printfWrapper("File has an invalid version string. Upgrade aborted for image: %s\n", name);
    return -1;
  }
  const uint64_t old_code = old_v.code(), new_code = new_v.code();
  const uint32_t did = common_nvm_device_id();
  char rev[16];
  common_nvm_chip_rev(rev, sizeof rev);
  const bool rev_a0 = strcmp(rev, "A0") == 0;
  // The chip revision limits come before the age comparison, so a newer image that the chip cannot
  // run is still refused.
  if (did == family46020::kChip46020 && new_code >= code_of(4, 2, 0) && rev_a0) {
    printfWrapper("ERROR: Bootcode version 4.2.0 and above do not support chip revision A0\n");
    printfWrapper("Upgrade aborted for image %s\n", name);
    return -1;
  }
  if (in_w6_set(did) && new_code >= code_of(6, 4, 0) && rev_a0) {
    printfWrapper("ERROR: Bootcode version 6.4.0 and above do not support 46024 chip rev A0\n");
    printfWrapper("Upgrade aborted for image %s\n", name);
    return -1;
  }
  // Only a strictly newer version passes; equal and older ones differ just in the message.
  if (old_code < new_code) return 0;
  printfWrapper(old_code == new_code
                    ? "Given version(%s) is same as NVRAM version(%s). \nUpgrade aborted for "
                      "image %s.\n"
                    : "Given version(%s) is older than NVRAM version(%s). \nUpgrade aborted for "
                      "image %s.\n",
                new_text ? new_text : "", nvm_text ? nvm_text : "", name);
  printfWrapper("Please use \"-F\" option to force upgrade.\n");
  return -1;
}

int common_nvm_image_uba_version_validation(uint64_t nvm_offset, uint64_t new_image,
                                            uint64_t new_size) {
  uint32_t fresh[kRomSlots] = {}, present[kRomSlots] = {};
  const char* names[kRomSlots] = {};
  // The new image is read from the buffer and the present one from NVM; if either cannot be read,
  // the upgrade is refused.
  if (common_nvm_get_romimg_vers(1, new_image, new_size, fresh, names) != 0 ||
      common_nvm_get_romimg_vers(0, nvm_offset, 0, present, names) != 0) {
    printfWrapper("UBA upgrade error.\n");
    return -1;
  }
  auto ver = [](uint32_t v, int part) {
    return part == 0 ? int((v >> 12) & 0xFF) : part == 1 ? int((v >> 8) & 0xF) : int(v & 0xFF);
  };
  int equal = 0, first_equal = 0;
  bool have_first = false;
  for (int k = 0; k < kRomSlots; ++k) {
    // Two empty slots count as equal too, but only a filled one is remembered for the message.
    if (fresh[k] == present[k]) {
      ++equal;
      if (!have_first && fresh[k]) {
        first_equal = k;
        have_first = true;
      }
    }
    // The packed values compare directly because major sits in the highest bits. One older slot
    // refuses the whole image, even when an earlier slot is newer. A new value of 0 against a
    // filled slot means that ROM would be removed, and gets its own message.
    if (fresh[k] < present[k]) {
      if (fresh[k])
        printfWrapper(
            "Given version (%d.%d.%d) is older than NVRAM version(%d.%d.%d). Upgrade aborted for "
            "image %s.\n",
            ver(fresh[k], 0), ver(fresh[k], 1), ver(fresh[k], 2), ver(present[k], 0),
            ver(present[k], 1), ver(present[k], 2), nvm46020::kRomSlotNames[k]);
      else
        printfWrapper("This \"nvm upgrade\" operation involves removal of %s.\n",
                      nvm46020::kRomSlotNames[k]);
      printfWrapper("Please use \"-F\" option to force downgrade.\n");
      return -1;
    }
    // The count can reach kRomSlots only in the last round, so this means that no slot changed. A
    // single newer slot, with none older, lets the image through.
    if (equal == kRomSlots) {
      const uint32_t f = fresh[first_equal], p = present[first_equal];
      printfWrapper(
          "Given version (%d.%d.%d) is same as NVRAM version(%d.%d.%d). Upgrade aborted for "
          "image %s.\n",
          ver(f, 0), ver(f, 1), ver(f, 2), ver(p, 0), ver(p, 1), ver(p, 2),
          nvm46020::kRomSlotNames[first_equal]);
      printfWrapper("Please use \"-F\" option to force upgrade.\n");
      return -1;
    }
  }
  return 0;
}
