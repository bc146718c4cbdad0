/*
 * Reads a firmware package once through a small buffer, checks its tables and extracts the members
 * that suit one adapter. ImageData supplies the sum and the head bytes to ILTHeader, and
 * MonolithicImage then parses the entries into a map keyed by one bit per table index. The matrix
 * row matching the adapter yields a mask over those same bits, and it selects what is extracted or
 * copied out. Constructors report no failure themselves: problems are stored as codes, and
 * isValidImage must be asked before the contents are relied on. Extraction fills the command
 * queue, so it has to run before the queue is read or reordered.
 */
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
#include "foundation/crc32.h"
#include "formats/engine_codes.h"
#include "formats/input_file.h"
#include "formats/scratch_names.h"
#include "platform/platform.h"

namespace ZEDirIda_Internal {

using formats::ByteView;

uint32_t FwInfo::num = 0;

// The name becomes the member's file name and the text searched for duplicates. A command ends in
// a space because the path is appended to it directly. The empty last row has to stay last, since
// lookups fall through to it.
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
    // The end is a word index, rounded down to a multiple of four: with count 10 the fast loop
    // covers words 0 to 7 and the tail loop adds 8 and 9. A chunk is at most 0xFFFF steps, so a
    // 32-bit lane reaches at most 0xFFFF * 0xFFFF = 0xFFFE0001 and cannot carry into its
    // neighbour.
    const uint64_t end = std::min<uint64_t>(count & ~uint64_t{3}, i + 4 * 0xFFFF);
    for (; i < end; i += 4) {
      uint64_t x;
      std::memcpy(&x, p + 2 * i, 8);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
      // Swaps the bytes inside each 16-bit word. The order of the four words is left alone, as it
      // makes no difference to a sum.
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

// What the holds keep of a large firmware folder; past it, files are read
// again.
constexpr uint64_t kSharedBudget = 256u << 20;

int g_read_holds = 0;
std::map<std::string, std::shared_ptr<const ImageData::Content>> g_shared_reads;
// Total of kept_bytes over the map's entries; it has to be reset together with the map or the
// budget test drifts.
uint64_t g_shared_bytes = 0;

void drop_shared_reads() {
  g_shared_reads.clear();
  g_shared_bytes = 0;
}

// The cost of one cached file, not its size on disk: a 1 MiB file keeps 65536 head bytes and 16
// CRCs of 4 bytes, 65600 in all.
uint64_t kept_bytes(const ImageData::Content& c) {
  return c.head.size() + sizeof(uint32_t) * c.block_crcs.size();
}

// The buffer a file passes through: a whole number of blocks, small enough
// to stay in the processor's cache while it is summed. A buffer the size
// of the file would cost fresh memory for every byte, and fresh huge pages
// can take the kernel far longer to make than the read itself.
constexpr uint32_t kPassBlocks = 4;
constexpr uint32_t kPassBytes = kPassBlocks * ImageData::kBlockSize;
static_assert(ImageData::kHeadSize % 2 == 0 && ImageData::kBlockSize % 2 == 0,
              "words never straddle the head or a block");

// The one-pass checks of a file read in pieces of any length.
class Pass {
 public:
  explicit Pass(ImageData::Content& c) : c_(c) {}

  void take(const uint8_t* p, uint64_t n) {
    // The head and the sum use the whole piece, so both come before the loop below, which consumes
    // p and n and moves at_.
    if (at_ < ImageData::kHeadSize) {
      const uint64_t keep = std::min<uint64_t>(n, ImageData::kHeadSize - at_);
      c_.head.insert(c_.head.end(), p, p + keep);
    }
    sum_words(p, n);
    while (n > 0) {
      // Splits the piece at block boundaries, so the CRCs do not depend on how the reads fell.
      // With at_ at 65000 and 1000 bytes to take, 536 bytes close block 0 and the other 464 open
      // block 1.
      const uint64_t room = ImageData::kBlockSize - at_ % ImageData::kBlockSize;
      const uint32_t part = static_cast<uint32_t>(std::min<uint64_t>(n, room));
      crc_ = KQComputeCrc32(p, part, crc_);
      p += part;
      n -= part;
      at_ += part;
      if (at_ % ImageData::kBlockSize == 0) end_block();
    }
  }

  // The size read; the sum and the last, short block closed.
  uint64_t finish() {
    // A file ending exactly on a block boundary had its last block closed by take, and an empty
    // file gets no CRC at all; closing again would add an entry for a block that does not exist.
    if (at_ % ImageData::kBlockSize != 0) end_block();
    c_.sum16 = static_cast<uint16_t>(sum_);
    return at_;
  }

 private:
  // Joins words cut by a read boundary. Reads of 01 and then 02 03 first leave 01 waiting, then
  // add the word 0x0201 and leave 03 waiting. A byte still waiting at the end of the file is not
  // added. Wrapping of sum_ is harmless because finish keeps its low 16 bits.
  void sum_words(const uint8_t* p, uint64_t n) {
    if (n == 0) return;
    // A read may end inside a word: its low byte waits for the next one.
    if (low_ >= 0) {
      sum_ += static_cast<uint32_t>(low_) | static_cast<uint32_t>(p[0]) << 8;
      low_ = -1;
      p++;
      n--;
    }
    sum_ += HLPR_Sum16(p, static_cast<uint32_t>(n / 2));
    // n may have dropped to 0 above; the remainder test then keeps p[n - 1] from being read.
    if (n % 2) low_ = p[n - 1];
  }

  void end_block() {
    c_.block_crcs.push_back(~crc_);
    crc_ = 0xFFFFFFFFu;
  }

  ImageData::Content& c_;
  uint64_t at_ = 0;
  uint32_t sum_ = 0;
  // -1 means no byte is waiting. An int is needed because each value from 0 to 255 is a possible
  // byte.
  int low_ = -1;
  uint32_t crc_ = 0xFFFFFFFFu;
};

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
  // The key is the path text, so two spellings of one file are read separately. A file altered
  // during a hold still shows its first content here; the checks in read are what notice the
  // change.
  if (g_read_holds > 0) {
    auto it = g_shared_reads.find(path);
    if (it != g_shared_reads.end()) {
      content_ = it->second;
      return;
    }
  }
  load(path);
  // A failed load is not stored, so the next object for that path tries again. A file that would
  // pass the budget works normally but is not shared.
  if (content_ && g_read_holds > 0 && g_shared_bytes + kept_bytes(*content_) <= kSharedBudget) {
    g_shared_reads[path] = content_;
    g_shared_bytes += kept_bytes(*content_);
  }
}

// content_ is assigned only at the very end, so each early return leaves the object invalid
// instead of half filled.
void ImageData::load(const char* path) {
  // The name may be one a search found: no open may wait on a FIFO. The
  // file is the caller's, so a link to a regular file is read as that file.
  uint64_t size = 0;
  int fd = formats::open_input_file(path, {kMaxPackageSize}, &size);
  if (fd < 0) return;
  std::unique_ptr<uint8_t[]> buf(new (std::nothrow) uint8_t[kPassBytes]);
  if (!buf) {
    ::close(fd);
    return;
  }
  auto c = std::make_shared<Content>();
  c->path = path;
  c->head.reserve(std::min<uint64_t>(size, kHeadSize));
  // Rounds up to whole blocks: 100000 bytes give (100000 + 65535) / 65536 = 2.
  c->block_crcs.reserve((size + kBlockSize - 1) / kBlockSize);
  Pass pass(*c);
  uint64_t got = 0;
  while (got < size) {
    // The request is capped by the size found at opening, so bytes appended meanwhile are not
    // taken in. Short reads are fine, since Pass accepts pieces of any length.
    ssize_t n = ::read(fd, buf.get(), std::min<uint64_t>(size - got, kPassBytes));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pass.take(buf.get(), static_cast<uint64_t>(n));
    got += static_cast<uint64_t>(n);
  }
  ::close(fd);
  // A file that shrank while read is taken as what could be read.
  c->size = static_cast<uint32_t>(pass.finish());
  content_ = std::move(c);
}

bool ImageData::read(uint64_t offset, uint64_t length, const Sink& take) const {
  if (!content_) return false;
  const Content& c = *content_;
  // Testing offset first keeps the subtraction from wrapping, and comparing length with what
  // remains avoids adding two unchecked 64-bit values.
  if (offset > c.size || length > c.size - offset) return false;
  // An empty range succeeds without calling take, so a caller that needs a side effect per member
  // must handle length 0 itself. It also keeps the last-block calculation below from going under
  // zero.
  if (length == 0) return true;
  // The head is kept as it was read.
  if (offset + length <= c.head.size()) return take(c.head.data() + offset, length);

  uint64_t now = 0;
  int fd = formats::open_input_file(c.path.c_str(), {kMaxPackageSize}, &now);
  if (fd < 0) return false;
  std::unique_ptr<uint8_t[]> buf(new (std::nothrow) uint8_t[kPassBytes]);
  // Offset 70000 with length 100000 ends at byte 169999, so first is 1 and last is 2, and reading
  // starts at byte 65536.
  const uint64_t first = offset / kBlockSize, last = (offset + length - 1) / kBlockSize;
  bool ok = buf && now == c.size && last < c.block_crcs.size() &&
            ::lseek(fd, static_cast<off_t>(first * kBlockSize), SEEK_SET) >= 0;
  // Only the blocks the range touches are read and checked.
  const uint64_t stop = std::min<uint64_t>((last + 1) * kBlockSize, c.size);
  for (uint64_t b = first; ok && b <= last; b += kPassBlocks) {
    const uint64_t start = b * kBlockSize;
    const uint64_t end = std::min<uint64_t>(start + kPassBytes, stop);
    ok = formats::read_exactly(fd, buf.get(), end - start);
    for (uint64_t at = start; ok && at < end; at += kBlockSize) {
      const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(kBlockSize, end - at));
      // Must use the same seed and final complement as Pass, or unchanged blocks would fail to
      // compare equal.
      ok = ~KQComputeCrc32(buf.get() + (at - start), n, 0xFFFFFFFFu) ==
           c.block_crcs[at / kBlockSize];
    }
    if (!ok) break;
    // Cuts the checked blocks down to the range asked for. With blocks 1 and 2 in the buffer and
    // the range 70000 to 170000, take gets 100000 bytes starting 4464 into the buffer.
    const uint64_t lo = std::max(offset, start), hi = std::min(offset + length, end);
    if (lo < hi) ok = take(buf.get() + (lo - start), hi - lo);
  }
  ::close(fd);
  return ok;
}

