// The multi-image package ("MBI"): an image list table ("OILT") of member
// images and a PCI-id matrix saying which members apply to which adapter.
// The package is read and validated in one pass, matched against one
// adapter, and its applicable members are read again from the file and
// written into a private folder under /var/tmp with one engine command
// line queued per member.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ov_fw_info_46020.h"
#include "ov_fw_info_483xx_ex.h"
#include "formats/scratch_names.h"
#include "platform/platform.h"

namespace ZEDirIda_Internal {

// Wrapping 16-bit sum of count little-endian 16-bit words.
uint16_t HLPR_Sum16(const void* words, uint32_t count);
// 1 when that sum is 0, else 0.
uint16_t HLPR_Validate_Sum16(const void* words, uint32_t count);

// Region tags as the little-endian words of the entry table.
enum : uint32_t {
  kRegionUba = 0x61627500,
  kRegionMfw = 0x3177666D,
  kRegionL2t = 0x74326C00,
  kRegionKcf = 0x66636B00,
  kRegionIboot = 0x62690000,
  kRegionFboot = 0x62656600,
  kRegionPhy = 0x79687000,
  kRegionInitHw = 0x74697768,
  kRegionMeta = 0x6174656D,
  kRegionNvmCfg = 0x6766636E,
  kRegionPk = 0x69758580,
  kRegionPldm = 0x4D444C5D,
  kRegionPhyZr = 0x70897280,
};

struct FwInfo {
  uint32_t region;
  const char* type_name;
  const char* command;
  // Numbers duplicate member files; shared by every package of the process.
  static uint32_t num;
};

constexpr int kFwInfoCount = 14;
// The last row (tag 0, empty texts) answers for an unknown tag.
extern const FwInfo gFwInfoList[kFwInfoCount];

// The largest package file read. Its members are written to an adapter's
// NVM, a few MiB of flash: a larger file is no package and is not read.
constexpr uint32_t kMaxPackageSize = 64u << 20;

// The package file as it was read and checked, without its bytes: a file
// of some MiB is read once through a small buffer, which keeps its size,
// its 16-bit sum, its first kHeadSize bytes (the tables of any package)
// and a CRC-32 of each kBlockSize block. The bytes past the head are read
// again from the file when asked for, and handed out only while the file
// keeps its size and every block read keeps its CRC-32: the bytes given
// are the bytes summed. A file that is not a regular file (a FIFO, a link)
// or is larger than kMaxPackageSize leaves it invalid.
class ImageData {
 public:
  static constexpr uint32_t kHeadSize = 64u << 10;
  static constexpr uint32_t kBlockSize = 64u << 10;

  explicit ImageData(const char* path);
  bool isValid() const { return content_ != nullptr; }
  uint32_t getFileSize() const { return content_ ? content_->size : 0; }
  // The first min(file size, kHeadSize) bytes.
  const uint8_t* getHead() const { return content_ ? content_->head.data() : nullptr; }
  uint32_t getHeadSize() const {
    return content_ ? static_cast<uint32_t>(content_->head.size()) : 0;
  }
  // HLPR_Sum16 of the whole file (an odd last byte left out).
  uint16_t getSum16() const { return content_ ? content_->sum16 : 0; }

  // Hands the length bytes at offset to take, in file order and in pieces
  // of at most a few hundred KiB; take returns false to stop. False when
  // the range leaves the file, the file cannot be read again, its size or
  // a block's CRC-32 changed, or take stopped. Bytes of a block that fails
  // are never handed out; pieces before it may have been.
  using Sink = std::function<bool(const uint8_t* bytes, size_t length)>;
  bool read(uint64_t offset, uint64_t length, const Sink& take) const;
  // read into out, which holds length bytes.
  bool copy(uint64_t offset, uint64_t length, uint8_t* out) const;

  // While one lives, a file read by its path is kept and shared by every
  // later ImageData of that path (a discovery checks each file against many
  // adapters and reads it once); the outermost hold drops them when it
  // starts and when it ends.
  class ReadHold {
   public:
    ReadHold();
    ~ReadHold();
    ReadHold(const ReadHold&) = delete;
    ReadHold& operator=(const ReadHold&) = delete;
  };
  // Whether a hold lives.
  static bool holding();

  // What a read keeps of a file, shared by the ImageData of one hold.
  struct Content {
    std::string path;
    uint32_t size = 0;
    uint16_t sum16 = 0;
    std::vector<uint8_t> head;
    std::vector<uint32_t> block_crcs;  // ~CRC-32 of block i, the last one cut at the file end
  };

 private:
  void load(const char* path);

