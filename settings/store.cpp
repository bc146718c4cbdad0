/*
 * Keeps each adapter's settings in two text files, one of key=value parameters and one of DCBX
 * words, inside a folder named after the adapter's permanent MAC. Reads and writes both start in
 * PrepareFileToOpen, which checks the MAC text, then checks or creates the folder chain and builds
 * the path. Writers next take the folder's lock and swap in a complete new file by rename. Readers
 * take no lock and rely on that rename to see either the old or the new content.
 */
#include "settings/store.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "foundation/mgmt_log.h"
#include "platform/platform.h"
#include "settings/store_text.h"

const char OptTslyDir[] = "/opt/Orvane_Corporation";
const char OptTslyOVmapilnxDir[] = "/opt/Orvane_Corporation/ovmapilnx";
const char AdvParamPersistFile[] = "advParam";
const char DcbxParamPersistFile[] = "dcbxParam";


namespace {

constexpr uint32_t kTrace = 1;
constexpr uint32_t kFail = 4;
// Size of the callers' path buffers, terminating NUL included.
constexpr size_t kPathSize = 256;
constexpr size_t kLineSize = 256;      // a composed key=value line
constexpr int64_t kMaxGrowth = 127;    // a replacement's growth of advParam
constexpr size_t kReadValueSize = 64;  // the reader's value buffer

// Twelve hexadecimal digits, as the registry writes the permanent MAC.
bool valid_mac(const char* mac) {
  // A short text stops the loop at its NUL, which is no hex digit, so nothing past its end is
  // read. Since the text becomes a folder name, this also keeps slashes and dots out of the path.
  // The cast is needed because isxdigit is undefined for negative char values.
  for (int i = 0; i < 12; ++i)
    if (!isxdigit(static_cast<unsigned char>(mac[i]))) return false;
  return mac[12] == '\0';
}

// Ours: a real folder owned by us that others cannot write, so no one
// outside our group can put or swap a file in it. Its group may write it:
// an installation made under umask 002 leaves its folders 0775.
bool private_folder(const platform::FileInfo& info) {
  // Mode 0775 passes, as 0775 & 002 is 0, while 0777 fails. The owner is compared with the
  // effective user, not the real one.
  return !info.is_link && info.is_dir && info.owner == static_cast<uint32_t>(geteuid()) &&
         (info.mode & 002) == 0;
}

// A folder of the store: used only when private. Missing ones are made 0700.
bool ensure_folder(const std::string& folder) {
  platform::Platform& p = platform::current();
  platform::FileInfo info;
  int rc = p.stat(folder, info, false);
  if (rc == 0) {
    if (!private_folder(info)) {
      LogMsg(kFail, "%s is not a directory of this user closed to others, not used\n",
             folder.c_str());
      return false;
    }
    LogMsg(kTrace, "Found %s directory\n", folder.c_str());
    return true;
  }
  LogMsg(kTrace, "need to mkdir %s\n", folder.c_str());
  rc = p.make_dir(folder, 0700);
  // EEXIST means another caller made the folder between the two calls; it is no failure yet, since
  // the check below decides.
  if (rc != 0 && rc != EEXIST) {
    LogMsg(kFail, "Failed to create directory %s\n", folder.c_str());
    return false;
  }
  // Made by us, or by a racing caller: check what is there now.
  if (p.stat(folder, info, false) != 0 || !private_folder(info)) {
    LogMsg(kFail, "Failed to create directory %s\n", folder.c_str());
    return false;
  }
  LogMsg(kTrace, "Directory %s is created\n", folder.c_str());
  return true;
}

std::string adapter_folder(const ADAPTER_INFO* record) {
  return std::string(OptTslyOVmapilnxDir) + "/" + record->adapter.permanent_mac_addr;
}

// Replaces file (a name in folder) with content: temporary file, sync,
// rename. The caller holds the folder's lock.
int replace_file(const std::string& folder, const char* file, const std::string& content) {
  platform::Platform& p = platform::current();
  const std::string path = folder + "/" + file;
  // The temporary file lies in the same folder, so the rename stays within one file system. Its
  // name is fixed, advParam giving .advParam.tmp, which is why two writers must not run at once.
  const std::string temp = folder + "/." + file + ".tmp";
  // Left over by a writer that died; nobody else writes it while we hold the lock.
  p.remove_file(temp);
  int rc = p.write_file(temp, content, platform::WriteMode::exclusive_synced);
  if (rc != 0) {
    fputs("Writing error", stderr);
    LogMsg(kFail, "Failed to open %s with write, errno = %d\n", temp.c_str(), rc);
    p.remove_file(temp);
    return -1;
  }
  rc = p.rename_file(temp, path);
  if (rc != 0) {
    fputs("Flushing error", stderr);
    LogMsg(kFail, "Failed to replace %s, errno = %d\n", path.c_str(), rc);
    p.remove_file(temp);
    return -1;
  }
  return 0;
}

// Holds the folder's lock for one update.
struct FolderLock {
  std::unique_ptr<platform::FileLock> lock;
  int take(const std::string& folder) {
    // A separate lock file is used because each update puts a new file under the data file's name,
    // and a lock on the old one would not hold back the next writer.
    const std::string path = folder + "/" + kStoreLockFile;
    int rc = platform::current().lock_file(path, lock);
    if (rc != 0) LogMsg(kFail, "Failed to lock %s, errno = %d\n", path.c_str(), rc);
    return rc;
  }
};

// Reads a store file: 0 with the text, ENOENT when missing, or the errno.
int read_store_file(const std::string& path, std::string& text) {
  return platform::current().read_file(path, text);
}

}  // namespace

