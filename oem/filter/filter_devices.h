// The firmware image filter: one image file, read once (or taken from the
// call's cache), recognised by its kind and checked against the adapter
// the engine bridge has selected (g_AdapterInfoEx, g_TslyAdapterInfoEx and
// ::toe). Every failure leaves an engine result code in the filter; nothing
// is thrown. The filter reaches the NVM engine only through the facade.
#pragma once

#include <tcl.h>

#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "formats/monolithic_image.h"
#include "engine/engine_callback.h"
#include "oem/filter/image_format.h"
#include "oem/fw_file_type.h"
#include "orvn/export.h"

namespace FwupgVm2 {

// True makes the dump identity test compare all four PCI ids. Read, never
// changed, by the library; an embedding program may set it.
extern ORVN_EXPORT bool g_bIdMatchFlag;

class FilterDevices {
 public:
  static constexpr size_t kPathSize = 520;

  FilterDevices(Tcl_Interp* interp, const char* path, eFwFileType kind, bool cache);
  ~FilterDevices();
  FilterDevices(const FilterDevices&) = delete;
  FilterDevices& operator=(const FilterDevices&) = delete;

  bool IsValid() const { return m_valid; }
  // Engine result code of the last failed step or check; 0 when none.
  uint32_t GetError() const { return m_error; }
  const uint8_t* GetBuffer() const { return m_buffer; }
  uint32_t GetSize() const { return m_size; }
  eFwFileType GetKind() const { return m_kind; }
  const char* GetPath() const { return m_path; }
  // The dump check leaves out its per-image comparisons, as bit 3 of
  // VelkHelper::mdwFlags makes it do (a restore onto an NVM that a failed
  // upgrade changed).
  void SkipDumpImageMatch() { m_skipDumpImageMatch = true; }

  // The existence test and the file check of the kind.
  bool Validate();
  // The image's NVM directory type for the selected adapter's family.
  bool isValidImageFormat(uint32_t& type);

  // File checks.
  bool isValidBootCodeFile();
  bool isValidUBAFile();
  bool isValidIPMIFile();
  bool isValidOMXFile();
  bool isValidNCSIFile();
  bool isNCSIFileFormat2();
  bool isValidISCSIFile();
  bool isValidDumpFile();
  bool isValidPhyFile();
  bool isValidL2TFile();
  bool isValidMPNFile();
  bool isValidMFWFile();
  bool isValidFCOEFile();
  bool isValidVPDFile();
  bool isValidKCFFile();
  bool isValidMBIFile();
  bool isValidCLPFile();
  bool isW6orW7ImageFile();

  // Device checks; the device number is not used (the selected adapter is
  // always the one examined).
  bool isBootCodeValidForDevice(uint32_t device);
  bool isUBAValidForDevice(uint32_t device);
  bool isISCSIValidForDevice(uint32_t device);
  bool isNCSIValidForDevice(uint32_t device);
  bool isL2TValidForDevice(uint32_t device);
  bool isMFWValidForDevice(uint32_t device);
  bool isFCOEValidForDevice(uint32_t device);
  bool isKCFValidForDevice(uint32_t device);
  bool isVPDValidForDevice(uint32_t device);
  bool isMPNValidForDevice(uint32_t device);
  bool isMBIValidForDevice(uint32_t device);
  bool isHWInitValidForDevice(uint32_t device);
  bool isPHYValidForDevice(uint32_t device);
  bool isDumpValidForDevice(uint32_t device);
  bool isTslyValidForDevice(uint32_t device);
  bool isFirmwareUpgradeAllowed(uint32_t device);
  bool isDirEntryThere(uint32_t type);

  bool hasIscsiCprgForCurrentDevice();
  bool hasFcoeCprgForCurrentDevice();

  bool doUBAMatch();
  bool doOMXMatch();
  bool doIPMIMatch();
  bool doISCSIMatch();
  bool doFCOEMatch();
  bool doNCSIMatch();
  bool doKCFMatch();
  bool doImageTypesMatch();
  bool doImagesMatchWithDumpFile();
  // One of the 16 directory entries of the image in the buffer has type
  // under the mask 0xF0800003.
  bool isDirEntryThereInFile(uint32_t type);

