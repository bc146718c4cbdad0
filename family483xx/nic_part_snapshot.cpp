// The FinchP option snapshot of the partitioning options.
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "family483xx/nic_part.h"
#include "family483xx/nvm_cfg1.h"
#include "family483xx/options.h"
#include "host/mgmt_common.h"
#include "ovmapi_status.h"

namespace {

using w8options::nvm_option_list;
using w8options::OptionRow;

// Reads the FinchP options one at a time into a snapshot and lists the differences between two
// snapshots. One walk over the option table serves both access roads; only the read function
// passed to it differs, and nic_part_snapshot_slot decides where each value lands. The writer
// changes a copy of the snapshot, counts the differences, allocates that many rows and has them
// filled. Counting and filling share one comparison, so they agree only while both snapshots stay
// unchanged between the two calls.
constexpr uint32_t kOptions = sizeof nvm_option_list / sizeof nvm_option_list[0];
constexpr int kDbgfsFirstGlobal = 2, kDbgfsGlobal = 0, kDbgfsEntity = 0x10, kDbgfsClose = 0x18;

// Gives the number of reads for an option: one for the adapter, four by port or sixteen by
// function, however many ports the adapter really has. The limits match those in
// nic_part_snapshot_slot.
uint32_t entities(const OptionRow& row) {
  return row.scope == w8options::kScopeGlobal ? 1 : row.scope == w8options::kScopePort ? 4 : 16;
}

// One option read into buffer (row.length bytes); 0 or the read's status.
using ReadOne = uint32_t (*)(ADAPTER_INFO*, const OptionRow&, uint32_t entity, bool first_global,
                             uint8_t* buffer, uint32_t* kept_words);

uint32_t walk(ADAPTER_INFO* r, NicPartNVMCfgValues* set, ReadOne read) {
  if (!set) return OVMAPI_INVALID_PARAMETER;
  // Zeroed before any read, so a second walk after a failed one starts from nothing. After a
  // failure the snapshot holds only the options read up to that point.
  memset(set, 0, sizeof *set);
  LogMsg(kLogInfo, "total_params %d\n", static_cast<int>(kOptions));
  bool first_global = true;
  for (const OptionRow& row : nvm_option_list) {
    for (uint32_t e = 0; e < entities(row); ++e) {
      // Each read gets its own zeroed buffer. The first word is loaded whole below, so a reply
      // shorter than four bytes has zeros above it and nothing left from the previous option.
      std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[w8options::kMaxReply]());
      if (!buffer) {
        LogMsg(kLogInfo, row.scope == w8options::kScopeGlobal
                             ? "GetFinchPNvmCfgConfig malloc failed NVM_TYPE_GLOBAL"
                             : "malloc failed for NVM_TYPE_PORT/FUNC");
        return OVMAPI_MEMALLOC;
      }
      uint32_t rc = read(r, row, e, first_global, buffer.get(), nullptr);
      // Cleared after the first adapter-wide read whatever its result, so at most one read in a
      // walk carries the first-global flag.
      if (row.scope == w8options::kScopeGlobal) first_global = false;
      if (rc != 0) {
        LogMsg(kLogInfo, row.scope == w8options::kScopeGlobal
                             ? "GetFinchPNvmCfgConfig ov_finchp_get_nvm_cfg_option failed NVM_TYPE_GLOBAL"
                             : "GetFinchPNvmCfgConfig ov_finchp_get_nvm_cfg_option failed PORT_FUNC");
        return rc;
      }
      uint32_t* slot = nic_part_snapshot_slot(*set, row.id, e);
      // An option without a slot is still read, and a failure there ends the walk like any other.
      if (!slot) continue;
      // Whole words on both roads: a VLAN id or a bandwidth above 255 must
      // read back as it is stored.
      slot[0] = nvm_cfg1::load_word(buffer.get(), 0);
      // An eight-byte option needs a two-word slot, as the MAC and WWN arrays have. In a one-word
      // array slot[1] would be the next entity's value.
      if (row.length == 8) slot[1] = nvm_cfg1::load_word(buffer.get(), 4);
    }
  }
  return 0;
}