  std::shared_ptr<const Content> content_;
};

// The 32-byte table header.
class ILTHeader {
 public:
  static constexpr uint32_t kSignature = 0x544C494F;  // "OILT"
  static constexpr uint32_t kLength = 32;

  explicit ILTHeader(const ImageData& data);

  bool isValidHeader() const { return valid_; }
  uint32_t getErrorCode() const { return error_; }
  uint32_t getIltHeaderLength() const { return kLength; }
  uint16_t getTableLength() const;
  uint16_t getTableVersion() const;
  uint8_t getPciIdMatrixExists() const { return bytes_[12]; }
  uint16_t getNumOfImageEntries() const;
  uint8_t getMajorVersion() const { return bytes_[13]; }
  uint8_t getMinorVersion() const { return bytes_[14]; }
  uint8_t getSubMinorVersion() const { return bytes_[15]; }
  uint32_t getVersion() const;
  uint32_t getIltBuildDate() const;
  char* getFormatedDate(char* buffer, uint32_t length) const;
  char* getFormatedVersion(char* buffer, uint32_t length) const;

  bool parseHeader();
  bool validate();
  bool validateSignature() const;
  bool validateIltVersionFmt() const;
  bool validateIltChecksum() const;

 private:
  uint8_t bytes_[kLength] = {};
  const ImageData& data_;
  bool valid_ = false;
  uint16_t min_version_ = 1;
  uint32_t error_;
};

// One 32-byte image entry, and the readers of member versions.
class ILTEntry {
 public:
  static constexpr uint32_t kLength = 32;
  static constexpr uint32_t kVersionText = 70;  // size of the readers' text buffers

  ILTEntry() = default;
  // length: the bytes available from bytes on.
  ILTEntry(const uint8_t* bytes, uint64_t length) { parse(bytes, length); }

  bool parse(const uint8_t* bytes, uint64_t length);
  bool validate();
  bool validateRegionType() const;
  bool validateChipRev() const { return true; }

  bool isValidImageEntry() const { return valid_; }
  const uint8_t* getRegion() const { return bytes_; }
  uint32_t getRegionType() const;
  uint32_t getImageOffset() const;
  uint32_t getImageLength() const;
  uint8_t getChipRev() const { return bytes_[16]; }

  static const FwInfo& getFwInfoFromKey(uint32_t tag);

  // Version text of a member of kind tag whose version data is the length
  // bytes at bytes, into text (kVersionText bytes). False, text untouched,
  // when the bytes are too short to hold the version.
  static bool read_fw_version_w8(uint32_t family, uint32_t tag, uint32_t base,
                                 const uint8_t* bytes, uint64_t length, char* text);
  // Walks the option-ROM chain in the length bytes at bytes; fills nine
  // version words and slot names. 0, or the failing read's status.
  static uint32_t get_romimg_vers_w8(uint32_t family, uint32_t base, const uint8_t* bytes,
                                     uint64_t length, uint32_t versions[9], const char* names[9]);
  // PE image version of the EFI ROM image at offset (ROM length length) in
  // the available bytes at bytes; 0 or 2.
  static uint32_t get_new_efi_version_w8(uint32_t family, uint32_t base, const uint8_t* bytes,
                                         uint64_t available, uint64_t offset, uint64_t length,
                                         uint32_t& version);
  // Copies byteCount / 4 words from bytes + offset; 2 when bytes is null or
  // the words leave the available bytes.
  static uint32_t image_read_w8(uint32_t base, const uint8_t* bytes, uint64_t available,
                                uint64_t offset, uint32_t* words, uint32_t byteCount);

 private:
  uint8_t bytes_[kLength] = {};
  bool valid_ = false;
};

struct ILT_Pci_Id_Matrix_Entry_t {
  uint16_t vendor = 0;
  uint16_t device = 0;
  uint16_t subsystem_vendor = 0;
  uint16_t subsystem_id = 0;
  uint32_t support_mask_low = 0;   // bits 0 to 31
  uint16_t reserved = 0;
  uint16_t support_mask_high = 0;  // bits 32 to 47 (table version 3)
};

class ILTPciMartix {
 public:
  static constexpr uint32_t kHeadLength = 8;
  static constexpr uint32_t kRowLength = 16;

  // Parses the matrix in the available bytes at bytes; false (nothing
  // kept) when the head or a row lies past their end.
  bool parsePciMatrix(const uint8_t* bytes, uint64_t available, uint32_t vendor, uint32_t device,
                      uint32_t subsystemVendor, uint32_t subsystemId);
  uint32_t getPciIdMatrixSize() const { return size_; }
  uint16_t getNumberOfEntries() const { return static_cast<uint16_t>(rows_.size()); }
  bool isValidForAdapter() const { return match_ >= 0; }
  uint64_t getSupportBitMask(uint16_t tableVersion) const;
  uint32_t getSupportBitMask() const;
  bool isPciEntryPresent(uint32_t vendor, uint32_t device, uint32_t subsystemVendor,
                         uint32_t subsystemId) const;

