/*
 * Converts between a _vpd_table_t and the bytes of a VPD image, and fetches the stored image from
 * NVM. Building runs through build_image, which checks the table and the size, lays out name,
 * keywords, RV field and end tag, and hands the caller a buffer from calloc. In the other
 * direction vpd_read_stored_image loads the image and puts it in byte order before
 * vpd_table_from_image parses it; get_vpd_info_from_image runs the two in that order.
 * dg_show_vpd_info works apart from the table and walks the bytes directly.
 */
#include "formats/vpd_image.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "formats/vpd_block.h"
#include "engine/engine_console.h"
#include "engine/common_nvm.h"
#include "engine/engine_msg.h"

namespace {

// Longest stored image the reader accepts; VPD images are at most a few
// hundred bytes, so a larger directory length is a corrupt directory.
constexpr uint32_t kVpdStoredImageMax = 64 * 1024;

void append(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Text beyond 255 characters is cut by the buffer, and a formatting error appends nothing.
void append(std::string& out, const char* format, ...) {
  char buf[256];
  va_list args;
  va_start(args, format);
  int n = vsnprintf(buf, sizeof buf, format, args);
  va_end(args);
  if (n > 0) out += buf;
}

// YB data is raw and may hold zero bytes, so the builder must not copy it as a string.
bool is_yb(const _vpd_keyword_t& k) { return k.keyword[0] == 'Y' && k.keyword[1] == 'B'; }

// Example with size 32, a 10-byte name and one 5-byte keyword: the buffer has 36 bytes, the VPD-R
// tag sits at 17, the keyword at 20 to 27, RV at 28, its length byte (4) at 30, the checksum at
// 31, zero padding at 32 to 34 and the end tag at 35.
uint8_t* build_image(const _vpd_table_t* t, uint32_t size, uint32_t revision, bool w8) {
  if (!vpd_table_valid(t)) return nullptr;
  const uint64_t total = static_cast<uint64_t>(size) + 4;
  uint8_t* img = static_cast<uint8_t*>(calloc(total, 1));
  if (!img) {
    if (w8) printfWrapper("ERROR: Failed to allocate memory for the VPD image!\n");
    return nullptr;
  }
  // This has to come before any byte is laid out: it is what keeps the name, the keywords and the
  // RV header inside the buffer.
  if (size < calc_vpd_info_total_length(t)) {
    if (w8) printfWrapper("ERROR: vpd_table_size is too small !\n");
    free(img);
    return nullptr;
  }
  const size_t n = t->product_name_len;
  memcpy(img, &revision, 4);
  img[4] = kVpdIdTag;
  img[5] = static_cast<uint8_t>(n);
  img[6] = static_cast<uint8_t>(n >> 8);
  memcpy(img + 7, t->product_name, n);
  // The 7 bytes outside the VPD-R data are the name's 3-byte header, the VPD-R header of 3 and the
  // end tag. Size 32 with a 10-byte name gives 15.
  const int64_t ro_len = static_cast<int64_t>(size) - static_cast<int64_t>(n) - 7;
  img[7 + n] = kVpdReadOnlyTag;
  img[8 + n] = static_cast<uint8_t>(ro_len);
  img[9 + n] = static_cast<uint8_t>(ro_len >> 8);
  size_t pos = 10 + n;
  int64_t left = ro_len;
  for (uint32_t i = 0; i < t->num_keywords; ++i) {
    const _vpd_keyword_t& k = t->keywords[i];
    img[pos] = static_cast<uint8_t>(k.keyword[0]);
    img[pos + 1] = static_cast<uint8_t>(k.keyword[1]);
    img[pos + 2] = k.length;
    if (is_yb(k)) {
      memcpy(img + pos + 3, k.data, k.length);
    } else {
      // Copying stops at the first zero byte and the rest of the field is filled with zeros, so
      // the field keeps its stated length.
      strncpy(reinterpret_cast<char*>(img + pos + 3), reinterpret_cast<const char*>(k.data),
              k.length);
    }
    pos += 3 + static_cast<size_t>(k.length);
    left -= 3 + static_cast<int64_t>(k.length);
  }
  img[pos] = 'R';
  img[pos + 1] = 'V';
  left -= 3;
  // RV takes up whatever the keywords leave over, and its length is a single byte. A declared size
  // far larger than the contents therefore fails here, although it passed the minimum check above.
  if (left < 1 || left > 255) {
    if (w8) {
      print_msgf(1,
                 "VPD file parsing error: remaining length at RV TAG exceeds 255\n"
                 "Please reduce size in tag [REGION=VPD-R, %u]\n",
                 size);
    } else {
      print_msg("VPD file parsing error: remaining length at RV TAG exceeds 255\n", 1);
    }
    free(img);
    return nullptr;
  }
  img[pos + 2] = static_cast<uint8_t>(left);
  uint8_t sum = 0;
  // The sum runs from the name tag through RV's length byte and leaves out the revision word.
  // Adding the checksum makes the total zero modulo 256; a sum of 0x30 stores 0xD0, and a sum of 0
  // stores 0.
  for (size_t i = 4; i < pos + 3; ++i) sum = static_cast<uint8_t>(sum + img[i]);
  img[pos + 3] = static_cast<uint8_t>(0x100 - sum);
  img[total - 1] = kVpdEndTag;
  return img;
}

}  // namespace

// Guards the fixed arrays: build_image relies on it before it indexes slots or copies by their
// lengths.
bool vpd_table_valid(const _vpd_table_t* t) {
  if (!t) return false;
  if (t->product_name_len > kVpdProductNameMax || t->num_keywords > kVpdTableSlots) return false;
  for (uint32_t i = 0; i < t->num_keywords; ++i) {
    if (t->keywords[i].length > kVpdMaxFieldData) return false;
  }
  return true;
}

// The slot count is clamped so that an unchecked table cannot lead the loop past the array. A
// 10-byte name and one 5-byte keyword give 13 + 3 + 8 + 6 = 30.
uint32_t calc_vpd_info_total_length(const _vpd_table_t* t) {
  if (!t) return 0;
  uint32_t total = t->product_name_len + 3u;
  total += 3;
  const uint32_t count = t->num_keywords < kVpdTableSlots ? t->num_keywords : kVpdTableSlots;
  for (uint32_t i = 0; i < count; ++i) total += t->keywords[i].length + 3u;
  return total + 6;
}

uint8_t* create_vpd_image(const _vpd_table_t* table, uint32_t size, uint32_t revision) {
  return build_image(table, size, revision, false);
}

uint8_t* create_vpd_image_w8(const _vpd_table_t* table, uint32_t size, uint32_t revision) {
  return build_image(table, size, revision, true);
}

// The table is cleared first, so a failure at the tags leaves no keywords in it, while a failure
// in the keyword loop leaves those parsed so far. A null table returns 1 without a message.
int vpd_table_from_image(const uint8_t* b, size_t len, _vpd_table_t* t, std::string& result) {
  if (!t) return 1;
  memset(t, 0, sizeof *t);
  const unsigned id = (b && len > 4) ? b[4] : 0;
  if (id != kVpdIdTag || len < 7) {
    append(result,
           "Failed to get VPD info from image: Expected ID TAG 0x%x is missing!(read 0x%x)\n",
           kVpdIdTag, id);
    return 1;
  }
  const size_t n = static_cast<size_t>(b[5]) | static_cast<size_t>(b[6]) << 8;
  const size_t name_at = 7;
  // Only the copy is shortened to what the table and the image hold; the VPD-R position still uses
  // the full length. A 90-byte name is stored as 81 bytes and VPD-R is looked for at 97.
  size_t copy = n < kVpdProductNameMax ? n : kVpdProductNameMax;
  if (name_at + copy > len) copy = len - name_at;
  memcpy(t->product_name, b + name_at, copy);
  t->product_name_len = static_cast<uint16_t>(copy);
  const size_t ro = name_at + n;
  const unsigned ro_tag = ro < len ? b[ro] : 0;
  if (ro_tag != kVpdReadOnlyTag) {
    append(result,
           "Failed to get VPD info from image: Expected VPD-R TAG 0x%x is missing! (read 0x%x)\n",
           kVpdReadOnlyTag, ro_tag);
    return 1;
  }
  if (ro + 3 > len) {
    result += "Failed to get VPD info from image: the image is truncated!\n";
    return 1;
  }
  const size_t ro_len = static_cast<size_t>(b[ro + 1]) | static_cast<size_t>(b[ro + 2]) << 8;
  size_t cur = ro + 3;
  // A VPD-R length that reaches past the image is cut to the image's end instead of being refused.
  const size_t end = (cur + ro_len < len) ? cur + ro_len : len;
  while (cur + 3 <= end) {
    const uint8_t k0 = b[cur];
    const uint8_t k1 = b[cur + 1];
    const size_t klen = b[cur + 2];
    if (k0 == 'R' && k1 == 'V') break;
    if (cur + 3 + klen > end) {
      append(result, "Failed to get VPD info from image: keyword %c%c runs past VPD-R!\n", k0, k1);
      return 1;
    }
    // The table has 20 slots of at most 250 bytes of data.
    if (t->num_keywords >= kVpdTableSlots) {
      append(result, "Failed to get VPD info from image: more than %zu keywords!\n",
             kVpdTableSlots);
      return 1;
    }
    if (klen > kVpdMaxFieldData) {
      append(result, "Failed to get VPD info from image: keyword %c%c is longer than %zu bytes!\n",
             k0, k1, kVpdMaxFieldData);
      return 1;
    }
    _vpd_keyword_t& slot = t->keywords[t->num_keywords++];
    slot.keyword[0] = static_cast<char>(k0);
    slot.keyword[1] = static_cast<char>(k1);
    slot.length = static_cast<uint8_t>(klen);
    // At most 250 bytes go into a cleared slot of 251, so text stays zero-terminated.
    memcpy(slot.data, b + cur + 3, klen);
    cur += 3 + klen;
  }
  return 0;
}

// Earlier contents of stored are dropped at once. After a failure it may hold the directory values
// without usable bytes, so callers must test the return value first.
int vpd_read_stored_image(VpdStoredImage& stored, std::string& result) {
  stored = VpdStoredImage{};
  if (common_nvm_get_image_in_extended_dir_info("VPD", &stored.offset, &stored.length,
                                                &stored.index) != 0 ||
      stored.length == 0 || stored.length > kVpdStoredImageMax) {
    result += "Get VPD image offset and length failed!";
    return 1;
  }
  // Rounded up to whole words because the loop below swaps four bytes at a time: a length of 10
  // gets a 12-byte buffer, cut back to 10 at the end.
  const size_t words = (static_cast<size_t>(stored.length) + 3) / 4;
  try {
    stored.bytes.assign(words * 4, 0);
  } catch (const std::bad_alloc&) {
    result += "No more host memory.";
    return 1;
  }
  uint32_t count = 0;
  if (common_nvm_dump_nvm_into_buf(stored.bytes.data(), 1, stored.length, stored.offset, &count) !=
      0) {
    result += "Dump VPD image from NVM into buffer failed!";
    return 1;
  }
  // The dump hands out big-endian words; the image is a byte stream.
  for (size_t w = 0; w < words; ++w) {
    uint8_t* p = stored.bytes.data() + 4 * w;
    uint8_t a = p[0], c = p[1];
    p[0] = p[3];
    p[1] = p[2];
    p[2] = c;
    p[3] = a;
  }
  stored.bytes.resize(stored.length);
  return 0;
}

int get_vpd_info_from_image(_vpd_table_t* table, std::string& result) {
  VpdStoredImage stored;
  if (vpd_read_stored_image(stored, result) != 0) return 1;
  return vpd_table_from_image(stored.bytes.data(), stored.bytes.size(), table, result);
}

// Returns silently when the image fails a check. Repeated keywords are each printed, and entries
// without data are skipped.
void dg_show_vpd_info(const uint8_t* img, size_t size, const char* keyword) {
  if (!img || !keyword || !keyword[0] || size < 3 || img[0] != kVpdIdTag) return;
  const size_t n = static_cast<size_t>(img[1]) | static_cast<size_t>(img[2]) << 8;
  const size_t ro = 3 + n;
  // The name limit is tested first because 506 - n would wrap around for a longer name. With the
  // two 3-byte headers, 506 bytes make up the 512 in front of VPD-W.
  if (n > 506 || ro >= size ||
      !vpd_check_region(kVpdReadOnlyTag, img + ro, size - ro, static_cast<uint32_t>(506 - n))) {
    return;
  }
  const uint8_t k0 = static_cast<uint8_t>(keyword[0]);
  const uint8_t k1 = static_cast<uint8_t>(keyword[1]);
  // Keyword data is not terminated: printed with its length.
  size_t cur = ro + 3;
  while (cur < 512 && cur + 3 <= size) {
    if (img[cur] == 'R' && img[cur + 1] == 'V') break;
    const size_t len = img[cur + 2];
    if (cur + 3 + len > size) break;
    if (img[cur] == k0 && img[cur + 1] == k1 && len > 0) {
      printfWrapper("VPD (%c%c): %.*s\n", k0, k1, static_cast<int>(len),
                    reinterpret_cast<const char*>(img + cur + 3));
    }
    cur += 3 + len;
  }
  // VPD-W is looked for only at byte 512; its tag and length take 3 bytes, so its keywords start
  // at 515.
  if (size <= 512 || img[512] != kVpdWritableTag) return;
  const size_t start = 515;
  cur = start;
  while (cur < start + 126 && cur + 3 <= size) {
    if (img[cur] == 'R' && img[cur + 1] == 'W') break;
    const size_t len = img[cur + 2];
    if (cur + 3 + len > size) break;
    if (img[cur] == k0 && img[cur + 1] == k1 && len > 0) {
      printfWrapper("VPD (%c%c): %.*s", k0, k1, static_cast<int>(len),
                    reinterpret_cast<const char*>(img + cur + 3));
    }
    cur += 3 + len;
  }
}
