// One input through the transceiver decoders and through the iSCSI iface
// reader, shared by the libFuzzer targets and the unit test that replays the
// kept inputs. Header-only so both builds compile it as they are.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/rooted_platform.h"
#include "host/adapter.h"
#include "ov_sfp_decode.h"
#include "settings/iscsi_iface.h"
#include "settings/sfp_catalogue.h"
#include "settings/sfp_diag.h"
#include "settings/sfp_report.h"

namespace settings_fuzz {

inline void check_texts(const char (*texts)[256], int n) {
  for (int i = 0; i < n; ++i)
    if (memchr(texts[i], 0, 256) == nullptr) abort();  // every text ends inside its slot
}

// The image is the input itself (so every length from 1 to 512 is tried),
// in a buffer of exactly that size, read once as it stands and once under
// each catalogue.
inline void run_sfp(const uint8_t* data, size_t size) {
  using namespace sfp;
  if (size == 0) return;
  const uint32_t length = size < kImageSize ? static_cast<uint32_t>(size) : kImageSize;
  for (int variant = 0; variant < 3; ++variant) {
    std::unique_ptr<uint8_t[]> img(new uint8_t[length]);
    memcpy(img.get(), data, length);
    if (variant == 1) img[0] = 0x11;
    if (variant == 2) img[0] = 0x03;
    CalculateDMIData(img.get(), length);
    for (int row = -1; row <= 6; ++row)
      for (int q = 0; q <= 6; ++q) (void)getValueAt(row, q);
    char media[6][256] = {}, diag[30][256] = {};
    GetSFPDMIInternal(img.get(), length, 1, media, diag);
    check_texts(media, 6);
    check_texts(diag, 30);
    uint16_t rx[8] = {}, tx[16] = {};
    GetQSFPDiagMonitoringData(img.get(), length, rx, tx);
    PrintSFPInternal(img.get(), length);
    for (const FieldRow* r = Catalogue(img.get(), length); r->offset != kEndRow; ++r) {
      if (r->offset == kHeadingRow) continue;
      for (uint8_t kind : {kFloat, kWord, kText, kFcBits, kBits, kHex}) {
        char out[kTextSize] = {};
        GetFieldData(img.get(), length, r->table, kind, r->offset, out);
        if (memchr(out, 0, sizeof out) == nullptr) abort();
        (void)hexToDec(out);
      }
      (void)getDataValue(img.get(), length, r->label);
      (void)GetSFPTableBitValue(img.get(), length, r->label, 0xFF);
    }
  }
  if (size >= kImageSize) {
    OV_SFP_DATA record;
    memset(&record, 0, sizeof record);
    record.version = 1;
    memcpy(record.page_a0, data, 256);
    memcpy(record.page_a2, data + 256, 256);
    char media[6][256] = {}, diag[30][256] = {};
    uint32_t lanes[8] = {};
    GetSFPDataJSON(media, diag, lanes, record);
    check_texts(media, 6);
    check_texts(diag, 30);
  }
}

// A private root folder for the iface files (under $TMPDIR), removed when
// the process ends, installed as the platform for the reader.
class IfaceRoot {
 public:
  IfaceRoot() {
    const char* base = getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/orvn-iface-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) abort();
    root_ = buf.data();
    std::filesystem::create_directories(root_ + "/etc");
    std::filesystem::create_directories(root_ + kDir);
    platform_.reset(new fuzz_harness::RootedPlatform(root_));
  }
  ~IfaceRoot() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  void write(const std::string& host_path, const std::string& content) const {
    std::ofstream(root_ + host_path, std::ios::binary | std::ios::trunc) << content;
  }
  void clear_ifaces() const {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(root_ + kDir, ec))
      std::filesystem::remove(e.path(), ec);
  }
  platform::Platform& platform() { return *platform_; }
  static constexpr const char* kDir = "/var/lib/iscsi/ifaces";

 private:
  std::string root_;
  std::unique_ptr<fuzz_harness::RootedPlatform> platform_;
};