// The lambda moves out forward after each piece. When this returns false, out may already hold the
// pieces that came before the failure.
bool ImageData::copy(uint64_t offset, uint64_t length, uint8_t* out) const {
  return read(offset, length, [&](const uint8_t* p, size_t n) {
    std::memcpy(out, p, n);
    out += n;
    return true;
  });
}

// ---------------------------------------------------------------- ILTHeader

ILTHeader::ILTHeader(const ImageData& data) : data_(data), error_(engine_code::kImproperMbi) {
  // error_ starts as kImproperMbi, so an unreadable file, or one of 32 bytes or fewer, reports
  // that code without being parsed. bytes_ then stays zero and the field getters return 0.
  if (data_.isValid() && data_.getHeadSize() > kLength) parseHeader();
}

uint16_t ILTHeader::getTableVersion() const { return ByteView::load_le16(bytes_ + 4); }
uint16_t ILTHeader::getTableLength() const { return ByteView::load_le16(bytes_ + 6); }
uint16_t ILTHeader::getNumOfImageEntries() const { return ByteView::load_le16(bytes_ + 10); }

// Packs the three parts so that plain integer comparison orders versions: 7.13.2 becomes 0x070D02.
uint32_t ILTHeader::getVersion() const {
  return static_cast<uint32_t>(getMajorVersion()) << 16 | getMinorVersion() << 8 |
         getSubMinorVersion();
}

