// The DCB NVRAM setting of the fourth generation (nvm_cfg1 on Rook and Finch,
// option 26 on FinchP) and the iSCSI/FCoE boot-configuration images, which
// are moved between NVM and the caller's buffer without being interpreted.
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "family483xx/family483xx.h"
#include "family483xx/nic_part.h"
#include "family483xx/nvm_cfg1.h"
#include "family483xx/nvm_dir.h"
#include "family483xx/options.h"
#include "family483xx/port.h"
#include "host/mgmt_common.h"
#include "ovmapi_dcb.h"
#include "ovmapi_status.h"

namespace {

// The two getters and Set483XXDcbNvramCfg compare the version the caller filled in with this and
// answer OVMAPI_UNSUPPORTED_VERSION on any other value.
constexpr uint32_t kDcbVersion = 1;
constexpr uint32_t kDcbOption = 26;
// Largest setting SetFinchPDcbNvramCfg takes: 3 is written, 4 is refused before the adapter is
// touched.
constexpr uint32_t kFinchPDcbMax = 3;
constexpr uint32_t kTypeIscsiCfg = 29, kTypeFcoeCfg = 31;
// The stored image carries a 4-byte trailer the store adds to the blob.
constexpr uint64_t kBlobTrailer = 4;

// The texts of one boot-configuration kind.
struct BlobKind {
  // Image type that locate_blob hands to nvm_find_image. It must belong to the same kind as option
  // below, because set_blob checks the length against this image and then stores under that
  // option.
  uint32_t type;
  const char* option;
  // The identify, short, read and length texts are format strings whose arguments are fixed in
  // get_blob and set_blob: one %lu for identify, two values for each of the others. A new text
  // must keep the number, order and width of its conversions. The find and store texts are printed
  // through "%s" and take no arguments.
  const char* get_identify;
  const char* get_find;
  const char* get_short;
  const char* get_read;
  const char* set_identify;
  const char* set_find;
  const char* set_length;
  const char* set_store;
};

const BlobKind kIscsi{kTypeIscsiCfg,
                      "-iscsi_cfg",
                      "Get483XXIscsiCfg() Identify483XXPort() failed(%lu)\r\n",
                      "Get483XXIscsiCfg() nvm_find_image() failed\r\n",
                      "Get483XXIscsiCfg() buffer length %lu, iSCSI CFG length %lu\r\n",
                      "Get483XXIscsiCfg() secure_nvm_read() return %lu, offset 0x%08lX\r\n",
                      "Set483XXIscsiCfg() Identify483XXPort() failed(%lu)\r\n",
                      "Set483XXIscsiCfg() nvm_find_image() failed\r\n",
                      "Set483XXIscsiCfg buffer length %lu, iSCSI CFG length %lu\r\n",
                      "Set483XXIscsiCfg() nvm_store_cfg() failed\r\n"};

const BlobKind kFcoe{kTypeFcoeCfg,
                     "-fcoe_cfg",
                     "Get483XXFcoeCfg() Identify483XXPort() failed(%lu)\r\n",
                     "Get483XXFcoeCfg() nvm_find_image() failed\r\n",
                     "Get483XXFcoeCfg() buffer length %lu, FCoE CFG length %lu\r\n",
                     "Get483XXFcoeCfg()secure_nvm_read() return %lu, offset 0x%08lX\r\n",
                     "Set483XXFcoeCfg() Identify483XXPort() failed(%lu)\r\n",
                     "Set483XXFcoeCfg() nvm_find_image() failed\r\n",
                     "Set483XXFcoeCfg() buffer length %lu, FCoE CFG length %lu\r\n",
                     "Set483XXFcoeCfg() nvm_store_cfg() failed\r\n"};

// Port identification with the caller's own failure text, which must hold exactly one %lu. cfg may
// be null when the caller needs only the identification and not the configuration image.
uint32_t identify(ADAPTER_INFO* record, uint8_t* cfg, const char* text) {
  uint32_t rc = Identify483XXPort(record, cfg, nullptr);
  if (rc != 0) LogMsg(kLogError, text, static_cast<unsigned long>(rc));
  return rc;
}

// Port identification, then the image; a missing image is 2 whatever the
// search answered.
uint32_t locate_blob(ADAPTER_INFO* record, uint32_t type, const char* identify_text,
                     const char* find_text, uint32_t* at, uint32_t* image_length) {
  // Identification comes first and its status is passed on unchanged, so a caller can tell an
  // unusable port from an absent image.
  uint32_t rc = identify(record, nullptr, identify_text);
  if (rc != 0) return rc;
  if (nvm_find_image(record->service_name, type, at, image_length, nullptr) != 0) {
    LogMsg(kLogError, "%s", find_text);
    return OVMAPI_E_NO_VALUE;
  }
  return 0;
}

// Works in two calls. With a null buffer it only reports the image size in *length; with a buffer,
// *length is the capacity on entry and the bytes delivered on return. The size is that of the
// stored image, trailer included, while set_blob wants the length without it: an image of 1028
// bytes is read as 1028 and written as 1024.
uint32_t get_blob(const BlobKind& k, ADAPTER_INFO* record, uint8_t* buffer, uint32_t* length) {
  if (!record || !length) return OVMAPI_INVALID_PARAMETER;
  uint32_t at = 0, image_length = 0;
  uint32_t rc = locate_blob(record, k.type, k.get_identify, k.get_find, &at, &image_length);
  if (rc != 0) return rc;
  if (!buffer) {
    *length = image_length;
    return 0;
  }
  // A larger buffer is fine, since only image_length bytes are read. On a short one *length keeps
  // the caller's capacity, so the needed size has to come from a call with a null buffer.
  if (*length < image_length) {
    LogMsg(kLogError, k.get_short, static_cast<unsigned long>(*length),
           static_cast<unsigned long>(image_length));
    return OVMAPI_BUFSHORT;
  }
  // *length is updated only after this read succeeds; after a failure the buffer contents must not
  // be used.
  if ((rc = secure_nvm_read(record->service_name, at, image_length, buffer, 0)) != 0) {
    LogMsg(kLogError, k.get_read, static_cast<unsigned long>(rc), static_cast<unsigned long>(at));
    return rc;
  }
  *length = image_length;
  return 0;
}

// Replaces an image that already exists and only at its exact size; it can neither create nor
// resize one. A stored image of 1028 bytes takes a length of 1024. With a 32-bit sum, a length of
// 0xFFFFFFFE would wrap to 2 and match a two-byte image.
uint32_t set_blob(const BlobKind& k, ADAPTER_INFO* record, const uint8_t* data, uint32_t length) {
  if (!record) return OVMAPI_INVALID_PARAMETER;
  uint32_t at = 0, image_length = 0;
  uint32_t rc = locate_blob(record, k.type, k.set_identify, k.set_find, &at, &image_length);
  if (rc != 0) return rc;
  // In 64 bits, so that an image shorter than its trailer matches no length.
  if (!data || uint64_t{image_length} != uint64_t{length} + kBlobTrailer) {
    // Null data ends here too and is logged with the same length text, so equal-looking lengths in
    // the log can mean a missing data pointer.
    LogMsg(kLogError, k.set_length, static_cast<unsigned long>(length),
           static_cast<unsigned long>(image_length));
    return OVMAPI_INVALID_PARAMETER;
  }
  if ((rc = nvm_store_cfg(record->service_name, k.option, data, length)) != 0) {
    LogMsg(kLogError, "%s", k.set_store);
    return rc;
  }
  // Success is plain 0 here, unlike the DCB setters, which answer OVMAPI_REBOOT_REQUIRED.
  return 0;
}

}  // namespace