// Chooses the call flags from the row and the walk's state: 0x10 for a port or function option, 2
// for the first global one and 0 for later globals.
uint32_t read_dbgfs(ADAPTER_INFO* r, const OptionRow& row, uint32_t entity, bool first_global,
                    uint8_t* buffer, uint32_t*) {
  int flags = row.scope != w8options::kScopeGlobal ? kDbgfsEntity
              : first_global                       ? kDbgfsFirstGlobal
                                                   : kDbgfsGlobal;
  return ov_finchp_get_nvm_cfg_option(r, row.id, flags, entity, buffer, row.length);
}

uint32_t read_ethtool(ADAPTER_INFO* r, const OptionRow& row, uint32_t entity, bool,
                      uint8_t* buffer, uint32_t*) {
  // The length reported by the call is not used; the walk goes by the length in the option table.
  uint32_t length = 0;
  return get_nvm_cfg_option_ethtool(r->service_name, w8options::kReadOption, row.id, entity,
                                    &length, buffer);
}

// The values the writer may change, in the order it stores them.
struct Compared {
  uint32_t option;
  const char* name;
  // Number of entities behind the pointer that values returns: 1, 4 or 16. The comparison reads
  // that many words, so it must not exceed the array.
  uint32_t count;
  const uint32_t* (*values)(const NicPartNVMCfgValues&);
};
// An option missing from this table produces no row even when its snapshot value changes, as with
// the MACs, the WWNs and npar_enabled_protocol. Each id must name the same field here as in
// nic_part_snapshot_slot.
const Compared kCompared[] = {
    {70, "NVM_CFG_ID_ENABLE_SRIOV", 1, [](const NicPartNVMCfgValues& s) { return &s.sriov_enable; }},
    {9, "NVM_CFG_ID_MF_MODE", 1, [](const NicPartNVMCfgValues& s) { return &s.mf_mode; }},
    {30, "ID_DRV_FLOW_CONTROL", 4, [](const NicPartNVMCfgValues& s) { return s.drvr_flow_control; }},
    {122, "ID_DEFAULT_ENABLED_PROTOCOLS", 4,
     [](const NicPartNVMCfgValues& s) { return s.default_enabled_protocol; }},
    {74, "ID_NUMBER_OF_VFS_PER_PF", 16, [](const NicPartNVMCfgValues& s) { return s.num_vfs_per_pf; }},
    {95, "ID_BANDWIDTH_WEIGHT", 16, [](const NicPartNVMCfgValues& s) { return s.bandwidth_weight; }},
    {96, "ID_MAX_BANDWIDTH", 16, [](const NicPartNVMCfgValues& s) { return s.max_bandwidth; }},
    {92, "ID_FUNC_PERSONALITY", 16, [](const NicPartNVMCfgValues& s) { return s.func_personality; }},
    {187, "ID_FUNC_HIDE", 16, [](const NicPartNVMCfgValues& s) { return s.func_hide; }},
    {202, "ID_RDMA_ENABLEMENT", 16, [](const NicPartNVMCfgValues& s) { return s.rdma_enablement; }},
};

// Calls row(option, entity, value) for each differing value, in order.
template <typename Fn>
void each_difference(const NicPartNVMCfgValues* now, const NicPartNVMCfgValues* old, Fn row) {
  // If SR-IOV goes from 0 to 1 and the maximum bandwidth of slot 5 from 100 to 50, the calls are
  // option 70, entity 0, value 1 and then option 96, entity 5, value 50.
  for (const Compared& c : kCompared) {
    const uint32_t* a = c.values(*now);
    const uint32_t* b = c.values(*old);
    for (uint32_t e = 0; e < c.count; ++e)
      if (a[e] != b[e]) row(c, e, a[e]);
  }
}

}  // namespace

