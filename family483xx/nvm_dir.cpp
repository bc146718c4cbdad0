// The directory and image store on an adapter: the readers of the core
// bound to the secure NVM reads, and the uploads of the image store.
#include <vector>

#include "family483xx/family483xx.h"
#include "family483xx/nvm_cfg1.h"
#include "family483xx/nvm_dir.h"
#include "family483xx/secure_nvm.h"
#include "host/mgmt_common.h"

namespace {

// The lambdas keep the ifname pointer, not the text, so the string must outlive the returned
// Readers; the callers below use them up within a single call.
w8dir::Readers readers(const char* ifname) {
  w8dir::Readers r;
  r.header = [ifname](uint32_t off, uint32_t len, uint8_t* out) {
    return nvm_read(ifname, off, len, out);
  };
  r.body = [ifname](uint32_t off, uint32_t len, uint8_t* out) {
    return secure_nvm_read(ifname, off, len, out, 1);
  };
  return r;
}

}  // namespace

// Holds the whole range in memory at once, so count sets the size of the allocation, and it must
// be a multiple of 4 for the checksum. A failed allocation gives 1, while a failed read passes its
// own status on before any checksum is computed.
uint32_t nvm_compute_crc(const char* ifname, uint32_t offset, uint32_t count, uint32_t* crc) {
  std::vector<uint8_t> bytes;
  try {
    bytes.resize(count);
  } catch (const std::bad_alloc&) {
    LogMsg(kLogError, "Failed to alloc memory - compute_crc");
    return 1;
  }
  uint32_t rc = secure_nvm_read(ifname, offset, count, bytes.data(), 1);
  if (rc != 0) return rc;
  return compute_crc_from_buf(bytes.data(), count, crc);
}

uint32_t validate_dir(const char* ifname, uint32_t copy, uint32_t count) {
  return w8dir::validate(readers(ifname), copy, count);
}

uint32_t get_active_dir(const char* ifname, uint32_t* copy, uint32_t* next_mfw) {
  return w8dir::active_copy(readers(ifname), copy, next_mfw);
}

// dir must have room for a full 4096-byte page; the adapter is not read, so the result is always
// 0.
uint32_t init_nvm_dir(const char*, uint8_t* dir) {
  w8dir::fill_default(dir);
  return 0;
}

uint32_t secure_nvm_dir(const char* ifname, uint32_t copy, uint8_t* dir) {
  return w8dir::read_copy(readers(ifname), copy, dir);
}

// Turns an allocation failure into status 1, so callers test one return value and need no handler
// for it.
uint32_t alloc_and_get_nvm_dir(const char* ifname, std::vector<uint8_t>& dir) {
  try {
    return w8dir::load(readers(ifname), dir);
  } catch (const std::bad_alloc&) {
    return 1;
  }
}

uint32_t nvm_find_image_and_index(const char* ifname, uint32_t type, uint32_t* offset,
                                  uint32_t* length, const std::vector<uint8_t>* dir,
                                  uint32_t* index) {
  // A caller that looks up several types can load the directory once and pass it in, which saves
  // reading it from NVM on each call.
  if (dir) return w8dir::find(*dir, type, offset, length, index);
  std::vector<uint8_t> own;
  // Status 1 covers both an unreadable directory and an absent type, so the result alone does not
  // tell them apart.
  if (alloc_and_get_nvm_dir(ifname, own) != 0) return 1;
  return w8dir::find(own, type, offset, length, index);
}

uint32_t nvm_find_image(const char* ifname, uint32_t type, uint32_t* offset, uint32_t* length,
                        const std::vector<uint8_t>* dir) {
  return nvm_find_image_and_index(ifname, type, offset, length, dir, nullptr);
}

// The begin command comes first and names the kind of upload; an image then sends its 32-byte
// header ahead of the data. With image false, header is never touched. The first failing step ends
// the upload, and its status is logged as text and reduced to 1.
uint32_t secure_nvm_upgrade(const char* ifname, const uint8_t* header, const uint8_t* data,
                            uint32_t length, bool image) {
  if (image) {
    if (secure_nvm_upgrade_begin(ifname, w8nvm::kKindImage) != 0) {
      LogMsg(kLogError, "Failed to begin file put command IMAGE");
      return 1;
    }
    if (secure_nvm_write_data(ifname, w8nvm::kCmdPutFileData, 0, header,
                              w8dir::kImageHeaderSize) != 0) {
      LogMsg(kLogError, "Failed putting file IMAGE HEADER");
      return 1;
    }
  } else if (secure_nvm_upgrade_begin(ifname, w8nvm::kKindMfw) != 0) {
    LogMsg(kLogError, "Failed to begin file put command MFW");
    return 1;
  }
  if (secure_nvm_write_data(ifname, w8nvm::kCmdPutFileData, 0, data, length) != 0) {
    LogMsg(kLogError, "Failed putting file DRV_MSG_CODE_NVM_PUT_FILE_DATA");
    return 1;
  }
  return 0;
}

uint32_t nvm_store_cfg(const char* ifname, const char* option, const uint8_t* data,
                       uint32_t length) {
  const w8dir::ImageRow* row = w8dir::find_option(option);
  if (!row) {
    LogMsg(kLogError, "Couldn't find image/bundle named %s ", option ? option : "(null)");
    return 1;
  }
  // length counts the data alone, without the 32 header bytes. An unknown option has already
  // returned, so nothing is sent for it.
  std::vector<uint8_t> header = w8dir::image_header(row->type, length);
  return secure_nvm_upgrade(ifname, header.data(), data, length, true);
}

uint32_t read_nvm_cfg1_image(const char* ifname, std::vector<uint8_t>& image,
                             const char* find_text, const char* read_text) {
  uint32_t at = 0, length = 0;
  uint32_t rc = nvm_find_image(ifname, w8dir::kTypeNvmCfg1, &at, &length, nullptr);
  if (rc != 0) {
    LogMsg(kLogError, "%s", find_text);
    return rc;
  }
  // The size is fixed at 4240 bytes whatever length the directory entry gives, so every nvm_cfg1
  // field offset lies inside the buffer. A failed search leaves image as it was; a failed read
  // leaves it resized, with contents not to be used.
  image.assign(nvm_cfg1::kImageSize, 0);
  if ((rc = secure_nvm_read(ifname, at, nvm_cfg1::kImageSize, image.data(), 0)) != 0) {
    // read_text is itself the format string and must take exactly one int, whereas find_text is
    // printed literally.
    LogMsg(kLogError, read_text, static_cast<int>(rc));
    return rc;
  }
  return 0;
}