// March 15, 2012 is stored as 03 0F DC 07 and returned as 0x030FDC07. With the month on top and
// the year's low byte before its high byte, these words do not compare in date order.
uint32_t ILTHeader::getIltBuildDate() const {
  // Bytes 18 to 21 as one big-endian word: month, day, then the year's
  // two bytes in file order.
  return static_cast<uint32_t>(bytes_[18]) << 24 | static_cast<uint32_t>(bytes_[19]) << 16 |
         static_cast<uint32_t>(bytes_[20]) << 8 | bytes_[21];
}

// A null buffer, or one of 5 bytes or fewer, is returned untouched; a longer one that is still too
// small gets a cut but terminated text.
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
  std::memcpy(bytes_, data_.getHead(), kLength);
  return validate();
}

// The signature and table version are tested before the sum, so a file of another kind is refused
// as an improper package and not as a damaged one.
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

// A sound package sums to 0 modulo 65536 over all its words, as 0x1234 and 0xEDCC do together.
bool ILTHeader::validateIltChecksum() const {
  // The file's 16-bit sum was taken while it was read.
  return data_.getSum16() == 0;
}

// ---------------------------------------------------------------- ILTEntry

bool ILTEntry::parse(const uint8_t* bytes, uint64_t length) {
  // Cleared first so that an object parsed a second time with too few bytes does not stay valid
  // from the earlier parse.
  valid_ = false;
  if (!bytes || length < kLength) return false;
  std::memcpy(bytes_, bytes, kLength);
  return validate();
}

