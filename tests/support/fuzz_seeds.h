// The seed inputs of the fuzz targets, made by the test builders. They are
// kept in fuzz/seeds/<target>/, where a unit test compares them with what
// the builders make now (and rewrites them when ORVN_WRITE_FUZZ_SEEDS is
// set).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

struct FuzzSeed {
  std::string name;
  std::vector<uint8_t> bytes;
};

// The targets whose seeds come from here; the others' are kept by hand.
const std::vector<std::string>& built_seed_targets();
// The seeds of one of them.
std::vector<FuzzSeed> fuzz_seeds(const std::string& target);

}  // namespace testsupport
