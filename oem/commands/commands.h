// Services of the upgrade, crc and configuration commands that the OEM
// layer and the option callers use besides the command table.
#pragma once

#include <tcl.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/engine_callback.h"

// Evaluates "crc"; its completion code.
int CheckCRConMBIUprgade(Tcl_Interp* interp);
// Writes a dump file back into the NVM at offset 0 and reads the NVM back;
// 0 when it equals the dump, which is then removed. Otherwise the dump is
// kept.
int DoRestoreWithDumpFile(Tcl_Interp* interp, const char* dump_file);
// A whole file in a new buffer (the caller frees it with delete[]) and its
// length; null when the file cannot be read.
uint8_t* ReadBinFileIntoBuffer(const char* path, uint32_t* length);

// Removes what has that name (a link itself, never its target) and tells
// whether the name is free afterwards. Nothing is chmod'ed.
bool RemoveDumpFile(const char* path);

// The storage-repair window of the package version before an upgrade.
bool InStorageRepairWindow(int major, int minor);

bool IsValidHexaDecimalStr(const char* text);

// Option functions for callers without an interpreter.
int GetNvmCfgOptionByName(const char* name, int* value);
int GetNvmCfgOptionByNumber(int id, int* value);
int GetNvmCfgOptionsByNumber(const int* ids, int* values, int count);
bool SetNvmCfgOptionByNumber(bool noreset, int id, int value);
int SetNvmCfgOptionsByNumberEx(FWUPG_CFG_DATA* rows, int count);
int GetNvmCfgOptionsByNumberEx(FWUPG_CFG_DATA* rows, int count);
