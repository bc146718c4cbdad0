/*
 * Repairs a board's configuration images, serial number, MAC addresses and VPD after corruption,
 * and checks afterwards that the identity survived. A repair code selects the path: its low three
 * bits choose which images are rebuilt and from what source, and a separate flag first refreshes
 * META through the upgrade command. The paths share helpers that take the identity from an image
 * or the VPD, write it into images in memory and then store them. The validator compares the live
 * image with a copy saved earlier.
 */
#include "tcl_diag/diag/cfg483xx/cfg_repair.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Log/qndl_debug.h"
#include "engine/engine_console.h"
#include "formats/vpd_text.h"
#include "tcl_diag/diag/cfg483xx/cfg_factory.h"
#include "tcl_diag/diag/cfg483xx/vpd_keywords.h"
#include "tcl_diag/diag/cfg483xx/w8_engine_state.h"
#include "tcl_diag/diag/cfg483xx/w8_nvm.h"
#include "tcl_diag/diag/cfg483xx/w8_store.h"
#include "tcl_diag/diag/cfg483xx/w8_versions.h"

#define W8LOG(kind, ...) LogLineno(__FILE__, __LINE__).Print(kind, __VA_ARGS__)

using w8cfg::CfgImage;
using w8cfg::func_at;
using w8cfg::port_at;

