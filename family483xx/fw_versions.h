// Version texts of single NVM images (boot-agent option ROMs with their EFI
// driver version and its cache in nvm_cfg1, KCF, INIT_HW) and the PCI VPD
// parsers for the NVM VPD image and the sysfs VPD file.
#pragma once

#include <cstdint>
#include <vector>

#include "host/adapter.h"
#include "ov_fw_info_483xx_ex.h"

namespace w8ver {

constexpr uint32_t kTypeUba = 5, kTypeVpd = 7, kTypeKcf = 20, kTypeInitHw = 25, kTypePldm = 38;
constexpr uint32_t kSlots = 9;
constexpr uint32_t kText = 128;
// The largest VPD image or sysfs VPD file read.
constexpr uint32_t kMaxVpd = 8192;

// Where an image's bytes come from: NVM at location (from_buffer false) or
// the size bytes at buffer. Every read is bounded by size.
struct Image {
  bool from_buffer = false;
  uint32_t location = 0;
  const uint8_t* buffer = nullptr;
  uint32_t size = 0;
};

// Parses PCI VPD bytes (ID string, VPD-R keywords up to RV) into the block: 0 or 235.
uint32_t parse_vpd(const uint8_t* data, uint64_t size, OV_VPD_INFO_483XX* vpd);

}  // namespace w8ver

// length bytes at offset within the image into destination: 0, 5 outside the
// image, or the NVM read's status.
uint32_t image_read(ADAPTER_INFO* record, const w8ver::Image& image, uint32_t offset,
                    uint32_t length, uint8_t* destination);
// The version text of one image into text (w8ver::kText bytes); false,
// with the text empty, for other types or when the image cannot be read.
bool read_fw_version(ADAPTER_INFO* record, const w8ver::Image& image, uint32_t image_type,
                     char* text);
// The option-ROM walk: nine slot versions and their names. 0 or the failing step's status.
uint32_t get_romimg_vers(ADAPTER_INFO* record, const w8ver::Image& image, uint32_t versions[9],
                         const char* names[9]);
// The EFI driver version of the ROM image at image_offset (image_length bytes):
// from the nvm_cfg1 cache when reading NVM and cached, else from the driver.
// 0, 1 (decompression) or 8 (not an EFI driver).
uint32_t get_new_efi_version(ADAPTER_INFO* record, const w8ver::Image& image,
                             uint32_t image_offset, uint32_t image_length, uint32_t* version,
                             bool* from_uefi_image);
// Stores the version into the cache word of NVM_CFG1 and DEFAULT_CFG: 201 or a failure.
uint32_t UpdateEFIVersion(ADAPTER_INFO* record, uint32_t version);
uint32_t get_vpd_info_from_image(ADAPTER_INFO* record, const std::vector<uint8_t>& dir,
                                 OV_VPD_INFO_483XX* vpd);
uint32_t get_vpd_info_from_os(ADAPTER_INFO* record, OV_VPD_INFO_483XX* vpd);
