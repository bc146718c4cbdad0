/*
 * Turns version texts into four numbers and answers from them which firmware is older. The
 * comparisons all go through ParseVersion4, so a part that is absent counts as 0 and a text that
 * does not start with a number counts as 0.0.0.0. The sub-component check first cuts the version
 * off the end of each record field, then compares it with a fixed threshold.
 */
#include "oem/version_rules.h"

#include <cstring>

#include "foundation/tsly_debug.h"

namespace oem_model {

Version4 ParseVersion4(const char* text) {
  Version4 v = {{0, 0, 0, 0}};
  if (!text) return v;
  const char* p = text;
  while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\v' || *p == '\f') ++p;
  for (int i = 0; i < 4; ++i) {
    if (i > 0) {
      if (*p != '.') break;
      ++p;
    }
    if (*p < '0' || *p > '9') break;
    uint64_t n = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
      n = n * 10 + static_cast<uint64_t>(*p - '0');
      // Pinned one past the 32-bit range, so a further digit makes at most about 43 thousand
      // million, far from a 64-bit overflow.
      if (n > 0xFFFFFFFFull) n = 0xFFFFFFFFull + 1;  // stays saturated below
    }
    v.part[i] = n > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(n);
  }
  return v;
}

}  // namespace oem_model

bool IsVersionChar(char c) { return (c >= '0' && c <= '9') || c == '.'; }

// Works backwards from the end: "abc 7.13.2" gives "7.13.2", while "7.13.2a" gives an empty string
// because its last character is a letter.
std::string ExtractVersion(const char* text) {
  if (!text) return std::string();
  size_t end = strlen(text);
  size_t start = end;
  while (start > 0 && IsVersionChar(text[start - 1])) --start;
  return std::string(text + start, end - start);
}

int32_t CompareVersion(const char* a, const char* b) {
  TslyDebug::PrintForFwUpg("%s(): Comparing the Image and active versions to set action value...",
                           __func__);
  oem_model::Version4 va = oem_model::ParseVersion4(a);
  oem_model::Version4 vb = oem_model::ParseVersion4(b);
  for (int i = 0; i < 4; ++i)
    if (va.part[i] != vb.part[i]) return va.part[i] > vb.part[i] ? 1 : -1;
  return 0;
}

bool CompareFwVersions(const char* current, const char* candidate) {
  TslyDebug::PrintForFwUpg("%s(): 11.50 Fws Comparing Versions (Current Ver = %s, Image Ver = %s)... ",
                           __func__, current ? current : "", candidate ? candidate : "");
  oem_model::Version4 vc = oem_model::ParseVersion4(current);
  oem_model::Version4 vn = oem_model::ParseVersion4(candidate);
  for (int i = 0; i < 4; ++i)
    if (vc.part[i] != vn.part[i]) return vc.part[i] < vn.part[i];
  return true;
}

// The image's version decides; the active one counts when the image text is null or empty. Strict
// needs a first part of 16 or more; otherwise 7.7 is refused and 7.8 or 8.0 accepted.
bool isKCFUpgAllowed(const char* active, const char* image, bool strict) {
  const char* judged = (image && *image) ? image : active;
  oem_model::Version4 v = oem_model::ParseVersion4(judged);
  if (strict) return v.part[0] > 15;
  if (v.part[0] <= 6) return false;
  if (v.part[0] == 7) return v.part[1] > 7;
  return true;
}

namespace {

// A field may fill its array with no terminator, so the length search stops at N.
template <size_t N>
std::string record_text(const char (&field)[N]) {
  return std::string(field, strnlen(field, N));
}

}  // namespace

bool IsNVMSubCompFwsVersOlder(OV_FW_INFO_46020 info) {
  TslyDebug::PrintForFwUpg("%s():Comparing NVM Sub Component Fws with last 11.50 older firmwares ...",
                           __func__);
  std::string efi = record_text(info.efi_x64_ver);
  if (efi.empty()) efi = record_text(info.efi_x86_ver);
  const struct {
    std::string text;
    const char* threshold;
  } checks[] = {
      {record_text(info.mfw_ver), "7.13.23"},       {record_text(info.uba_ver), "7.13.2"},
      {efi, "7.13.16"},                             {record_text(info.iscsi_boot_ver), "7.13.3"},
      {record_text(info.fcoe_boot_ver), "7.13.1"},  {record_text(info.kcf_ver), "7.13.3"},
      {record_text(info.l2t_ver), "7.10.31"},
  };
  for (const auto& c : checks) {
    if (c.text.empty()) continue;
    if (CompareFwVersions(ExtractVersion(c.text.c_str()).c_str(), c.threshold)) return true;
  }
  return false;
}
