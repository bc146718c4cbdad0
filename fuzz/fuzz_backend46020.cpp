// The family 46020 back-end's readers of NVM bytes over an NVM of the
// fuzzer's: the NVM test, the image lookup through the directory and the
// extended directory, and the firmware information of every record
// version. Input: a selector byte, then the NVM in NVM order.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "family46020/family46020.h"
#include "ov_fw_info_46020.h"

std::vector<uint8_t> g_backend_nvm;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t sel = data[0];
  g_backend_nvm.assign(data + 1, data + size);
  ADAPTER_INFO r;
  memset(&r, 0, sizeof r);
  r.adapter.nic_type = OVMAPI_NIC_46020;
  r.chip_rev_id = uint32_t((sel & 0x80) ? 0x46B6 : (sel & 0x40) ? 0x46A6 : 0x46A0) << 16;

  std::vector<uint8_t> a(kNvmImageSize), b(kPath1NvmImageSize);
  V46020RdTestNVRAM(&r, a.data(), b.data());

  static const uint32_t kTypes[] = {0x10000000, 0x20000001, 0xE0000000, 0xA0000001,
                                    0xC0000000, 0x90800003, 0x30000003, 0x00000000};
  uint32_t off = 0, len = 0;
  Get46020CfgOffsetLen(&r, kTypes[sel & 7], &off, &len);

  OV_FW_INFO_46020 info;
  memset(&info, 0, sizeof info);
  info.version = 1 + (sel >> 3) % 11;
  Get46020FwInfo(&r, &info);
  return 0;
}
