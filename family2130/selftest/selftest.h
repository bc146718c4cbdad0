// Hardware self-tests of the 1G line on the old private driver: the steps
// behind the KQdiag* calls of family2130.h, declared for the loopback and
// ASF tests and for the tests of each step.
#pragma once

#include <cstdint>

#include "family2130/family2130.h"
#include "family2130/selftest_data.h"

// 1 when the old driver reports its state "suspended".
int InDiagMode(ADAPTER_INFO* record);
// 1 when the firmware is up (or cannot be asked), 0 on timeout.
int WaitFirmwareLoaded(ADAPTER_INFO* record);

uint32_t HaltCPURx(ADAPTER_INFO* record);
uint32_t HaltCPUTx(ADAPTER_INFO* record);
uint32_t ResetCPURx(ADAPTER_INFO* record);
uint32_t StopCPU(ADAPTER_INFO* record);

// The register table of the chip, ending with a row at kRegTableEnd.
const f2130::RegTestRow* ChooseRegTable(ADAPTER_INFO* record);
// The processor test program of the chip.
const f2130::CpuProgram& ChooseCpuProgram(ADAPTER_INFO* record);
// The processor test with the given program.
uint32_t CpuTestWithProgram(ADAPTER_INFO* record, const f2130::CpuProgram& program);

uint32_t MemoryTest(ADAPTER_INFO* record, uint32_t base, uint32_t length);
// 1 when all count words were written, 0 at the first failure.
int WriteCpuMemBlk(ADAPTER_INFO* record, const uint32_t* words, uint32_t address, uint32_t count);
int WriteCpuMemBlk2138(ADAPTER_INFO* record, const uint32_t* words, uint32_t address,
                       uint32_t count);

// Standard CRC-32 of IEEE 802.3.
uint32_t ComputeCrc32(const uint8_t* data, uint32_t length);

// Takes an interface down or up (OVMAPI_DEVICE_DOWN, OVMAPI_DEVICE_UP) by
// its name. The management API, which sits above the back-end, hands this
// call down (InstallUpperCalls); null before that.
extern uint32_t (*selftest_switch_device)(const char* service_name, uint32_t operation);