// The entity is checked before it is used as an index: entity 4 gives null for option 30, which is
// kept by port, and the fifth slot for option 74, kept by function. For options 99, 1, 93 and 94
// the pointer leads to two words.
uint32_t* nic_part_snapshot_slot(NicPartNVMCfgValues& s, uint32_t option, uint32_t e) {
  const bool port = e < 4, func = e < 16;
  switch (option) {
    case 117: return e == 0 ? &s.glob_device_caps : nullptr;
    case 70: return e == 0 ? &s.sriov_enable : nullptr;
    case 9: return e == 0 ? &s.mf_mode : nullptr;
    case 26: return e == 0 ? &s.dcb_setting : nullptr;
    case 59: return port ? &s.uba_rom_enabled[e] : nullptr;
    case 63: return port ? &s.uba_prompt_hidden[e] : nullptr;
    case 61: return port ? &s.uba_setup_delay[e] : nullptr;
    case 62: return port ? &s.uba_hot_key[e] : nullptr;
    case 31: return port ? &s.mfw_link_speed[e] : nullptr;
    case 28: return port ? &s.mfw_speed_mask[e] : nullptr;
    case 22: return port ? &s.option22[e] : nullptr;
    case 23: return port ? &s.magic_packet_wol[e] : nullptr;
    case 30: return port ? &s.drvr_flow_control[e] : nullptr;
    case 122: return port ? &s.default_enabled_protocol[e] : nullptr;
    case 99: return port ? s.port_mac[e] : nullptr;
    case 133: return func ? &s.uba_vlan_enabled[e] : nullptr;
    case 132: return func ? &s.uba_vlan[e] : nullptr;
    case 69: return func ? &s.uba_boot_protocol[e] : nullptr;
    case 74: return func ? &s.num_vfs_per_pf[e] : nullptr;
    case 95: return func ? &s.bandwidth_weight[e] : nullptr;
    case 96: return func ? &s.max_bandwidth[e] : nullptr;
    case 92: return func ? &s.func_personality[e] : nullptr;
    case 187: return func ? &s.func_hide[e] : nullptr;
    case 202: return func ? &s.rdma_enablement[e] : nullptr;
    case 213: return func ? &s.npar_enabled_protocol[e] : nullptr;
    case 1: return func ? s.mac[e] : nullptr;
    case 93: return func ? s.node_wwn[e] : nullptr;
    case 94: return func ? s.port_wwn[e] : nullptr;
    default: return nullptr;  // 107, 108 and 14 are read and not kept
  }
}

uint32_t GetFinchPNvmCfgConfigDbgfs(ADAPTER_INFO* record, NicPartNVMCfgValues* set) {
  uint32_t rc = walk(record, set, read_dbgfs);
  if (rc == 0) {
    uint8_t close[4] = {};
    // A last call on option 9 with the close flag ends a successful walk. Its reply goes to a
    // scratch buffer and its status is dropped, so the walk's result stands.
    ov_finchp_get_nvm_cfg_option(record, 9, kDbgfsClose, 0, close, 4);
  }
  return rc;
}

uint32_t GetFinchPNvmCfgConfigEthtool(ADAPTER_INFO* record, NicPartNVMCfgValues* set) {
  return walk(record, set, read_ethtool);
}

uint32_t GetFinchPNvmCfgConfig(ADAPTER_INFO* record, NicPartNVMCfgValues* set) {
  // Any debugfs failure leads to a complete second walk, which clears the partial snapshot first.
  // The caller then sees only the status of the ethtool road; a null set is refused on both.
  if (GetFinchPNvmCfgConfigDbgfs(record, set) == 0) return 0;
  return GetFinchPNvmCfgConfigEthtool(record, set);
}

