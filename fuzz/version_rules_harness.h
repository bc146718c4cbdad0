// One input through the discovery road's version rules: the input is cut
// at its first two NULs into a current text, a candidate text and the
// bytes of a 46020 firmware record's version fields (copied as they come,
// without terminators, as a record read from an adapter may hold them).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "oem/version_rules.h"

namespace version_rules_fuzz {

inline void run(const uint8_t* data, size_t size) {
  if (size > 4096) return;
  const char* p = reinterpret_cast<const char*>(data);
  const char* end = p + size;
  auto next = [&]() {
    const char* nul = static_cast<const char*>(memchr(p, '\0', static_cast<size_t>(end - p)));
    std::string s(p, nul ? nul : end);
    p = nul ? nul + 1 : end;
    return s;
  };
  const std::string current = next();
  const std::string candidate = next();

  const oem_model::Version4 v = oem_model::ParseVersion4(current.c_str());
  (void)v;
  const std::string cut = ExtractVersion(current.c_str());
  // The cut is a tail of the text made only of digits and dots.
  if (cut.size() > current.size() ||
      current.compare(current.size() - cut.size(), cut.size(), cut) != 0)
    std::abort();
  for (char c : cut)
    if (!IsVersionChar(c)) std::abort();
  const int32_t order = CompareVersion(current.c_str(), candidate.c_str());
  if (order != -CompareVersion(candidate.c_str(), current.c_str())) std::abort();
  if (CompareFwVersions(current.c_str(), candidate.c_str()) != (order <= 0)) std::abort();
  (void)isKCFUpgAllowed(current.c_str(), candidate.c_str(), false);
  (void)isKCFUpgAllowed(current.c_str(), candidate.c_str(), true);

  // The rest fills the record's version fields in turn, unterminated.
  OV_FW_INFO_46020 info;
  memset(&info, 0, sizeof info);
  char* fields[] = {info.mfw_ver,        info.uba_ver,       info.efi_x64_ver, info.efi_x86_ver,
                    info.iscsi_boot_ver, info.fcoe_boot_ver, info.kcf_ver,     info.l2t_ver};
  const size_t sizes[] = {sizeof info.mfw_ver,        sizeof info.uba_ver,
                          sizeof info.efi_x64_ver,    sizeof info.efi_x86_ver,
                          sizeof info.iscsi_boot_ver, sizeof info.fcoe_boot_ver,
                          sizeof info.kcf_ver,        sizeof info.l2t_ver};
  for (size_t i = 0; i < sizeof fields / sizeof fields[0] && p < end; ++i) {
    const size_t n = std::min(sizes[i], static_cast<size_t>(end - p));
    memcpy(fields[i], p, n);
    p += n;
  }
  (void)IsNVMSubCompFwsVersOlder(info);
}

}  // namespace version_rules_fuzz
