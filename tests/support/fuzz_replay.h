// Replays a fuzz target's kept inputs (fuzz/seeds/<target>/ and
// fuzz/regress/<target>/) through its harness; the number replayed.
#pragma once

#include <dirent.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace testsupport {

// Directory entries are read in whatever order the file system gives them, so a harness must not
// depend on the order of inputs.
inline int replay_kept_inputs(const std::string& source_dir, const std::string& target,
                              const std::function<void(const uint8_t*, size_t)>& run) {
  int replayed = 0;
  for (const char* kind : {"seeds", "regress"}) {
    const std::string dir = source_dir + "/fuzz/" + kind + "/" + target;
    DIR* d = opendir(dir.c_str());
    // A missing directory adds nothing to the count, so a result of 0 tells the caller that no
    // input was found.
    if (!d) continue;
    while (dirent* e = readdir(d)) {
      // Skips "." and ".." and hidden files.
      if (e->d_name[0] == '.') continue;
      std::ifstream in(dir + "/" + e->d_name, std::ios::binary);
      // The extra parentheses keep this from parsing as a function declaration.
      const std::vector<uint8_t> input((std::istreambuf_iterator<char>(in)),
                                       std::istreambuf_iterator<char>());
      run(input.data(), input.size());
      ++replayed;
    }
    closedir(d);
  }
  return replayed;
}

}  // namespace testsupport
