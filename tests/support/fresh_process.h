// Runs a piece of a test in a process started anew from the test program
// (gtest's "threadsafe" death-test style re-executes it), so that state the
// library keeps for the life of a process starts as it does at load time,
// whatever tests ran earlier in this one. A fork would inherit that state.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace testsupport {

template <typename Fn>
void in_fresh_process(Fn body) {
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        body();
        _exit(::testing::Test::HasFailure() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
  GTEST_FLAG_SET(death_test_style, style.c_str());
}

}  // namespace testsupport
