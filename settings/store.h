// The settings store: one folder per adapter, named by its MAC text, under
// the installation folder, holding the advanced parameters ("advParam") and
// the DCBX administrative settings ("dcbxParam") as key=value lines.
//
// Every change rewrites a file whole: the new content goes to a temporary
// file in the same folder, is synced and renamed over the old one while an
// flock on the folder's lock file is held, so a crash or a second process
// leaves the old or the new file, never a mix, and no update is lost.
#pragma once

#include <cstdint>

#include "host/adapter.h"
#include "orvn/export.h"

ORVN_C_EXPORT const char OptTslyDir[];
ORVN_C_EXPORT const char OptTslyOVmapilnxDir[];
ORVN_C_EXPORT const char AdvParamPersistFile[];
ORVN_C_EXPORT const char DcbxParamPersistFile[];

// The lock file of an adapter folder, held around each update.
constexpr const char* kStoreLockFile = ".lock";

struct DCBX_CFG_KEY {
  uint32_t id;
  const char* key;
};
// 65 keys with ids 1-65, then {66, null}.
ORVN_C_EXPORT const DCBX_CFG_KEY dcbxCfgKeyList[66];

// The DCBX administrative block, 97 words in host order (word meanings in
// dcbxCfgKeyList order; words 52-59, 64-71, 76-83 and 88-95 are reserved).
struct _OV_DCBX_ADMIN_CFG {
  uint32_t words[97];
};
static_assert(sizeof(_OV_DCBX_ADMIN_CFG) == 388, "DCBX administrative block");

// 1 when path can be opened as a folder.
int FindDir(const char* path);
// The adapter's file path in path (256 bytes), its folders made (0700)
// where missing: 0, or -1 when the MAC text is not twelve hex digits or a
// folder cannot be made or is not one of ours (a link, another owner).
int PrepareFileToOpen(const ADAPTER_INFO* record, const char* file, char* path);
// Always 1: getters read the live value.
int GetAdvKeyInPersistentFile(const ADAPTER_INFO* record, const char* key, char* value);
// 0 when advParam holds key=value, -1 on failure.
int SetAdvKeyInPersistentFile(const ADAPTER_INFO* record, const char* key, const char* value);
// 0 with the value (at most 63 characters) in the 64-byte buffer; 1 when
// absent or empty or the file cannot be opened; -1 on a read failure.
int ReadAdvKeyInPersistentFile(const ADAPTER_INFO* record, const char* key, char* value,
                               uint32_t unused);
int SetDcbxCfgInfoToPersistentFile(const ADAPTER_INFO* record, const _OV_DCBX_ADMIN_CFG* cfg);
int GetDcbxCfgInfoFromPersistentFile(const ADAPTER_INFO* record, _OV_DCBX_ADMIN_CFG* cfg);