bool ILTEntry::validate() {
  valid_ = validateRegionType() && validateChipRev();
  return valid_;
}

// Tests the name and not the command, because META is a known tag whose command is empty.
bool ILTEntry::validateRegionType() const {
  return getFwInfoFromKey(getRegionType()).type_name[0] != '\0';
}

uint32_t ILTEntry::getRegionType() const { return ByteView::load_le32(bytes_); }
uint32_t ILTEntry::getImageOffset() const { return ByteView::load_le32(bytes_ + 4); }
uint32_t ILTEntry::getImageLength() const { return ByteView::load_le32(bytes_ + 8); }

// The loop stops before the last row, which is returned for a tag not found. The reference points
// into the static table, so callers may keep it.
const FwInfo& ILTEntry::getFwInfoFromKey(uint32_t tag) {
  for (int i = 0; i < kFwInfoCount - 1; i++)
    if (gFwInfoList[i].region == tag) return gFwInfoList[i];
  return gFwInfoList[kFwInfoCount - 1];
}

// ---------------------------------------------------------------- ILTPciMartix

bool ILTPciMartix::parsePciMatrix(const uint8_t* bytes, uint64_t available, uint32_t vendor,
                                  uint32_t device, uint32_t subsystemVendor,
                                  uint32_t subsystemId) {
  // Forgets the former result first, so a parse that fails leaves no match and a size of 0.
  rows_.clear();
  match_ = -1;
  size_ = 0;
  ByteView v(bytes, available);
  if (!v.copy(0, head_, kHeadLength)) return false;
  uint16_t count = ByteView::load_le16(head_);
  // Computed in 64 bits before any row is touched: 3 rows need 8 + 48 = 56 bytes. The largest
  // count, 65535, gives 1048568, so the later narrowing to 32 bits loses nothing.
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

// Each bit stands for the entry with that table index. A low part of 0x5 and a high part of 0x1
// select entries 0, 2 and 32 in table version 3, but only 0 and 2 in other versions. Without a
// matching row nothing is selected.
uint64_t ILTPciMartix::getSupportBitMask(uint16_t tableVersion) const {
  if (match_ < 0) return 0;
  const auto& row = rows_[match_];
  uint64_t mask = row.support_mask_low;
  if (tableVersion == 3) mask |= static_cast<uint64_t>(row.support_mask_high) << 32;
  return mask;
}

// Unlike the overload above, no matching row means all of the first 32 entries count as
// applicable.
uint32_t ILTPciMartix::getSupportBitMask() const {
  return match_ < 0 ? 0xFFFFFFFFu : rows_[match_].support_mask_low;
}

// Searches all rows for the ids given here and ignores match_, so it can ask about an adapter
// other than the parsed one.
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
  // Zero ids or a bad header leave the maps and the matrix empty. image_ is declared before
  // file_size_ and header_, which are initialised from it, and header_ keeps a reference to it;
  // that declaration order must stay.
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
  // The ids stay 0, so a matrix without an all-zero row finds no match. The version and date can
  // still be read, while isValidImage reports an adapter mismatch at best.
  if (path && image_.isValid() && header_.isValidHeader() &&
      header_.getNumOfImageEntries() != 0 && header_.getPciIdMatrixExists() != 0)
    parse();
}

