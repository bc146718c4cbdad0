// Exported calls with bad arguments on a host of every family: NULL
// pointers, unknown handles, lengths 0, 1 and 0xFFFFFFFF, record versions
// 0, one past the highest and 0xFFFFFFFF, empty and long texts. Buffers are
// heap blocks of exactly the size passed, so a write or read past them
// shows under the sanitizer build; where a call has a refusal of its own,
// the answer is checked too.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config_ports.h"
#include "mgmtapi/access_key.h"
#include "orvn_oem.h"
#include "ov_fw_info_483xx_ex.h"
#include "ov_uba_params.h"
#include "ovmapi.h"
#include "ovmapi_adv_param.h"
#include "ovmapi_host_report.h"
#include "ovmapi_info.h"
#include "ovmapi_nvram_cfg.h"
#include "ovmapi_sriov.h"
#include "ovmapi_stats.h"
#include "tests/support/temp_dir.h"

namespace {

using configtest::kUnknownHandle;

// No call answers this: the row claims nothing beyond "no harm done".
constexpr uint32_t kNoClaim = ~0u;

// A heap block of exactly n bytes (n may be 0).
struct Block {
  // With n = 0 the allocation still yields a pointer that isn't NULL but has no byte behind it.
  // The callee therefore gets past a NULL check, and any access it makes is caught by the
  // sanitizer.
  explicit Block(size_t n, uint8_t fill = 0) : size(n), bytes(new uint8_t[n]) {
    memset(bytes.get(), fill, n);
  }
  uint8_t* get() { return bytes.get(); }
  char* text() { return reinterpret_cast<char*>(bytes.get()); }
  size_t size;
  std::unique_ptr<uint8_t[]> bytes;
};

// A record of type T with its version word set, in a block of its size.
template <typename T>
std::function<uint32_t(uint32_t)> with_record(uint32_t version,
                                              uint32_t (*call)(uint32_t, T*)) {
  // T must begin with its 32-bit version word, since that is all that is filled in; the rest is
  // zero. The block is made anew for each handle, so nothing one port wrote is seen by the next.
  // Both captures are by value because the returned function outlives this one.
  return [version, call](uint32_t h) {
    Block b(sizeof(T));
    memcpy(b.get(), &version, 4);
    return call(h, reinterpret_cast<T*>(b.get()));
  };
}

// A raw block read into a buffer of size bytes (kNoBuffer: NULL) with the
// length given (kNoLength: a NULL length pointer).
constexpr size_t kNoBuffer = ~size_t{0};
// One below the top value, 0xFFFFFFFE, so that 0xFFFFFFFF can still be passed as a real length, as
// the FCoE length query does.
constexpr uint32_t kNoLength = ~0u - 1;
std::function<uint32_t(uint32_t)> block_read(uint32_t (*call)(uint32_t, uint8_t*, uint32_t*),
                                             size_t size, uint32_t length) {
  return [=](uint32_t h) {
    // The marker for "no buffer" is the largest size_t and must never reach the allocator, so an
    // empty block stands in and NULL is passed in its place.
    Block b(size == kNoBuffer ? 0 : size);
    // The length is copied for each call because the callee may write the size it needs into it.
    // Without the copy the next handle would start from a changed value.
    uint32_t in_out = length;
    return call(h, size == kNoBuffer ? nullptr : b.get(), length == kNoLength ? nullptr : &in_out);
  };
}

// A row is tried with all six ports and two bad handles, and kNoClaim in a column leaves that
// answer open. The call still has to stay inside its buffers and leave diagnostic mode as it was.
struct Row {
  const char* what;
  std::function<uint32_t(uint32_t)> call;
  uint32_t on_483xx;  // the answer on the two family 483XX ports
  uint32_t on_every;  // the answer on the other ports (an unknown handle: never 0)
};

class BadArguments : public configtest::ConfigPorts {
 protected:
  const std::vector<const char*> ports_ = {"eth0", "eth1", "eth2", "eth3", "eth4", "eth5"};
};

TEST_F(BadArguments, EveryCallRefusesOrAnswersWithinItsBuffers) {
  live("eth2")->flags |= OVMAPI_FLAG_ROOK;
  // The rows below capture this key and the long text by reference, so both must be declared
  // before them and live until the loop has finished.
  const std::string key = GrantingAccessKey();
  const std::string long_text(300, 'k');
  const std::vector<Row> rows = {
      {"service name into 0 bytes",
       [](uint32_t h) {
         // The first call gets a block with no bytes, where a write trips the sanitizer. The
         // second gets real memory with a stated length of 0, so a stray write shows in the guard
         // even in a plain build. The answer of the second call is the one compared.
         Block none(0);
         OVmapiGetServiceName(h, none.text(), 0);
         char guard[2] = {'G', 'G'};
         const uint32_t rc = OVmapiGetServiceName(h, guard, 0);
         EXPECT_EQ(guard[0], 'G') << "nothing written into 0 bytes";
         return rc;
       },
       3, 3},
      {"service name into 1 byte",
       [](uint32_t h) {
         // One byte has room for the terminating zero and no more, so the call must answer 3 and
         // not hand back an empty name as a success.
         Block one(1, 'G');
         return OVmapiGetServiceName(h, one.text(), 1);
       },
       3, 3},
      {"service name, NULL buffer", [](uint32_t h) { return OVmapiGetServiceName(h, nullptr, 16); },
       5, 5},
      {"firmware record (ext) version 0", with_record<_OV_FW_INFO_483XX_EX>(0, OVmapiGet483XXFwInfoEx),
       kNoClaim, kNoClaim},
      {"firmware record (ext) version 7", with_record<_OV_FW_INFO_483XX_EX>(7, OVmapiGet483XXFwInfoEx),
       kNoClaim, kNoClaim},
      {"firmware record (ext) version 0xFFFFFFFF",
       with_record<_OV_FW_INFO_483XX_EX>(0xFFFFFFFF, OVmapiGet483XXFwInfoEx), kNoClaim, kNoClaim},
      {"firmware record (ext) NULL", [](uint32_t h) { return OVmapiGet483XXFwInfoEx(h, nullptr); }, 5,
       kNoClaim},
      {"firmware record version 0", with_record<OV_FW_INFO_483XX>(0, OVmapiGet483XXFwInfo), kNoClaim, kNoClaim},
      {"firmware record version 2", with_record<OV_FW_INFO_483XX>(2, OVmapiGet483XXFwInfo), kNoClaim, kNoClaim},
      {"firmware record version 0xFFFFFFFF",
       with_record<OV_FW_INFO_483XX>(0xFFFFFFFF, OVmapiGet483XXFwInfo), kNoClaim, kNoClaim},
      {"boot-agent read version 0", with_record<OV_UBA_PARAMS>(0, OVmapiGetUBAParams), kNoClaim, kNoClaim},
      {"boot-agent read version 4", with_record<OV_UBA_PARAMS>(4, OVmapiGetUBAParams), kNoClaim, kNoClaim},
      {"boot-agent read version 0xFFFFFFFF",
       with_record<OV_UBA_PARAMS>(0xFFFFFFFF, OVmapiGetUBAParams), kNoClaim, kNoClaim},
      {"boot-agent write version 0", with_record<OV_UBA_PARAMS>(0, OVmapiSetUBAParams), kNoClaim, kNoClaim},
      {"boot-agent write version 4", with_record<OV_UBA_PARAMS>(4, OVmapiSetUBAParams), kNoClaim, kNoClaim},
      {"boot-agent write version 0xFFFFFFFF",
       with_record<OV_UBA_PARAMS>(0xFFFFFFFF, OVmapiSetUBAParams), kNoClaim, kNoClaim},
      {"boot-agent read NULL", [](uint32_t h) { return OVmapiGetUBAParams(h, nullptr); }, 5, 5},
      {"FCoE block, NULL length", block_read(OVmapiGetFcoeCfg, 64, kNoLength), 5, 5},
      {"FCoE block length query", block_read(OVmapiGetFcoeCfg, kNoBuffer, 0xFFFFFFFF), kNoClaim,
       kNoClaim},
      {"FCoE block into 1 byte", block_read(OVmapiGetFcoeCfg, 1, 1), kNoClaim, kNoClaim},
      {"iSCSI block, NULL length", block_read(OVmapiGetIscsiCfg, 64, kNoLength), 5, 5},
      {"iSCSI block length query", block_read(OVmapiGetIscsiCfg, kNoBuffer, 0), kNoClaim, kNoClaim},
      {"iSCSI block into 0 bytes", block_read(OVmapiGetIscsiCfg, 0, 0), kNoClaim, kNoClaim},
      {"extended VPD into 1 byte", block_read(OVmapiGetExtVPD, 1, 1), kNoClaim, kNoClaim},
      {"extended VPD write of 0 bytes", [](uint32_t h) {
         // The pointer is valid in this row and the next, so the 5 comes from the length and not
         // from a missing buffer.
         Block b(0);
         return OVmapiSetExtVPD(h, b.get(), 0);
       }, 5, 5},
      {"extended VPD write of 1 byte", [](uint32_t h) {
         Block b(1);
         return OVmapiSetExtVPD(h, b.get(), 1);
       }, 5, 5},
      {"extended VPD write, NULL data of 0xFFFFFFFF bytes",
       [](uint32_t h) { return OVmapiSetExtVPD(h, nullptr, 0xFFFFFFFF); }, 5, 5},
      {"parameter, NULL buffers with their lengths", [](uint32_t h) {
         // The lengths claim 64 bytes each although there are no buffers. A callee that goes by
         // the length alone would write through NULL.
         uint32_t current = 64, desc = 64, enumeration = 64;
         return OVmapiGetTslyNicParamInfo(h, "FlowControl", nullptr, &current, nullptr, &desc,
                                          nullptr, &enumeration);
       }, kNoClaim, kNoClaim},
      {"parameter, 1-byte buffers", [](uint32_t h) {
         // Three separate blocks, so that an overrun of one can't land unnoticed in another.
         Block c(1), d(1), e(1);
         uint32_t current = 1, desc = 1, enumeration = 1;
         return OVmapiGetTslyNicParamInfo(h, "SpeedDuplex", c.text(), &current, d.text(), &desc,
                                          e.text(), &enumeration);
       }, kNoClaim, kNoClaim},
      {"parameter, empty key", [](uint32_t h) {
         uint32_t current = 0;
         return OVmapiGetTslyNicParamInfo(h, "", nullptr, &current, nullptr, nullptr, nullptr,
                                          nullptr);
       }, kNoClaim, kNoClaim},
      {"parameter, long key", [&long_text](uint32_t h) {
         uint32_t current = 0;
         return OVmapiGetTslyNicParamInfo(h, long_text.c_str(), nullptr, &current, nullptr,
                                          nullptr, nullptr, nullptr);
       }, kNoClaim, kNoClaim},
      {"NIC memory, unaligned and top offsets", [&key](uint32_t h) {
         // The answers of all 21 reads, 7 types by 3 offsets, are merged with OR, so the result is
         // 0 just when every one succeeded. The key is a granting one, so the reads are not turned
         // away for lack of it.
         uint32_t v = 0, worst = 0;
         for (uint32_t type : {0u, 1u, 2u, 3u, 4u, 5u, 0xFFFFFFFFu})
           for (uint32_t offset : {3u, 0xFFFFFFFCu, 0xFFFFFFFFu})
             worst |= OVmapiReadNicMem(h, type, offset, &v, key.c_str());
         return worst == 0 ? 0u : kNoClaim;
       }, kNoClaim, kNoClaim},
      {"NIC memory, NULL value and NULL key", [&key](uint32_t h) {
         uint32_t v = 0;
         // The answer to the NULL value is dropped: the call only has to survive it. What the row
         // returns depends on the NULL key alone.
         OVmapiReadNicMem(h, 3, 0, nullptr, key.c_str());
         return OVmapiReadNicMem(h, 3, 0, &v, nullptr) == 0 ? 0u : kNoClaim;
       }, kNoClaim, kNoClaim},
      {"firmware read, NULL buffer of 0xFFFFFFFF words", [&key](uint32_t h) {
         // 0xFFFFFFFF words are more bytes than 32 bits can hold, so a byte count computed in 32
         // bits would wrap. The missing buffer makes any attempt to store data visible.
         return OVmapiReadFirmware(h, 0, nullptr, 0xFFFFFFFF, key.c_str()) == 0 ? 0u : kNoClaim;
       }, kNoClaim, kNoClaim},
      {"parameter list, NULL buffer: a length query", [](uint32_t h) {
         // With a NULL buffer the call reports the size it needs and succeeds on the 483XX ports.
         // On the others the answer is open, but if it is 0 the size must be there too.
         uint32_t length = 0;
         const uint32_t rc = OVmapiGetTslyNicParamList(h, nullptr, &length);
         if (rc == 0) {
           EXPECT_GT(length, 1u) << "the size needed";
         }
         return rc;
       }, 0, kNoClaim},
      {"parameter list, NULL length", [](uint32_t h) {
         Block b(64);
         return OVmapiGetTslyNicParamList(h, b.text(), nullptr);
       }, 5, 5},
  };

  std::vector<std::pair<std::string, uint32_t>> handles;
  for (const char* p : ports_) handles.push_back({p, handle(p)});
  // Two handles that belong to no port: one never issued, and zero, which a caller would pass from
  // a variable it never filled.
  handles.push_back({"unknown", kUnknownHandle});
  handles.push_back({"zero", 0});
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    for (const auto& [name, h] : handles) {
      SCOPED_TRACE(name);
      const uint32_t rc = row.call(h);
      // eth2 and eth3 are the 483XX ports of this host. If a row makes no claim for them but does
      // for the others, the last branch holds them to that second column as well.
      const bool w8 = name == "eth2" || name == "eth3";
      if (name == "unknown" || name == "zero") {
        EXPECT_NE(rc, 0u) << "an unknown handle is never served";
      } else if (w8 && row.on_483xx != kNoClaim) {
        EXPECT_EQ(rc, row.on_483xx);
      } else if (row.on_every != kNoClaim) {
        EXPECT_EQ(rc, row.on_every);
      }
      // Checked after every call, refused or served, because a call that returns early with
      // diagnostic mode still held would affect the rows that follow.
      EXPECT_FALSE(held(name)) << "diagnostic mode left as found";
    }
  }
}

