// The ASF configuration image of a 1G-line adapter, as GetAsfInfo reads it
// from the NVM, converted to the caller's ASF table record and back. Bytes
// of the image are the adapter's: every length is checked against the
// image before use.
#pragma once

#include <cstdint>

namespace asf_image {

// The areas GetAsfInfo fills.
constexpr uint32_t kHeaderArea = 512;
constexpr uint32_t kImageArea = 1064;
constexpr uint32_t kTextArea = 256;
// The version text a record keeps.
constexpr uint32_t kTextLength = 16;

// What GetAsfInfo reads from the adapter; length is at most kImageArea.
struct AsfImage {
  uint8_t header[kHeaderArea];
  uint8_t image[kImageArea];
  char text[kTextArea];
  uint32_t offset;
  uint32_t length;  // bytes, as the directory gives it
};

// The fields of a record of the given version (4 to 8) from the image;
// record byte 0 becomes version. 0; OVMAPI_UNSUPPORTED_FW_VERSION for an
// image format other than 4 to 6; OVMAPI_ASF_TABLE_CORRUPTED when the
// format's parts and CRC word do not fit the image or the CRC is wrong.
// name is the caller's, for the log.
uint32_t ImageToRecord(const char* name, uint8_t* record, uint8_t version, const AsfImage& a);
// The image rebuilt from the record over its current bytes, with its length
// word (format 6) and CRC: 0 with *used the bytes to write, or the codes
// of ImageToRecord for the current image.
uint32_t RecordToImage(const char* name, AsfImage& a, const uint8_t* record, uint8_t version,
                       uint32_t* used);

}  // namespace asf_image
