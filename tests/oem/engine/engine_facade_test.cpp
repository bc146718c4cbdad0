// The engine facade and the callback record: the current record during a
// facade call (also nested, also on an exception), the argument
// adaptations, lookups that find nothing, and the record the builder makes.
#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/engine_fixture.h"
#include "oem/engine/engine_facade.h"
#include "tests/support/test_engine_targets.h"
#include "platform/platform.h"
#include "sim/host.h"

namespace {

using enginetest::Interp;

// Client data for records whose identity is checked by address. Its value is 0, the same answer
// marker_of gives for no record, so tests that compare markers use other values.
int g_marker = 0;
std::vector<int> g_seen;  // client-data markers of the current record, in call order

// Turns a record into a number a test can list: the int its client data points to, or 0 when the
// record or its client data is null. Client data must point to an int here.
int marker_of(const NVM_INTERFACE* rec) {
  return rec && rec->client_data ? *static_cast<int*>(rec->client_data) : 0;
}

NVM_INTERFACE record_with(int* marker) { return nvm_interface_internal(nullptr, marker); }

// Stands in for an engine command and notes which record is current while it runs. It compares
// client data and not record addresses, because its own record arrives as a copy.
int checks_current_record(NVM_INTERFACE rec, int, Tcl_Obj* const[]) {
  g_seen.push_back(marker_of(gpIVm2Nvm));
  EXPECT_EQ(gpIVm2Nvm->client_data, rec.client_data);
  return 0;
}

int throws(NVM_INTERFACE, int, Tcl_Obj* const[]) { throw std::runtime_error("engine failure"); }

int g_inner = 2;
// Stands in for an engine command that enters the facade a second time. It notes the marker before
// the inner call, and again after it through nvm_interface(nullptr), which hands out the current
// record. A facade that cleared the record on return instead of restoring it would give 0 at the
// second point.
int calls_the_facade_again(NVM_INTERFACE, int, Tcl_Obj* const[]) {
  g_seen.push_back(marker_of(gpIVm2Nvm));
  gFwUpgVm2.toe_nvm_dump_cmd(record_with(&g_inner), 0, nullptr);
  NVM_INTERFACE now = nvm_interface(nullptr);
  g_seen.push_back(marker_of(&now));
  return 0;
}

class FacadeTest : public enginetest::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    g_seen.clear();
  }
};

TEST_F(FacadeTest, TheCallsRecordIsCurrentOnlyDuringTheCall) {
  ScopedEngineTarget<EngineCmdFn> t(test_engine_targets().toe_nvm_read_cmd, checks_current_record);
  int marker = 1;
  // Checked before the call as well, so the null found afterwards means the earlier state came
  // back.
  ASSERT_EQ(gpIVm2Nvm, nullptr);
  EXPECT_EQ(gpIFwUpgVm2->toe_nvm_read_cmd(record_with(&marker), 0, nullptr), 0);
  EXPECT_EQ(g_seen, std::vector<int>{1});
  EXPECT_EQ(gpIVm2Nvm, nullptr);
}

TEST_F(FacadeTest, AnExceptionFromTheEngineStillRestoresTheRecord) {
  ScopedEngineTarget<EngineCmdFn> t(test_engine_targets().toe_nvm_write_cmd, throws);
  NVM_INTERFACE outer = record_with(&g_marker);
  // Makes the outer record current before the failing call. The test can then tell restoring from
  // clearing: after the exception the pointer must be &outer again and not null.
  IVm2NvmMgr guard(&outer);
  EXPECT_THROW(gFwUpgVm2.toe_nvm_write_cmd(record_with(&g_inner), 0, nullptr),
               std::runtime_error);
  EXPECT_EQ(gpIVm2Nvm, &outer);
}

TEST_F(FacadeTest, NestedCallsEachSeeTheirOwnRecord) {
  ScopedEngineTarget<EngineCmdFn> outer_fn(test_engine_targets().toe_nvm_fill_cmd,
                                           calls_the_facade_again);
  ScopedEngineTarget<EngineCmdFn> inner_fn(test_engine_targets().toe_nvm_dump_cmd,
                                           checks_current_record);
  int marker = 1;
  gFwUpgVm2.toe_nvm_fill_cmd(record_with(&marker), 0, nullptr);
  // outer, inner, outer again after the inner call returned
  EXPECT_EQ(g_seen, (std::vector<int>{1, 2, 1}));
  EXPECT_EQ(gpIVm2Nvm, nullptr);
}

