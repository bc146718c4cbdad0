// Calls of the 1G line (family 2130) back-end that the rest of the library uses.
//
// Built: chip identification, NVRAM type, directory, self-boot images,
// configuration blocks, version texts and the management processor
// (chip.h, directory.h, selfboot.h, config_blocks.h, ape.h hold the rest of
// their calls), management and ASF data, the hardware self-tests and driver
// control, the loopback and ASF tests (selftest/selftest.h and
// selftest/loopback_asf.h hold their steps).
#pragma once

#include <cstdint>

#include "host/adapter.h"
#include "host/family_records.h"

// Chip and port predicates.
bool IsPavlin3(ADAPTER_INFO* record);
bool IsKQMultiPort(ADAPTER_INFO* record);
bool IsDorvik(ADAPTER_INFO* record);
bool IsFerlo(ADAPTER_INFO* record);
bool IsPrennel(ADAPTER_INFO* record);
bool Is1960(ADAPTER_INFO* record);
bool Is2153(ADAPTER_INFO* record);
bool Is2168(ADAPTER_INFO* record);
bool IsVNTE(ADAPTER_INFO* record);
bool IsFlashNVRM(ADAPTER_INFO* record);
bool IsLockSupported(ADAPTER_INFO* record);
// Writes the NVRAM software-arbitration register where the chip has one.
bool UnlockFlash(ADAPTER_INFO* record, uint32_t value);
// 0 only for a one-time-programmable part.
int NicUseNVRAM(ADAPTER_INFO* record);
int IsASFPossible(ADAPTER_INFO* record);
bool IsSolvane(ADAPTER_INFO* record);
bool IsLegacyBootCode(ADAPTER_INFO* record);
bool HW_SB_NvramIsSelfboot(ADAPTER_INFO* record);
bool SB_NvramIsSelfboot(ADAPTER_INFO* record);
bool SB2_OTPIsSelfbootII(ADAPTER_INFO* record);
void ChkWriteProtect(ADAPTER_INFO* record);
uint32_t Identify2130Port(ADAPTER_INFO* record);
// The chip id, 0 when unknown.
uint32_t MapChipRev(ADAPTER_INFO* record);
// Stores internal_mem_size.
uint32_t GetInternalMemSize(ADAPTER_INFO* record);
uint32_t GetLyntPermMacAddr(ADAPTER_INFO* record);

// Management processor (APE).
bool HasAPE(ADAPTER_INFO* record);
bool IsAPERunning(ADAPTER_INFO* record);
uint32_t ReadAPE(ADAPTER_INFO* record, uint32_t offset, uint32_t* value);
uint32_t WriteAPE(ADAPTER_INFO* record, uint32_t offset, uint32_t value);
// 1 on success.
int ReadTsxBAR1(ADAPTER_INFO* record, uint32_t offset, uint8_t* buffer, uint32_t length);
uint32_t HaltAPE(ADAPTER_INFO* record);
uint32_t ShutdownAPE(ADAPTER_INFO* record);
uint32_t ResetAPE(ADAPTER_INFO* record);
uint32_t SendApeEvent(ADAPTER_INFO* record, uint8_t a, uint8_t b, uint8_t c, const uint8_t* message, uint32_t length);

// NVRAM and management data.
uint32_t DirWrite(ADAPTER_INFO* record, uint32_t image_type, const uint8_t* data, uint32_t length, uint32_t a, uint32_t b, uint32_t c);
uint32_t GetNvramAsfReady(ADAPTER_INFO* record, uint8_t* header, uint32_t flag);
uint32_t GetMgmtWebDataLen(ADAPTER_INFO* record, uint32_t* length, uint8_t* header, int* index);
uint32_t GetMgmtDataLen(ADAPTER_INFO* record, uint32_t* length, uint8_t* header, int* index);
uint32_t GetMgmtCfgLen(ADAPTER_INFO* record, uint32_t* length, uint8_t* header, int* index, int* is_ape);
uint32_t GetMgmtCfg(ADAPTER_INFO* record, uint8_t* buffer, uint32_t length);
uint32_t SetMgmtCfg(ADAPTER_INFO* record, const uint8_t* data, uint32_t length);
uint32_t GetMgmtEnableState(ADAPTER_INFO* record, uint8_t* header, uint32_t* state);
uint32_t CommitMgmtEnableState(ADAPTER_INFO* record, uint32_t state, uint8_t* header);
// image holds capacity bytes: a larger ASF configuration image is refused with 3.
uint32_t GetAsfInfo(ADAPTER_INFO* record, uint8_t* header, uint8_t* image, uint32_t capacity,
                    char* text, uint32_t* offset, uint32_t* length);
uint32_t GetFWVerDesc(ADAPTER_INFO* record, _OV_FW_INFO* info);
uint32_t GetPXEVerDesc(ADAPTER_INFO* record, _OV_FW_INFO* info);

// Self-tests and driver control.
uint32_t KQdiagTestRegisters(ADAPTER_INFO* record);
uint32_t KQdiagTestMii(ADAPTER_INFO* record);
uint32_t KQdiagTestIntMemory(ADAPTER_INFO* record);
uint32_t KQdiagTestInterrupt(ADAPTER_INFO* record);
uint32_t KQdiagTestEEPROM(ADAPTER_INFO* record);
uint32_t KQdiagTestCPU(ADAPTER_INFO* record);
uint32_t KQDiagTestASF(ADAPTER_INFO* record);
uint32_t KQdiagTestExtMemory(ADAPTER_INFO* record, uint32_t size);
uint32_t KQdiagTestLoopBack(ADAPTER_INFO* record, uint32_t kind);
uint32_t KQdiagTestLEDs(ADAPTER_INFO* record, uint32_t seconds);
uint32_t KQdiagSuspendDrv(ADAPTER_INFO* record);
uint32_t KQdiagResumeDriver(ADAPTER_INFO* record);
uint8_t SB_Chksum_All_Rev(ADAPTER_INFO* record, const uint8_t* image);

// NVRAM configuration.
uint32_t Set2130ExtVpd(ADAPTER_INFO* record, const uint8_t* data, uint32_t length);
uint32_t Get2130ExtVpd(ADAPTER_INFO* record, uint8_t* buffer, uint32_t* length);
uint32_t Set2130UbaCfg(ADAPTER_INFO* record, OV_UBA_PARAMS* params);
uint32_t Get2130UbaCfg(ADAPTER_INFO* record, OV_UBA_PARAMS* params);
uint32_t Set2130IscsiCfg(ADAPTER_INFO* record, const uint8_t* data, uint32_t length);
uint32_t Get2130IscsiCfg(ADAPTER_INFO* record, uint8_t* buffer, uint32_t* length);