// Returns 1 for an existing directory and 0 otherwise, null included. Unlike ensure_folder it does
// not look at owner or mode.
int FindDir(const char* path) {
  platform::FileInfo info;
  if (path && platform::current().stat(path, info, true) == 0 && info.is_dir) return 1;
  LogMsg(kTrace, "FindDir: %s is not existing\n", path ? path : "(null)");
  return 0;
}

// Returns 0 with the path, or -1 with path unwritten. path must hold 256 bytes. The folders are
// created even when the caller only wants to read; the file itself is not.
int PrepareFileToOpen(const ADAPTER_INFO* record, const char* file, char* path) {
  if (!record || !file || !path) return -1;
  if (!valid_mac(record->adapter.permanent_mac_addr)) {
    LogMsg(kFail, "Failed to create directory for %s: MAC text is not 12 hex digits\n",
           record->service_name);
    return -1;
  }
  const std::string folder = adapter_folder(record);
  const std::string full = folder + "/" + file;
  // Tested before any folder is made; 255 characters is the longest path that fits with its NUL.
  if (full.size() >= kPathSize) return -1;
  // Parents come first: a folder can be created only inside an existing one, and checking it means
  // little while others could still swap it in its parent.
  for (const std::string& f : {std::string(OptTslyDir), std::string(OptTslyOVmapilnxDir), folder})
    if (!ensure_folder(f)) return -1;
  memcpy(path, full.c_str(), full.size() + 1);
  return 0;
}

int GetAdvKeyInPersistentFile(const ADAPTER_INFO*, const char*, char*) { return 1; }

// Returns 0 once the new file is in place and -1 on any failure, which leaves the stored file as
// it was.
int SetAdvKeyInPersistentFile(const ADAPTER_INFO* record, const char* key, const char* value) {
  LogMsg(kTrace, "===== SetAdvKeyInPersistentFile =====\n");
  if (!record || !key || !value) return -1;
  // A newline, or an equals sign in the key, would break the one-line key=value form; an equals
  // sign in the value is accepted. The 2 counts the equals sign and the newline, so key and value
  // may have 253 characters together.
  if (!*key || strchr(key, '=') || strchr(key, '\n') || strchr(value, '\n') ||
      strlen(key) + strlen(value) + 2 >= kLineSize) {
    LogMsg(kFail, "SetAdvKeyInPersistentFile: key or value not storable\n");
    return -1;
  }
  char path[kPathSize];
  if (PrepareFileToOpen(record, AdvParamPersistFile, path) != 0) {
    LogMsg(kFail, "Failed to create the path\n");
    return -1;
  }
  const std::string folder = adapter_folder(record);
  FolderLock lock;
  // Taken before the read and held through the replacement, so two callers changing different keys
  // cannot overwrite each other's change. The path has to be prepared first, as the lock file
  // lives in that folder.
  if (lock.take(folder) != 0) return -1;

  std::string text;
  int rc = read_store_file(path, text);
  // A missing file counts as an empty one, so the first key stored creates it.
  if (rc == ENOENT) {
    LogMsg(kTrace, "%s is created successfully\n", path);
    text.clear();
  } else if (rc != 0) {
    LogMsg(kFail, "Failed to open %s, errno = %d, error = %s\n", path, rc, strerror(rc));
    fputs("Reading error", stderr);
    return -1;
  }
  // The limit is on how much the text grows, not on the value's length; growth of exactly 127 is
  // still accepted.
  if (StoreGrowth(text, key, value) > kMaxGrowth) {
    LogMsg(kFail, "SetAdvKeyInPersistentFile: value of %s too long\n", key);
    return -1;
  }
  if (replace_file(folder, AdvParamPersistFile, ReplaceStoreValue(text, key, value)) != 0)
    return -1;
  LogMsg(kTrace, "buffer is written successfully to the file\n");
  return 0;
}

