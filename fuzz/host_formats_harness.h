// One input through each of the host-side readers and the register-dump,
// HW_SET, module-list and ASF image converters; shared by their libFuzzer
// targets and the unit test that replays the kept inputs. Files the
// library reads through the platform are written through it, so the
// inputs land under the fuzz targets' private root or the simulated host's.
#pragma once

#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "formats/hw_set.h"
#include "formats/module_list.h"
#include "formats/reg_dump.h"
#include "fuzz/harness.h"
#include "host/asf_scan.h"
#include "host/net_addresses.h"
#include "host/pci_devices.h"
#include "mgmtapi/asf_image.h"
#include "ovmapi_asf.h"
#include "platform/platform.h"

namespace host_fuzz {

using fuzz_harness::work_dir;

inline std::string write_local(const char* name, const uint8_t* data, size_t size) {
  const std::string path = work_dir() + "/" + name;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  return path;
}

// Writes a host file through the platform, making its folders.
inline void write_host_file(const std::string& path, const uint8_t* data, size_t size) {
  for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1))
    platform::current().make_dir(path.substr(0, at), 0700);
  platform::current().write_file(path, std::string(reinterpret_cast<const char*>(data), size),
                                 platform::WriteMode::replace);
}

inline uint16_t le16_at(const uint8_t* data, size_t size, size_t at) {
  return at + 2 <= size ? static_cast<uint16_t>(data[at] | data[at + 1] << 8) : 0;
}

// Byte 0 the record version, bytes 1-2 the image length the directory
// gives, then the image; what follows the image area is the caller's
// record. Both directions run on it.
inline void run_asf_image(const uint8_t* data, size_t size) {
  using asf_image::AsfImage;
  std::unique_ptr<AsfImage> a(new AsfImage());
  const uint8_t version = size ? data[0] : 4;
  a->length = le16_at(data, size, 1) % (asf_image::kImageArea + 1);
  const size_t image = size > 3 ? std::min<size_t>(size - 3, asf_image::kImageArea) : 0;
  if (image) std::memcpy(a->image, data + 3, image);
  std::memcpy(a->text, "ASF 2.05", 9);
  OV_ASF_TABLE record;
  std::memset(&record, 0, sizeof record);
  const size_t rest = size > 3 + image ? std::min(size - 3 - image, sizeof record) : 0;
  if (rest) std::memcpy(&record, data + 3 + image, rest);
  OV_ASF_TABLE out = record;
  if (version >= 4 && version <= 8) {
    asf_image::ImageToRecord("fuzz", reinterpret_cast<uint8_t*>(&out), version, *a);
    uint32_t used = 0;
    asf_image::RecordToImage("fuzz", *a, reinterpret_cast<const uint8_t*>(&record), version,
                             &used);
  }
}

// The input as BIOS memory at 0xE0000; reads outside it fail as an
// unmapped range does.
constexpr uint64_t kBiosBase = 0xE0000;
struct BiosInput {
  const uint8_t* data = nullptr;
  size_t size = 0;
};
inline BiosInput& bios_input() {
  static BiosInput input;
  return input;
}
inline uint32_t read_bios_input(uint64_t address, char* buffer, uint32_t length) {
  const BiosInput& in = bios_input();
  if (address < kBiosBase || address - kBiosBase > in.size ||
      length > in.size - (address - kBiosBase))
    return 107;
  std::memcpy(buffer, in.data + (address - kBiosBase), length);
  return 0;
}

inline void run_asf_scan(const uint8_t* data, size_t size) {
  if (size > UINT32_MAX) return;
  bios_input() = {data, size};
  const uint32_t n = static_cast<uint32_t>(size);
  OV_ASF_TABLE record;
  std::memset(&record, 0, sizeof record);
  int asf = 0;
  ScanACPI(&record, data, n, kBiosBase, &asf, read_bios_input);
  ScanSMBios(&record, data, n, kBiosBase, read_bios_input);
  ScanASF(&record, data, n);
  PrintASFTables(&record);
  for (unsigned i = 0; i < 4; ++i) FindString(reinterpret_cast<const char*>(data), size, i);
  bios_input() = {};
}

// Every section kept, then the capture's files removed and the counters
// reset, so that each input starts from nothing.
inline void run_reg_dump(const uint8_t* data, size_t size) {
  const std::string dump = write_local("dump.txt", data, size);
  parsed_file_names names;
  parse_dump(dump.c_str(), &names, 0x7FFF);
  remove_dumps(&names);
  for (uint32_t* counter :
       {&idle_chk_files_num, &grc_dump_files_num, &mcp_trace_files_num, &reg_fifo_files_num,
        &protection_override_files_num, &igu_fifo_files_num, &phy_files_num,
        &fw_asserts_files_num, &nvm_cfg1_files_num, &default_cfg_files_num, &nvm_meta_files_num,
        &mdump_files_num, &ilt_files_num, &internal_trace_files_num, &linkdump_files_num})
    *counter = 0;
  unlink(dump.c_str());
}

