// Bounded runs of one body on many threads, the answers that differed from
// what a single caller got, and the demo host with the library started.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ovmapi.h"
#include "platform/platform.h"
#include "sim/demo_host.h"
#include "tests/mgmtapi/mgmt_fixture.h"

namespace concurrency {

constexpr int kThreads = 8;

// body(thread, round) on kThreads threads, each for at most rounds rounds
// and until limit has passed since the start. The rounds run in all.
template <typename Body>
int run_threads(int rounds, std::chrono::milliseconds limit, Body body) {
  const auto until = std::chrono::steady_clock::now() + limit;
  std::vector<int> done(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int r = 0; r < rounds && std::chrono::steady_clock::now() < until; ++r) {
        body(t, r);
        ++done[t];
      }
    });
  for (auto& th : threads) th.join();
  int all = 0;
  for (int d : done) all += d;
  return all;
}

// Counts, per call, the answers that were not the single caller's.
class Differences {
 public:
  void note(const std::string& call) {
    std::lock_guard<std::mutex> g(m_);
    ++by_call_[call];
  }
  bool none() const { return by_call_.empty(); }
  std::string text() const {
    std::ostringstream os;
    for (const auto& [call, n] : by_call_) os << call << ": " << n << "\n";
    return os.str();
  }

 private:
  std::mutex m_;
  std::map<std::string, int> by_call_;
};

// A call's result and the bytes it left in the caller's record, over a fill.
template <typename Record>
std::string answer(uint32_t rc, const Record& r) {
  return std::to_string(rc) + ":" + std::string(reinterpret_cast<const char*>(&r), sizeof r);
}

// A call's answer in a versioned record of the caller's.
template <typename Record, typename Fn>
std::string versioned(uint32_t version, Fn call) {
  Record r;
  memset(&r, 0xEE, sizeof r);
  r.version = static_cast<decltype(r.version)>(version);
  return answer(call(&r), r);
}

struct Call {
  std::string name;
  // thread: the caller's own files are named by it.
  std::function<std::string(int thread)> run;
};

// The single caller's answers first: the list run once for what the calls
// learn and keep in the registry, then twice, alike. Then every thread runs
// the list from a place of its own, round after round, and gets the same.
inline void expect_single_callers_answers(const std::vector<Call>& calls, int rounds,
                                          std::chrono::milliseconds limit) {
  std::vector<std::string> single;
  for (const Call& c : calls) c.run(0);
  for (const Call& c : calls) single.push_back(c.run(0));
  for (size_t i = 0; i < calls.size(); ++i)
    ASSERT_EQ(calls[i].run(0), single[i]) << calls[i].name << " answers a single caller alike";
  Differences diff;
  const int done = run_threads(rounds, limit, [&](int t, int r) {
    const size_t i = (static_cast<size_t>(t) * 3 + static_cast<size_t>(r)) % calls.size();
    const std::string got = calls[i].run(t);
    if (got == single[i]) return;
    // Where the answer parts from the single caller's tells the field.
    size_t at = 0;
    while (at < got.size() && at < single[i].size() && got[at] == single[i][at]) ++at;
    diff.note(calls[i].name + ", from byte " + std::to_string(at) + " of the answer");
  });
  EXPECT_GE(done, kThreads) << "every thread had its turn";
  EXPECT_TRUE(diff.none()) << "of " << done << " calls:\n" << diff.text();
}

using DemoHostTest = mgmttest::DemoHostTest;

}  // namespace concurrency
