// Port identification of a fourth-generation PCI function from the running
// nvm_cfg1, the live link facts from the MCP public area, and small
// companions (function capabilities, OEM lists, MAC words, temperature).
#pragma once

#include <cstdint>

#include "host/adapter.h"

// Both copies may be null; they are zero-filled, and nvm_cfg1_copy (4240
// bytes) receives the running nvm_cfg1. 0 or the register check's status.
uint32_t Identify483XXPort(ADAPTER_INFO* record, uint8_t* nvm_cfg1_copy, uint8_t* public_copy);
// Start of the port's section of the MCP public area, from the area pointer
// (register 0x8C20): 0, or the status of the descriptor read.
uint32_t mcp_port_section(ADAPTER_INFO* record, uint32_t pointer, uint32_t port, uint64_t* start);
// 0, 1 with no ports, or the status of a failed register read.
uint32_t Update483XXSpeed(ADAPTER_INFO* record, uint8_t* public_copy);
uint32_t GetAdjustedFuncCap(ADAPTER_INFO* record, uint32_t function_index, uint32_t uFuncCap,
                            uint32_t glob_device_caps);
uint32_t IsW8TarvoAdapter(const ADAPTER_INFO* record);
uint32_t RookCheckiWARPCap(const ADAPTER_INFO* record);
// A MAC address from / into the two nvm_cfg1 words: the first six bytes of
// the 64-bit value in memory are the address, the two high bytes zero.
void GetMACAddress_Internal(uint64_t* mac, uint32_t hi, uint32_t lo);
void SplitMACAddress_Internal(const uint64_t* mac, uint32_t* hi, uint32_t* lo);
