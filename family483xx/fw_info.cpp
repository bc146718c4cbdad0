// Firmware information of a fourth-generation adapter: what is read for
// which record version, in which order, and what the caller gets back.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "family483xx/family483xx.h"
#include "family483xx/debugfs.h"
#include "family483xx/fw_versions.h"
#include "family483xx/nvm_cfg1.h"
#include "family483xx/nvm_dir.h"
#include "family483xx/options.h"
#include "family483xx/port.h"
#include "family483xx/registers.h"
#include "host/mgmt_common.h"
#include "ov_fw_info_483xx_ex.h"
#include "ov_nvm_cfg_option.h"
#include "ovmapi_status.h"
#include "host/ethtool_link.h"

namespace {

constexpr uint32_t kOptMbiVersion = 107, kOptMfgKit = 89, kOptMfgTime = 90;

// Chooses where the MBI version comes from: configuration options on these adapters, the nvm_cfg1
// image on others.
bool is_finchp(const ADAPTER_INFO* r) { return (r->flags & OVMAPI_FLAG_FINCHP) != 0; }

// Cuts the text to the field and always ends it with a zero byte. Going through "%s" keeps a
// percent sign in the text from being read as a conversion.
void copy_cut(char* field, size_t size, const char* text) { snprintf(field, size, "%s", text); }

// The top byte is ignored: 0x000F0A02 becomes "15.10.2".
void mbi_text(char* field, size_t size, uint32_t v) {
  snprintf(field, size, "%u.%u.%u", (v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
}

// *value is written only when the read succeeds, so callers can keep a default in it.
uint32_t nvm_word(ADAPTER_INFO* r, uint32_t address, uint32_t* value) {
  uint8_t b[4] = {};
  uint32_t rc = secure_nvm_read(r->service_name, address, 4, b, 0);
  if (rc == 0) *value = nvm_cfg1::load_word(b, 0);
  return rc;
}

// The text of one image type into field, when the image exists and its
// version could be read; otherwise the field is left as it was.
void image_text(ADAPTER_INFO* r, const std::vector<uint8_t>& dir, uint32_t type, char* field,
                size_t size) {
  uint32_t at = 0, length = 0;
  // A missing image is no error for the callers; they go on to the next field.
  if (nvm_find_image(r->service_name, type, &at, &length, &dir) != 0) return;
  w8ver::Image image;
  image.location = at;
  image.size = length;
  char text[w8ver::kText] = "";
  if (read_fw_version(r, image, type, text)) copy_cut(field, size, text);
}

// The running MFW token of the driver's firmware-version text ("mfw 8.37.7.0 ...").
void mfw_text(ADAPTER_INFO* r, char* field, size_t size) {
  char version[64] = "";
  if (ov_get_active_fw_version(r->service_name, version) != 0) {
    LogMsg(kLogError, "ov_get_active_fw_version failed");
    return;
  }
  // The token is searched for because it can stand anywhere in the driver's text. Without it the
  // field is left alone.
  const char* p = strstr(version, "mfw");
  if (!p) return;
  p += 3;
  if (*p == ' ') ++p;
  size_t n = 0;
  while (p[n] && p[n] != ' ' && p[n] != ']' && n < 15) ++n;
  // At most 15 characters are copied, so the zeroed sixteenth ends the string.
  char token[16] = {};
  memcpy(token, p, n);
  copy_cut(field, size, token);
}

// The returned status must be checked before *bundle is used: it is loaded from the buffer even
// when reading the public data failed, and is left unset only when memory runs out.
uint32_t active_bundle(ADAPTER_INFO* r, uint32_t* bundle) {
  std::unique_ptr<uint8_t[]> shm(new (std::nothrow) uint8_t[w8regs::kPublicDataSize]());
  if (!shm) return OVMAPI_MEMALLOC;
  uint32_t rc = read_mcp_public_data(r, shm.get());
  *bundle = nvm_cfg1::load_word(shm.get(), w8regs::kGlobalAt + w8regs::kGlobalBundleId);
  return rc;
}

// NVM word 0 must carry the image magic.
uint32_t magic_status(ADAPTER_INFO* r) {
  uint32_t word = 0;
  // A failed read keeps its own status, which Get483XXFwInfoEx needs in order to recognise
  // OVMAPI_NO_DRVR_NVRAM_ACCESS; only a word that was read and differs counts as corruption.
  uint32_t rc = nvm_word(r, 0, &word);
  if (rc != 0) return rc;
  return word == w8dir::kImageMagic ? 0 : OVMAPI_EEPROM_CORRUPTED;
}

}  // namespace

uint32_t ValidateNvmMagicValue(ADAPTER_INFO* record) { return magic_status(record); }

// The text is emptied first and filled last, so every failure leaves it empty. An empty text with
// status 0 means there is no external PHY. The caller's buffer must hold w8ver::kText bytes.
uint32_t w8_get_ext_phy_fw_version(ADAPTER_INFO* record, char* text) {
  text[0] = '\0';
  uint32_t rc = Identify483XXPort(record, nullptr, nullptr);
  if (rc != 0) return rc;
  uint32_t pub = 0, descriptor = 0;
  if ((rc = reg_read(record, w8regs::kMcpPublicPointer, &pub)) != 0) return rc;
  if ((rc = reg_read(record, w8regs::kNvmCfgDescriptor, &descriptor)) != 0) return rc;
  // Tested before the base is ORed in, which would hide a zero pointer.
  if (pub == 0) return OVMAPI_MEMALLOC;
  pub |= w8regs::kMcpPublicBase;
  const uint32_t ports = record->uMaxPhyPorts;
  // Functions are spread over the ports in turn: with 4 ports, function 5 belongs to port 1. An
  // unknown port count of 0 falls back to port 0 instead of dividing by zero.
  const uint32_t port = ports ? record->function % ports : 0;
  uint32_t ext_phy = 0, offsize = 0, v = 0;
  // The per-port blocks lie 600 bytes apart, so port 1 is read at descriptor + 1204. A low byte of
  // 0 here ends the call with the empty text.
  if ((rc = reg_read(record, descriptor + 604 + 600 * port, &ext_phy)) != 0) return rc;
  if ((ext_phy & 0xFF) == 0) return 0;
  if ((rc = reg_read(record, pub + 20, &offsize)) != 0) return rc;
  // offsize packs the address of the first port's section and the size of one section; the port
  // number steps from there to its own.
  const uint32_t section = w8regs::section_address(offsize) + w8regs::section_size(offsize) * port;
  if ((rc = reg_read(record, section + 12, &v)) != 0) return rc;
  // 0x00010203 becomes "1.2.3" and a newline, which callers receive as part of the text.
  snprintf(text, w8ver::kText, "%u.%u.%u\n", v >> 16, (v >> 8) & 0xFF, v & 0xFF);
  return 0;
}

// Collects what it can: past the early checks most failures leave a field as the caller passed it,
// so 0 does not mean that every field was filled. The caller sets info->version beforehand, and it
// decides which fields are written.
uint32_t Get483XXFwInfoEx(ADAPTER_INFO* record, _OV_FW_INFO_483XX_EX* info) {
  if (!record || !info) return OVMAPI_INVALID_PARAMETER;
  const uint32_t version = info->version;
  // Read before identification and kept, because its status decides whether a failed
  // identification may be ignored.
  const uint32_t magic = magic_status(record);
  bool secure_mode = false;
  {
    // Needed only for the identification call; the block frees both buffers before the rest of the
    // work.
    std::vector<uint8_t> cfg(nvm_cfg1::kImageSize), shm(w8regs::kPublicDataSize);
    uint32_t rc = Identify483XXPort(record, cfg.data(), shm.data());
    if (rc != 0) {
      if (magic == OVMAPI_NO_DRVR_NVRAM_ACCESS) {
        LogMsg(kLogInfo, "Get483XXFwInfoEx() work around inbox/secure mode\n");
      } else if (check_debugs_permission(record) == OVMAPI_E_GENERIC) {
        // From here on a failed magic check or bundle read no longer ends the call. It is set only
        // when identification failed and the debugfs node could not be read either.
        secure_mode = true;
        LogMsg(kLogInfo, "Get483XXFwInfoEx() work around debugfs/secure mode %d\n", static_cast<int>(rc));
      } else {
        return rc;
      }
    }
  }
  // Without NVM access the items come from the public data, the driver's version text and the
  // operating system's VPD. Versions 3 and 4 get the bundle alone, 5 and above also the firmware
  // version and VPD. The no-access code is returned even when all of them were filled.
  if (magic == OVMAPI_NO_DRVR_NVRAM_ACCESS) {
    if (version >= 3) {
      uint32_t bundle = 0, rc = active_bundle(record, &bundle);
      if (rc == 0) info->active_bundle = bundle;
      else LogMsg(kLogError, "Inbox drvr active_bundle info Failed(%lu)\n", static_cast<unsigned long>(rc));
    }
    if (version >= 5) {
      // mfw_text returns no status, so the field is compared with its earlier bytes to notice that
      // nothing was written.
      char before[sizeof info->mfw_ver];
      memcpy(before, info->mfw_ver, sizeof before);
      mfw_text(record, info->mfw_ver, sizeof info->mfw_ver);
      if (memcmp(before, info->mfw_ver, sizeof before) == 0)
        LogMsg(kLogError, "Inbox drvr get_active_fw_ver failed(%lu)\n", 1ul);
      uint32_t rc = get_vpd_info_from_os(record, &info->vpd);
      if (rc != 0) LogMsg(kLogError, "Inbox drvr VPD data failed %u\n", rc);
    }
    return OVMAPI_NO_DRVR_NVRAM_ACCESS;
  }
  if (magic != 0) {
    LogMsg(kLogError, "Get483XXFwInfoEx() NVM magic check failed %u", magic);
    if (!secure_mode) return magic;
  }

  std::vector<uint8_t> dir;
  // The directory serves all image searches below; any failure to load it is reported as a missing
  // value.
  if (alloc_and_get_nvm_dir(record->service_name, dir) != 0) return OVMAPI_E_NO_VALUE;

  if (version >= 2 && version <= 6) {
    char phy[w8ver::kText] = "";
    if (w8_get_ext_phy_fw_version(record, phy) == 0)
      copy_cut(info->ext_phy_fw_ver, sizeof info->ext_phy_fw_ver, phy);
  }
  if (version >= 3 && version <= 6) {
    uint32_t bundle = 0, rc = active_bundle(record, &bundle);
    if (rc != 0 && !secure_mode) return rc;
    info->active_bundle = bundle;
  }

  uint32_t at = 0, length = 0, word = 0;
  if (is_finchp(record) && version >= 6) {
    std::unique_ptr<_OV_NVM_CFG_OPTION[]> rows(new (std::nothrow) _OV_NVM_CFG_OPTION[3]());
    if (!rows) return OVMAPI_MEMALLOC;
    const uint32_t ids[3] = {kOptMbiVersion, kOptMfgKit, kOptMfgTime};
    for (int i = 0; i < 3; ++i) {
      rows[i].version = 1;
      rows[i].option_id = ids[i];
      rows[i].entity = 0;
    }
    // One call fetches the three options together. If it fails, all three fields stay unchanged
    // and the function continues.
    uint32_t rc = ov_finchp_get_nvm_cfg_list(record, 3, rows.get());
    if (rc != 0) {
      LogMsg(kLogError, "Get483XXFwInfoEx() MBI and manufacturing options failed %u", rc);
    } else {
      uint8_t v[4] = {};
      // A value shorter than four bytes is padded with zeros from v, and a longer one is cut.
      memcpy(v, rows[0].value, std::min<uint32_t>(rows[0].length, 4));
      mbi_text(info->mbi_ver, sizeof info->mbi_ver, nvm_cfg1::load_word(v, 0));
      info->mfg_kit = nvm_cfg1::load_word(rows[1].value, 0);
      info->mfg_time = nvm_cfg1::load_word(rows[2].value, 0);
    }
  } else if (nvm_find_image(record->service_name, w8dir::kTypeNvmCfg1, &at, &length, &dir) == 0) {
    // Each word is read on its own, so one failed read costs only its own field.
    if (nvm_word(record, at + nvm_cfg1::glob::kMbiVersion.offset, &word) == 0)
      mbi_text(info->mbi_ver, sizeof info->mbi_ver, word);
    if (version >= 6) {
      if (nvm_word(record, at + nvm_cfg1::glob::kMfgKitWord.offset, &word) == 0) info->mfg_kit = word;
      if (nvm_word(record, at + nvm_cfg1::glob::kMfgTime.offset, &word) == 0) info->mfg_time = word;
      uint32_t pldm = 0, pldm_length = 0;
      if (nvm_find_image(record->service_name, w8ver::kTypePldm, &pldm, &pldm_length, &dir) != 0) {
        LogMsg(kLogInfo, "PLDM Image not found");
      } else if (pldm_length >= 12 && nvm_word(record, pldm + 8, &word) == 0) {
        snprintf(info->pldm_ver, sizeof info->pldm_ver, "%u.%u.%u.%u", word >> 24,
                 (word >> 16) & 0xFF, (word >> 8) & 0xFF, word & 0xFF);
      }
    }
  }

  image_text(record, dir, w8ver::kTypeUba, info->uba_ver, sizeof info->uba_ver);
  image_text(record, dir, w8ver::kTypeKcf, info->kcf_ver, sizeof info->kcf_ver);
  image_text(record, dir, w8ver::kTypeInitHw, info->init_hw, sizeof info->init_hw);
  mfw_text(record, info->mfw_ver, sizeof info->mfw_ver);
  uint32_t rc = get_vpd_info_from_image(record, dir, &info->vpd);
  // Missing VPD is logged and does not change the result.
  if (rc != 0) LogMsg(kLogError, "Get483XXFwInfoEx() VPD failed %u", rc);
  return 0;
}

uint32_t Get483XXFwInfo(ADAPTER_INFO* record, _OV_FW_INFO_483XX* info) {
  if (!record || !info) return OVMAPI_INVALID_PARAMETER;
  // Any failure of the magic check ends this call, with no substitute sources as in
  // Get483XXFwInfoEx.
  uint32_t rc = magic_status(record);
  if (rc != 0) return rc;
  std::vector<uint8_t> dir;
  if (alloc_and_get_nvm_dir(record->service_name, dir) != 0) return OVMAPI_E_NO_VALUE;
  uint32_t at = 0, length = 0, word = 0;
  if (is_finchp(record)) {
    uint8_t v[4] = {};
    // Here a failed option read ends the call before the image versions are collected, whereas
    // Get483XXFwInfoEx logs it and continues.
    if ((rc = ov_finchp_get_nvm_cfg_option(record, kOptMbiVersion, w8options::kFlagsRead, 0, v, 4)) != 0) {
      LogMsg(kLogError, "ov_finchp_get_nvm_cfg_option failed for NVM_CFG_ID_MBI_VERSION failed");
      return rc;
    }
    mbi_text(info->mbi_ver, sizeof info->mbi_ver, nvm_cfg1::load_word(v, 0));
  } else if (nvm_find_image(record->service_name, w8dir::kTypeNvmCfg1, &at, &length, &dir) == 0 &&
             nvm_word(record, at + nvm_cfg1::glob::kMbiVersion.offset, &word) == 0) {
    // If the image or its word is missing, mbi_ver stays as passed in and nothing is logged.
    mbi_text(info->mbi_ver, sizeof info->mbi_ver, word);
  }
  image_text(record, dir, w8ver::kTypeUba, info->uba_ver, sizeof info->uba_ver);
  image_text(record, dir, w8ver::kTypeKcf, info->kcf_ver, sizeof info->kcf_ver);
  mfw_text(record, info->mfw_ver, sizeof info->mfw_ver);
  if ((rc = get_vpd_info_from_image(record, dir, &info->vpd)) != 0)
    LogMsg(kLogError, "Get483XXFwInfo() VPD failed %u", rc);
  return 0;
}
