// The header of a PLDM firmware update package (format revision 1) that
// wraps a multi-image package: identification, device match, version and
// date, and extraction of the wrapped package.
#pragma once

#include <cstdint>
#include <memory>

class PldmHeader {
 public:
  static constexpr uint32_t kPathMax = 512;
  static constexpr uint32_t kFixedLength = 53;   // through DeviceIDRecordCount
  static constexpr uint32_t kTrailerLength = 44; // one component's image information and the checksum
  static constexpr uint32_t kRecordLength = 52;

  explicit PldmHeader(const char* path);
  ~PldmHeader();
  PldmHeader(const PldmHeader&) = delete;
  PldmHeader& operator=(const PldmHeader&) = delete;

  uint32_t ParsePldmFileHeader();
  bool IsValidPldmFile();
  bool IsValidPldmFileForDevice(uint16_t vendor, uint16_t device, uint16_t subsystemVendor,
                                uint16_t subsystemId);
  const char* GetPldmVersion();
  uint32_t GetVersionAndDate(uint32_t& version, uint32_t& date);
  uint32_t ExtractMbiImage(const char* path);
  bool GetMbiOffset(uint32_t& offset);
  uint32_t GetFileSize();

 private:
  uint16_t header_size() const;
  // The header and record area from the available first bytes of a file
  // of size bytes.
  uint32_t parse_bytes(const uint8_t* data, uint64_t available, uint64_t size);

  char path_[kPathMax + 1] = {};
  uint8_t header_[kFixedLength] = {};
  std::unique_ptr<uint8_t[]> records_;
  uint32_t records_length_ = 0;  // bytes of the record area actually read
  bool parsed_ = false;
  uint64_t file_size_ = 0;
  char version_[17] = {};
};