TEST_F(FacadeTest, TheFacadeIsOneInstanceForTheLibrary) {
  EXPECT_EQ(get_FwUpgVm2(), &gFwUpgVm2);
  EXPECT_EQ(gpIFwUpgVm2, get_FwUpgVm2());
}

std::vector<std::string> g_lookups;
int internal_lookup(NVM_INTERFACE, uint32_t type, uint32_t* index) {
  g_lookups.push_back("directory " + std::to_string(type));
  *index = 1;
  return 0;
}
int extended_lookup(NVM_INTERFACE, uint32_t type, uint32_t* index) {
  g_lookups.push_back("extended " + std::to_string(type));
  *index = 2;
  return 0;
}

// 0xA0000001 has bit 0 set and goes to the extended search, giving index 2; 0x10 has it clear and
// goes to the directory search, giving index 1. The logged 2684354561 is 0xA0000001 in decimal, so
// the type is passed on whole, without bit 0 being stripped.
TEST_F(FacadeTest, TheImageTypesBit0ChoosesTheExtendedDirectory) {
  ScopedEngineTarget<decltype(EngineTargets::nvm_find_dir_entry_internal)> a(
      test_engine_targets().nvm_find_dir_entry_internal, internal_lookup);
  ScopedEngineTarget<decltype(EngineTargets::nvm_find_extended_dir_entry)> b(
      test_engine_targets().nvm_find_extended_dir_entry, extended_lookup);
  g_lookups.clear();
  uint32_t index = 0;
  NVM_INTERFACE rec = record_with(nullptr);
  EXPECT_EQ(gFwUpgVm2.nvm_find_dir_entry_46020(rec, 0xA0000001u, &index), 0);
  EXPECT_EQ(index, 2u);
  EXPECT_EQ(gFwUpgVm2.nvm_find_dir_entry_46020(rec, 0x10u, &index), 0);
  EXPECT_EQ(index, 1u);
  EXPECT_EQ(g_lookups, (std::vector<std::string>{"extended 2684354561", "directory 16"}));
}

FWUPG_CFG_DATA* g_rows = nullptr;
uint32_t g_count = 0;
// Starts at -1, which neither flag value produces, so a 0 can only come from a call that passed
// false.
int g_flag = -1;
int records_w8(NVM_INTERFACE, FWUPG_CFG_DATA* rows, uint32_t count, bool flag) {
  g_rows = rows;
  g_count = count;
  g_flag = flag ? 1 : 0;
  // An arbitrary nonzero result, which shows that the facade returns the engine's answer
  // unchanged.
  return 5;
}

TEST_F(FacadeTest, TheW8OptionWritesGetFalseAsTheirExtraFlag) {
  ScopedEngineTarget<decltype(EngineTargets::set_nvm_cfg_w8)> a(
      test_engine_targets().set_nvm_cfg_w8, records_w8);
  ScopedEngineTarget<decltype(EngineTargets::set_nvm_cfg_w8_finchp)> b(
      test_engine_targets().set_nvm_cfg_w8_finchp, records_w8);
  FWUPG_CFG_DATA rows[3] = {};
  EXPECT_EQ(gFwUpgVm2.set_nvm_cfg_w8(record_with(nullptr), rows, 3), 5);
  EXPECT_EQ(g_rows, rows);
  EXPECT_EQ(g_count, 3u);
  EXPECT_EQ(g_flag, 0);
  // Reset between the two calls; otherwise the 0 left by the first would satisfy the check of the
  // second even if the flag never arrived.
  g_flag = -1;
  EXPECT_EQ(gFwUpgVm2.set_nvm_cfg_w8_finchp(record_with(nullptr), rows + 1, 2), 5);
  EXPECT_EQ(g_rows, rows + 1);
  EXPECT_EQ(g_flag, 0);
}

