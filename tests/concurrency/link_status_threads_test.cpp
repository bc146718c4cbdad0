// The link facts of one handle asked from eight threads at once: each
// answer is the one a single caller gets, never the placeholders (link
// down, no speed) that another thread's refresh puts into the live record.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>

#include "tests/concurrency/threads.h"

namespace {

using concurrency::Differences;
using concurrency::run_threads;

class LinkStatusThreads : public concurrency::DemoHostTest {
 protected:
  // The whole record as the call left it, over a fill, with the result.
  static std::string answer(uint32_t h, uint32_t version, uint32_t with_ip) {
    OV_LINK_STATUS_EX st;
    memset(&st, 0xEE, sizeof st);
    st.version = version;
    const uint32_t rc = RetrieveLinkStatusEx(h, &st, with_ip);
    return std::to_string(rc) + ":" + std::string(reinterpret_cast<const char*>(&st), sizeof st);
  }
};

TEST_F(LinkStatusThreads, EveryAnswerIsTheSingleCallersAnswer) {
  struct Case {
    const char* name;
    const char* port;
    uint32_t version, with_ip;
    uint32_t line_speed;  // of the single caller's answer, link up
  } const cases[] = {
      {"10G line port, 46020", sim::demo::kVelkxPort0, 4, 0, 5},
      {"10G line port with IP facts", sim::demo::kVelkxPort0, 4, 1, 5},
      {"fourth-generation port", sim::demo::kArdoePort, 3, 0, 7},
      {"fourth-generation port with IP facts", sim::demo::kArdoePort, 4, 1, 7},
      {"another maker's port", sim::demo::kOtherPort, 2, 1, 3},
      {"storage function", sim::demo::kIscsiHost, 3, 0, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint32_t h = mgmttest::handle_of(c.port);
    const std::string single = answer(h, c.version, c.with_ip);
    ASSERT_EQ(single.substr(0, 2), "0:");
    OV_LINK_STATUS_EX want;
    memcpy(&want, single.data() + 2, sizeof want);
    ASSERT_EQ(want.link.link_up, 1u);
    ASSERT_EQ(want.link.line_speed, c.line_speed);

    Differences diff;
    const int calls = run_threads(150, std::chrono::milliseconds(1500), [&](int, int) {
      const std::string got = answer(h, c.version, c.with_ip);
      if (got == single) return;
      OV_LINK_STATUS_EX st;
      memcpy(&st, got.data() + got.find(':') + 1, sizeof st);
      diff.note(st.link.link_up == 0                 ? "link down"
                : st.link.line_speed != c.line_speed ? "line speed"
                                                     : "other words");
    });
    EXPECT_TRUE(diff.none()) << "of " << calls << " calls:\n" << diff.text();
    EXPECT_EQ(answer(h, c.version, c.with_ip), single) << "the record as a single caller left it";
  }
}

}  // namespace
