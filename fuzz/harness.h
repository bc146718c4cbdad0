// One input through each parser, shared by the libFuzzer targets and the
// unit test that replays the kept crashing inputs. Header-only so both
// builds compile it as they are.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "formats/monolithic_image.h"
#include "formats/pldm_header.h"
#include "foundation/efi_decompress.h"

namespace fuzz_harness {

// Ids of the adapter the seed packages are built for.
constexpr uint16_t kVendor = 0x14E4, kDevice = 0x16A1, kSubVendor = 0x103C, kSubId = 0x3382;

// A private folder for the input files of this process (under $TMPDIR),
// removed when the process ends.
inline const std::string& work_dir() {
  struct Dir {
    std::string path;
    Dir() {
      const char* base = getenv("TMPDIR");
      std::string tmpl = std::string(base && *base ? base : "/tmp") + "/orvn-fuzz-XXXXXX";
      std::vector<char> buf(tmpl.begin(), tmpl.end());
      buf.push_back('\0');
      if (!mkdtemp(buf.data())) {
        perror("mkdtemp");
        abort();
      }
      path = buf.data();
    }
    ~Dir() {
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    }
  };
  static const Dir dir;
  return dir.path;
}

inline std::string write_input(const char* name, const uint8_t* data, size_t size) {
  std::string path = work_dir() + "/" + name;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  return path;
}

// The multi-image package and its member versions. Member files go
// through the installed platform (the fuzzer and the tests install a
// simulated host).
inline void run_package(const uint8_t* data, size_t size) {
  using namespace ZEDirIda_Internal;
  // Mutated packages would nearly all fail the 16-bit sum and never reach
  // the tables, so the sum is made right (header bytes 16..17) unless
  // header byte 8, which nothing reads, is 0xFF.
  std::vector<uint8_t> bytes(data, data + size);
  if (size > 32 && data[8] != 0xFF) {
    bytes[16] = bytes[17] = 0;
    uint16_t fix = static_cast<uint16_t>(0u - HLPR_Sum16(bytes.data(), static_cast<uint32_t>(size / 2)));
    bytes[16] = static_cast<uint8_t>(fix);
    bytes[17] = static_cast<uint8_t>(fix >> 8);
  }
  std::string path = write_input("package.bin", bytes.data(), bytes.size());
  {
    MonolithicImage img(path.c_str(), kVendor, kDevice, kSubVendor, kSubId);
    uint32_t version = 0, date = 0;
    img.isValidImage();
    img.getVersionAndDate(version, date);
    char text[32];
    img.getFormatedDate(text, sizeof text);
    img.getFormatedVersion(text, sizeof text);
    unsigned char* buf = nullptr;
    uint32_t len = 0;
    for (const char* name : {"MFW", "NVM_CFG", "PHY"}) {
      img.GetFwBuffer(name, buf, len);
      delete[] buf;
    }
    int n = img.getNumImagesToUpgrade();
    for (int i = -1; i <= n; i++) img.getImageAtIndex(i);
    img.isPkPresentInMBI();
    img.reshuffle_order(true);
    img.reshuffle_order(false);
    img.nvmTranslation();
    img.DeleteAllFiles();
  }
  {
    MonolithicImage img(path.c_str());
    OV_FW_INFO_46020 a = {};
    a.version = 11;
    img.get46020FwInfo(&a, 5);
    OV_FW_INFO_483XX_EX b = {};
    b.version = 6;
    img.get483XXFwInfo(&b, 6);
  }
  // The member readers straight on the input, as if it were one member.
  for (uint32_t tag : {kRegionUba, kRegionMfw, kRegionInitHw, kRegionKcf, kRegionPldm}) {
    char text[ILTEntry::kVersionText] = "";
    ILTEntry::read_fw_version_w8(6, tag, 0, data, size, text);
    text[0] = '\0';
    ILTEntry::read_fw_version_w8(5, tag, 0, data, size, text);
  }
}

// What the header reader answers of a file, for the comparison below.
struct PldmAnswers {
  bool valid = false, matches = false, has_offset = false;
  uint32_t version = 0, date = 0, offset = 0;
  bool operator==(const PldmAnswers& o) const {
    return valid == o.valid && matches == o.matches && has_offset == o.has_offset &&
           version == o.version && date == o.date && offset == o.offset;
  }
};

inline PldmAnswers read_pldm(const std::string& path, const uint16_t ids[4]) {
  PldmHeader h(path.c_str());
  PldmAnswers a;
  a.valid = h.IsValidPldmFile();
  a.matches = h.IsValidPldmFileForDevice(ids[0], ids[1], ids[2], ids[3]);
  h.GetPldmVersion();
  h.GetVersionAndDate(a.version, a.date);
  a.has_offset = h.GetMbiOffset(a.offset);
  h.GetFileSize();
  std::string out = path + "_pldmmbi";
  h.ExtractMbiImage(out.c_str());
  unlink(out.c_str());
  return a;
}

// The reader on its own, then inside a read hold after the package reader
// has read the file, as discovery runs it (the header then comes from the
// bytes the hold kept): both must answer alike.
inline void run_pldm(const uint8_t* data, size_t size) {
  std::string path = write_input("pldm.bin", data, size);
  uint16_t ids[4] = {kVendor, kDevice, kSubVendor, kSubId};
  if (size >= 8) {
    // Ids from the input's tail let the matcher see both answers.
    for (int i = 0; i < 4; i++)
      ids[i] = static_cast<uint16_t>(data[size - 8 + 2 * i] | data[size - 7 + 2 * i] << 8);
  }
  const PldmAnswers alone = read_pldm(path, ids);
  ZEDirIda_Internal::ImageData::ReadHold hold;
  ZEDirIda_Internal::MonolithicImage package(path.c_str(), ids[0], ids[1], ids[2], ids[3]);
  package.isValidImage();
  if (!(read_pldm(path, ids) == alone)) abort();
}

// Decompressed sizes above this are not tried (the header is the input's).
constexpr uint32_t kMaxOutput = 1u << 20;

inline void run_efi(const uint8_t* data, size_t size) {
  if (size > UINT32_MAX) return;
  uint32_t dst_size = 0, scratch_size = 0;
  const uint32_t n = static_cast<uint32_t>(size);
  if (EfiGetInfo(data, n, &dst_size, &scratch_size) != 0 || dst_size > kMaxOutput) return;
  // Left uninitialised: the decoder reads back only bytes it wrote.
  std::unique_ptr<uint8_t[]> out(new uint8_t[dst_size ? dst_size : 1]);
  std::unique_ptr<uint8_t[]> scratch(new uint8_t[scratch_size]);
  EfiDecompress(data, n, out.get(), dst_size, scratch.get(), scratch_size);
  TianoDecompress(data, n, out.get(), dst_size, scratch.get(), scratch_size);
}

}  // namespace fuzz_harness