void CountNicPartNVMCfgValues(const NicPartNVMCfgValues* now, const NicPartNVMCfgValues* old,
                              uint32_t* count) {
  uint32_t n = 0;
  each_difference(now, old, [&n](const Compared&, uint32_t, uint32_t) { ++n; });
  LogMsg(kLogInfo, "Number of NVM CFG options to be saved [%d]\n", static_cast<int>(n));
  *count = n;
}

void FillNicPartNVMCfgValues(const NicPartNVMCfgValues* now, const NicPartNVMCfgValues* old,
                             _OV_NVM_CFG_OPTION* rows) {
  uint32_t n = 0;
  each_difference(now, old, [&](const Compared& c, uint32_t e, uint32_t value) {
    // There is no bound check on rows, so the array must hold at least the count taken from the
    // same two snapshots.
    _OV_NVM_CFG_OPTION& row = rows[n++];
    row.option_id = c.option;
    // Each row carries one byte of value: 240 VFs go out as 0xF0. The row's version is left for
    // the caller to set.
    row.length = 1;
    row.entity = e;
    row.value[0] = static_cast<uint8_t>(value);
    if (c.count == 1) LogMsg(kLogInfo, "%s Needs to be saved value %d\n", c.name, static_cast<int>(value));
    else LogMsg(kLogInfo, "%s saved for index %d value 0x%X\n", c.name, static_cast<int>(e), value);
  });
  LogMsg(kLogInfo, "FillNicPartNVMCfgValues NVM CFG Option count %d\n", static_cast<int>(n));
}

// Prints the options that the writer compares, along with the NPAR protocols, function MACs and
// WWNs. The boot, link speed and port MAC options are not printed.
void PrintNicPartNVMCfgValues(const NicPartNVMCfgValues* s) {
  printf("set->sriov_enable 0x%X\n", s->sriov_enable);
  printf("set->mf_mode 0x%X\n\n", s->mf_mode);
  for (int p = 0; p < 4; ++p) printf("set->drvr_flow_control[%d] 0x%X\n", p, s->drvr_flow_control[p]);
  printf("\n");
  for (int p = 0; p < 4; ++p) printf("default_enabled_protocol[%d] 0x%X\n", p, s->default_enabled_protocol[p]);
  printf("\n");
  struct Group {
    const char* format;
    // Must point to at least 16 words, because the loop below prints indexes 0 to 15 for every
    // group. The format takes the index and then one value.
    const uint32_t* values;
  } groups[] = {{"set->num_vfs_per_pf[%d] 0x%X\n", s->num_vfs_per_pf},
                {"set->bandwidth_weight[%d] 0x%X\n", s->bandwidth_weight},
                {"set->max_bandwidth[%d] 0x%X\n", s->max_bandwidth},
                {"func_personality[%d] 0x%X\n", s->func_personality},
                {"set->func_hide[%d] 0x%X\n", s->func_hide},
                {"set->rdma_enablement[%d] 0x%X\n", s->rdma_enablement},
                {"set->npar_enabled_protocol[%d] 0x%X\n", s->npar_enabled_protocol}};
  for (const Group& g : groups) {
    for (int f = 0; f < 16; ++f) printf(g.format, f, g.values[f]);
    printf("\n");
  }
  struct Pairs {
    const char* format;
    // A pointer to two-word rows, so values[f] steps a whole pair and both words are printed in
    // stored order.
    const uint32_t (*values)[2];
  } pairs[] = {{"set->mac[%d].mac_addr 0x%X 0x%X\n", s->mac},
               {"set->node_wwn[%d].mac_addr 0x%X 0x%X\n", s->node_wwn},
               {"set->port_wwn[%d].mac_addr 0x%X 0x%X\n", s->port_wwn}};
  for (const Pairs& g : pairs) {
    for (int f = 0; f < 16; ++f) printf(g.format, f, g.values[f][0], g.values[f][1]);
    printf("\n");
  }
  printf("%s\n", std::string(67, '*').c_str());
}