namespace {

constexpr uint32_t kSerialAt = 0x14;
// The MAC pairs of a function section written together.
constexpr uint32_t kMacPairs[3] = {0x00, 0x1C, 0x24};

// The built-in VPD of two of the server maker's boards, by subsystem id.
struct VpdTemplate {
  uint16_t ssid;
  const char* product;
  const char* part_number;
  const char* v0;
};
// The first entry with a matching subsystem id is used, so ids must not repeat.
constexpr VpdTemplate kVpdTemplates[] = {
    {0x1F11, "Dual Port 25GbE Network Adapter", "ORV2P25", "2x25GbE SFP28"},
    {0x1F12, "Quad Port 10GbE Network Adapter", "ORV4P10", "4x10GbE SFP+"},
};

// The template's VPD text file; SN and V4 are replaced when it is read.
std::string template_text(const VpdTemplate& t) {
  return std::string("Revision = 1\n[REGION=VPD-R, 180]\n") + "Product Name=Text,\"" +
         t.product + "\"\nPN=Text,\"" + t.part_number +
         "\"\nEC=Text,\"A00\"\nMN=Text,\"1F6A\"\nV0=Text,\"" + t.v0 +
         "\"\nV1=Text,\"0.0.0\"\nV2=Text,\"0\"\nV3=Text,\"0.0.0.0\"\nV5=Text,\"0\"\n"
         "V6=Text,\"0.0.0\"\nV7=Text,\"0\"\nSN=Text,\"0987654321\"\n"
         "V4=Text,\"000000000000\"\n";
}

bool file_exists(const std::string& path) {
  uint32_t size = 0;
  // An empty path stands for a missing package member and counts as no file.
  return !path.empty() && get_file_size(path.c_str(), &size) == 0;
}

// The files a repair takes: the dump's in dump-file mode, else the
// package's extracted members ("" for a member the package lacks).
struct RepairFiles {
  std::string meta, cfg;
};
RepairFiles repair_files(const std::string& meta_path, const std::string& cfg_path) {
  // In dump-file mode the package paths are ignored.
  if (w8state::g_use_dump_files) return {w8store::dump_file(2), w8store::dump_file(0)};
  return {meta_path, cfg_path};
}

// Hands out consecutive addresses from value: the 16 functions take value to value + 15, and the
// ports go on from value + 16.
void set_macs(Tcl_Interp* interp, CfgImage& image, uint64_t value) {
  for (uint32_t i = 0; i < 16; ++i, ++value) {
    // Addresses follow the physical function number, while the section it maps to depends on the
    // board.
    const uint32_t section = w8cfg::shmem_func(interp, i);
    for (uint32_t pair : kMacPairs) {
      // The three pairs of a section get the same address. For a 48-bit value the upper half of
      // the first word becomes zero.
      image.word(func_at(section, pair)) = static_cast<uint32_t>(value >> 32);
      image.word(func_at(section, pair + 4)) = static_cast<uint32_t>(value);
    }
  }
  const uint32_t ports = w8cfg::board_ports(interp);
  for (uint32_t p = 0; p < ports; ++p, ++value) {
    image.word(port_at(p, 0x34)) = static_cast<uint32_t>(value >> 32);
    image.word(port_at(p, 0x38)) = static_cast<uint32_t>(value);
  }
}

// The package's configuration member (big-endian words) as an image.
bool read_cfg_file(Tcl_Interp* interp, const std::string& path, CfgImage& image) {
  uint8_t* buffer = nullptr;
  uint32_t length = 0;
  if (image_file_open(interp, path.c_str(), &buffer, &length) != 0) return false;
  const bool whole = length == w8store::kCfgImageSize;
  if (whole) {
    // Package files hold big-endian words and are swapped, so 11 22 33 44 becomes 44 33 22 11;
    // dump files are taken as they are.
    if (!w8state::g_use_dump_files)
      for (uint32_t i = 0; i + 4 <= length; i += 4) {
        std::swap(buffer[i], buffer[i + 3]);
        std::swap(buffer[i + 1], buffer[i + 2]);
      }
    image.from_bytes(buffer);
  } else {
    W8LOG(4, "Configuration file of (%u) bytes is not a whole image", length);
  }
  os_if_free(buffer);
  return whole;
}

// Code 2: DEFAULT_CFG rebuilt from the package's image with the live
// identity. 63 without the file; -2 when an image cannot be had.
int repair_default(Tcl_Interp* interp, const std::string& cfg_path) {
  if (!file_exists(cfg_path)) return 63;
  CfgImage from_file, live;
  // Callers take -2 as a repair that was not done and return the status they had before.
  if (!read_cfg_file(interp, cfg_path, from_file) || !live.load(interp, 10)) return -2;
  std::string mac, serial;
  get_mac_from_cfg(live, mac);
  get_sn_from_cfg(live, serial);
  // Both images are changed in memory, but the live one serves as the source of the identity and
  // is not stored here.
  fix_mac_in_cfg(interp, &from_file, &live, serial.c_str(), uint32_t(serial.size()), mac.c_str(),
                 uint32_t(mac.size()));
  return from_file.store_as(interp, "-def_cfg");
}

int vpd_from(Tcl_Interp* interp, const CfgImage& image) {
  std::string mac, serial;
  get_mac_from_cfg(image, mac);
  get_sn_from_cfg(image, serial);
  return fix_vpd_data(interp, mac.c_str(), serial.c_str());
}

}  // namespace

// Runs a Tcl command from separate words, so a path with spaces or brackets needs no quoting and
// is not substituted. The command's result stays in the interpreter.
int eval_words(Tcl_Interp* interp, const std::vector<std::string>& words) {
  if (!interp || words.empty()) return TCL_ERROR;
  std::vector<Tcl_Obj*> objs;
  for (const std::string& w : words) {
    objs.push_back(Tcl_NewStringObj(w.data(), static_cast<int>(w.size())));
    // Tcl_EvalObjv needs the caller to hold a reference to its words, so they are taken before the
    // call and dropped after it.
    Tcl_IncrRefCount(objs.back());
  }
  const int rc = Tcl_EvalObjv(interp, static_cast<int>(objs.size()), objs.data(), 0);
  for (Tcl_Obj* o : objs) Tcl_DecrRefCount(o);
  return rc;
}

