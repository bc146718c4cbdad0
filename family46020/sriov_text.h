// The SR-IOV capability lines of "lspci -vv" as the 10G line back-end
// reads them: the lines that mention VFs, then the total and the enabled
// count from the second and third comma-separated fields.
#pragma once

#include <cstdint>
#include <string>

namespace family46020 {

// False when no line mentions VFs (the counts are then left alone).
bool sriov_vf_counts(const std::string& lspci_output, uint32_t* total, uint32_t* enabled);

}  // namespace family46020