// Calls that take no handle: a NULL record or name is refused with the
// invalid-parameter code of the management calls (5); the semaphore calls
// answer 1 or 0, so an invalid id gets their failure, 0.
TEST_F(BadArguments, CallsWithoutAHandleRefuseNullRecordsAndInvalidIds) {
  test_support::ScopedTempDir dir;
  // The report exists and is empty beforehand, so its size at the end shows whether the refused
  // call wrote anything.
  const std::string report = dir.write("report.json", "");
  const struct {
    const char* what;
    std::function<int()> call;
    int rc;
  } rows[] = {
      {"IP facts, NULL array of 1", [] { return int(GetAllIPInfo(nullptr, 1)); }, 5},
      {"IP facts, NULL array of 0xFFFFFFFF", [] { return int(GetAllIPInfo(nullptr, 0xFFFFFFFF)); },
       5},
      {"IP facts, NULL array of 0: nothing asked", [] { return int(GetAllIPInfo(nullptr, 0)); }, 0},
      {"host report, NULL interface name",
       [&report] {
         // Append mode keeps the file as it is, and closing it flushes the stream, so text left in
         // the buffer would also count in the size check at the end of the test.
         FILE* f = fopen(report.c_str(), "a");
         const int rc = int(create_json_response(f, 1, nullptr));
         fclose(f);
         return rc;
       },
       5},
      {"/proc/net/dev counters, NULL record", [] { return get_nicstats_proc("eth0", nullptr); }, 5},
      {"/proc/net/dev counters, NULL name",
       [] {
         proc_stats s{};
         return get_nicstats_proc(nullptr, &s);
       },
       5},
      {"counter fields, NULL record",
       [] { return get_proc_stats_fields("1 2 3 4 5 6 7 8 9 10 11", nullptr, 1); }, 5},
      {"counter fields, NULL text",
       [] {
         proc_stats s{};
         return get_proc_stats_fields(nullptr, &s, 3);
       },
       5},
      {"semaphore signal, id -1", [] { return SemSignal(-1); }, 0},
      {"lock close, id -1", [] { return LockClose(-1); }, 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(r.call(), r.rc);
  }
  EXPECT_EQ(std::filesystem::file_size(report), 0u) << "nothing written";
}

TEST_F(BadArguments, EntryPointsRefuseMissingOutputsBeforeAnyWork) {
  test_support::ScopedTempDir dir;
  // The name lies in a fresh temporary directory, so no file is there when the call gets it.
  const std::string missing = dir.path() + "/no-such.bin";
  const struct {
    const char* what;
    std::function<uint32_t()> call;
    uint32_t rc;
  } rows[] = {
      {"adapter records without a count",
       [&] { return oem_get_adapter_info(nullptr, nullptr, dir.path().c_str()); }, 7},
      {"adapter records into an array without a count",
       [&] {
         // Here the array is real and has room for one record, but the count pointer is NULL. The
         // call can't know how many records fit and must answer 7 before storing one.
         Block b(sizeof(OEM_VENDOR_ADAPT_INFO));
         return oem_get_adapter_info(b.get(), nullptr, dir.path().c_str());
       },
       7},
      {"package export to a NULL file",
       [&] { return orvane_internal_get_mbi_fw_info(nullptr, missing.c_str()); }, 7},
      {"package export to an empty name",
       [&] { return orvane_internal_get_mbi_fw_info("", missing.c_str()); }, 7},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(r.call(), r.rc);
  }
  // The answer is a status code, so 0 means that the library is still initialised. The refused
  // calls must not have shut it down on their way out.
  EXPECT_EQ(OVmapiIsInitialized(), 0u) << "the caller's initialisation is kept";
}

// The SR-IOV reads probe for lspci before anything else: on a host
// without it an uninitialised library answers 8 for any handle; with it,
// 39.
TEST_F(BadArguments, SriovReadsOfAnUninitialisedLibraryProbeForLspciFirst) {
  // The handle is fetched while the library is still up. After the reset it is only a number, and
  // it must be answered just like an unknown handle or zero.
  const uint32_t h = handle("eth2");
  mgmttest::reset_library();
  uint32_t count = 0;
  // NULL is passed for the records, yet the expected answers are 8 and 39, so both checks come
  // before any look at the arguments.
  const std::vector<std::pair<const char*, std::function<uint32_t(uint32_t)>>> reads = {
      {"VF stats", [](uint32_t x) { return OVmapiGetSRIOVVFStats(x, nullptr, 0, nullptr); }},
      {"VF info", [&](uint32_t x) { return OVmapiGetSRIOVVFInfo(x, &count, nullptr); }},
      {"switch stats", [](uint32_t x) { return OVmapiGetSRIOVSwitchStats(x, nullptr); }},
      {"switch info", [](uint32_t x) { return OVmapiGetSRIOVSwitchInfo(x, nullptr); }},
  };
  for (const auto& [what, read] : reads)
    for (uint32_t handle : {h, kUnknownHandle, 0u}) EXPECT_EQ(read(handle), 8u) << what << " " << handle;
  // From here on the simulated host answers the lookup with a path and exit status 0, so the probe
  // passes and the next check, for an initialised library, decides the answer.
  host_.script_command({"which", "lspci"}, {0, "/usr/bin/lspci\n", true});
  for (const auto& [what, read] : reads)
    for (uint32_t handle : {h, kUnknownHandle, 0u}) EXPECT_EQ(read(handle), 39u) << what << " " << handle;
}

// Only a result other than 0 is required, since the exact code is not part of the claim. The
// 300-character name tests a text far longer than a Linux interface name, which has at most 15
// characters.
TEST_F(BadArguments, NamesAndHandleListsRefuseWhatTheyCannotHold) {
  uint32_t h = 7;
  EXPECT_NE(OVmapiGetHandleByServiceName("", &h), 0u);
  EXPECT_NE(OVmapiGetHandleByServiceName(std::string(300, 'e').c_str(), &h), 0u);
  EXPECT_NE(OVmapiGetHandleByServiceName(nullptr, &h), 0u);
  EXPECT_NE(OVmapiGetHandleByServiceName("eth0", nullptr), 0u);
  Block none(0);
  EXPECT_NE(OVmapiGetAllPhyNicHandles(reinterpret_cast<uint32_t*>(none.get()), 0), 0u);
  // The count claims a huge array where there is none, so the pointer has to be checked before the
  // count is believed.
  EXPECT_NE(OVmapiGetAllPhyNicHandles(nullptr, 0xFFFFFFFF), 0u);
}

}  // namespace