// Direction 1 turns the value into 12 hex digits, so 0x1122AABBCC becomes "001122AABBCC"; other
// directions read the text. Parsing stops at the first character that is not a hex digit, so the
// text must have no separators.
int convert_mac_address(int direction, std::string& text, uint64_t& value) {
  if (direction == 1) {
    char t[16];
    snprintf(t, sizeof t, "%2.2X%2.2X%2.2X%2.2X%2.2X%2.2X", unsigned(value >> 40) & 0xFF,
             unsigned(value >> 32) & 0xFF, unsigned(value >> 24) & 0xFF,
             unsigned(value >> 16) & 0xFF, unsigned(value >> 8) & 0xFF, unsigned(value) & 0xFF);
    text = t;
  } else {
    value = strtoull(text.c_str(), nullptr, 16) & 0xFFFFFFFFFFFFull;
  }
  return 0;
}

int get_mac_from_cfg(const CfgImage& image, std::string& text) {
  uint64_t value = image.mac(func_at(0, 0x00));
  return convert_mac_address(1, text, value);
}

int get_sn_from_cfg(const CfgImage& image, std::string& text) {
  text = image.serial();
  return 0;
}

int get_base_mac_from_nvm_cfg(Tcl_Interp* interp, const CfgImage* image, uint64_t* mac) {
  if (!image || !mac) return 2;
  uint64_t keys[16];
  // A key is the address without its low 16 bits, so functions of one board share a key even when
  // single addresses are damaged.
  for (uint32_t f = 0; f < 16; ++f)
    keys[f] = (uint64_t{image->word(func_at(f, 0x00))} << 32) |
              (image->word(func_at(f, 0x04)) & 0xFFFF0000u);
  uint64_t leader = keys[0];
  uint32_t best = 0;
  for (uint32_t f = 0; f < 16; ++f) {
    uint32_t n = 0;
    for (uint32_t g = 0; g < 16; ++g) n += keys[g] == keys[f];
    // Strictly greater, so on a tie the prefix of the lower section wins.
    if (n > best) {
      best = n;
      leader = keys[f];
    }
  }
  uint32_t pairs = 0, low = 0, at = 0;
  for (uint32_t j = 0; j < 15; ++j) {
    const uint32_t a = w8cfg::shmem_func(interp, j), b = w8cfg::shmem_func(interp, j + 1);
    // Counts neighbours in physical function order whose low words differ by one. The last such
    // pair is remembered, and its position gives the distance back to the base.
    if (image->word(func_at(a, 0x04)) + 1 == image->word(func_at(b, 0x04))) {
      ++pairs;
      low = image->word(func_at(a, 0x04)) & 0xFFFF;
      at = j;
    }
  }
  // At least five pairs are needed to trust the sequence, and mac stays untouched below that. With
  // low parts 0x10 to 0x1F the last pair is at 14 with 0x1E, and 0x1E - 14 gives the base 0x10.
  if (pairs <= 4) return 1;
  *mac = (((leader & ~uint64_t{0xFFFF}) | low) - at) & 0xFFFFFFFFFFFFull;
  return 0;
}

int fix_mac_in_cfg(Tcl_Interp* interp, CfgImage* first, CfgImage* second, const char* serial,
                   uint32_t serial_length, const char* mac, uint32_t mac_length) {
  // A missing serial is replaced by the placeholder; a missing MAC, below, leaves the addresses as
  // they are.
  std::string s = serial && serial_length > 0
                      ? std::string(serial, strnlen(serial, std::min<uint32_t>(serial_length, 16)))
                      : std::string(kPlaceholderSerial);
  uint64_t value = 0;
  if (mac && mac_length > 0) {
    std::string text(mac, strnlen(mac, mac_length));
    convert_mac_address(0, text, value);
  }
  for (CfgImage* image : {first, second}) {
    // Either image may be null, so a caller can pass just the one it could load.
    if (!image) continue;
    image->set_serial(s);
    if (mac && mac_length > 0) set_macs(interp, *image, value);
  }
  return 0;
}

