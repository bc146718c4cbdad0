// Option access of the fourth-generation configuration image driven by the
// board's metadata image (META): one row, or an option over all its ports
// or functions; and the bit-field and section-offset helpers of the merge.
#pragma once

#include <tcl.h>

#include <cstdint>
#include <vector>

#include "formats/nvm_cfg_parser.h"
#include "engine/engine_callback.h"

// One option over all its instances.
struct _FWUPG_CFG_DATA_EX_T {
  uint8_t operation;   // 0 read, 1 write; other values are passed over
  uint8_t entity;      // 0 glob, 1 port, 2 func
  uint16_t option_id;  // metadata key
  uint64_t values[16];  // per port or function; all ones: unset
};
typedef _FWUPG_CFG_DATA_EX_T FWUPG_CFG_DATA_EX_T;

constexpr uint64_t kCfgSlotUnset = UINT64_MAX;

// cfg: the 1,060 words of a configuration image, or null to load NVM_CFG1;
// meta: the metadata text, or null to load META.
int access_nvmcfg_option(Tcl_Interp* interp, uint32_t* cfg, FWUPG_CFG_DATA* row, bool set,
                         bool all, bool print, const char* meta);
int access_nvmcfg_option_finchp(Tcl_Interp* interp, uint32_t* cfg, FWUPG_CFG_DATA* row,
                                bool set, bool all, bool print, const char* meta);
int access_nvmcfg_option_ex(Tcl_Interp* interp, uint32_t* cfg, FWUPG_CFG_DATA_EX_T* rows,
                            uint32_t count, bool update, bool print, const char* meta);

const char* get_nvmcfg_opt_name(const VAL* option);
const char* get_nvmcfg_opt_entity(const VAL* option);
const char* get_nvmcfg_opt_exclude(const VAL* option);
const char* get_nvmcfg_opt_config_type(const VAL* option);
uint32_t get_nvmcfg_opt_size(const VAL* option);
uint32_t get_nvmcfg_opt_offset(const VAL* option);
uint32_t get_nvmcfg_element_size(const VAL* option);

uint32_t get_opt_from_buf(const uint32_t* words, uint32_t bit_offset, uint32_t width);
void set_opt_in_buf(uint32_t* words, uint32_t bit_offset, uint32_t width, uint32_t value);
uint32_t add_entity_offset(const char* entity, uint32_t bit_offset, uint32_t path, uint32_t port,
                           uint32_t function);

namespace w8cfg {
// The selected adapter: port count (::toe(PORT_CNT) on a W8 device, else
// 1), current port, and current function section.
uint32_t num_ports(Tcl_Interp* interp);
uint32_t port_num(Tcl_Interp* interp);
uint32_t fun_idx(Tcl_Interp* interp);
// NVM_CFG1 (from NVM or the dump file) as host-order words; false when it
// cannot be loaded. A short image reads as zeros beyond its end.
bool load_cfg_words(Tcl_Interp* interp, std::vector<uint32_t>& words);
}  // namespace w8cfg