MonolithicImage::~MonolithicImage() = default;

// Entries come first because the matrix starts where their table ends. A matrix failure does not
// change the result; it is recorded in bounds_error_ or tables_unread_ for isValidImage.
bool MonolithicImage::parse() {
  parseIltEntries();
  if (entries_.empty()) return false;
  parsePciIdMatrix();
  parsed_ = true;
  return true;
}

// Running past the file end is not a failure here: with a file of 100 bytes, asking for 8 at 96
// gives 4 bytes and true. Callers must look at the size of out.
bool MonolithicImage::tableBytes(uint64_t at, uint64_t length, std::vector<uint8_t>& out) const {
  out.clear();
  if (at > file_size_) return true;
  length = std::min<uint64_t>(length, file_size_ - at);
  out.resize(length);
  if (image_.copy(at, length, out.data())) return true;
  out.clear();
  return false;
}

bool MonolithicImage::parseIltEntries() {
  const uint32_t n = header_.getNumOfImageEntries();
  const uint64_t table_end = header_length_ + static_cast<uint64_t>(ILTEntry::kLength) * n;
  if (table_end > file_size_) {
    bounds_error_ = engine_code::kMbiTableLength;
    return false;
  }
  std::vector<uint8_t> table;
  if (!tableBytes(header_length_, table_end - header_length_, table)) {
    tables_unread_ = true;
    return false;
  }
  for (uint32_t i = 0; i < n; i++) {
    uint64_t at = static_cast<uint64_t>(ILTEntry::kLength) * i;
    ILTEntry e(table.data() + at, table.size() - at);
    // Keys are 1 << index in 64 bits; no support mask reaches past bit 47.
    if (!e.isValidImageEntry() || i >= 64) continue;
    // Added in 64 bits so that a large offset and length cannot wrap back into range. The entry is
    // stored all the same, and the first error found is kept.
    if (static_cast<uint64_t>(e.getImageOffset()) + e.getImageLength() > file_size_ &&
        bounds_error_ == 0)
      bounds_error_ = engine_code::kImproperMbi;
    // The key uses the table index, not a count of valid entries, so a skipped entry does not
    // shift the others against the support mask. Index 5 gives key 0x20.
    entries_[uint64_t{1} << i] = e;
  }
  // Includes the skipped entries, since the matrix follows the whole table.
  entry_table_length_ = ILTEntry::kLength * n;
  return true;
}

