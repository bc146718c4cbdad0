// The usage text of the nvm command set, against its golden copy.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "nvm3410/help.h"

namespace {

// Checks the usage text that toe_nvm_what_cb writes into a caller's buffer against a text file
// read from the source tree, and what the call does when asked for a later position.
std::string golden() {
  std::ifstream in(std::string(ORVN_SOURCE_DIR) + "/tests/nvm3410/golden/nvm_help.txt");
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(Nvm3410Help, UsageTextIsTheGoldenText) {
  std::string text(8192, '\x7F');
  uint32_t length = 0;
  ASSERT_EQ(nvm3410::toe_nvm_what_cb(&text[0], nullptr, 0, &length), 0);
  const std::string expected = golden();
  // A golden file that can't be opened reads as an empty string, so stop here.
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(text.substr(0, length), expected);
  // The buffer was filled with 0x7F, so this zero was written by the call and length leaves it
  // out.
  EXPECT_EQ(text[length], '\0');
  EXPECT_EQ(expected.substr(0, 45), "nvm             Access non-volatile memory.\n\n");
}

TEST(Nvm3410Help, LaterPositionsGiveNothingAndLeaveTheBufferAlone) {
  std::string text(8192, 'z');
  uint32_t length = 0;
  nvm3410::toe_nvm_what_cb(&text[0], nullptr, 0, &length);
  std::string again(16, 'q');
  uint32_t untouched = 1234;
  EXPECT_EQ(nvm3410::toe_nvm_what_cb(&again[0], nullptr, length, &untouched), -1);
  EXPECT_EQ(again, std::string(16, 'q'));
  EXPECT_EQ(untouched, 1234u);
}

}  // namespace