int fix_serial_number(Tcl_Interp* interp, CfgImage& cfg, CfgImage& def) {
  const std::string live = cfg.serial(), factory = def.serial();
  char vpd[kVpdSlotData] = "";
  get_vpd_option_from_nvm(interp, "SN", vpd, nullptr);
  const std::string v = vpd;
  std::string choice;
  // The choice falls first on a serial both images agree on, then on the VPD's when the live
  // serial begins with it or the factory serial equals its first 16 characters, and last on the
  // placeholder.
  if (live == factory)
    choice = live;
  else if (!v.empty() && live.compare(0, v.size(), v) == 0)
    choice = v;
  else if (!v.empty() && factory == v.substr(0, 16))
    choice = v;
  else
    choice = kPlaceholderSerial;
  if (choice.size() <= 16) {
    cfg.set_serial(choice);
    def.set_serial(choice);
  }
  W8LOG(1, "fix_serial_number(), serial (%s)", choice.c_str());
  return 0;
}

int fix_mac_address(Tcl_Interp* interp, CfgImage& cfg, CfgImage& def) {
  uint64_t base = 0;
  // The factory image is searched only when the live one yields no base. A failed search leaves
  // base at 0, which the test after the VPD lookup relies on.
  if (get_base_mac_from_nvm_cfg(interp, &cfg, &base) != 0 &&
      get_base_mac_from_nvm_cfg(interp, &def, &base) != 0) {
    char v4[kVpdSlotData] = "";
    uint32_t length = 0;
    if (get_vpd_option_from_nvm(interp, "V4", v4, &length) == 0 && length > 0) {
      std::string text = v4;
      convert_mac_address(0, text, base);
    }
    if (base == 0) {
      W8LOG(4, "fix_mac_address(), no base MAC address found");
      return 1;
    }
  }
  // Both images get the same addresses, so a later factory restore does not bring back damaged
  // ones.
  set_macs(interp, cfg, base);
  set_macs(interp, def, base);
  return 0;
}

int fix_nvm_cfg_def_cfg(Tcl_Interp* interp) {
  char sn[kVpdSlotData] = "", v4[kVpdSlotData] = "";
  uint32_t sn_length = 0, v4_length = 0;
  get_vpd_option_from_nvm(interp, "SN", sn, &sn_length);
  get_vpd_option_from_nvm(interp, "V4", v4, &v4_length);
  CfgImage cfg, def;
  const bool has_cfg = cfg.load(interp, 10), has_def = def.load(interp, 26);
  // An image that did not load is passed as null and skipped, so one readable image can still be
  // repaired from the VPD.
  fix_mac_in_cfg(interp, has_cfg ? &cfg : nullptr, has_def ? &def : nullptr, sn, sn_length, v4,
                 v4_length);
  // A failed store is reported, not passed over.
  int rc = 0;
  if (has_cfg) rc = cfg.store_as(interp, "-cfg");
  if (has_def) {
    // Tried even when the first store failed; the first error is the one returned.
    const int def_rc = def.store_as(interp, "-def_cfg");
    if (rc == 0) rc = def_rc;
  }
  return rc;
}

int fix_vpd_data(Tcl_Interp* interp, const char* mac, const char* serial) {
  uint32_t vid = 0, did = 0, svid = 0, ssid = 0;
  get_4part_pci_ids(interp, &vid, &did, &svid, &ssid);
  for (const VpdTemplate& t : kVpdTemplates) {
    if (t.ssid != ssid) continue;
    uint32_t size = 0;
    uint8_t* image = get_default_vpd_data(template_text(t).c_str(), size, serial, mac);
    if (!image) return -1;
    const int rc = vpd_upgrade_image(interp, image, size + 4);
    free(image);
    return rc;
  }
  W8LOG(1, "fix_vpd_data(), no VPD template for this adapter");
  // Boards without a template keep their VPD, and this is not an error.
  return 0;
}

