// The driver's debugfs "phy" node of a fourth-generation PCI function (PHY
// register and transceiver EEPROM reads) and the lane layout and MCP public
// words that the link diagnostics (ov_link_diag.h) are built on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "host/adapter.h"

namespace w8phy {

// Replies of the PHY reads are at most this long.
constexpr size_t kPhyReplyMax = 4096;
// A transceiver EEPROM page and its reply text (each byte "hh ").
constexpr uint32_t kPageSize = 256;
constexpr uint32_t kCharsPerByte = 3;
constexpr uint32_t kPageA0 = 160, kPageA2 = 162;

// "/sys/kernel/debug/ardo/%02x:%02x.%x/phy".
std::string phy_node_path(const ADAPTER_INFO* record);

// Port index of the function: function modulo the port count, 0 without ports.
uint32_t port_of(const ADAPTER_INFO* record);

// count bytes from the reply text (two hexadecimal digits at every third
// character); false when one is not a hexadecimal pair.
bool decode_page(const char* text, uint32_t count, uint8_t* bytes);

// Lane of a port's lane mask and whether the lanes are among the first four.
struct LaneOfMask {
  uint32_t lane;
  uint8_t first_half;
};
LaneOfMask lane_of_mask(uint32_t mask);

// Chip code and lane masks (port 0 in the low byte) of a network port mode;
// false for mode 3, whose code depends on the PHY.
bool lane_layout(uint32_t port_mode, uint32_t* chip_code, uint32_t* lane_masks);

}  // namespace w8phy

// The three node commands: 0, 28 (node write or read failed, or a reply
// that is not a value), 235 (the module cannot be read), or 3 when buffer
// cannot take count x 3 characters.
uint32_t ovmapi_phy_raw_read_internal(const char* node, uint32_t port, uint32_t lane,
                                      uint32_t reg, uint32_t* value);
uint32_t ovmapi_phy_core_read_internal(const char* node, uint32_t port, uint32_t lane,
                                       uint32_t reg, uint32_t* value);
uint32_t sfp_read(const char* node, uint32_t port, uint32_t i2c_address, uint32_t offset,
                  uint32_t count, char* buffer, size_t capacity);

// Chip code and lane masks of the adapter's port mode, taken from NVM when
// the NVM can be read, else from nvm_cfg1 (the caller's copy, at least 48
// bytes). 0, or the status of a failed NVM lookup or read.
uint32_t ovmapi_get_chip_code_internal(ADAPTER_INFO* record, uint32_t* chip_code,
                                       uint32_t* lane_masks, const uint8_t* nvm_cfg1);
// Stores the port's lane-half flag in half[port]; status 1 when the PCS
// reports bit 1 set, else 2. Returns 0.
uint32_t read_pcs_status_reg(ADAPTER_INFO* record, uint32_t port, uint32_t mode, uint32_t* status,
                             uint32_t lane_masks, uint8_t half[4]);
// The port's master lane from the whole nvm_cfg1 copy; lane unchanged when
// the layout names none. Returns 0.
uint32_t get_master_lane_for_port(ADAPTER_INFO* record, uint32_t port, uint32_t* lane,
                                  const uint8_t* nvm_cfg1, const uint8_t half[4]);
// The word at offset of the port's section of the MCP public area: 0, 1
// when the area is not set up, or the status of a failed register read.
uint32_t read_mcp_public(ADAPTER_INFO* record, uint32_t port, uint32_t offset, uint32_t* value);
