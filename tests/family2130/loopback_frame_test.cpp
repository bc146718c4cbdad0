// The loopback frame reader: its fuzz target's kept seeds and crash inputs
// (fuzz/seeds/loopback_frame/, fuzz/regress/loopback_frame/) replayed, and
// the frames it must tell apart.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "fuzz/loopback_frame_harness.h"

namespace {

TEST(LoopbackFrame, KeptFuzzInputsHoldTheReadersProperties) {
  size_t n = 0;
  for (const char* kind : {"seeds", "regress"}) {
    const auto dir = std::filesystem::path(ORVN_SOURCE_DIR) / "fuzz" / kind / "loopback_frame";
    // A missing directory is passed over here; the count at the end still fails the test if fewer
    // than three inputs were found in both together.
    if (!std::filesystem::exists(dir)) continue;
    for (const auto& f : std::filesystem::directory_iterator(dir)) {
      SCOPED_TRACE(f.path().string());
      std::ifstream in(f.path(), std::ios::binary);
      std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      // Files of any length are handed over, empty ones included.
      EXPECT_TRUE(fuzz_loopback::run(b.data(), b.size()));
      ++n;
    }
  }
  EXPECT_GE(n, 3u) << "the seeds are there";
}

TEST(LoopbackFrame, OnlyTheSentFrameIsRecognised) {
  const uint8_t mac[6] = {0x02, 0x10, 0x18, 0, 0, 1};
  uint8_t sent[kLoopbackFrameSize];
  BuildLoopbackFrame(mac, sent);
  std::vector<uint8_t> f(sent, sent + sizeof sent);
  f.resize(60, 0);  // padded on the wire
  EXPECT_TRUE(IsLoopbackFrame(f.data(), f.size(), mac));
  // Padding after the marker is accepted, but one byte less than the full frame is not.
  EXPECT_FALSE(IsLoopbackFrame(f.data(), kLoopbackFrameSize - 1, mac));
  // The first and last bytes of the destination, the source and the marker, so a comparison that
  // stops short at either end of a field is noticed.
  for (size_t at : {0u, 5u, 6u, 11u, 12u, 18u}) {
    std::vector<uint8_t> g = f;
    g[at] ^= 0x01;
    EXPECT_FALSE(IsLoopbackFrame(g.data(), g.size(), mac)) << at;
  }
  std::string lines[2];
  // Sixteen bytes go on the first line and the other four on the second. The frame has 19 bytes,
  // so the final 00 is padding.
  LoopbackFrameLines(f.data(), 20, lines);
  EXPECT_EQ(lines[0], "ff ff ff ff ff ff 02 10 18 00 00 01 6b 71 71 75 ");
  EXPECT_EQ(lines[1], "69 6c 6c 00 ");
}

}  // namespace
