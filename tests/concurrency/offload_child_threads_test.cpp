// Offload children and their parents asked from eight threads at once: a
// child's calls read its parent's facts (name, interface state, MTU) while
// other threads refresh the parent, and every answer is a single caller's.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "ovmapi_info.h"
#include "tests/concurrency/threads.h"
#include "tests/support/offload_hosts.h"

namespace {

using concurrency::Call;
using concurrency::versioned;

class OffloadChildThreads : public concurrency::DemoHostTest {
 protected:
  void SetUp() override {
    DemoHostTest::SetUp();
    testsupport::add_offload_hosts(host_, sim::demo::kVelkxPort0);
    ASSERT_EQ(OVmapiRefreshData(), 0u) << "the registry with the children";
  }
};

TEST_F(OffloadChildThreads, ChildrenAndParentsAnswerAsForASingleCaller) {
  std::vector<Call> calls;
  for (const char* name : {"fcoe_eth0", "iscsi_eth1", "eth0", "eth1"}) {
    const uint32_t h = mgmttest::handle_of(name);
    ASSERT_NE(h, 0u);
    calls.push_back({std::string("RetrieveLinkStatusEx of ") + name, [h](int) {
                       return versioned<OV_LINK_STATUS_EX>(
                           4, [h](auto* r) { return RetrieveLinkStatusEx(h, r, 1); });
                     }});
    calls.push_back({std::string("OVmapiGetPhyNic of ") + name, [h](int) {
                       return versioned<OV_ADAPTER_INFO_EX>(
                           9, [h](auto* r) { return OVmapiGetPhyNic(h, r); });
                     }});
    calls.push_back({std::string("OVmapiGetServiceName of ") + name, [h](int) {
                       char text[64];
                       memset(text, 'x', sizeof text);
                       return concurrency::answer(OVmapiGetServiceName(h, text, sizeof text), text);
                     }});
  }
  concurrency::expect_single_callers_answers(calls, 250, std::chrono::milliseconds(2000));
}

}  // namespace
