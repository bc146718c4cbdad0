// Stopwatch cases shared by the two timer classes (TslyTimer and QndlTimer
// are one stopwatch under two names). Include once per test program, then
// INSTANTIATE_TYPED_TEST_SUITE_P(Name, StopwatchTest, TimerType).
#pragma once

#include <gtest/gtest.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "foundation/tsly_debug.h"

template <typename Timer>
class StopwatchTest : public ::testing::Test {
 protected:
  // The texts ElapsedTime gives for a stopwatch stopped after the span.
  static std::string elapsed_text(timeval start, timeval stop) {
    Timer t;
    t.mStartTime = start;
    t.mStopTime = stop;
    return t.ElapsedTime();
  }
};

TYPED_TEST_SUITE_P(StopwatchTest);

TYPED_TEST_P(StopwatchTest, StopBeforeStartDoesNothing) {
  TypeParam t;
  t.Stop();
  EXPECT_EQ(t.mStopTime.tv_sec, 0);
  EXPECT_STREQ(t.StopTime(), "");
  EXPECT_STREQ(t.StartTime(), "");
  EXPECT_EQ(t.ElapsedTimeInMillisec(), 0u);
  EXPECT_STREQ(t.ElapsedTime(), "00:00:00.000");
}

TYPED_TEST_P(StopwatchTest, SecondStopKeepsTheFirstStopTime) {
  TypeParam t;
  t.Start();
  t.Stop();
  timeval first = t.mStopTime;
  std::string first_text = t.StopTime();
  ASSERT_NE(first.tv_sec, 0);
  usleep(2000);
  t.Stop();
  EXPECT_EQ(t.mStopTime.tv_sec, first.tv_sec);
  EXPECT_EQ(t.mStopTime.tv_usec, first.tv_usec);
  EXPECT_EQ(t.StopTime(), first_text);
}

TYPED_TEST_P(StopwatchTest, StartClearsTheStopTimeAndNamesTheStart) {
  TypeParam t;
  t.Start();
  t.Stop();
  t.Start();
  EXPECT_EQ(t.mStopTime.tv_sec, 0);
  EXPECT_STREQ(t.StopTime(), "");
  TslyStringT<char> want;
  FormatTime(t.mStartTime, want);
  EXPECT_STREQ(t.StartTime(), want.c_str());
}

TYPED_TEST_P(StopwatchTest, RunningStopwatchMeasuresUpToNow) {
  TypeParam t;
  t.Start();
  usleep(3000);
  uint64_t ms = t.ElapsedTimeInMillisec();
  EXPECT_GE(ms, 2u);
  EXPECT_LT(ms, 5000u);
  t.Stop();
  uint64_t stopped = t.ElapsedTimeInMillisec();
  usleep(3000);
  EXPECT_EQ(t.ElapsedTimeInMillisec(), stopped);
}

TYPED_TEST_P(StopwatchTest, ElapsedTimeTexts) {
  const timeval start{1000, 0};
  // one day, one hour, one minute, one second and one millisecond
  EXPECT_EQ(this->elapsed_text(start, {1000 + 86400 + 3661, 1000}), "1 days 01:01:01.001");
  EXPECT_EQ(this->elapsed_text(start, {1000 + 3723, 4000}), "01:02:03.004");
  EXPECT_EQ(this->elapsed_text(start, {1000 + 86399, 999999}), "23:59:59.999");
  EXPECT_EQ(this->elapsed_text(start, {1000 + 3 * 86400, 0}), "3 days 00:00:00.000");
  // Each time is cut to whole milliseconds before the subtraction.
  EXPECT_EQ(this->elapsed_text({1000, 999999}, {1001, 0}), "00:00:00.001");
  EXPECT_EQ(this->elapsed_text({1000, 1999}, {1000, 2000}), "00:00:00.001");
  // A clock set back gives no time, not a wrapped count.
  EXPECT_EQ(this->elapsed_text({2000, 0}, {1000, 0}), "00:00:00.000");
}

TYPED_TEST_P(StopwatchTest, TimeStampIsMicrosecondsSinceTheEpoch) {
  timeval before;
  gettimeofday(&before, nullptr);
  uint64_t stamp = TypeParam::GetTimeStamp();
  uint64_t b = static_cast<uint64_t>(before.tv_sec) * 1000000u + before.tv_usec;
  EXPECT_GE(stamp, b);
  EXPECT_LT(stamp, b + 5000000u);
  TypeParam t;
  EXPECT_FALSE(t.IsTimeValid(timeval{0, 5}));
  EXPECT_TRUE(t.IsTimeValid(timeval{1, 0}));
}

REGISTER_TYPED_TEST_SUITE_P(StopwatchTest, StopBeforeStartDoesNothing,
                            SecondStopKeepsTheFirstStopTime,
                            StartClearsTheStopTimeAndNamesTheStart,
                            RunningStopwatchMeasuresUpToNow, ElapsedTimeTexts,
                            TimeStampIsMicrosecondsSinceTheEpoch);