bool MonolithicImage::parsePciIdMatrix() {
  const uint64_t at = header_length_ + static_cast<uint64_t>(entry_table_length_);
  // The head, then exactly the rows it counts (or what the file has of them).
  std::vector<uint8_t> head, bytes;
  if (!tableBytes(at, ILTPciMartix::kHeadLength, head)) {
    tables_unread_ = true;
    return false;
  }
  // A head cut short by the file end counts as 0 rows; the parse below then finds fewer than 8
  // bytes and the table length error is set.
  const uint64_t rows =
      head.size() == ILTPciMartix::kHeadLength ? ByteView::load_le16(head.data()) : 0;
  if (!tableBytes(at, ILTPciMartix::kHeadLength + ILTPciMartix::kRowLength * rows, bytes)) {
    tables_unread_ = true;
    return false;
  }
  if (at > file_size_ ||
      !matrix_.parsePciMatrix(bytes.data(), bytes.size(), vendor_, device_, subsystem_vendor_,
                              subsystem_id_)) {
    bounds_error_ = engine_code::kMbiTableLength;
    return false;
  }
  matrix_size_ = matrix_.getPciIdMatrixSize();
  return true;
}

// A take that stops early also ends as kImproperMbi, so a caller whose take can fail must record
// its own error to tell the two apart.
uint32_t MonolithicImage::memberPieces(const ILTEntry& e, const ImageData::Sink& take) const {
  const uint64_t off = e.getImageOffset(), len = e.getImageLength();
  if (off + len > file_size_ || !image_.read(off, len, take)) return engine_code::kImproperMbi;
  return 0;
}

uint32_t MonolithicImage::memberCopy(const ILTEntry& e, unsigned char*& bytes,
                                     uint32_t& length) const {
  bytes = nullptr;
  length = 0;
  const uint64_t off = e.getImageOffset(), len = e.getImageLength();
  if (off + len > file_size_) return engine_code::kImproperMbi;
  // An empty member still gets one byte, so success gives a non-null buffer. Ownership passes to
  // the caller only after the copy succeeds; until then the outputs stay null and 0.
  std::unique_ptr<unsigned char[]> copy(new (std::nothrow) unsigned char[len ? len : 1]);
  if (!copy) return engine_code::kOutOfMemory;
  if (!image_.copy(off, len, copy.get())) return engine_code::kImproperMbi;
  bytes = copy.release();
  length = static_cast<uint32_t>(len);
  return 0;
}

// The order decides which code is reported when several things are wrong. The adapter comes last,
// so kDeviceNotInPackage means the header, tables and member bounds have already passed.
uint32_t MonolithicImage::isValidImage() {
  if (!header_.isValidHeader()) return header_.getErrorCode();
  if (tables_unread_) return engine_code::kImproperMbi;
  if (bounds_error_ == engine_code::kMbiTableLength) return engine_code::kMbiTableLength;
  // The header must state exactly the length the tables were found to have: 3 entries and 2 matrix
  // rows make 32 + 96 + 40 = 168.
  if (header_.getTableLength() !=
      static_cast<uint64_t>(header_length_) + entry_table_length_ + matrix_size_)
    return engine_code::kMbiTableLength;
  if (bounds_error_) return bounds_error_;
  if (!matrix_.isValidForAdapter()) return engine_code::kDeviceNotInPackage;
  return 0;
}

uint32_t MonolithicImage::getVersion() { return header_.getVersion(); }

// True when the package is newer than version, which must be packed as getVersion packs it; an
// equal version gives false.
bool MonolithicImage::validateVersion(uint32_t version) { return version < getVersion(); }

void MonolithicImage::getVersionAndDate(uint32_t& version, uint32_t& date) {
  version = header_.getVersion();
  date = header_.getIltBuildDate();
}

char* MonolithicImage::getFormatedDate(char* buffer, uint32_t length) {
  return header_.getFormatedDate(buffer, length);
}

// Points into this object, so the text is lost with it. The buffer's 16 bytes hold even the widest
// output, 255/255/65535 and its terminator.
const char* MonolithicImage::getFormatedDate() {
  header_.getFormatedDate(date_text_, sizeof date_text_);
  return date_text_;
}

char* MonolithicImage::getFormatedVersion(char* buffer, uint32_t length) {
  return header_.getFormatedVersion(buffer, length);
}