  // Device lists: index 0 when the selected adapter passes the kind's check.
  bool getDevices(std::vector<uint32_t>& list);
  bool getBCSupportedDevList(std::vector<uint32_t>& list);
  bool getUBASupportedDevList(std::vector<uint32_t>& list);
  bool getIPMISupportedDevList(std::vector<uint32_t>& list);
  bool getOMXSupportedDevList(std::vector<uint32_t>& list);
  bool getNCSISupportedDevList(std::vector<uint32_t>& list);
  bool getISCSISupportedDevList(std::vector<uint32_t>& list);
  bool getDumpSupportedDevList(std::vector<uint32_t>& list);
  bool getL2TSupportedDevList(std::vector<uint32_t>& list);
  bool getMPNSupportedDevList(std::vector<uint32_t>& list);
  bool getMFWSupportedDevList(std::vector<uint32_t>& list);
  bool getFCOESupportedDevList(std::vector<uint32_t>& list);
  bool getVPDSupportedDevList(std::vector<uint32_t>& list);
  bool getTslySupportedDevList(std::vector<uint32_t>& list);
  bool getKCFSupportedDevList(std::vector<uint32_t>& list);
  bool getMBISupportedDevList(std::vector<uint32_t>& list);

  // Version readers.
  bool getMBIVersionAndDate(uint32_t& version, uint32_t& date);
  bool isMFWDowngrade();
  bool extractMFGKITVersion(uint32_t& version);

  // Frees every cached buffer and empties both maps.
  static void FreeFwUpgBuffers();
  // The end of one filter's use: frees the cache unless a CacheHold keeps it.
  static void ReleaseFwUpgBuffers();
  // Keeps the cache, and the packages read, across filters while it lives
  // (one discovery reads each file once, however many kinds and adapters it
  // checks it for); the outermost hold frees them when it starts and when
  // it ends.
  class CacheHold {
   public:
    CacheHold();
    ~CacheHold();
    CacheHold(const CacheHold&) = delete;
    CacheHold& operator=(const CacheHold&) = delete;

   private:
    ZEDirIda_Internal::ImageData::ReadHold packages_;
  };
  // The call's cache, keyed by the exact path text: the size the file
  // system reported, and the buffer read for it.
  static std::map<std::string, uint32_t> AllFwBufferSizes;
  static std::map<std::string, uint8_t*> AllFwBuffers;

 private:
  bool read_file();
  bool fail(uint32_t code);
  // Selector, chip id and ::toe(FUNC_NUM) for the engine.
  void adapter_preamble();
  // The directory-type lookups of the selected adapter.
  bool in_adapter_dir(uint32_t type);
  bool in_46020_nvm(uint32_t type);
  bool both_or_neither(uint32_t type, bool (FilterDevices::*adapter_has)(uint32_t));
  bool chip_bits_admit(uint32_t info, bool mfw_column);
  // isValidImageFormat with the type preset to 0xFFFFFFFF: false when it
  // fails or leaves the preset.
  bool directory_type(uint32_t& type);
  bool missing_entry_allowed(uint32_t type) const;
  // The image format is recognised with one of these directory types.
  bool format_among(std::initializer_list<uint32_t> types);
  bool le32(uint64_t offset, uint32_t* value) const;
  bool be32_dump(uint64_t offset, uint32_t* value) const;
  template <typename Check>
  bool dev_list(std::vector<uint32_t>& list, eFwFileType own, uint32_t code, Check check);

  char m_path[kPathSize] = {};
  bool m_valid = false;
  uint8_t* m_buffer = nullptr;
  uint32_t m_size = 0;
  Tcl_Interp* m_interp = nullptr;
  NVM_INTERFACE m_engineRec;
  eFwFileType m_kind;
  SwapBufHelp* m_swapper = nullptr;
  uint32_t m_error = 0;
  bool m_cached = false;
  bool m_ownsBuffer = false;
  bool m_skipDumpImageMatch = false;
};

bool IsGlarusMediaTypeFiber(uint16_t deviceId);
uint32_t GetExtPhyType(uint32_t deviceNumber, uint32_t which);
bool CheckExtPhyType(uint32_t deviceNumber, uint32_t phyType);
// The external PHY type a PHY file's tag names (0xFF00 when none).
uint32_t PhyTypeOfTag(const uint8_t tag[4]);

}  // namespace FwupgVm2