ClientData g_cd = nullptr;
Tcl_Interp* g_interp = nullptr;
int g_objc = 0;
// Stands in for an engine function with Tcl's command signature. That signature has no room for a
// record, so the facade must have made one current before the call, and it takes client data and
// interpreter from the record it was given.
int records_tcl_cmd(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const[]) {
  g_cd = cd;
  g_interp = interp;
  g_objc = objc;
  EXPECT_NE(gpIVm2Nvm, nullptr);
  return 0;
}

TEST_F(FacadeTest, CommandStyleEngineFunctionsGetTheRecordsClientDataAndInterpreter) {
  ScopedEngineTarget<EngineTclCmdFn> t(test_engine_targets().tcl_al_nvm_dir_cmd, records_tcl_cmd);
  Interp interp;
  int marker = 3;
  NVM_INTERFACE rec = nvm_interface_internal(interp, &marker);
  Tcl_Obj* words[2] = {Tcl_NewStringObj("dir", -1), Tcl_NewStringObj("-x", -1)};
  // A new Tcl object has a reference count of zero. The test takes its own reference for the
  // length of the call and drops it afterwards, which also frees the objects.
  for (Tcl_Obj* w : words) Tcl_IncrRefCount(w);
  EXPECT_EQ(gFwUpgVm2.tcl_al_nvm_dir_cmd(rec, 2, words), 0);
  for (Tcl_Obj* w : words) Tcl_DecrRefCount(w);
  EXPECT_EQ(g_cd, &marker);
  EXPECT_EQ(g_interp, interp.get());
  EXPECT_EQ(g_objc, 2);
}

// The size is read from the interpreter's ::toe(NVM_SIZE) at each call. An element that is not set
// and one that is no number both give 0, so a caller cannot tell these apart from a size of zero.
TEST_F(FacadeTest, TheNvmSizeIsThePublishedElement) {
  Interp interp;
  NVM_INTERFACE rec = nvm_interface_internal(interp, nullptr);
  EXPECT_EQ(gFwUpgVm2.nvm_size(rec), 0u);
  Tcl_SetVar2(interp, "::toe", "NVM_SIZE", "1048576", TCL_GLOBAL_ONLY);
  EXPECT_EQ(gFwUpgVm2.nvm_size(rec), 1048576u);
  Tcl_SetVar2(interp, "::toe", "NVM_SIZE", "big", TCL_GLOBAL_ONLY);
  EXPECT_EQ(gFwUpgVm2.nvm_size(rec), 0u);
}

// The result is 0 with the size filled in, 1 for a file that cannot be found and 2 for a null
// argument. The last call names an existing path but has no place for the size, and still gets 2.
TEST_F(FacadeTest, TheFileSizeOfAnEngineFile) {
  std::string path = ::testing::TempDir() + "engine_size_probe.bin";
  std::ofstream(path, std::ios::binary) << std::string(1234, 'z');
  uint32_t size = 0;
  EXPECT_EQ(gFwUpgVm2.get_file_size(path.c_str(), &size), 0);
  EXPECT_EQ(size, 1234u);
  remove(path.c_str());
  EXPECT_EQ(gFwUpgVm2.get_file_size(path.c_str(), &size), 1);
  EXPECT_EQ(gFwUpgVm2.get_file_size(nullptr, &size), 2);
  EXPECT_EQ(gFwUpgVm2.get_file_size("/", nullptr), 2);
}

TEST_F(FacadeTest, LookupsThatFindNothingAnswerAbsentWithoutACode) {
  Interp interp;
  NVM_INTERFACE rec = nvm_interface_internal(interp, nullptr);
  IFwUpgVm2& f = gFwUpgVm2;
  struct Case {
    const char* name;
    std::function<int()> call;
    bool fails;
  };
  char text[256];
  const Case cases[] = {
      // Lookups answer "absent" without a code.
      {"getFwFileVerStr", [&] { return f.getFwFileVerStr(rec, "x", 1, text); }, false},
  };
  for (const Case& k : cases) {
    g_uUpgRetCode = 0;
    int rc = k.call();
    if (k.fails) {
      EXPECT_NE(rc, 0) << k.name;
      EXPECT_EQ(g_uUpgRetCode, kEngineNotSupported) << k.name;
    } else {
      EXPECT_EQ(rc, 0) << k.name;
      EXPECT_EQ(g_uUpgRetCode, 0u) << k.name;
    }
  }
  uint32_t index = 0;
  EXPECT_EQ(f.nvm_find_dir_entry_46020(rec, 0xA0000001u, &index), -1);
  EXPECT_EQ(index, UINT32_MAX);
}

