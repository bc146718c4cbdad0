// The update tool's entry points and the management API's calls made by
// eight threads at once on the simulated server: every answer, result and
// bytes, is the one a single caller gets.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "orvn_oem.h"
#include "ovmapi.h"
#include "ovmapi_info.h"
#include "platform/platform.h"
#include "sim/host.h"
#include "tests/concurrency/threads.h"
#include "tests/support/oem_firmware_dir.h"
#include "tests/support/oem_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xml_check.h"

namespace {

using concurrency::answer;
using concurrency::Call;
using concurrency::expect_single_callers_answers;
using concurrency::versioned;

// Compares the answers of concurrent callers with those of a single one on a simulated server.
// Setup builds the server, writes a firmware package, initialises the management library and
// collects the adapter handles. The two list builders then wrap each library call in a function
// that returns its result code and output as one string, and the tests hand these lists to the
// thread helper for comparison. Output buffers are filled with a fixed pattern before a call, so
// bytes the call leaves alone compare equal and a stray write shows up.
class CallsThreads : public ::testing::Test {
 protected:
  void SetUp() override {
    // The number comes from the process id, kept to 24 bits, so test processes running side by
    // side normally pass different ones.
    server_ =
        testsupport::build_oem_server(host_, (static_cast<unsigned>(getpid()) + 0x700) & 0xFFFFFF);
    const testsupport::Bytes pkg = testsupport::oem_server_package();
    fw_.write("pkg.bin", std::string(pkg.begin(), pkg.end()));
    // The caller holds the library, as the update tool may: the entry
    // points then leave it initialised for the other threads.
    ASSERT_EQ(OVmapiInitializeEx(1), 0u);
    uint32_t n = 0;
    ASSERT_EQ(OVmapiGetNumPhyNicEx(&n), 0u);
    // The count sizes the list before the handles are fetched. The list stays unchanged
    // afterwards, and the threads only read it.
    handles_.resize(n);
    ASSERT_EQ(OVmapiGetAllPhyNicHandles(handles_.data(), n), 0u);
  }
  // OVmapiIsInitialized answers 0 while the library is up, so the loop drops every remaining hold,
  // however many there are. This happens while the simulated host is still installed, as the
  // members are destroyed later.
  void TearDown() override {
    while (OVmapiIsInitialized() == 0) OVmapiUninitialize();
    testsupport::remove_oem_server_sets(server_);
  }

  // Builds one entry for each call and handle. The thread number is ignored, because these calls
  // write only to their own local variables. Handles are copied into the functions, since they run
  // after the loop that made them has ended.
  std::vector<Call> management_calls() {
    std::vector<Call> calls;
    calls.push_back({"OVmapiGetNumPhyNicEx", [](int) {
                       uint32_t n = 0xEEEEEEEE;
                       return answer(OVmapiGetNumPhyNicEx(&n), n);
                     }});
    calls.push_back({"OVmapiGetAllPhyNicHandles", [](int) {
                       // There is room for 16 handles; slots beyond the number found keep the
                       // fill.
                       uint32_t h[16];
                       memset(h, 0xEE, sizeof h);
                       return answer(OVmapiGetAllPhyNicHandles(h, 16), h);
                     }});
    for (uint32_t h : handles_) {
      const std::string of = " of " + std::to_string(h);
      calls.push_back({"OVmapiGetServiceName" + of, [h](int) {
                         char name[64];
                         memset(name, 'x', sizeof name);
                         const uint32_t rc = OVmapiGetServiceName(h, name, sizeof name);
                         uint32_t back = 0;
                         // The name just returned is looked up again within the same entry, so the
                         // answer also shows whether another thread's work disturbs the way back
                         // from name to handle.
                         const uint32_t brc = OVmapiGetHandleByServiceName(name, &back);
                         return answer(rc, name) + answer(brc, back);
                       }});
      calls.push_back({"OVmapiGetNicPciInfo" + of, [h](int) {
                         return versioned<OV_NIC_PCI_INFO>(
                             2, [h](auto* r) { return OVmapiGetNicPciInfo(h, r); });
                       }});
      calls.push_back({"OVmapiGetIpAddrInfo" + of, [h](int) {
                         std::string all;
                         for (uint32_t kind : {0u, 1u, 2u}) {
                           char text[OVMAPI_IP_TEXT_SIZE];
                           memset(text, 'x', sizeof text);
                           // The length goes in as the buffer size and may be changed by the call,
                           // so it is reset for each kind and the value left behind joins the
                           // answer.
                           uint32_t len = sizeof text;
                           all += answer(OVmapiGetIpAddrInfo(h, kind, text, &len), text);
                           all += std::to_string(len);
                         }
                         return all;
                       }});
      for (uint32_t with_ip : {0u, 1u})
        calls.push_back({"RetrieveLinkStatusEx" + of, [h, with_ip](int) {
                           return versioned<OV_LINK_STATUS_EX>(
                               4, [&](auto* r) { return RetrieveLinkStatusEx(h, r, with_ip); });
                         }});
      calls.push_back({"OVmapiGetPhyNic" + of, [h](int) {
                         return versioned<OV_ADAPTER_INFO_EX>(
                             16, [h](auto* r) { return OVmapiGetPhyNic(h, r); });
                       }});
      calls.push_back({"OVmapiGetTSLYNicInfoEx" + of, [h](int) {
                         return versioned<OV_TSLY_ADAPTER_INFO_EX>(
                             13, [h](auto* r) { return OVmapiGetTSLYNicInfoEx(h, r); });
                       }});
    }
    calls.push_back({"GetAllIPInfo", [this](int) {
                       // Sized once and never grown, so the pointers collected below stay valid.
                       // Each record carries only its handle over the fill.
                       std::vector<OV_LINK_STATUS_EX> recs(handles_.size());
                       std::vector<OV_LINK_STATUS_EX*> ptrs;
                       for (size_t i = 0; i < recs.size(); ++i) {
                         memset(&recs[i], 0xEE, sizeof recs[i]);
                         recs[i].handle = handles_[i];
                         ptrs.push_back(&recs[i]);
                       }
                       const uint32_t rc =
                           GetAllIPInfo(ptrs.data(), static_cast<uint32_t>(ptrs.size()));
                       // The batch has a single result code, placed first; the 0 given with each
                       // record is merely a constant in the code's place.
                       std::string all = std::to_string(rc) + ":";
                       for (const auto& r : recs) all += answer(0, r);
                       return all;
                     }});
    return calls;
  }