// Extracts on demand, which writes files. A failure shows as a count of 0, and getExtractionCode
// tells the reason.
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
  // The map runs in key order, which is table order, so the first applicable entry wins. The name
  // may be just part of a type name: PHY also matches PHYZR.
  for (const auto& [key, e] : entries_) {
    if (!(key & mask)) continue;
    if (!std::strstr(ILTEntry::getFwInfoFromKey(e.getRegionType()).type_name, name)) continue;
    return memberCopy(e, buffer, length);
  }
  return engine_code::kImageNotFound;
}

uint32_t MonolithicImage::ConstructFwFiles() {
  extraction_code_ = extractMembers();
  return extraction_code_;
}

uint32_t MonolithicImage::extractMembers() {
  uint32_t rc = isValidImage();
  if (rc != 0) return rc;
  platform::Platform& host = platform::current();
  // The folder is made once and reused by later runs until DeleteAllFiles removes it.
  if (folder_.empty()) {
    if (scratch_.make(formats::ScratchHost::library, "/var/tmp", "mbi.") != 0)
      return engine_code::kFileOpen;
    folder_ = scratch_.path() + "/";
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
    // Looks for the type name anywhere in the queued names, so PHY counts as a duplicate after a
    // second PHY and also after PHYZR. With the counter at 0 it is written as PHY1.bin, which
    // keeps it from replacing the earlier file.
    bool duplicate = std::any_of(queued_names_.begin(), queued_names_.end(),
                                 [&](const std::string& c) {
                                   return c.find(info.type_name) != std::string::npos;
                                 });
    if (duplicate) name += std::to_string(++FwInfo::num);
    name += ".bin";
    const std::string path = folder_ + name;

    // The folder is ours alone (0700), so an earlier file of the same name
    // is one this package wrote; it is replaced. The member goes from the
    // package to its file piece by piece: the file made by the first piece,
    // the others appended.
    host.remove_file(path);
    int err = 0;
    bool made = false;
    uint32_t read_rc = memberPieces(e, [&](const uint8_t* p, size_t n) {
      const auto mode = made ? platform::WriteMode::append_log : platform::WriteMode::exclusive;
      err = host.write_bytes(path, p, n, mode);
      made = true;
      return err == 0;
    });
    // A member of length 0 never reaches the lambda, so its empty file is made here; the queued
    // command would otherwise name a file that does not exist.
    if (read_rc == 0 && !made) err = host.write_bytes(path, "", 0, platform::WriteMode::exclusive);
    if (read_rc != 0 || err != 0) {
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
      // A failed write also stops the read and makes read_rc nonzero, so err is looked at first to
      // report the real cause.
      return err != 0 ? engine_code::kFileOpen : read_rc;
    }

    if (tag == kRegionMeta) {
      meta_path_ = path;
    } else if (tag == kRegionNvmCfg) {
      cfg_path_ = path;
    } else if (tag == kRegionPk) {
      // Taken before the push below, so it is the index the command is about to get.
      pk_pos_ = static_cast<int>(queue_.size());
    } else if (tag == kRegionMfw) {
      mfw_path_ = path;
      mfw_pos_ = static_cast<int>(queue_.size());
    }
    // META and NVM_CFG get no queue entry; their paths are used in the translation command
    // instead.
    if (tag != kRegionMeta && tag != kRegionNvmCfg) {
      queue_.push_back(info.command + path);
      queued_names_.push_back(info.command + name);
    }
    files_.push_back(path);
  }
  // Needs the configuration and a second file: META when it was extracted, otherwise MFW. With
  // neither, translation_ is not set here.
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
  // The files go before their folder. folder_ is cleared only when the removal succeeds, so a
  // failed one can be tried again and the next extraction knows whether to make a new folder.
  if (!folder_.empty() && scratch_.remove() == 0) folder_.clear();
}

// key is the one-bit map key, not the index: the third entry is 4. An unknown key gives 0, which
// is no member's tag.
uint32_t MonolithicImage::getRegionType(uint64_t key) {
  auto it = entries_.find(key);
  return it == entries_.end() ? 0 : it->second.getRegionType();
}

}  // namespace ZEDirIda_Internal