uint32_t Get483XXDcbNvramCfg(ADAPTER_INFO* record, _OV_DCB_NVRAM_CFG* cfg) {
  if (!record || !cfg) return OVMAPI_INVALID_PARAMETER;
  // Identification fills this buffer with the configuration image, so the setting is taken from it
  // without a separate NVM read.
  std::vector<uint8_t> live(nvm_cfg1::kImageSize, 0);
  uint32_t rc = identify(record, live.data(), "Get483XXDcbNvramCfg() Identify483XXPort() failed(%lu)\r\n");
  if (rc != 0) return rc;
  // Checked after identification, so a port that cannot be identified is reported ahead of a wrong
  // version.
  if (cfg->version != kDcbVersion) {
    LogMsg(kLogError, "Get483XXDcbNvramCfg() unsupported version\r\n");
    return OVMAPI_UNSUPPORTED_VERSION;
  }
  cfg->value = nvm_cfg1::get(live.data(), nvm_cfg1::kGlobalStart, nvm_cfg1::glob::kDcbSetting);
  return 0;
}

uint32_t GetFinchPDcbNvramCfg(ADAPTER_INFO* record, _OV_DCB_NVRAM_CFG* cfg) {
  if (!record || !cfg) {
    LogMsg(kLogError, "GetFinchPDcbNvramCfg() returns OVMAPI_INVALID_PARAMETER");
    return OVMAPI_INVALID_PARAMETER;
  }
  if (cfg->version != kDcbVersion) {
    LogMsg(kLogError, "GetFinchPDcbNvramCfg() unsupported version\r\n");
    return OVMAPI_UNSUPPORTED_VERSION;
  }
  // The nothrow form turns a failed allocation into a status code; the parentheses zero the values
  // before they are filled.
  std::unique_ptr<NicPartNVMCfgValues> set(new (std::nothrow) NicPartNVMCfgValues());
  if (!set) return OVMAPI_MEMALLOC;
  uint32_t rc = GetFinchPNvmCfgConfig(record, set.get());
  if (rc != 0) {
    LogMsg(kLogInfo, "GetFinchPNvmCfgConfig Failed\n");
    return rc;
  }
  cfg->value = set->dcb_setting;
  return 0;
}