int fix_for_crc_nvm_corruption(Tcl_Interp* interp, uint32_t code, const std::string& meta_path,
                               const std::string& cfg_path) {
  W8LOG(1, "fix_for_crc_nvm_corruption(), repair code (%u)", code);
  const RepairFiles files = repair_files(meta_path, cfg_path);
  int status = 0;
  // The META result is kept as the status for code 0 and for paths that give up because an image
  // or file is missing.
  if ((code & kRepairMeta) && file_exists(files.meta))
    status = eval_words(interp, {"upgrade", "-F", "-meta", files.meta});
  switch (code & 7) {
    case 0: return status;
    case 1: return factory_restore(interp);
    case 2: {
      const int rc = repair_default(interp, files.cfg);
      return rc == -2 ? status : rc;
    }
    case 3: return fix_nvm_cfg_def_cfg(interp);
    case 4: {
      CfgImage def;
      if (!def.load(interp, 26)) return status;
      return vpd_from(interp, def);
    }
    case 5: {
      // The restore comes before the VPD is rewritten, and its status is returned when DEFAULT_CFG
      // cannot be loaded afterwards.
      status = factory_restore(interp);
      CfgImage def;
      if (!def.load(interp, 26)) return status;
      return vpd_from(interp, def);
    }
    case 6: {
      if (!file_exists(files.cfg)) return status;
      const int rc = repair_default(interp, files.cfg);
      if (rc == -2) return status;
      status = rc;
      CfgImage live;
      if (!live.load(interp, 10)) return status;
      // The VPD takes its identity from the live image, the same source repair_default used for
      // the new DEFAULT_CFG.
      return vpd_from(interp, live);
    }
    default: {
      CfgImage def, cfg;
      if (!def.load(interp, 26) || !cfg.load(interp, 10)) return status;
      // Serial and MAC are settled in memory first, because both steps may read the VPD that
      // vpd_from rewrites. Without a base address the path ends with nothing stored by it.
      fix_serial_number(interp, cfg, def);
      if (fix_mac_address(interp, cfg, def) != 0) return 1;
      status = vpd_from(interp, def);
      const int cfg_rc = cfg.store_as(interp, "-cfg");
      const int def_rc = def.store_as(interp, "-def_cfg");
      // Both stores have been tried by now; a live image error outranks a factory one, and the VPD
      // status counts when both succeeded.
      return cfg_rc != 0 ? cfg_rc : def_rc != 0 ? def_rc : status;
    }
  }
}

int ValidateNvmCfg(Tcl_Interp* interp, const uint8_t* saved, uint32_t saved_length) {
  auto both = [](const char* text) {
    printfWrapper("%s", text);
    W8LOG(4, "%s", text);
  };
  CfgImage now;
  if (!now.load(interp, 10)) {
    both("Cannot validate MAC and Serial Number as NVM_CFG dir not found\n");
    return kValidationFailed;
  }
  if (!saved || saved_length < w8store::kCfgImageSize) {
    both("Cannot validate MAC and Serial Number without the saved NVM_CFG\n");
    return kValidationFailed;
  }
  CfgImage before;
  // The saved bytes must be in the NVM's byte order, as they are loaded without a swap.
  before.from_bytes(saved);
  int result = 0;
  char line[96];
  for (uint32_t i = 0; i < 4; ++i) {
    // Mismatches are collected instead of ending at the first, so the output names each serial
    // word and function that changed.
    if (now.word(kSerialAt + 4 * i) == before.word(kSerialAt + 4 * i)) continue;
    snprintf(line, sizeof line, "Serial number validation failied for idx = %d\n", int(i));
    both(line);
    result = kValidationFailed;
  }
  for (uint32_t f = 0; f < 16; ++f) {
    // Compares the first MAC pair of a section; the section number is used directly, since both
    // images have the same layout.
    if (now.word(func_at(f, 0)) == before.word(func_at(f, 0)) &&
        now.word(func_at(f, 4)) == before.word(func_at(f, 4)))
      continue;
    snprintf(line, sizeof line, "MAC addresses validation failed for function : %d\n", int(f));
    both(line);
    result = kValidationFailed;
  }
  if (result == 0) {
    printfWrapper("MAC and Serial Number validation passed\n");
    W8LOG(1, "MAC and Serial Number validation passed");
  }
  return result;
}
