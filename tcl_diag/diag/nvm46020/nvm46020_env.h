// What the 10G line NVM engine knows of the selected adapter: the adapter's
// numbers and board shape from the interpreter array ::toe and the callback
// record of the facade call in progress (gpIVm2Nvm), the chip-generation
// predicates, board facts for the facade and the engine's memory and
// byte-order glue. Valid only inside an engine call.
#pragma once

#include <cstdint>

#include "engine/engine_callback.h"

struct _vpd_info_t;

// Chip generations, from bits 12-27 of the record's chip id.
int COMMON_NVM_IS_W5x();
int COMMON_NVM_IS_W5();
int COMMON_NVM_IS_W5H();
int COMMON_NVM_IS_W6();
int COMMON_NVM_IS_W7();
int COMMON_NVM_IS_W7_46046();
// Fourth generation, from ::toe(NIC_TYPE) and ::toe(CHIP_TYPE).
int COMMON_NVM_IS_W8();
int COMMON_NVM_IS_W8_WREN();
int COMMON_NVM_IS_W8_ROOK();
int COMMON_NVM_IS_W8_FINCHP();

uint32_t COMMON_NVM_FUNC_NUM();
uint32_t DG_PATH_NUM();
uint32_t COMMON_NVM_PCI_DEV_NUM();
uint32_t COMMON_NVM_PCI_BUS_NUM();
uint32_t COMMON_NVM_PCI_DOMAIN_NUM();
uint32_t GET_OVMAPI_HANDLE();
uint32_t COMMON_NVM_NUM_PORTS();
uint64_t common_nvm_nvm_size();
// ::toe(name) read as decimal text; false when the element is absent.
bool common_nvm_toe_decimal(const char* name, uint32_t* out);
int common_nvm_get_func_num(uint32_t* out);
int common_nvm_get_path_num(uint32_t* out);
int common_nvm_get_port_num(uint32_t* out);
int common_nvm_is_4port(int32_t* out);
uint32_t dg_number_of_morvent_functions();
uint32_t common_nvm_number_of_morvent_functions();
int common_nvm_select_other_func();
// Sets ::toe(FUNC_NUM), the function the accessors describe.
void common_nvm_set_func_num(uint32_t func);

// ::toe(DID) and ::toe(CHIP_REV) of the selected adapter.
uint32_t common_nvm_device_id();
// Copies the revision text ("" when unset) into out of size bytes.
void common_nvm_chip_rev(char* out, uint32_t size);

void common_nvm_memset(void* buffer, uint8_t value, uint32_t byte_cnt);
void* common_nvm_memcpy(void* dst, const void* src, uint32_t byte_cnt);
void* common_nvm_alloc_virt(uint32_t byte_cnt);
void common_nvm_free_virt(uint64_t buffer);
uint32_t common_nvm_swap_bytes(uint32_t* words, uint32_t byte_cnt);
// The VPD reader and builder are common_nvm_get_vpd_info and
// common_nvm_set_vpd_info (common_nvm.h).
void common_nvm_vpd_set_defaults(_vpd_info_t* record, uint32_t mask);

// Board facts for the facade (record by value).
int check_46020_ext_phy_type(NVM_INTERFACE rec, uint32_t port, uint32_t wanted);
int get_46020_ext_phy_type(NVM_INTERFACE rec, uint32_t port, uint32_t* type);
int get_46020_NVM_offset(NVM_INTERFACE rec, uint32_t kind, uint32_t* offset);
// With an image (a whole-NVM image in NVM byte order, size bytes) the word
// comes from it as stored; without one from the NVM.
int get_46020_NVM_data(NVM_INTERFACE rec, uint32_t kind, uint8_t* image, uint32_t size,
                       uint32_t* value);

// Fourth-generation option forwarding.
int common_nvm_write_nvm_cfg_finchp(FWUPG_CFG_DATA* rows, uint32_t count);
int common_nvm_read_nvm_cfg_finchp(FWUPG_CFG_DATA* rows, uint32_t count);

// Engine log line at level 4 with the file-and-line prefix.
#define NVM46020_LOG(...) nvm46020_log(__FILE__, __LINE__, __VA_ARGS__)
void nvm46020_log(const char* file, int line, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