 private:
  uint8_t head_[kHeadLength] = {};
  std::vector<ILT_Pci_Id_Matrix_Entry_t> rows_;
  uint32_t size_ = 0;
  int match_ = -1;
};

class MonolithicImage {
 public:
  MonolithicImage(const char* path, uint32_t vendor, uint32_t device, uint32_t subsystemVendor,
                  uint32_t subsystemId);
  // For version reports: parsed without an adapter.
  explicit MonolithicImage(const char* path);
  ~MonolithicImage();
  MonolithicImage(const MonolithicImage&) = delete;
  MonolithicImage& operator=(const MonolithicImage&) = delete;

  uint32_t isValidImage();
  uint32_t getVersion();
  bool validateVersion(uint32_t version);
  void getVersionAndDate(uint32_t& version, uint32_t& date);
  char* getFormatedDate(char* buffer, uint32_t length);
  const char* getFormatedDate();
  char* getFormatedVersion(char* buffer, uint32_t length);

  int getNumImagesToUpgrade();
  std::string getImageAtIndex(int index);
  std::string nvmTranslation();
  bool isPkPresentInMBI();
  int reshuffle_order(bool pkAfterMfw);
  uint32_t GetFwBuffer(const char* name, unsigned char*& buffer, uint32_t& length);

  // Writes the applicable members and queues their commands; 0, the
  // package's refusal code, 126 when the file no longer holds the bytes it
  // was checked with, or 159 when the folder or a member file cannot be
  // made or written (then nothing of this run is left).
  uint32_t ConstructFwFiles();
  // What the last ConstructFwFiles gave (0 before the first).
  uint32_t getExtractionCode() const { return extraction_code_; }
  void DeleteFwFile(const std::string& path);
  void DeleteAllFiles();
  uint32_t getRegionType(uint64_t key);

  uint32_t get46020FwInfo(OV_FW_INFO_46020* record, uint32_t family);
  uint32_t get483XXFwInfo(OV_FW_INFO_483XX_EX* record, uint32_t family);

  bool parse();
  bool parseIltEntries();
  bool parsePciIdMatrix();

  // The folder members are written to ("" until the first extraction).
  const std::string& getOutputFolder() const { return folder_; }
  const std::vector<std::string>& getFilesWritten() const { return files_; }
  // The extracted META and NVM_CFG members ("" when the package has none).
  const std::string& getMetaPath() const { return meta_path_; }
  const std::string& getCfgPath() const { return cfg_path_; }

 private:
  uint32_t extractMembers();
  // A stored entry's member: in pieces to take, or as a new[] copy into
  // bytes (length bytes; the caller deletes it). 0; kImproperMbi when it
  // leaves the file or the file no longer holds the bytes it was checked
  // with; kOutOfMemory.
  uint32_t memberPieces(const ILTEntry& e, const ImageData::Sink& take) const;
  uint32_t memberCopy(const ILTEntry& e, unsigned char*& bytes, uint32_t& length) const;
  // length bytes of the tables at offset at, cut at the file end; false
  // when the file no longer reads as it was checked.
  bool tableBytes(uint64_t at, uint64_t length, std::vector<uint8_t>& out) const;

  ImageData image_;
  uint32_t file_size_;
  uint32_t vendor_, device_, subsystem_vendor_, subsystem_id_;
  ILTHeader header_;
  std::map<uint64_t, ILTEntry> entries_;
  std::vector<std::string> queue_;
  std::vector<std::string> queued_names_;  // the commands less the folder, for the duplicate check
  std::string translation_;
  std::vector<std::string> files_;
  std::string folder_;
  // The members' folder, held locked while this object has it.
  formats::ScratchFolder scratch_;
  ILTPciMartix matrix_;
  uint32_t header_length_ = ILTHeader::kLength;
  uint32_t entry_table_length_ = 0;
  uint32_t matrix_size_ = 0;
  bool parsed_ = false;
  int pk_pos_ = -1;
  int mfw_pos_ = -1;
  bool swapped_ = false;
  // 127: the entry table or the matrix leaves the file; 126: a member does.
  uint32_t bounds_error_ = 0;
  uint32_t extraction_code_ = 0;
  // The tables could not be read again after the pass (the file changed).
  bool tables_unread_ = false;
  std::string meta_path_, cfg_path_, mfw_path_;
  char date_text_[16] = {};
};

}  // namespace ZEDirIda_Internal