// Returns 0 with the value, 1 when the folder, file or key is not available, and -1 for null
// arguments or any other read error. value is written only on success.
int ReadAdvKeyInPersistentFile(const ADAPTER_INFO* record, const char* key, char* value,
                               uint32_t) {
  LogMsg(kTrace, "ReadAdvKeyInPersistentFile: enter\n");
  if (!record || !key || !value) return -1;
  char path[kPathSize];
  if (PrepareFileToOpen(record, AdvParamPersistFile, path) != 0) {
    LogMsg(kFail, "Failed to create the path\n");
    return 1;
  }
  std::string text;
  int rc = read_store_file(path, text);
  if (rc == ENOENT) {
    LogMsg(kFail, "Failed to open %s, errno = %d\n", path, rc);
    return 1;
  }
  if (rc != 0) {
    fputs("Reading error", stderr);
    return -1;
  }
  std::string found;
  if (!FindStoreValue(text, key, &found)) return 1;
  // The buffer holds 64 bytes; a value is cut at its first NUL.
  const size_t n = strnlen(found.c_str(), kReadValueSize - 1);
  memcpy(value, found.c_str(), n);
  value[n] = '\0';
  LogMsg(kTrace, "pParamVal = %s from persistent file\n", value);
  return 0;
}

// The file is rendered anew from cfg alone, so nothing is read or merged. The lock is still
// needed, because writers share the temporary file name.
int SetDcbxCfgInfoToPersistentFile(const ADAPTER_INFO* record, const _OV_DCBX_ADMIN_CFG* cfg) {
  LogMsg(kTrace, "===== SetDcbxCfgInfoToPersistentFile =====\n");
  if (!record || !cfg) return -1;
  char path[kPathSize];
  if (PrepareFileToOpen(record, DcbxParamPersistFile, path) != 0) {
    LogMsg(kFail, "Failed to create the path\n");
    return -1;
  }
  for (int i = 0; i < 8; ++i)
    LogMsg(kTrace, "pDcbxCfgParams->admin_recommendation_bw_percentage[%d] = %d", i,
           static_cast<int>(cfg->words[31 + i]));
  const std::string folder = adapter_folder(record);
  FolderLock lock;
  if (lock.take(folder) != 0) return -1;
  return replace_file(folder, DcbxParamPersistFile, RenderDcbxText(cfg->words)) == 0 ? 0 : -1;
}

// Returns 0 or -1. A missing file is an error here, unlike in SetAdvKeyInPersistentFile, and cfg
// is left untouched on each failure, an empty file included.
int GetDcbxCfgInfoFromPersistentFile(const ADAPTER_INFO* record, _OV_DCBX_ADMIN_CFG* cfg) {
  LogMsg(kTrace, "===== GetDcbxKeysInPersistentFile =====\n");
  if (!record || !cfg) return -1;
  char path[kPathSize];
  if (PrepareFileToOpen(record, DcbxParamPersistFile, path) != 0) {
    LogMsg(kFail, "Failed to create the path\n");
    return -1;
  }
  std::string text;
  int rc = read_store_file(path, text);
  if (rc != 0) {
    LogMsg(kFail, "Failed to open %s, errno = %d, error = %s\n", path, rc, strerror(rc));
    return -1;
  }
  if (text.empty()) {
    LogMsg(kTrace, "GetDcbxCfgInfoFromPersistentFile: empty file\n");
    return -1;
  }
  LoadDcbxText(text, cfg->words);
  return 0;
}