// A read-modify-write of the whole image: the version and range checks come after the read but
// before the change, so a refused request leaves NVM as it was.
uint32_t Set483XXDcbNvramCfg(ADAPTER_INFO* record, _OV_DCB_NVRAM_CFG* cfg) {
  if (!record || !cfg) return OVMAPI_INVALID_PARAMETER;
  uint32_t rc = identify(record, nullptr, "Set483XXDDcbNvramCfg() Identify483XXPort() failed(%lu)\r\n");
  if (rc != 0) return rc;
  // An adapter marked incompatible is turned away before its image is read or altered.
  if (record->IsIncompatible) {
    LogMsg(kLogError, "Set483XXDDcbNvramCfg() NVM_CFG1 is IsIncompatible");
    return OVMAPI_E_GENERIC;
  }
  std::vector<uint8_t> image;
  if ((rc = read_nvm_cfg1_image(record->service_name, image, "Set483XXDDcbNvramCfg() nvm_find_image() failed\r\n",
                                "Set483XXDDcbNvramCfg secure_nvm_read() failed ret %d\r\n")) != 0)
    return rc;
  if (cfg->version != kDcbVersion) {
    LogMsg(kLogError, "Set483XXDDcbNvramCfg() unsupported version\r\n");
    return OVMAPI_UNSUPPORTED_VERSION;
  }
  // A wider value would spill into the neighbouring bits (SR-IOV among them).
  if (cfg->value > nvm_cfg1::glob::kDcbSetting.mask()) {
    LogMsg(kLogError, "Set483XXDDcbNvramCfg() DCB setting %lu out of range\r\n",
           static_cast<unsigned long>(cfg->value));
    return OVMAPI_INVALID_PARAMETER;
  }
  // Changes only the copy in memory. NVM is written by the store below, which sends the whole
  // image back so that the other settings keep the values just read.
  nvm_cfg1::set(image.data(), nvm_cfg1::kGlobalStart, nvm_cfg1::glob::kDcbSetting, cfg->value);
  if ((rc = nvm_store_cfg(record->service_name, "-cfg", image.data(), nvm_cfg1::kImageSize)) != 0) {
    LogMsg(kLogError, "Set483XXDDcbNvramCfg() nvm_store_cfg() failed\r\n");
    return rc;
  }
  // A non-zero code that means success; callers must not treat every non-zero result as a failure.
  return OVMAPI_REBOOT_REQUIRED;
}

uint32_t SetFinchPDcbNvramCfg(ADAPTER_INFO* record, _OV_DCB_NVRAM_CFG* cfg) {
  if (!record || !cfg || cfg->value > kFinchPDcbMax) return OVMAPI_INVALID_PARAMETER;
  // First of two ways to write the option. Any failure here leads to the ethtool list call below,
  // and this call's own code is not returned.
  if (ov_finchp_set_nvm_cfg_option_internal(record, kDcbOption, w8options::kFlagsWrite, 0,
                                            cfg->value, 4, 0) == 0)
    return OVMAPI_REBOOT_REQUIRED;
  LogMsg(kLogError, "SetFinchPDcbNvramCfg() ov_finchp_set_nvm_cfg_option_internal() failed");
  _OV_NVM_CFG_OPTION row;
  memset(&row, 0, sizeof row);
  row.version = 1;
  row.option_id = kDcbOption;
  // One byte is enough, as the value was limited to 3 on entry.
  row.length = 1;
  row.entity = 0;
  row.value[0] = static_cast<uint8_t>(cfg->value);
  uint32_t rc = ov_finchp_set_nvm_cfg_list_ethtool(record, 1, &row);
  LogMsg(kLogError, "SetFinchPDcbNvramCfg() ov_finchp_set_nvm_cfg_list_ethtool() returns %d",
         static_cast<int>(rc));
  // An error of the second way goes to the caller as it is; its 0 becomes the same reboot code the
  // first way gives.
  return rc != 0 ? rc : static_cast<uint32_t>(OVMAPI_REBOOT_REQUIRED);
}

uint32_t Get483XXIscsiCfg(ADAPTER_INFO* record, uint8_t* buffer, uint32_t* length) {
  return get_blob(kIscsi, record, buffer, length);
}

uint32_t Get483XXFcoeCfg(ADAPTER_INFO* record, uint8_t* buffer, uint32_t* length) {
  return get_blob(kFcoe, record, buffer, length);
}

uint32_t Set483XXIscsiCfg(ADAPTER_INFO* record, const uint8_t* data, uint32_t length) {
  return set_blob(kIscsi, record, data, length);
}

uint32_t Set483XXFcoeCfg(ADAPTER_INFO* record, const uint8_t* data, uint32_t length) {
  return set_blob(kFcoe, record, data, length);
}
