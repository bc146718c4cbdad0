#include "formats/monolithic_image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "formats/byte_view.h"
#include "formats/engine_codes.h"
#include "formats/input_file.h"
#include "formats/scratch_names.h"
#include "platform/platform.h"

namespace ZEDirIda_Internal {

using formats::ByteView;

uint32_t FwInfo::num = 0;

const FwInfo gFwInfoList[kFwInfoCount] = {
    {kRegionUba, "UBA", "upgrade -F -uba "},
    {kRegionMfw, "MFW", "upgrade -F -mfw "},
    {kRegionL2t, "L2T", "upgrade -F -l2t "},
    {kRegionKcf, "KCF", "upgrade -F -kcf "},
    {kRegionIboot, "IBOOT", "upgrade -F -ib_ipv4n6 "},
    {kRegionFboot, "FBOOT", "upgrade -F -feb "},
    {kRegionPhy, "PHY", "phy -upg "},
    {kRegionInitHw, "INIT_HW", "upgrade -F -init_hw "},
    {kRegionMeta, "META", ""},
    {kRegionNvmCfg, "NVM_CFG", "update_cfg -F "},
    {kRegionPk, "PK", "upgrade -F -pk "},
    {kRegionPldm, "PLDM", "upgrade -F -pldm "},
    {kRegionPhyZr, "PHYZR", "upgrade -F -phy_zr "},
    {0, "", ""},
};

uint16_t HLPR_Sum16(const void* words, uint32_t count) {
  if (!words) return 0;
  const uint8_t* p = static_cast<const uint8_t*>(words);
  // Four words per step: two 32-bit lanes in each of two accumulators,
  // folded before a lane can overflow. Only the low 16 bits matter.
  uint32_t sum = 0;
  uint64_t i = 0;
  while (i + 4 <= count) {
    uint64_t lo = 0, hi = 0;
    const uint64_t end = std::min<uint64_t>(count & ~uint64_t{3}, i + 4 * 0xFFFF);
    for (; i < end; i += 4) {
      uint64_t x;
      std::memcpy(&x, p + 2 * i, 8);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
      x = ((x & 0x00FF00FF00FF00FFull) << 8) | ((x >> 8) & 0x00FF00FF00FF00FFull);
#endif
      lo += x & 0x0000FFFF0000FFFFull;
      hi += (x >> 16) & 0x0000FFFF0000FFFFull;
    }
    sum += static_cast<uint32_t>(lo) + static_cast<uint32_t>(lo >> 32) +
           static_cast<uint32_t>(hi) + static_cast<uint32_t>(hi >> 32);
  }
  for (; i < count; i++) sum += ByteView::load_le16(p + 2 * i);
  return static_cast<uint16_t>(sum);
}

uint16_t HLPR_Validate_Sum16(const void* words, uint32_t count) {
  return HLPR_Sum16(words, count) == 0 ? 1 : 0;
}

// ---------------------------------------------------------------- ImageData

namespace {

struct SharedRead {
  std::shared_ptr<const uint8_t> data;
  uint32_t size;
  uint16_t sum16;
};

// What the holds keep of a large firmware folder; past it, files are read
// again.
constexpr uint64_t kSharedBudget = 256u << 20;

int g_read_holds = 0;
std::map<std::string, SharedRead> g_shared_reads;
uint64_t g_shared_bytes = 0;

void drop_shared_reads() {
  g_shared_reads.clear();
  g_shared_bytes = 0;
}

}  // namespace

ImageData::ReadHold::ReadHold() {
  if (g_read_holds++ == 0) drop_shared_reads();
}

ImageData::ReadHold::~ReadHold() {
  if (--g_read_holds == 0) drop_shared_reads();
}

bool ImageData::holding() { return g_read_holds > 0; }

ImageData::ImageData(const char* path) {
  if (!path) return;
  if (g_read_holds > 0) {
    auto it = g_shared_reads.find(path);
    if (it != g_shared_reads.end()) {
      data_ = it->second.data;
      size_ = it->second.size;
      sum16_ = it->second.sum16;
      valid_ = true;
      return;
    }
  }
  read(path);
  if (valid_ && g_read_holds > 0 && g_shared_bytes + size_ <= kSharedBudget) {
    g_shared_reads[path] = {data_, size_, sum16_};
    g_shared_bytes += size_;
  }
}

void ImageData::read(const char* path) {
  // The name may be one a search found: no open may wait on a FIFO. The
  // file is the caller's, so a link to a regular file is read as that file.
  uint64_t size = 0;
  int fd = formats::open_input_file(path, {kMaxPackageSize}, &size);
  if (fd < 0) return;
  platform::LargeBuffer buf = platform::allocate_large_buffer(size);
  if (!buf) {
    ::close(fd);
    return;
  }
  // Read in slices and sum each while it is still in the cache, so that
  // opening and validating cost one pass over the bytes.
  constexpr uint64_t kSlice = 1u << 20;  // even, so words never straddle slices
  uint64_t got = 0, summed = 0;
  uint32_t sum = 0;
  while (got < size) {
    ssize_t n = ::read(fd, buf.get() + got, std::min(size - got, kSlice));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<uint64_t>(n);
    uint64_t words = (got - summed) / 2;
    sum += HLPR_Sum16(buf.get() + summed, static_cast<uint32_t>(words));
    summed += 2 * words;
  }
  ::close(fd);
  // A file that shrank while read is taken as what could be read.
  size_ = static_cast<uint32_t>(got);
  sum16_ = static_cast<uint16_t>(sum);
  data_ = std::shared_ptr<const uint8_t>(buf.release(), platform::LargeBufferFree());
  valid_ = true;
}

// ---------------------------------------------------------------- ILTHeader

ILTHeader::ILTHeader(const ImageData& data) : data_(data), error_(engine_code::kImproperMbi) {
  if (data_.isValid() && data_.getFileSize() > kLength) parseHeader();
}

uint16_t ILTHeader::getTableVersion() const { return ByteView::load_le16(bytes_ + 4); }
uint16_t ILTHeader::getTableLength() const { return ByteView::load_le16(bytes_ + 6); }
uint16_t ILTHeader::getNumOfImageEntries() const { return ByteView::load_le16(bytes_ + 10); }

uint32_t ILTHeader::getVersion() const {
  return static_cast<uint32_t>(getMajorVersion()) << 16 | getMinorVersion() << 8 |
         getSubMinorVersion();
}

uint32_t ILTHeader::getIltBuildDate() const {
  // Bytes 18 to 21 as one big-endian word: month, day, then the year's
  // two bytes in file order.
  return static_cast<uint32_t>(bytes_[18]) << 24 | static_cast<uint32_t>(bytes_[19]) << 16 |
         static_cast<uint32_t>(bytes_[20]) << 8 | bytes_[21];
}

char* ILTHeader::getFormatedDate(char* buffer, uint32_t length) const {
  if (buffer && length > 5)
    snprintf(buffer, length, "%02d/%02d/%04d", bytes_[18], bytes_[19],
             ByteView::load_le16(bytes_ + 20));
  return buffer;
}

char* ILTHeader::getFormatedVersion(char* buffer, uint32_t length) const {
  if (buffer && length > 5)
    snprintf(buffer, length, "%d.%d.%d", getMajorVersion(), getMinorVersion(),
             getSubMinorVersion());
  return buffer;
}

bool ILTHeader::parseHeader() {
  std::memcpy(bytes_, data_.getData(), kLength);
  return validate();
}

bool ILTHeader::validate() {
  if (!validateSignature() || !validateIltVersionFmt()) {
    error_ = engine_code::kImproperMbi;
    return false;
  }
  if (!validateIltChecksum()) {
    error_ = engine_code::kMbiChecksum;
    return false;
  }
  valid_ = true;
  error_ = 0;
  return true;
}

bool ILTHeader::validateSignature() const { return ByteView::load_le32(bytes_) == kSignature; }

bool ILTHeader::validateIltVersionFmt() const { return getTableVersion() >= min_version_; }

bool ILTHeader::validateIltChecksum() const {
  // The file's 16-bit sum was taken while it was read.
  return data_.getSum16() == 0;
}

// ---------------------------------------------------------------- ILTEntry

bool ILTEntry::parse(const uint8_t* bytes, uint64_t length) {
  valid_ = false;
  if (!bytes || length < kLength) return false;
  std::memcpy(bytes_, bytes, kLength);
  return validate();
}

bool ILTEntry::validate() {
  valid_ = validateRegionType() && validateChipRev();
  return valid_;
}

bool ILTEntry::validateRegionType() const {
  return getFwInfoFromKey(getRegionType()).type_name[0] != '\0';
}

uint32_t ILTEntry::getRegionType() const { return ByteView::load_le32(bytes_); }
uint32_t ILTEntry::getImageOffset() const { return ByteView::load_le32(bytes_ + 4); }
uint32_t ILTEntry::getImageLength() const { return ByteView::load_le32(bytes_ + 8); }

const FwInfo& ILTEntry::getFwInfoFromKey(uint32_t tag) {
  for (int i = 0; i < kFwInfoCount - 1; i++)
    if (gFwInfoList[i].region == tag) return gFwInfoList[i];
  return gFwInfoList[kFwInfoCount - 1];
}

// ---------------------------------------------------------------- ILTPciMartix

bool ILTPciMartix::parsePciMatrix(const uint8_t* bytes, uint64_t available, uint32_t vendor,
                                  uint32_t device, uint32_t subsystemVendor,
                                  uint32_t subsystemId) {
  rows_.clear();
  match_ = -1;
  size_ = 0;
  ByteView v(bytes, available);
  if (!v.copy(0, head_, kHeadLength)) return false;
  uint16_t count = ByteView::load_le16(head_);
  uint64_t size = kHeadLength + static_cast<uint64_t>(kRowLength) * count;
  if (!v.has(0, size)) return false;
  rows_.reserve(count);
  for (uint32_t r = 0; r < count; r++) {
    const uint8_t* p = bytes + kHeadLength + static_cast<uint64_t>(kRowLength) * r;
    ILT_Pci_Id_Matrix_Entry_t row;
    row.vendor = ByteView::load_le16(p);
    row.device = ByteView::load_le16(p + 2);
    row.subsystem_vendor = ByteView::load_le16(p + 4);
    row.subsystem_id = ByteView::load_le16(p + 6);
    row.support_mask_low = ByteView::load_le32(p + 8);
    row.reserved = ByteView::load_le16(p + 12);
    row.support_mask_high = ByteView::load_le16(p + 14);
    rows_.push_back(row);
    if (row.vendor == vendor && row.device == device && row.subsystem_vendor == subsystemVendor &&
        row.subsystem_id == subsystemId)
      match_ = static_cast<int>(r);  // the last matching row wins
  }
  size_ = static_cast<uint32_t>(size);
  return true;
}

uint64_t ILTPciMartix::getSupportBitMask(uint16_t tableVersion) const {
  if (match_ < 0) return 0;
  const auto& row = rows_[match_];
  uint64_t mask = row.support_mask_low;
  if (tableVersion == 3) mask |= static_cast<uint64_t>(row.support_mask_high) << 32;
  return mask;
}

uint32_t ILTPciMartix::getSupportBitMask() const {
  return match_ < 0 ? 0xFFFFFFFFu : rows_[match_].support_mask_low;
}

bool ILTPciMartix::isPciEntryPresent(uint32_t vendor, uint32_t device, uint32_t subsystemVendor,
                                     uint32_t subsystemId) const {
  for (const auto& row : rows_)
    if (row.vendor == vendor && row.device == device && row.subsystem_vendor == subsystemVendor &&
        row.subsystem_id == subsystemId)
      return true;
  return false;
}

// ---------------------------------------------------------------- MonolithicImage

MonolithicImage::MonolithicImage(const char* path, uint32_t vendor, uint32_t device,
                                 uint32_t subsystemVendor, uint32_t subsystemId)
    : image_(path),
      file_size_(image_.getFileSize()),
      vendor_(vendor),
      device_(device),
      subsystem_vendor_(subsystemVendor),
      subsystem_id_(subsystemId),
      header_(image_) {
  if (path && image_.isValid() && vendor && device && subsystemVendor && subsystemId &&
      header_.isValidHeader() && header_.getNumOfImageEntries() != 0 &&
      header_.getPciIdMatrixExists() != 0)
    parse();
}

MonolithicImage::MonolithicImage(const char* path)
    : image_(path),
      file_size_(image_.getFileSize()),
      vendor_(0),
      device_(0),
      subsystem_vendor_(0),
      subsystem_id_(0),
      header_(image_) {
  if (path && image_.isValid() && header_.isValidHeader() &&
      header_.getNumOfImageEntries() != 0 && header_.getPciIdMatrixExists() != 0)
    parse();
}

MonolithicImage::~MonolithicImage() = default;

bool MonolithicImage::parse() {
  parseIltEntries();
  if (entries_.empty()) return false;
  parsePciIdMatrix();
  parsed_ = true;
  return true;
}

bool MonolithicImage::parseIltEntries() {
  const uint32_t n = header_.getNumOfImageEntries();
  const uint64_t table_end = header_length_ + static_cast<uint64_t>(ILTEntry::kLength) * n;
  if (table_end > file_size_) {
    bounds_error_ = engine_code::kMbiTableLength;
    return false;
  }
  const uint8_t* data = image_.getData();
  for (uint32_t i = 0; i < n; i++) {
    uint64_t at = header_length_ + static_cast<uint64_t>(ILTEntry::kLength) * i;
    ILTEntry e(data + at, file_size_ - at);
    // Keys are 1 << index in 64 bits; no support mask reaches past bit 47.
    if (!e.isValidImageEntry() || i >= 64) continue;
    if (static_cast<uint64_t>(e.getImageOffset()) + e.getImageLength() > file_size_ &&
        bounds_error_ == 0)
      bounds_error_ = engine_code::kImproperMbi;
    entries_[uint64_t{1} << i] = e;
  }
  entry_table_length_ = ILTEntry::kLength * n;
  return true;
}

bool MonolithicImage::parsePciIdMatrix() {
  const uint64_t at = header_length_ + static_cast<uint64_t>(entry_table_length_);
  const uint8_t* data = image_.getData();
  if (at > file_size_ ||
      !matrix_.parsePciMatrix(data + at, file_size_ - at, vendor_, device_, subsystem_vendor_,
                              subsystem_id_)) {
    bounds_error_ = engine_code::kMbiTableLength;
    return false;
  }
  matrix_size_ = matrix_.getPciIdMatrixSize();
  return true;
}

const uint8_t* MonolithicImage::member(const ILTEntry& e, uint32_t& length) const {
  uint64_t off = e.getImageOffset(), len = e.getImageLength();
  length = 0;
  if (off + len > file_size_) return nullptr;
  length = static_cast<uint32_t>(len);
  return image_.getData() + off;
}

uint32_t MonolithicImage::isValidImage() {
  if (!header_.isValidHeader()) return header_.getErrorCode();
  if (bounds_error_ == engine_code::kMbiTableLength) return engine_code::kMbiTableLength;
  if (header_.getTableLength() !=
      static_cast<uint64_t>(header_length_) + entry_table_length_ + matrix_size_)
    return engine_code::kMbiTableLength;
  if (bounds_error_) return bounds_error_;
  if (!matrix_.isValidForAdapter()) return engine_code::kDeviceNotInPackage;
  return 0;
}

uint32_t MonolithicImage::getVersion() { return header_.getVersion(); }

bool MonolithicImage::validateVersion(uint32_t version) { return version < getVersion(); }

void MonolithicImage::getVersionAndDate(uint32_t& version, uint32_t& date) {
  version = header_.getVersion();
  date = header_.getIltBuildDate();
}

char* MonolithicImage::getFormatedDate(char* buffer, uint32_t length) {
  return header_.getFormatedDate(buffer, length);
}

const char* MonolithicImage::getFormatedDate() {
  header_.getFormatedDate(date_text_, sizeof date_text_);
  return date_text_;
}

char* MonolithicImage::getFormatedVersion(char* buffer, uint32_t length) {
  return header_.getFormatedVersion(buffer, length);
}

int MonolithicImage::getNumImagesToUpgrade() {
  if (queue_.empty()) ConstructFwFiles();
  return static_cast<int>(queue_.size());
}

std::string MonolithicImage::getImageAtIndex(int index) {
  if (index < 0 || static_cast<size_t>(index) >= queue_.size()) return std::string();
  return queue_[index];
}

std::string MonolithicImage::nvmTranslation() { return translation_; }

bool MonolithicImage::isPkPresentInMBI() { return pk_pos_ >= 0; }

int MonolithicImage::reshuffle_order(bool pkAfterMfw) {
  if (pk_pos_ < 0 || mfw_pos_ < 0) return 0;
  // The recorded positions stay; the commands in them trade places.
  bool pk_first = (pk_pos_ < mfw_pos_) != swapped_;
  if (pkAfterMfw == pk_first) {
    std::swap(queue_[pk_pos_], queue_[mfw_pos_]);
    swapped_ = !swapped_;
  }
  return 0;
}

uint32_t MonolithicImage::GetFwBuffer(const char* name, unsigned char*& buffer,
                                      uint32_t& length) {
  buffer = nullptr;
  length = 0;
  if (isValidImage() != 0) return engine_code::kImproperMbi;
  if (!name) return engine_code::kImageNotFound;
  const uint64_t mask = matrix_.getSupportBitMask(header_.getTableVersion());
  for (const auto& [key, e] : entries_) {
    if (!(key & mask)) continue;
    if (!std::strstr(ILTEntry::getFwInfoFromKey(e.getRegionType()).type_name, name)) continue;
    uint32_t len = 0;
    const uint8_t* bytes = member(e, len);
    if (!bytes) return engine_code::kImproperMbi;
    unsigned char* copy = new (std::nothrow) unsigned char[len ? len : 1];
    if (!copy) return engine_code::kOutOfMemory;
    if (len) std::memcpy(copy, bytes, len);
    buffer = copy;
    length = len;
    return 0;
  }
  return engine_code::kImageNotFound;
}

uint32_t MonolithicImage::ConstructFwFiles() {
  uint32_t rc = isValidImage();
  if (rc != 0) return rc;
  platform::Platform& host = platform::current();
  if (folder_.empty()) {
    std::string dir = formats::ScratchFolderTemplate("/var/tmp", "mbi.");
    if (host.make_temp_dir(dir) != 0) return engine_code::kFileOpen;
    folder_ = dir + "/";
  }

  // What this run adds is undone when a member cannot be written.
  const size_t files_before = files_.size();
  const auto queue_before = queue_;
  const auto names_before = queued_names_;
  const std::string meta_before = meta_path_, cfg_before = cfg_path_, mfw_before = mfw_path_;
  const int pk_before = pk_pos_, mfw_pos_before = mfw_pos_;

  const uint64_t mask = matrix_.getSupportBitMask(header_.getTableVersion());
  for (const auto& [key, e] : entries_) {
    if (!(key & mask)) continue;
    const uint32_t tag = e.getRegionType();
    const FwInfo& info = ILTEntry::getFwInfoFromKey(tag);
    std::string name = info.type_name;
    bool duplicate = std::any_of(queued_names_.begin(), queued_names_.end(),
                                 [&](const std::string& c) {
                                   return c.find(info.type_name) != std::string::npos;
                                 });
    if (duplicate) name += std::to_string(++FwInfo::num);
    name += ".bin";
    const std::string path = folder_ + name;

    uint32_t len = 0;
    const uint8_t* bytes = member(e, len);
    // The folder is ours alone (0700), so an earlier file of the same name
    // is one this package wrote; it is replaced.
    host.remove_file(path);
    int err = bytes ? host.write_bytes(path, bytes, len, platform::WriteMode::exclusive) : EINVAL;
    if (err != 0) {
      host.remove_file(path);
      for (size_t i = files_before; i < files_.size(); i++) host.remove_file(files_[i]);
      files_.resize(files_before);
      queue_ = queue_before;
      queued_names_ = names_before;
      meta_path_ = meta_before;
      cfg_path_ = cfg_before;
      mfw_path_ = mfw_before;
      pk_pos_ = pk_before;
      mfw_pos_ = mfw_pos_before;
      return engine_code::kFileOpen;
    }

    if (tag == kRegionMeta) {
      meta_path_ = path;
    } else if (tag == kRegionNvmCfg) {
      cfg_path_ = path;
    } else if (tag == kRegionPk) {
      pk_pos_ = static_cast<int>(queue_.size());
    } else if (tag == kRegionMfw) {
      mfw_path_ = path;
      mfw_pos_ = static_cast<int>(queue_.size());
    }
    if (tag != kRegionMeta && tag != kRegionNvmCfg) {
      queue_.push_back(info.command + path);
      queued_names_.push_back(info.command + name);
    }
    files_.push_back(path);
  }
  if (!cfg_path_.empty() && (!meta_path_.empty() || !mfw_path_.empty()))
    translation_ = "update_cfg -F " + cfg_path_ + " " +
                   (!meta_path_.empty() ? meta_path_ : mfw_path_);
  return 0;
}

void MonolithicImage::DeleteFwFile(const std::string& path) {
  platform::FileInfo info;
  // Removing never follows a link, and nothing is chmod'ed first.
  if (platform::current().stat(path, info, false) == 0) platform::current().remove_file(path);
}

void MonolithicImage::DeleteAllFiles() {
  for (const auto& f : files_) DeleteFwFile(f);
  if (!folder_.empty() &&
      platform::current().remove_dir(folder_.substr(0, folder_.size() - 1)) == 0)
    folder_.clear();
}

uint32_t MonolithicImage::getRegionType(uint64_t key) {
  auto it = entries_.find(key);
  return it == entries_.end() ? 0 : it->second.getRegionType();
}

}  // namespace ZEDirIda_Internal
