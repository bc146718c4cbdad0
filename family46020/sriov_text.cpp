/*
 * Gets the total and enabled VF counts out of lspci text by keeping the lines that mention VFs,
 * splitting them at the first two commas and reading the number after the colon in the second and
 * third pieces.
 */
#include "family46020/sriov_text.h"

#include <algorithm>
#include <cstdlib>

#include "host/exec_cmd.h"

namespace {

constexpr size_t kKeptText = 511;
constexpr size_t kFieldChars = 63;

// The number after the first colon of a field, 0 without one.
uint32_t count_after_colon(const std::string& field) {
  const size_t colon = field.find(':');
  if (colon == std::string::npos) return 0;
  // strtoul skips blanks and stops at the first non-digit, so " Total VFs: 8" gives 8.
  return uint32_t(strtoul(field.c_str() + colon + 1, nullptr, 10));
}

}  // namespace

namespace family46020 {

bool sriov_vf_counts(const std::string& lspci_output, uint32_t* total, uint32_t* enabled) {
  std::string kept = host::GrepLines(lspci_output, "VFs", true);
  if (kept.size() > kKeptText) kept.resize(kKeptText);
  if (kept.empty()) return false;
  std::string fields[3];
  size_t at = 0;
  for (int i = 0; i < 3; ++i) {
    // The third field ignores later commas.
    const size_t comma = i < 2 ? kept.find(',', at) : std::string::npos;
    const size_t end = comma == std::string::npos ? kept.size() : comma;
    if (at <= kept.size()) fields[i] = kept.substr(at, std::min(end - at, kFieldChars));
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  *total = count_after_colon(fields[1]);
  *enabled = count_after_colon(fields[2]);
  return true;
}

}  // namespace family46020