// The record.

TEST_F(FacadeTest, TheBuilderFillsEveryOperationAndTheThreeValues) {
  // The builder takes the chip id from the selected adapter and not from its arguments, so the
  // adapter has to be selected before the record is built.
  enginetest::select_adapter(OVMAPI_NIC_483XX, 7, OVMAPI_FLAG_FINCHP, 0x12345678);
  Interp interp;
  NVM_INTERFACE rec = nvm_interface_internal(interp, nullptr);
  EXPECT_EQ(rec.interp, interp.get());
  EXPECT_EQ(rec.dev_selector, 0u);
  EXPECT_EQ(rec.chip_id, 0x12345678u);
  EXPECT_EQ(rec.client_data, nullptr);
// Stringizes the member name, so a failure names the operation that was left null.
#define EXPECT_SET(op) EXPECT_TRUE(rec.op != nullptr) << #op
  EXPECT_SET(env_get_int);
  EXPECT_SET(toe_flush);
  EXPECT_SET(toe_getch);
  EXPECT_SET(tcl_setintobjdisptype);
  EXPECT_SET(td_read_nv_mem32);
  EXPECT_SET(td_write_nv_mem32);
  EXPECT_SET(td_read_nv_mem_blk);
  EXPECT_SET(td_write_nv_mem_blk);
  EXPECT_SET(td_read_reg32);
  EXPECT_SET(td_write_reg32);
  EXPECT_SET(tm_exec_cmd);
  EXPECT_SET(collect_dev_info);
  EXPECT_SET(disp_dev_title);
  EXPECT_SET(disp_dev_info);
  EXPECT_SET(error_handler);
  EXPECT_SET(read_nvm_cfg);
  EXPECT_SET(write_nvm_cfg);
#undef EXPECT_SET

  // The FinchP option write of the engine reaches the bridge's option write.
  sim::Host host;
  platform::ScopedPlatform use(host);
  enginetest::FakeMgmt api;
  int writes = 0;
  // The fake reports length 1 for each option it is asked about, which lets the write go on to
  // SetNvmCFGOptions.
  api->GetNvmCFGOptionsLength = [](uint32_t, uint32_t n, OV_NVM_CFG_OPTION_LEN* r) {
    for (uint32_t i = 0; i < n; ++i) r[i].length = 1;
    return 0u;
  };
  api->SetNvmCFGOptions = [&](uint32_t h, uint32_t, OV_NVM_CFG_OPTION*) {
    EXPECT_EQ(h, 7u);
    ++writes;
    return 0u;
  };
  FWUPG_CFG_DATA row{};
  row.option_id = 5;
  // The selector 0xFFFF matches nothing that was set up, yet the write arrives with handle 7, the
  // one given to select_adapter above.
  EXPECT_EQ(rec.write_nvm_cfg(0xFFFF, &row, 1), 0);  // any selector: the selected adapter
  EXPECT_EQ(writes, 1);
}

TEST_F(FacadeTest, TheLaterReportedCodeWins) {
  NVM_INTERFACE rec = nvm_interface_internal(nullptr, nullptr);
  rec.error_handler(21);
  rec.error_handler(35);
  EXPECT_EQ(g_uUpgRetCode, 35u);
  // The handler returns the address of the global code itself, so a caller holding the pointer
  // sees later changes too. Storing 138 replaces the 35 reported before it.
  uint32_t* code = internal_error_handler(138);
  EXPECT_EQ(code, &g_uUpgRetCode);
  EXPECT_EQ(*code, 138u);
}

// With no facade call running there is no record to copy, so nvm_interface builds one around the
// interpreter it is given, here null, and its operations are still filled in.
TEST_F(FacadeTest, OutsideAFacadeCallTheCurrentRecordIsAFreshOne) {
  NVM_INTERFACE rec = nvm_interface(nullptr);
  EXPECT_EQ(rec.interp, nullptr);
  EXPECT_NE(rec.error_handler, nullptr);
}

}  // namespace