inline IfaceRoot& iface_root() {
  static IfaceRoot root;
  return root;
}

constexpr const char* kIfaceMacText = "000E1E5A0001";
constexpr const char* kIfaceSeparator = "\n--\n";

// Byte 0 picks the distribution facts (both key sets, prefix only, none);
// the rest is up to six iface files separated by a line "--".
inline void run_iface(const uint8_t* data, size_t size) {
  if (size == 0) return;
  IfaceRoot& root = iface_root();
  platform::ScopedPlatform use(root.platform());
  static const char* const kReleases[3] = {"Red Hat Enterprise Linux Server release 6.5\n",
                                           "Red Hat Enterprise Linux Server release 6.2\n",
                                           "Red Hat Enterprise Linux Server release 5.6\n"};
  root.write("/etc/redhat-release", kReleases[data[0] % 3]);
  iscsi::InitISCSIEnv();
  root.clear_ifaces();
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  size_t at = 0;
  for (int i = 0; i < 6 && at <= text.size(); ++i) {
    size_t end = text.find(kIfaceSeparator, at);
    if (end == std::string::npos) end = text.size();
    root.write(std::string(IfaceRoot::kDir) + "/f" + std::to_string(i), text.substr(at, end - at));
    at = end + strlen(kIfaceSeparator);
  }
  ADAPTER_INFO adapter = {};
  strcpy(adapter.adapter.permanent_mac_addr, kIfaceMacText);
  uint32_t files = 0;
  if (GetISCSIConfig2(&adapter, nullptr, &files) != 0) return;
  std::vector<OVMAPI_ISCSI_CONFIG_LNX> records(files + 1);
  uint32_t n = files;
  if (GetISCSIConfig2(&adapter, records.data(), &n) == 0 && n > files) abort();
  for (uint32_t i = 0; i < n && i < files; ++i) {
    if (memchr(records[i].iface_name, 0, 256) == nullptr) abort();
    if (memchr(records[i].initiator_name, 0, 256) == nullptr) abort();
    records[i].operation = OVMAPI_ISCSI_OP_UPDATE;  // reads the file's current values
  }
  SetISCSIConfig2(&adapter, records.data(), static_cast<int32_t>(n < files ? n : files));
  OVMAPI_ISCSI_CONFIG_LNX one = {};
  iscsi::GetIfaceVLANInfo("f0", &one);
  iscsi::GetInitiatorName("f0", &one);
}

// Seeds: iface files of the port as open-iscsi writes them.
inline std::vector<std::string> iface_seeds() {
  auto file = [](const char* transport, const char* mac, const char* ip, const char* extra) {
    return std::string("# BEGIN RECORD 2.0-873\niface.iscsi_ifacename = velki.x\n") +
           "iface.transport_name = " + transport + "\niface.hwaddress = " + mac +
           "\niface.ipaddress = " + ip + "\n" + extra + "# END RECORD\n";
  };
  const std::string sep = kIfaceSeparator;
  return {
      std::string("\0", 1) + file("velki", "00:0e:1e:5a:00:01", "192.168.1.10/24",
                                  "iface.vlan_id = 0x10\niface.iface_num = 2\n"
                                  "iface.initiatorname = iqn.2024-01.com.example:h1\n") +
          sep + file("VELKI", "00:0E:1E:5A:00:01", "fe80::1/64", "iface.vlan_id = <empty>\n"),
      std::string("\1") + file("velki", "00:0e:1e:5a:00:01", "0.0.0.0", "") + sep +
          file("tcp", "00:0e:1e:5a:00:01", "10.0.0.1", "") + sep +
          file("velki", "00:0e:1e:5a:00:01", "::", ""),
      std::string("\2") + file("velki", "00:0e:1e:5a:00:01", "10.0.0.5",
                               "iface.subnet_mask = 255.255.0.0\niface.vlan_id = 12abc\n"),
  };
}

}  // namespace settings_fuzz
