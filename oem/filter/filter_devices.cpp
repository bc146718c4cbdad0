// Reading, caching and classifying one image file.
#include "oem/filter/filter_devices.h"
#include "oem/filter/filter_internal.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <new>

#include "formats/input_file.h"
#include "formats/monolithic_image.h"
#include "formats/pldm_header.h"
#include "oem/engine/engine_bridge.h"
#include "oem/engine/engine_facade.h"
#include "oem/file_utils.h"
#include "host/adapter.h"
#include "ovmapi_info.h"

namespace FwupgVm2 {

using namespace filter_detail;

bool g_bIdMatchFlag = false;
// Keyed by the path as given. This map holds the exact file size, while the buffer in the other
// map is longer by its padding. Cached buffers belong to the maps and not to the filters that use
// them.
std::map<std::string, uint32_t> FilterDevices::AllFwBufferSizes;
std::map<std::string, uint8_t*> FilterDevices::AllFwBuffers;

namespace {


struct Row3410 {
  const char* name;
  const char* option;  // "" when the image has no upgrade option
  uint32_t type;
  uint8_t tag[4];
};

// The family 3410 image table, tags as they stand in the file.
const Row3410 kImageTable3410[] = {
    {"BC1", "-bc1", 0xF0000000, {0x00, 0x62, 0x63, 0x31}},
    {"BC2", "-bc2", 0x00000000, {0x00, 0x62, 0x63, 0x32}},
    {"UBA", "-uba", 0x10000000, {0x00, 0x75, 0x62, 0x61}},
    {"L2_RXP", "-rxp", 0x20000000, {0x6C, 0x32, 0x72, 0x78}},
    {"ISCSI_B", "-ib", 0xD0000000, {0x00, 0x00, 0x69, 0x62}},
    {"ISB_CFG", "", 0xC0000000, {0x00, 0x69, 0x62, 0x63}},
    {"ISB_CFG2", "", 0xE0000000, {0x00, 0x69, 0x62, 0x63}},
    {"ISB_CPRG", "", 0xB0000000, {0x69, 0x62, 0x63, 0x70}},
    {"IPMI_CFG", "", 0x70000000, {0x00, 0x69, 0x70, 0x63}},
    {"IPMI_INIT", "", 0x80000000, {0x00, 0x69, 0x70, 0x69}},
    {"IPMI_SERV", "", 0x90000000, {0x00, 0x69, 0x70, 0x73}},
    {"OMX", "-omx", 0x30000000, {0x00, 0x69, 0x6D, 0x64}},
    {"NCSI_CMN", "", 0x40000000, {0x6E, 0x63, 0x63, 0x6D}},
    {"NCSI_XLIB", "", 0x50000000, {0x6E, 0x63, 0x6C, 0x78}},
    {"NCSI_ELIB", "", 0x60000000, {0x6E, 0x63, 0x6C, 0x65}},
    {"USR_BLK", "", 0xA0000000, {0x75, 0x72, 0x62, 0x60}},
    {"FCOE_B", "-feb", 0x20000001, {0x00, 0x66, 0x65, 0x62}},
    {"FEB_CFG", "", 0x10000001, {0x66, 0x65, 0x62, 0x63}},
    {"FEB_CFG2", "", 0x30000001, {0x66, 0x65, 0x62, 0x63}},
    {"FEB_CPRG", "", 0x00000001, {0x66, 0x65, 0x62, 0x70}},
    {"KCF", "-kcf", 0x40000001, {0x00, 0x6B, 0x63, 0x66}},
};

// No image file or NVM dump the formats allow is larger than a package.
constexpr uint64_t kMaxImageFile = ZEDirIda_Internal::kMaxPackageSize;
// What a discovery keeps of a large firmware folder; past it, files are
// read again for each filter.
constexpr uint64_t kCacheBudget = 256u << 20;

// Number of live CacheHold objects; the cache is emptied when it rises from 0 and again when it
// returns to 0.
int g_cacheHolds = 0;

// Next multiple of four: 10 becomes 12, and 12 stays.
uint64_t rounded_size(uint64_t size) { return (size + 3) & ~uint64_t(3); }

uint64_t cached_bytes() {
  uint64_t total = 0;
  for (const auto& entry : FilterDevices::AllFwBufferSizes) total += entry.second;
  return total;
}

bool type_in(uint32_t type, std::initializer_list<uint32_t> set) {
  for (uint32_t t : set)
    if (t == type) return true;
  return false;
}


}  // namespace

// Loads and checks the image in one go. A constructor has no result to return, so a failure ends
// it early with the reason in m_error; m_valid is set only for FW_FILE_NONE or from Validate.
FilterDevices::FilterDevices(Tcl_Interp* interp, const char* path, eFwFileType kind, bool cache)
    // A dump's buffer is stripped and swapped in place, so it is never
    // shared through the cache.
    : m_interp(interp), m_kind(kind), m_cached(cache && kind != FW_FILE_NVM_DUMP) {
  m_engineRec = nvm_interface_internal(interp, nullptr);
  if (kind == FW_FILE_UNKNOWN) {
    m_error = kErrKind;
    return;
  }
  if (kind == FW_FILE_NONE) {
    m_valid = true;
    return;
  }
  // A path that does not fit is refused: cut short it would name another
  // file than the one the caller will write.
  if (path && strlen(path) >= sizeof m_path) {
    m_error = kErrNoFile;
    return;
  }
  if (path) snprintf(m_path, sizeof m_path, "%s", path);
  // An MBI package is not loaded; isValidMBIFile and getMBIVersionAndDate open it by its path.
  if (kind != FW_FILE_MBI && !read_file()) return;
  if (kind == FW_FILE_NVM_DUMP) {
    uint32_t n = 0;
    // The dump is stripped first, then swapped at its new size, and only then validated, because
    // be32_dump expects swapped words.
    if (atmel_8B_strip(m_buffer, m_size, &n) != 1) {
      m_error = kErrDump;
      return;
    }
    m_size = n;
    m_swapper = new (std::nothrow) SwapBufHelp(m_buffer, m_size, true);
    if (!m_swapper) {
      m_error = kErrNoMemory;
      return;
    }
  }
  m_valid = Validate();
}

FilterDevices::~FilterDevices() {
  // The swapper was built over m_buffer, so it goes while that memory still exists. A cached
  // buffer is left to the map.
  delete m_swapper;
  if (m_ownsBuffer) delete[] m_buffer;
}

// Fills m_buffer and m_size from the cache or the disk. m_ownsBuffer tells who frees the memory:
// it is set for a private buffer and cleared when the cache takes the buffer over.
bool FilterDevices::read_file() {
  const std::string key = m_path;
  auto size_it = AllFwBufferSizes.find(key);
  auto buf_it = AllFwBuffers.find(key);
  if (m_cached && size_it != AllFwBufferSizes.end() && buf_it != AllFwBuffers.end()) {
    m_buffer = buf_it->second;
    m_size = static_cast<uint32_t>(rounded_size(size_it->second));
    return true;
  }
  // The caller's file as given (a link is followed), never waited on, and
  // passed over when no image or dump the formats allow is that large.
  uint64_t file_size = 0;
  const int fd = formats::open_input_file(m_path, {kMaxImageFile}, &file_size);
  if (fd < 0) return fail(kErrFileRead);
  const uint64_t rounded = rounded_size(file_size);
  // For a 10-byte file, rounded is 12 and 16 bytes are allocated: bytes 10 to 15 become zero and
  // m_size is 12, so the last word can be read whole.
  m_buffer = new (std::nothrow) uint8_t[rounded + 4];
  if (!m_buffer) {
    ::close(fd);
    return fail(kErrNoMemory);
  }
  m_ownsBuffer = true;
  const bool read = formats::read_exactly(fd, m_buffer, file_size);
  ::close(fd);
  if (!read) {
    memset(m_buffer, 0, rounded + 4);
    return fail(kErrFileRead);
  }
  // Zeros after the file: its padding to whole words and the word past it.
  memset(m_buffer + file_size, 0, rounded + 4 - file_size);
  m_size = static_cast<uint32_t>(rounded);
  // A file over the budget is not refused; its buffer just stays private and dies with this
  // filter.
  if (m_cached && cached_bytes() + file_size <= kCacheBudget) {
    // A path seen by an earlier filter is read again only when it was not
    // wholly cached; the stale half goes.
    auto old = AllFwBuffers.find(key);
    if (old != AllFwBuffers.end()) delete[] old->second;
    AllFwBufferSizes[key] = static_cast<uint32_t>(file_size);
    AllFwBuffers[key] = m_buffer;
    m_ownsBuffer = false;
  }
  return true;
}

// Records the code and always returns false, which allows "test || fail(code)". The last call
// wins: an outer check replaces the code of an inner one.
bool FilterDevices::fail(uint32_t code) {
  m_error = code;
  return false;
}

// Filters that took their buffer from the cache hold bare pointers into it, so none of them may
// touch its image after this.
void FilterDevices::FreeFwUpgBuffers() {
  for (auto& entry : AllFwBuffers) delete[] entry.second;
  AllFwBuffers.clear();
  AllFwBufferSizes.clear();
}

void FilterDevices::ReleaseFwUpgBuffers() {
  if (g_cacheHolds == 0) FreeFwUpgBuffers();
}

FilterDevices::CacheHold::CacheHold() {
  // The first hold starts from an empty cache, so files changed since an earlier run are read
  // anew; nested holds share what is there.
  if (g_cacheHolds++ == 0) FreeFwUpgBuffers();
}

FilterDevices::CacheHold::~CacheHold() {
  if (--g_cacheHolds == 0) FreeFwUpgBuffers();
}

bool FilterDevices::le32(uint64_t offset, uint32_t* value) const {
  return image_le32(m_buffer, m_size, offset, value);
}

// Checks that the path exists, then runs the test for the file's kind. FW_FILE_NONE and the kinds
// from FW_FILE_INIT_HW upwards, except FW_FILE_UNKNOWN, pass with no look at the content.
bool FilterDevices::Validate() {
  if (!m_path[0] || !FileExists(m_path)) return fail(kErrNoFile);
  if (m_kind < 0) return fail(kErrFormat);
  if (m_kind == FW_FILE_NONE || (m_kind >= FW_FILE_INIT_HW && m_kind < FW_FILE_UNKNOWN) ||
      m_kind > FW_FILE_UNKNOWN)
    return true;
  struct Check {
    bool (FilterDevices::*check)();
    uint32_t code;
  };
  // Indexed by m_kind, in the same order as kLists in getDevices; a new kind needs its row at the
  // same place in both.
  static const Check kChecks[] = {
      {&FilterDevices::isValidBootCodeFile, kErrBootCode},
      {&FilterDevices::isValidUBAFile, kErrUba},
      {&FilterDevices::isValidIPMIFile, kErrIpmi},
      {&FilterDevices::isValidOMXFile, kErrOmx},
      {&FilterDevices::isValidNCSIFile, kErrNcsi},
      {&FilterDevices::isValidISCSIFile, kErrIscsi},
      {&FilterDevices::isValidDumpFile, kErrDump},
      {&FilterDevices::isValidPhyFile, kErrPhy},
      {&FilterDevices::isValidL2TFile, kErrL2t},
      {&FilterDevices::isValidMPNFile, kErrIoModule},
      {&FilterDevices::isValidMFWFile, kErrBootCode},
      {&FilterDevices::isValidFCOEFile, kErrFcoe},
      {&FilterDevices::isValidVPDFile, kErrIoModule},
      {nullptr, 0},
      {&FilterDevices::isValidKCFFile, kErrKcf},
      {&FilterDevices::isValidMBIFile, kErrMbi},
  };
  if (m_kind == FW_FILE_UNKNOWN) return fail(kErrFormat);
  const Check& c = kChecks[m_kind];
  if ((this->*c.check)()) return true;
  // Puts the kind's general code in place of the finer one the check may have left.
  return fail(c.code);
}

// Finds the NVM directory type of the image. With the upgrade magic in front, the tag at byte 8
// decides; without it, the type comes from the upgrade option that belongs to m_kind. The answer
// depends on the adapter family, so the same file can get another type on another adapter.
bool FilterDevices::isValidImageFormat(uint32_t& type) {
  const uint32_t family = g_AdapterInfoEx.nic_type;
  if (family == OVMAPI_NIC_483XX) {
    // For family 483XX the result is not a directory type: three kinds return their own
    // enumeration number, and the others return 0 unless isW6orW7ImageFile recognises the data,
    // which is refused.
    if (m_kind == FW_FILE_UBA || m_kind == FW_FILE_MBI || m_kind == FW_FILE_INIT_HW) {
      type = static_cast<uint32_t>(m_kind);
      return true;
    }
    if (isW6orW7ImageFile()) return fail(kErrFormat);
    type = 0;
    return true;
  }
  if (family != OVMAPI_NIC_3410 && family != OVMAPI_NIC_46020) return fail(kErrFormat);
  uint32_t magic = 0;
  if (le32(0, &magic) && magic == kUpgradeFileMagic) {
    if (m_size < 12) return fail(kErrFormat);
    if (family == OVMAPI_NIC_3410) {
      // The first row with the tag wins, so row order matters. ISB_CFG and ISB_CFG2 share a tag,
      // which therefore yields 0xC0000000 and never 0xE0000000; FEB_CFG hides FEB_CFG2 in the same
      // way.
      for (const Row3410& row : kImageTable3410)
        if (memcmp(m_buffer + 8, row.tag, 4) == 0) {
          type = row.type;
          return true;
        }
      return fail(kErrFormat);
    }
    uint32_t tag = 0;
    le32(8, &tag);
    if (gpIFwUpgVm2->dg_find_image_type(m_engineRec, nullptr, tag, &type) == 1) return true;
    return fail(kErrFormat);
  }
  const char* option = "";
  // Without the magic, UBA and OMX files must pass their content test first, while MPN and VPD
  // files are taken on the word of m_kind. The kinds that end in fail cannot do without the magic.
  switch (m_kind) {
    case FW_FILE_UBA:
      if (!isValidUBAFile()) return fail(kErrUba);
      option = "-uba";
      break;
    case FW_FILE_OMX:
      if (!isValidOMXFile()) return fail(kErrOmx);
      option = "-omx";
      break;
    case FW_FILE_MPN: option = "-m_pn"; break;
    case FW_FILE_VPD: option = "-vpd"; break;
    case FW_FILE_BOOTCODE:
    case FW_FILE_IPMI:
    case FW_FILE_NCSI:
    case FW_FILE_ISCSI:
    case FW_FILE_PHY:
    case FW_FILE_L2T:
    case FW_FILE_MFW:
    case FW_FILE_FCOE:
    case FW_FILE_KCF:
      return fail(kErrFormat);
    default: break;
  }
  if (family == OVMAPI_NIC_3410) {
    // No row has "-m_pn" or "-vpd", so on family 3410 files of those two kinds end in kErrFormat.
    for (const Row3410& row : kImageTable3410)
      if (strcmp(row.option, option) == 0) {
        type = row.type;
        return true;
      }
    return fail(kErrFormat);
  }
  if (gpIFwUpgVm2->dg_find_image_type(m_engineRec, option, 0, &type) == 1) return true;
  return fail(kErrFormat);
}

bool FilterDevices::format_among(std::initializer_list<uint32_t> types) {
  uint32_t type = 0;
  return isValidImageFormat(type) && type_in(type, types);
}

bool FilterDevices::isValidL2TFile() {
  return IsL2TImage(m_buffer, m_size) || fail(kErrL2t);
}

bool FilterDevices::isValidPhyFile() { return IsPhyImage(m_buffer, m_size) || fail(kErrPhy); }

bool FilterDevices::isValidMPNFile() { return true; }
bool FilterDevices::isValidVPDFile() { return true; }

bool FilterDevices::isW6orW7ImageFile() { return IsW6orW7Image(m_buffer, m_size); }

bool FilterDevices::isValidBootCodeFile() {
  uint32_t type = 0;
  if (!isValidImageFormat(type)) return fail(kErrBootCode);
  // The tag has four bytes, and in the boot code tags the first of them is zero, as in
  // kImageTable3410, so these literals cannot be measured with strlen.
  if (image_tag_is(m_buffer, m_size, 0, "\0bc1") || image_tag_is(m_buffer, m_size, 0, "\0bc2") ||
      image_tag_is(m_buffer, m_size, 0, "l2rx"))
    return true;
  return fail(kErrBootCode);
}

bool FilterDevices::isValidMFWFile() {
  uint32_t type = 0;
  if (!isValidImageFormat(type)) return fail(kErrBootCode);
  if (g_AdapterInfoEx.nic_type != OVMAPI_NIC_46020) return true;
  if (image_tag_is(m_buffer, m_size, 0, "mfw1") || image_tag_is(m_buffer, m_size, 0, "mfw2"))
    return true;
  return fail(kErrBootCode);
}

bool FilterDevices::isValidIPMIFile() {
  return format_among({0x70000000, 0x80000000, 0x90000000}) || fail(kErrIpmi);
}

bool FilterDevices::isValidISCSIFile() {
  return format_among({0xB0000000, 0xC0000000, 0xD0000000}) || fail(kErrIscsi);
}

bool FilterDevices::isValidFCOEFile() {
  return format_among({0x10000001, 0x20000001, 0x40000001}) || fail(kErrFcoe);
}

bool FilterDevices::isValidKCFFile() {
  uint32_t type = 0;
  if (!isValidImageFormat(type)) return fail(kErrKcf);
  // The number for KCF depends on the family: it is 0x40000001 on 3410, yet
  // hasFcoeCprgForCurrentDevice looks for that same number on 46020.
  switch (g_AdapterInfoEx.nic_type) {
    case OVMAPI_NIC_3410: return type == 0x40000001 || fail(kErrKcf);
    case OVMAPI_NIC_46020: return type == 0x90800003 || fail(kErrKcf);
    default: return true;
  }
}

bool FilterDevices::isValidUBAFile() { return IsUBAImage(m_buffer, m_size) || fail(kErrUba); }

bool FilterDevices::isValidOMXFile() {
  // The engine's version reader looks at a fixed window near the start of
  // the image without a length; it gets a zero-padded copy large enough
  // for that window, so a short file cannot carry it outside the data.
  constexpr uint32_t kWindow = 256;
  std::vector<uint8_t> image(m_buffer, m_buffer + m_size);
  if (image.size() < kWindow) image.resize(kWindow, 0);
  char text[520] = {};
  gpIFwUpgVm2->fw_ver_string(m_engineRec, image.data(), static_cast<uint32_t>(image.size()),
                             "OMX", text);
  // The reader is not told how long text is; the zero makes strstr stop inside the array.
  text[sizeof text - 1] = '\0';
  return strstr(text, "OMX") || fail(kErrOmx);
}

bool FilterDevices::isValidNCSIFile() { return IsNCSIImage(m_buffer, m_size) || fail(kErrNcsi); }

bool FilterDevices::isNCSIFileFormat2() { return IsNCSIFormat2(m_buffer, m_size); }

bool FilterDevices::isValidMBIFile() {
  const uint32_t family = g_AdapterInfoEx.nic_type;
  if (family != OVMAPI_NIC_46020 && family != OVMAPI_NIC_483XX) return fail(kErrMbi);
  const uint32_t vid = toe_u32(m_interp, "VID"), did = toe_u32(m_interp, "DID");
  const uint32_t svid = toe_u32(m_interp, "SVID"), ssid = toe_u32(m_interp, "SSID");
  {
    // The inner block ends the monolithic reader before the PLDM reader takes the same path.
    // m_error doubles as the result: a file the first reader rejects has its code cleared again if
    // the second accepts it.
    ZEDirIda_Internal::MonolithicImage package(m_path, vid, did, svid, ssid);
    m_error = package.isValidImage();
  }
  if (m_error != 0) {
    PldmHeader pldm(m_path);
    if (pldm.IsValidPldmFileForDevice(static_cast<uint16_t>(vid), static_cast<uint16_t>(did),
                                      static_cast<uint16_t>(svid), static_cast<uint16_t>(ssid)))
      m_error = 0;
  }
  return m_error == 0;
}

bool FilterDevices::be32_dump(uint64_t offset, uint32_t* value) const {
  // The dump's words were swapped in place; read them in host order.
  if (!m_buffer || offset + 4 > m_size) return false;
  memcpy(value, m_buffer + offset, 4);
  return true;
}

bool FilterDevices::isValidDumpFile() {
  uint32_t magic = 0;
  if (!be32_dump(0, &magic) || magic != kUpgradeFileMagic) return fail(kErrDump);
  const uint32_t chip = (g_AdapterInfoEx.chip_id >> 12) & 0xFFFF;
  auto ids_present = [&](uint64_t a, uint64_t b) {
    uint32_t x = 0, y = 0;
    // One non-zero word of the pair is enough; two zero words count as no ids at that place.
    return be32_dump(a, &x) && be32_dump(b, &y) && (x != 0 || y != 0);
  };
  if (chip == 0x3410 || chip == 0x3412) {
    if (!ids_present(260, 264)) return fail(kErrDump);
  } else if (chip == kChip3414) {
    const uint32_t port = g_TslyAdapterInfoEx.function_id;
    if (port == 0 && !ids_present(340, 344)) return fail(kErrDump);
    if (port == 1 && !ids_present(424, 428)) return fail(kErrDump);
  }
  uint32_t offset = 0;
  if (gpIFwUpgVm2->get_46020_NVM_offset(m_engineRec, 1, &offset) != 0) return fail(kErrDump);
  if (g_AdapterInfoEx.nic_type == OVMAPI_NIC_46020 && !ids_present(offset, uint64_t(offset) + 4))
    return fail(kErrDump);
  return true;
}

// Accepts an image that begins with the bytes 55 AA, read as 0xAA55, and has "CLP HDR " at bytes
// 35 to 42, hence the length of 43. Even then the adapter must have the one subsystem vendor
// compared here.
bool FilterDevices::isValidCLPFile() {
  uint16_t sig = 0;
  if (m_size < 2) return fail(kErrUba);
  sig = static_cast<uint16_t>(m_buffer[0] | m_buffer[1] << 8);
  if (sig != 0xAA55) return fail(kErrUba);
  if (m_size >= 43 && memcmp(m_buffer + 35, "CLP HDR ", 8) == 0) {
    if (g_AdapterInfoEx.subsystem_vendor_id == kServerMakerSubVendorId) return true;
    gpToolHlp->Output(0, "Feature not supported for this device!\r\n");
    return false;
  }
  gpToolHlp->Output(0, "Invalid PXE/CLP image!\r\n");
  return false;
}

}  // namespace FwupgVm2
