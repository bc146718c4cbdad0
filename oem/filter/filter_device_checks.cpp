// The filter's checks of an image against the selected adapter: chip and
// medium bits, the adapter's NVM directory, whole-NVM dumps, the PHY type,
// the device lists and the version readers.
#include <cstdio>
#include <cstring>
#include <string>

#include "host/family46020_products.h"
#include "formats/monolithic_image.h"
#include "formats/pldm_header.h"
#include "oem/engine/engine_bridge.h"
#include "oem/engine/engine_facade.h"
#include "oem/engine/engine_mgmt.h"
#include "oem/filter/filter_devices.h"
#include "oem/filter/filter_internal.h"
#include "ov_fw_info_46020.h"
#include "host/adapter.h"
#include "ovmapi_info.h"

namespace FwupgVm2 {

using namespace filter_detail;

namespace {


constexpr uint32_t kNoType = 0xFFFFFFFF;
constexpr uint32_t kNcsiCommon46020 = 0x20000000;

// Bits 12 to 27 of the chip id: 0x03414000 gives 0x3414.
uint32_t chip_number() { return (g_AdapterInfoEx.chip_id >> 12) & 0xFFFF; }

// Supported-chip bit of the adapter (bits 16 to 23 of the image
// information word); 0 when the column names no bit for the chip.
uint32_t chip_bit(bool mfw_column) {
  using namespace family46020;
  const uint32_t chip = chip_number();
  // An MFW image uses the same bits for other chips than a boot code or NCSI image does, so the
  // caller names the column: 0x00200000 admits chip 46026 here but not in the switch below.
  if (mfw_column) {
    if (chip == kChip46024 || chip == kChip46026 || chip == kChip46026E) return 0x00200000;
    if (chip == kChip46040 || chip == kChip46042 || chip == kChip46046) return 0x00400000;
    return 0;
  }
  switch (chip) {
    case 0x3410: return 0x00010000;
    case 0x3412: return 0x00020000;
    case kChip3414: return 0x00040000;
    case kChip46020: return 0x00080000;
    case kChip46022:
    case kChip46022E: return 0x00100000;
    case kChip46024:
    case kChip46024E: return 0x00200000;
    default: return 0;
  }
}



// The medium bit of ::toe(PHY_TYPE); 0 for anything but SerDes and copper.
uint32_t medium_bit(Tcl_Interp* interp) {
  const std::string phy = toe_text(interp, "PHY_TYPE");
  if (phy == "SERDES") return 0x0200;
  if (phy == "COPPER") return 0x0100;
  return 0;
}

// "NAME %u.%u.%u" from 16 bytes at offset read as words with their bytes
// reversed; false when not wholly inside the data or not in that form.
bool reversed_words_version(const uint8_t* data, uint32_t size, uint64_t offset,
                            const char* format, unsigned v[3]) {
  if (!data || offset + 16 > size) return false;
  char text[17] = {};
  // Each word is turned round on its own: the bytes "1WFM" become "MFW1".
  for (int w = 0; w < 4; ++w)
    for (int b = 0; b < 4; ++b) text[w * 4 + b] = static_cast<char>(data[offset + w * 4 + 3 - b]);
  return sscanf(text, format, &v[0], &v[1], &v[2]) == 3;
}

}  // namespace

bool IsGlarusMediaTypeFiber(uint16_t deviceId) {
  return deviceId == 0x3411 || deviceId == 0x3413 || deviceId == 0x3417;
}

uint32_t GetExtPhyType(uint32_t, uint32_t which) {
  uint32_t word = which == 0   ? g_TslyAdapterInfoEx.ext_phy_type1
                  : which == 1 ? g_TslyAdapterInfoEx.ext_phy_type2
                               : 0;
  switch (g_AdapterInfoEx.nic_type) {
    case OVMAPI_NIC_46020: {
      uint32_t type = word & 0xFF00;
      // 0x0A00 counts as 0x0900, so a slot holding 0x0A12 gives 0x0900 and matches the "7741" tag
      // of PhyTypeOfTag.
      return type == 0x0A00 ? 0x0900 : type;
    }
    case OVMAPI_NIC_483XX: return word & 1;
    default: return word;
  }
}

bool CheckExtPhyType(uint32_t device, uint32_t phyType) {
  // The adapter record has two PHY slots, and an image fits if either of them has its type.
  return phyType == GetExtPhyType(device, 0) || phyType == GetExtPhyType(device, 1);
}

// Compares the four raw tag bytes found at offset 8 of a PHY image; an unlisted tag gives 0xFF00.
// The row that starts with 35 gives 1, the value GetExtPhyType returns on family 483XX when bit 0
// of the slot is set.
uint32_t PhyTypeOfTag(const uint8_t tag[4]) {
  static const struct {
    uint8_t tag[4];
    uint32_t type;
  } kTags[] = {
      {{'s', 'f', 'p', 'h'}, 0x0800}, {{'7', '7', '3', '9'}, 0x0600},
      {{'7', '7', '4', '1'}, 0x0900}, {{'7', '7', '1', '6'}, 0x0300},
      {{'7', '7', '5', '3'}, 0x0B00}, {{'7', '7', '5', '4'}, 0x0D00},
      {{'7', '7', '5', '5'}, 0x1100}, {{35, 0, 0, 0}, 0x0001},
  };
  for (const auto& row : kTags)
    if (memcmp(row.tag, tag, 4) == 0) return row.type;
  return 0xFF00;
}

// Brings the engine record and ::toe(FUNC_NUM) in line with the selected adapter. Checks call it
// before they hand m_engineRec to an NVM search, because the record holds copies that do not
// follow the globals by themselves.
void FilterDevices::adapter_preamble() {
  m_engineRec.dev_selector = gpToolHlp ? gpToolHlp->muDevSelector : 0;
  m_engineRec.chip_id = g_AdapterInfoEx.chip_id;
  if (m_interp) {
    char text[16];
    snprintf(text, sizeof text, "%u", g_AdapterInfoEx.function);
    Tcl_SetVar2(m_interp, "::toe", "FUNC_NUM", text, TCL_GLOBAL_ONLY);
  }
}

bool FilterDevices::in_adapter_dir(uint32_t type) {
  uint32_t index = 0;
  return gpIFwUpgVm2->nvm_find_dir_entry_internal(m_engineRec, type, &index) == 0;
}

bool FilterDevices::in_46020_nvm(uint32_t type) {
  uint32_t index = 0;
  return gpIFwUpgVm2->nvm_find_dir_entry_46020(m_engineRec, type, &index) == 0;
}

// Searches the dump's own directory: 16 entries of 12 bytes from offset 20, each with its
// attribute word 4 bytes in, so the words read lie at 24, 36 and so on up to 204. A dump that ends
// earlier counts as not having the type.
bool FilterDevices::isDirEntryThereInFile(uint32_t type) {
  for (uint64_t i = 0; i < 16; ++i) {
    uint32_t attribute = 0;
    if (!be32_dump(24 + 12 * i, &attribute)) return false;
    // The mask keeps the top four bits, bit 23 and the two lowest bits; entries that differ
    // elsewhere still count as the same type.
    if ((attribute & 0xF0800003) == (type & 0xF0800003)) return true;
  }
  return false;
}

// True when adapter and dump agree on the type, be it present in both or in neither. adapter_has
// selects which of the two NVM searches answers for the adapter.
bool FilterDevices::both_or_neither(uint32_t type, bool (FilterDevices::*adapter_has)(uint32_t)) {
  return (this->*adapter_has)(type) == isDirEntryThereInFile(type);
}

bool FilterDevices::chip_bits_admit(uint32_t info, bool mfw_column) {
  const uint32_t field = info & 0x00FF0000;
  // An empty field admits every chip. In the boot code column a field of 0x00180000 admits chip
  // 46020, whose bit is 0x00080000, and refuses 46024, whose bit is 0x00200000. A chip without a
  // bit passes only with an empty field.
  return field == 0 || (field & chip_bit(mfw_column)) != 0;
}

bool FilterDevices::directory_type(uint32_t& type) {
  // The preset lets a type that was never filled in be told from type 0, which kImageTable3410
  // uses for a real image.
  type = kNoType;
  return isValidImageFormat(type) && type != kNoType;
}

// The second generation of family 46020 takes an NCSI common image without
// an entry for it.
bool FilterDevices::missing_entry_allowed(uint32_t type) const {
  using namespace family46020;
  const uint32_t device = g_AdapterInfoEx.device_id;
  return type == kNcsiCommon46020 && g_AdapterInfoEx.nic_type == OVMAPI_NIC_46020 &&
         (device == kChip46024 || device == kChip46024E || device == kChip46026 ||
          device == kChip46026E);
}

// Asks whether the adapter's NVM directory has a place for this image's type. Family 483XX passes
// as soon as the type is known, with no search. A false result leaves either kErrKind or
// kErrNoEntry in m_error, and callers such as isKCFValidForDevice tell the two apart.
bool FilterDevices::isFirmwareUpgradeAllowed(uint32_t) {
  adapter_preamble();
  uint32_t type = kNoType;
  if (!directory_type(type)) return fail(kErrKind);
  bool found = false;
  switch (g_AdapterInfoEx.nic_type) {
    case OVMAPI_NIC_3410: found = in_adapter_dir(type); break;
    case OVMAPI_NIC_46020: found = in_46020_nvm(type); break;
    case OVMAPI_NIC_483XX: return true;
    default: return fail(kErrNoEntry);
  }
  return found || missing_entry_allowed(type) || fail(kErrNoEntry);
}

bool FilterDevices::isDirEntryThere(uint32_t type) {
  if (m_interp) Tcl_SetVar2Ex(m_interp, "::toe", "DEV", Tcl_NewIntObj(0), TCL_GLOBAL_ONLY);
  adapter_preamble();
  bool found = false;
  uint32_t masked = type;
  switch (g_AdapterInfoEx.nic_type) {
    case OVMAPI_NIC_3410:
      // The types in kImageTable3410 use just the top four bits and bit 0, so bits 23 and 1 are
      // kept for family 46020 alone: 0x90800003 would become 0x90000001 here.
      masked = type & 0xF0000001;
      found = in_adapter_dir(masked);
      break;
    case OVMAPI_NIC_46020:
      masked = type & 0xF0800003;
      found = in_46020_nvm(masked);
      break;
    default: return fail(kErrNoEntry);
  }
  return found || missing_entry_allowed(masked) || fail(kErrNoEntry);
}

bool FilterDevices::isBootCodeValidForDevice(uint32_t) {
  if (!isValidBootCodeFile()) return fail(kErrBootCode);
  uint32_t type = kNoType;
  if (!directory_type(type)) return fail(kErrKind);
  uint32_t format = 0, info = 0;
  le32(4, &format);
  le32(12, &info);
  // Format 1 is taken without a chip or medium check, format 2 has its information word tested,
  // and other formats are refused.
  if (format == 1) return true;
  if (format != 2) return fail(kErrBootVersion);
  if (!chip_bits_admit(info, false)) return fail(kErrNotSupported);
  const uint32_t medium = medium_bit(m_interp);
  // The adapter's medium must be known even if the image names none, so this test comes before the
  // one on the field. An information word of 0x00080200 fits a SerDes adapter with chip 46020 and
  // is refused on copper.
  if (medium == 0) return fail(kErrMedium);
  const uint32_t field = info & 0xFF00;
  if (field != 0 && (field & medium) == 0) return fail(kErrMedium);
  return true;
}

bool FilterDevices::isUBAValidForDevice(uint32_t device) {
  return (isValidUBAFile() && isFirmwareUpgradeAllowed(device)) || fail(kErrUba);
}

bool FilterDevices::isISCSIValidForDevice(uint32_t device) {
  return (isValidISCSIFile() && isFirmwareUpgradeAllowed(device)) || fail(kErrIscsi);
}

// Walks the images packed one after another in the file and notes which NCSI parts are marked for
// this chip. Format 2 needs the common part alone; otherwise family 3410 also needs "nclx" and
// family 46020 needs "ncle". A chip without a bit finds no part and is refused.
bool FilterDevices::isNCSIValidForDevice(uint32_t device) {
  if (!isValidNCSIFile()) return fail(kErrNcsi);
  const uint32_t bit = chip_bit(false);
  bool common = false, lib_x = false, lib_e = false;
  for (uint64_t at = 0; at < m_size;) {
    uint32_t info = 0, length = 0;
    if (!le32(at + 12, &info) || !le32(at + 16, &length)) break;
    if (bit && (info & bit)) {
      common = common || image_tag_is(m_buffer, m_size, at, "nccm");
      lib_x = lib_x || image_tag_is(m_buffer, m_size, at, "nclx");
      lib_e = lib_e || image_tag_is(m_buffer, m_size, at, "ncle");
    }
    // The position has 64 bits, so even a length near 4 GiB cannot wrap it back into the file; a
    // length that points past the data ends the loop.
    at += kImageHeaderSize + static_cast<uint64_t>(length);
  }
  bool ok = false;
  if (isNCSIFileFormat2())
    ok = common;
  else if (g_AdapterInfoEx.nic_type == OVMAPI_NIC_3410)
    ok = common && lib_x;
  else if (g_AdapterInfoEx.nic_type == OVMAPI_NIC_46020)
    ok = common && lib_e;
  if (!ok) return fail(kErrNcsi);
  return isFirmwareUpgradeAllowed(device);
}

bool FilterDevices::isMFWValidForDevice(uint32_t) {
  if (!isValidMFWFile()) return fail(kErrBootCode);
  uint32_t type = kNoType;
  if (!directory_type(type)) return fail(kErrKind);
  if (g_AdapterInfoEx.nic_type != OVMAPI_NIC_46020) return true;
  uint32_t info = 0;
  le32(12, &info);
  return chip_bits_admit(info, true) || fail(kErrNotSupported);
}

bool FilterDevices::isL2TValidForDevice(uint32_t) {
  adapter_preamble();
  if (!isValidL2TFile()) return fail(kErrL2t);
  return in_46020_nvm(0x70000000) || fail(kErrNoEntry);
}

bool FilterDevices::isFCOEValidForDevice(uint32_t device) {
  if (!isValidFCOEFile()) return fail(kErrFcoe);
  using namespace family46020;
  const uint32_t id = g_AdapterInfoEx.device_id;
  if (g_AdapterInfoEx.nic_type != OVMAPI_NIC_46020 || id == kChip46020 || id == kChip46022 ||
      id == kChip46022E)
    return fail(kErrFamily);
  return isFirmwareUpgradeAllowed(device);
}

// A missing entry (30) is accepted: the image may be added.
bool FilterDevices::isKCFValidForDevice(uint32_t device) {
  if (!isValidKCFFile()) return fail(kErrKcf);
  // Each false result has passed through fail, so m_error holds this call's code and not an older
  // one. It stays at kErrNoEntry even though the image is accepted: go by the return value.
  return isFirmwareUpgradeAllowed(device) || m_error == kErrNoEntry;
}

bool FilterDevices::isVPDValidForDevice(uint32_t device) {
  if (g_AdapterInfoEx.nic_type != OVMAPI_NIC_46020) return fail(kErrFamily);
  return isFirmwareUpgradeAllowed(device) || m_error == kErrNoEntry;
}

bool FilterDevices::isMPNValidForDevice(uint32_t device) {
  if (g_AdapterInfoEx.nic_type != OVMAPI_NIC_46020) return fail(kErrFamily);
  return isFirmwareUpgradeAllowed(device);
}

bool FilterDevices::isMBIValidForDevice(uint32_t) { return isValidMBIFile() || fail(kErrMbi); }

bool FilterDevices::isHWInitValidForDevice(uint32_t) {
  uint32_t type = 0;
  if (!isValidImageFormat(type)) return fail(kErrHwInit);
  // Only the fourth generation takes a HW-init image.
  return g_AdapterInfoEx.nic_type == OVMAPI_NIC_483XX || fail(kErrFamily);
}

bool FilterDevices::isPHYValidForDevice(uint32_t device) {
  if (!isValidPhyFile() || m_size < 12) return fail(kErrPhy);
  return CheckExtPhyType(device, PhyTypeOfTag(m_buffer + 8)) || fail(kErrPhy);
}

bool FilterDevices::isTslyValidForDevice(uint32_t) {
  return g_AdapterInfoEx.vendor_id == kEarlierVendorId || fail(kErrNotSupported);
}

bool FilterDevices::hasIscsiCprgForCurrentDevice() { return in_adapter_dir(0xB0000000); }
bool FilterDevices::hasFcoeCprgForCurrentDevice() { return in_46020_nvm(0x40000001); }

// Decides whether a whole-NVM dump may go onto this adapter: the ids stored in it must be the
// adapter's, its images must match those in NVM, and its size must equal the NVM size.
bool FilterDevices::isDumpValidForDevice(uint32_t) {
  adapter_preamble();
  if (!isValidDumpFile()) return fail(kErrDump);
  uint32_t id = 0, sub = 0, second = 0;
  const uint32_t chip = chip_number();
  if (g_AdapterInfoEx.nic_type == OVMAPI_NIC_3410) {
    uint64_t at = 0;
    // The first id word sits at 260 on chips 3410 and 3412, while chip 3414 has one block per
    // function, at 340 and 424. isValidDumpFile and doImageTypesMatch use the same offsets, so
    // change them together.
    if (chip == 0x3410 || chip == 0x3412) at = 260;
    else if (chip == kChip3414) at = g_TslyAdapterInfoEx.function_id == 0 ? 340 : 424;
    if (at && (!be32_dump(at, &id) || !be32_dump(at + 4, &sub))) return fail(kErrDump);
  } else if (g_AdapterInfoEx.nic_type == OVMAPI_NIC_46020) {
    // For family 46020 the engine picks the words out of the dump instead of a fixed offset. Item
    // 4 supplies a second device id, and a match with either one will do.
    if (gpIFwUpgVm2->get_46020_NVM_data(m_engineRec, 1, m_buffer, m_size, &id) != 0 ||
        gpIFwUpgVm2->get_46020_NVM_data(m_engineRec, 2, m_buffer, m_size, &sub) != 0 ||
        gpIFwUpgVm2->get_46020_NVM_data(m_engineRec, 4, m_buffer, m_size, &second) != 0) {
      if (gpToolHlp) gpToolHlp->Output(0, "Failed to read NVRAM\n");
      return fail(kErrDump);
    }
  } else {
    return fail(kErrFamily);
  }
  // The two words are laid out in opposite order: the vendor is the high half of id but the low
  // half of sub. An id of 0x12345678 gives vendor 0x1234, whereas a sub of 0x12345678 gives
  // sub-vendor 0x5678.
  const uint32_t vendor = id >> 16, device = id & 0xFFFF;
  const uint32_t sub_vendor = sub & 0xFFFF, sub_id = sub >> 16, device2 = second & 0xFFFF;
  const uint32_t own = g_AdapterInfoEx.device_id;
  bool same = own == device || (g_AdapterInfoEx.nic_type == OVMAPI_NIC_46020 && own == device2);
  if (same && g_bIdMatchFlag)
    same = g_AdapterInfoEx.vendor_id == vendor && g_AdapterInfoEx.subsystem_vendor_id == sub_vendor &&
           g_AdapterInfoEx.subsystem_id == sub_id;
  if (!same) return fail(kErrDumpIds);
  if (!doImagesMatchWithDumpFile()) return false;
  NVM_INTERFACE rec = nvm_interface_internal(m_interp, nullptr);
  // m_size is the size left after atmel_8B_strip, not that of the file on disk.
  return gpIFwUpgVm2->nvm_size(rec) == m_size || fail(kErrDumpSize);
}

// Compares image by image and stops at the first kind that differs, whose code ends up in m_error.
// Bit 0x8 of mdwFlags or m_skipDumpImageMatch drops these steps, but doImageTypesMatch still runs.
bool FilterDevices::doImagesMatchWithDumpFile() {
  if (m_kind != FW_FILE_NVM_DUMP) return fail(kErrDump);
  if (!(VelkHelper::mdwFlags & 0x8) && !m_skipDumpImageMatch) {
    struct Step {
      bool (FilterDevices::*match)();
      uint32_t code;
    };
    static const Step kSteps[] = {
        {&FilterDevices::doUBAMatch, kErrUbaMatch},     {&FilterDevices::doOMXMatch, kErrOmxMatch},
        {&FilterDevices::doIPMIMatch, kErrIpmiMatch},   {&FilterDevices::doISCSIMatch, kErrIscsiMatch},
        {&FilterDevices::doFCOEMatch, kErrFcoeMatch},   {&FilterDevices::doNCSIMatch, kErrNcsiMatch},
        {&FilterDevices::doKCFMatch, kErrKcfMatch},
    };
    for (const Step& s : kSteps)
      if (!(this->*s.match)()) return fail(s.code);
  }
  return doImageTypesMatch() || fail(kErrMedium);
}

bool FilterDevices::doUBAMatch() {
  switch (g_AdapterInfoEx.nic_type) {
    case OVMAPI_NIC_3410: return both_or_neither(0x10000000, &FilterDevices::in_adapter_dir);
    case OVMAPI_NIC_46020: return gpIFwUpgVm2->dg_doUBAMatch(m_engineRec, m_buffer, m_size) != 0;
    default: return false;
  }
}

bool FilterDevices::doOMXMatch() {
  return both_or_neither(0x30000000, &FilterDevices::in_adapter_dir);
}

bool FilterDevices::doIPMIMatch() {
  for (uint32_t type : {0x70000000u, 0x80000000u, 0x90000000u})
    if (!both_or_neither(type, &FilterDevices::in_adapter_dir)) return false;
  return true;
}

// Type 0xD0000000 has a rule of its own: if the dump has it, the adapter lacks it and the helper
// says it can be added, the match succeeds at once without a look at 0xC0000000 and 0xB0000000. If
// the helper says no, the same state is a mismatch.
bool FilterDevices::doISCSIMatch() {
  const bool dump_ib = isDirEntryThereInFile(0xD0000000);
  if (gpToolHlp && gpToolHlp->CanIbAddedForThisDevice() && dump_ib) {
    if (!in_adapter_dir(0xD0000000)) return true;
  } else if (!both_or_neither(0xD0000000, &FilterDevices::in_adapter_dir)) {
    return false;
  }
  if (!both_or_neither(0xC0000000, &FilterDevices::in_adapter_dir)) return false;
  return both_or_neither(0xB0000000, &FilterDevices::in_adapter_dir);
}

bool FilterDevices::doFCOEMatch() {
  switch (g_AdapterInfoEx.nic_type) {
    case OVMAPI_NIC_3410: return true;
    case OVMAPI_NIC_46020: return gpIFwUpgVm2->dg_doFCOEMatch(m_engineRec, m_buffer, m_size) != 0;
    default: return false;
  }
}

bool FilterDevices::doNCSIMatch() {
  switch (g_AdapterInfoEx.nic_type) {
    case OVMAPI_NIC_3410: return both_or_neither(0x40000000, &FilterDevices::in_adapter_dir);
    case OVMAPI_NIC_46020: return gpIFwUpgVm2->dg_doNCSIMatch(m_engineRec, m_buffer, m_size) != 0;
    default: return false;
  }
}

bool FilterDevices::doKCFMatch() {
  switch (g_AdapterInfoEx.nic_type) {
    case OVMAPI_NIC_3410: return both_or_neither(0x40000001, &FilterDevices::in_adapter_dir);
    case OVMAPI_NIC_46020:
      return gpIFwUpgVm2->dg_doImageTypeMatch(m_engineRec, m_buffer, m_size, 0x90800003) != 0;
    default: return false;
  }
}

bool FilterDevices::doImageTypesMatch() {
  if (g_AdapterInfoEx.nic_type == OVMAPI_NIC_46020) return true;
  const uint32_t chip = chip_number();
  uint64_t at = 260;
  if (chip == kChip3414) at = g_TslyAdapterInfoEx.function_id == 0 ? 340 : 424;
  uint32_t id = 0, dump_word = 0;
  if (!be32_dump(at, &id) || !be32_dump(292, &dump_word)) return false;
  const bool dump_fibre = IsGlarusMediaTypeFiber(static_cast<uint16_t>(id & 0xFFFF));
  uint32_t words[10] = {};
  // The read takes 40 bytes from NVM offset 268, so words[6] lies at 268 + 24 = 292, the very
  // offset dump_word came from.
  if (!m_engineRec.td_read_nv_mem_blk ||
      m_engineRec.td_read_nv_mem_blk(gpToolHlp ? gpToolHlp->muDevSelector : 0, 268, 40, words,
                                     false) != 0)
    return false;
  const std::string phy = toe_text(m_interp, "PHY_TYPE");
  if (phy != "SERDES" && phy != "COPPER") return false;
  const bool serdes = phy == "SERDES";
  return (words[6] & 1) == (dump_word & 1) && serdes == dump_fibre;
}

// Shared by nearly all the list getters. False means that the file is of another kind than asked
// for; an image that does not fit the adapter still returns true and leaves the list as it was,
// with the reason in m_error. The one selected adapter is entered as 0.
template <typename Check>
bool FilterDevices::dev_list(std::vector<uint32_t>& list, eFwFileType own, uint32_t code,
                             Check check) {
  if (m_kind != own) return fail(code);
  if ((this->*check)(0)) list.push_back(0);
  return true;
}

bool FilterDevices::getBCSupportedDevList(std::vector<uint32_t>& l) {
  return dev_list(l, FW_FILE_BOOTCODE, kErrFormat, &FilterDevices::isBootCodeValidForDevice);
}
bool FilterDevices::getUBASupportedDevList(std::vector<uint32_t>& l) {
  return dev_list(l, FW_FILE_UBA, kErrFormat, &FilterDevices::isUBAValidForDevice);
}
bool FilterDevices::getIPMISupportedDevList(std::vector<uint32_t>& l) {
  return dev_list(l, FW_FILE_IPMI, kErrIpmi, &FilterDevices::isFirmwareUpgradeAllowed);
}
bool FilterDevices::getOMXSupportedDevList(std::vector<uint32_t>& l) {
  return dev_list(l, FW_FILE_OMX, kErrOmx, &FilterDevices::isFirmwareUpgradeAllowed);
}
bool FilterDevices::getNCSISupportedDevList(std::vector<uint32_t>& l) {
  return dev_list(l, FW_FILE_NCSI, kErrNcsi, &FilterDevices::isNCSIValidForDevice);
}
bool FilterDevices::getISCSISupportedDevList(std::vector<uint32_t>& l) {
  return dev_list(l, FW_FILE_ISCSI, kErrIscsi, &FilterDevices::isISCSIValidForDevice);
}
bool FilterDevices::getDumpSupportedDevList(std::vector<uint32_t>& l) {
  return dev_list(l, FW_FILE_NVM_DUMP, kErrDump, &FilterDevices::isDumpValidForDevice);
}
bool FilterDevices::getL2TSupportedDevList(std::vector<uint32_t>& l) {
  return dev_list(l, FW_FILE_L2T, kErrIoModule, &FilterDevices::isL2TValidForDevice);
}
bool FilterDevices::getMPNSupportedDevList(std::vector<uint32_t>& l) {
  return dev_list(l, FW_FILE_MPN, kErrIoModule, &FilterDevices::isMPNValidForDevice);
}
bool FilterDevices::getMFWSupportedDevList(std::vector<uint32_t>& l) {
  return dev_list(l, FW_FILE_MFW, kErrFormat, &FilterDevices::isMFWValidForDevice);
}
bool FilterDevices::getFCOESupportedDevList(std::vector<uint32_t>& l) {
  return dev_list(l, FW_FILE_FCOE, kErrFcoe, &FilterDevices::isFCOEValidForDevice);
}
bool FilterDevices::getVPDSupportedDevList(std::vector<uint32_t>& l) {
  return dev_list(l, FW_FILE_VPD, kErrIoModule, &FilterDevices::isVPDValidForDevice);
}
bool FilterDevices::getTslySupportedDevList(std::vector<uint32_t>& l) {
  if (isTslyValidForDevice(0)) l.push_back(0);
  return true;
}
bool FilterDevices::getKCFSupportedDevList(std::vector<uint32_t>& l) {
  return dev_list(l, FW_FILE_KCF, kErrKcf, &FilterDevices::isKCFValidForDevice);
}
bool FilterDevices::getMBISupportedDevList(std::vector<uint32_t>& l) {
  return dev_list(l, FW_FILE_MBI, kErrMbi, &FilterDevices::isMBIValidForDevice);
}

bool FilterDevices::getDevices(std::vector<uint32_t>& list) {
  list.clear();
  using ListFn = bool (FilterDevices::*)(std::vector<uint32_t>&);
  // Indexed by eFwFileType, so the order must follow that enumeration. The empty slot belongs to
  // FW_FILE_PHY, which has to be turned away before the call below.
  static const ListFn kLists[] = {
      &FilterDevices::getBCSupportedDevList,   &FilterDevices::getUBASupportedDevList,
      &FilterDevices::getIPMISupportedDevList, &FilterDevices::getOMXSupportedDevList,
      &FilterDevices::getNCSISupportedDevList, &FilterDevices::getISCSISupportedDevList,
      &FilterDevices::getDumpSupportedDevList, nullptr,
      &FilterDevices::getL2TSupportedDevList,  &FilterDevices::getMPNSupportedDevList,
      &FilterDevices::getMFWSupportedDevList,  &FilterDevices::getFCOESupportedDevList,
      &FilterDevices::getVPDSupportedDevList,  &FilterDevices::getTslySupportedDevList,
      &FilterDevices::getKCFSupportedDevList,  &FilterDevices::getMBISupportedDevList,
  };
  // A PHY file gives true with an empty list, so here the empty list says nothing about its fit.
  if (m_kind == FW_FILE_PHY) return true;
  if (m_kind < 0 || m_kind > FW_FILE_MBI) return false;
  return (this->*kLists[m_kind])(list);
}

// The PLDM reader is tried first, and the monolithic one takes over if that finds no match for
// this adapter. m_error is not cleared here, so an earlier failure of this object still gives
// false even when version and date have been filled.
bool FilterDevices::getMBIVersionAndDate(uint32_t& version, uint32_t& date) {
  const uint32_t family = g_AdapterInfoEx.nic_type;
  if (family != OVMAPI_NIC_46020 && family != OVMAPI_NIC_483XX) return fail(kErrMbi);
  const uint32_t vid = toe_u32(m_interp, "VID"), did = toe_u32(m_interp, "DID");
  const uint32_t svid = toe_u32(m_interp, "SVID"), ssid = toe_u32(m_interp, "SSID");
  PldmHeader pldm(m_path);
  if (pldm.IsValidPldmFileForDevice(static_cast<uint16_t>(vid), static_cast<uint16_t>(did),
                                    static_cast<uint16_t>(svid), static_cast<uint16_t>(ssid))) {
    pldm.GetVersionAndDate(version, date);
  } else {
    ZEDirIda_Internal::MonolithicImage package(m_path, vid, did, svid, ssid);
    package.getVersionAndDate(version, date);
  }
  // 0x00112233 becomes 0x11223300; the old top byte is lost.
  if (family == OVMAPI_NIC_46020) version <<= 8;
  return m_error == 0;
}

// Leans towards true: a file or adapter version that cannot be read counts as a downgrade, and so
// does an equal version.
bool FilterDevices::isMFWDowngrade() {
  unsigned file[3] = {}, own[3] = {};
  if (!reversed_words_version(m_buffer, m_size, 124, "MFW1 %u.%u.%u", file)) return true;
  OV_FW_INFO_46020 info;
  memset(&info, 0, sizeof info);
  info.version = 11;
  if (engine_mgmt::calls().Get46020FwInfo(g_AdapterInfoEx.handle, &info) != 0) return true;
  info.mfw_ver[sizeof info.mfw_ver - 1] = '\0';
  if (sscanf(info.mfw_ver, "MFW1 %u.%u.%u", &own[0], &own[1], &own[2]) != 3) return true;
  // Packs a version so that one comparison orders it: 1.5.20 becomes 0x01050014, which is below
  // 0x01060003 for 1.6.3. The order holds while the first two parts stay below 256 and the third
  // below 65536.
  auto pack = [](const unsigned v[3]) {
    return static_cast<uint32_t>(v[0]) << 24 | static_cast<uint32_t>(v[1]) << 16 | (v[2] & 0xFFFF);
  };
  return pack(file) <= pack(own);
}

// Follows two tables: the main directory leads to an extended one through type 0xE0000000, and
// there type 0xE0000003 leads to the data, whose version word is 60 bytes in.
bool FilterDevices::extractMFGKITVersion(uint32_t& version) {
  for (uint64_t i = 0; i < 16; ++i) {
    const uint64_t entry = 20 + 12 * i;
    uint32_t attribute = 0, offset = 0;
    if (!le32(entry + 4, &attribute) || !le32(entry + 8, &offset)) return false;
    if ((attribute & 0xF0800003) != 0xE0000000) continue;
    uint32_t count = 0;
    if (!le32(offset, &count) || count == 0) continue;
    for (uint64_t j = 0; j < count; ++j) {
      // The extended table starts with its count, and its 12-byte entries follow from byte 8. If
      // the count is larger than the table, the loop breaks off as soon as a read falls past the
      // data, and the search goes on with the next directory entry.
      const uint64_t ext = uint64_t(offset) + 8 + 12 * j;
      uint32_t ext_attr = 0, ext_offset = 0;
      if (!le32(ext + 4, &ext_attr) || !le32(ext + 8, &ext_offset)) break;
      if ((ext_attr & 0xF0800003) != 0xE0000003) continue;
      if (!le32(uint64_t(ext_offset) + 60, &version)) return false;
      return true;
    }
  }
  return false;
}

}  // namespace FwupgVm2