// The first words of an image from host order to the NVM's big-endian.
inline std::vector<uint8_t> as_stored(const uint8_t* image, uint32_t length, size_t words) {
  std::vector<uint8_t> b(image, image + length);
  for (size_t w = 0; w < words && 4 * w + 4 <= b.size(); ++w) {
    uint32_t v;
    std::memcpy(&v, &b[4 * w], 4);
    for (int i = 0; i < 4; ++i) b[4 * w + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
  }
  return b;
}

// The text through the reader and its image back through the writer (its
// first stored_words words made big-endian, as the NVM holds them); the
// input as an image read from the NVM through the writer.
template <typename Read, typename Write>
void run_text_image(const uint8_t* data, size_t size, Read read, Write write,
                    size_t stored_words) {
  if (size > UINT32_MAX) return;
  const std::string text = write_local("in.txt", data, size);
  const std::string out = work_dir() + "/out.txt";
  uint32_t length = 0;
  if (uint8_t* image = read(text.c_str(), &length)) {
    const std::vector<uint8_t> stored = as_stored(image, length, stored_words);
    write(out.c_str(), stored.data(), length);
    unlink(out.c_str());
    free(image);
  }
  write(out.c_str(), data, static_cast<uint32_t>(size));
  unlink(out.c_str());
  unlink(text.c_str());
}

inline void run_hw_set(const uint8_t* data, size_t size) {
  run_text_image(data, size, tcl_al_read_hw_set_text_file, tcl_al_write_hw_set_text_file,
                 SIZE_MAX);
}

inline void run_module_list(const uint8_t* data, size_t size) {
  // Only the revision and count words are numbers; the entries are text.
  run_text_image(data, size, tcl_al_read_fmodules, tcl_al_write_fmodules, 2);
}

// The input as each of the lease files the DHCP probes read.
inline void run_dhcp_lease(const uint8_t* data, size_t size) {
  for (const char* path : {"/var/lib/dhcp/dhclient-eth0.leases", "/var/lib/dhcpcd/dhcpcd-eth0.info",
                           "/var/lib/dhcpv6/client6.leases"})
    write_host_file(path, data, size);
  IsUsingDHCP("eth0", "192.0.2.10");
  IPV6_ADDR_INFO best;
  std::memset(&best, 0, sizeof best);
  best.address.sin6_family = AF_INET6;
  inet_pton(AF_INET6, "2001:db8::5", &best.address.sin6_addr);
  best.prefix_length = 64;
  GetDHCPv6Info(&best);
}

// The input as both pci.ids files; the function's ids come from the last
// eight input bytes.
inline void run_pci_ids(const uint8_t* data, size_t size) {
  const char* const sys = "/usr/share/hwdata/pci.ids";
  const char* const maker = "/opt/orvn/orvn_pci.ids";
  write_host_file(sys, data, size);
  write_host_file(maker, data, size);
  PCI_DEV_INFO dev;
  std::memset(&dev, 0, sizeof dev);
  const size_t tail = size >= 8 ? size - 8 : 0;
  dev.dev_vendor_id = le16_at(data, size, tail);
  dev.dev_device_id = le16_at(data, size, tail + 2);
  const uint16_t svid = le16_at(data, size, tail + 4), ssid = le16_at(data, size, tail + 6);
  dev.dev_config[kPciCfgSubVendor] = static_cast<uint8_t>(svid);
  dev.dev_config[kPciCfgSubVendor + 1] = static_cast<uint8_t>(svid >> 8);
  dev.dev_config[kPciCfgSubsystem] = static_cast<uint8_t>(ssid);
  dev.dev_config[kPciCfgSubsystem + 1] = static_cast<uint8_t>(ssid >> 8);
  dev.dev_config_len = 256;
  char vendor[256], product[256], name[256];
  for (const char* file : {sys, maker}) {
    GetProdInfo(&dev, file, file, vendor, sizeof vendor, product, sizeof product, 1);
    GetProdInfo(&dev, file, nullptr, vendor, 8, product, 8, 1);
  }
  for (uint32_t line : {0u, 1u, 3u, 0xFFFFFFFFu})
    CheckSubvendorId(sys, line, svid, ssid, name, sizeof name);
}

}  // namespace host_fuzz