  // Unlike the management calls, two of these write a file, and its content is part of the answer.
  std::vector<Call> entry_point_calls() {
    const std::string fw = fw_.path();
    std::vector<Call> calls;
    calls.push_back({"oem_get_adapter_info", [fw](int) {
                       int count = -1;
                       // The first call passes no buffer and asks only for the count; the second
                       // fills the records. Both counts start at -1, so one that was never written
                       // can be told from zero.
                       const uint32_t rc = oem_get_adapter_info(nullptr, &count, fw.c_str());
                       // Room for four records. The whole buffer joins the answer, including the
                       // part still holding the fill.
                       std::vector<uint8_t> records(4 * sizeof(OEM_VENDOR_ADAPT_INFO), 0xCC);
                       int filled = -1;
                       const uint32_t rc2 =
                           oem_get_adapter_info(records.data(), &filled, fw.c_str());
                       return answer(rc, count) + answer(rc2, filled) +
                              std::string(records.begin(), records.end());
                     }});
    calls.push_back({"oem_do_discovery_with_files", [this, fw](int t) {
                       // The thread number keeps the files apart: thread 3 writes discovery3.xml,
                       // and no other thread overwrites it before it is read back.
                       const std::string file = out_.file("discovery" + std::to_string(t) + ".xml");
                       const uint32_t rc = oem_do_discovery_with_files(file.c_str(), fw.c_str());
                       return std::to_string(rc) + ":" + testsupport::read_whole_file(file);
                     }});
    calls.push_back({"orvane_internal_get_adapter_fw_info", [this](int t) {
                       const std::string file = out_.file("adapters" + std::to_string(t) + ".xml");
                       const uint32_t rc = orvane_internal_get_adapter_fw_info(file.c_str());
                       return std::to_string(rc) + ":" + testsupport::read_whole_file(file);
                     }});
    return calls;
  }

  // Declared before the platform guard, which refers to it: the host is built first and destroyed
  // last.
  sim::Host host_;
  platform::ScopedPlatform use_{host_};
  testsupport::OemServer server_;
  test_support::ScopedTempDir fw_;
  test_support::ScopedTempDir out_;
  std::vector<uint32_t> handles_;
};

TEST_F(CallsThreads, ManagementCallsAnswerAsForASingleCaller) {
  expect_single_callers_answers(management_calls(), 400, std::chrono::milliseconds(2500));
}

TEST_F(CallsThreads, EntryPointsAmongManagementCallsAnswerAsForASingleCaller) {
  std::vector<Call> calls = management_calls();
  // Each insertion at the second place pushes the earlier ones back, so the entry points end up
  // second to fourth in reverse order, with management calls on both sides.
  for (Call& c : entry_point_calls()) calls.insert(calls.begin() + 1, std::move(c));
  expect_single_callers_answers(calls, 60, std::chrono::milliseconds(3000));
}

}  // namespace
