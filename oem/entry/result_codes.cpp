/*
 * Turns a numeric result code into a printable line: a fixed table pairs each code with text
 * joined at compile time, and the lookup scans that table from the top and falls back to a fixed
 * message when no row matches.
 */
#include "oem/entry/result_codes.h"

// The # operator puts the arguments' own spelling into the text, so code has to be a plain literal
// and name the bare identifier. KV_ROW(5, RET_FWUPG_CANCELLED, ...) gives " 5 -
// RET_FWUPG_CANCELLED : The upgrade of firmware has cancelled.\r\n", line end included, so whoever
// prints it adds none.
#define KV_ROW(code, name, sentence) {code, " " #code " - " #name " : " sentence "\r\n"}

// Codes run from 0 to 15 and from 101 to 112, so a code cannot serve as an index. The closing row
// must stay last, since the lookup stops there.
const KVZeDirIdaErr KVZeDirIdaErr_List[] = {
    KV_ROW(0, RET_SUCCESSFUL, "The discovery or operation is successful."),
    KV_ROW(1, RET_REBOOT_REQUIRED,
           "The operation is successful and reboot is required for effective changes."),
    KV_ROW(2, RET_FW_ALREADY_INSTALLED, "The firmware has already installed on NIC device."),
    KV_ROW(3, RET_FWUPG_SKIPPED_MISC, "The operation has skipped due to some reasons."),
    KV_ROW(4, RET_DEVICE_ACCESS_FAILED, "The access of NIC device has failed."),
    KV_ROW(5, RET_FWUPG_CANCELLED, "The upgrade of firmware has cancelled."),
    KV_ROW(6, RET_DEPENDENCY_FAILURE, "The dependency failure has occurred."),
    KV_ROW(7, RET_OPERATION_FAILED, "The operation has failed."),
    KV_ROW(8, RET_FW_FILE_NOT_FOUND, "The firmware file is not found at given location."),
    KV_ROW(9, RET_FW_FILE_ACCESS_FAILED, "The access of firmware file is failed."),
    KV_ROW(10, RET_DISCOV_FILE_NOT_FOUND, "The discovery file is not found at given location."),
    KV_ROW(11, RET_DISCOV_FILE_ACCESS_FAILED, "The access of discovery file is failed."),
    KV_ROW(12, RET_DISCOV_FILE_CREATE_FAILED,
           "The creation of discovery file with supported NIC(s) has failed."),
    KV_ROW(13, RET_VPD_CORRUPTION_DETECTED,
           "The firmware upgrade has cancelled because an uncorrectable VPD corruption was "
           "detected."),
    KV_ROW(14, RET_FWUPG_FALIED_RESTORED_REBOOT_REQUIRED,
           "The firmware upgrade failed but the original firmware has been restored which "
           "requires a reboot."),
    KV_ROW(15, RET_FW_IMAGE_INTEGRITY_VALIDATION_FAILED,
           "The firmware upgrade failed due to firmware image integrity validation failed."),
    KV_ROW(101, RET_OVMAPI_INIT_FAILED, "The initialization of OVMAPI is failed."),
    KV_ROW(102, RET_DISCOVER_DEVICE_FAILED, "The device discovery has failed."),
    KV_ROW(103, RET_FW_IMAGE_INVALID, "The firmware image file is invalid."),
    KV_ROW(104, RET_DEVICE_NOT_SUPPORTED, "The NIC device is not supported."),
    KV_ROW(105, RET_INITIALIZE_FAILED, "The initialization is failed."),
    KV_ROW(106, RET_FLASH_WITH_FILE_FAILED, "The flash with file has failed."),
    KV_ROW(107, RET_XML_SYNTAX_ERROR,
           "The given NICFWData.xml is invalid and it contains xml-syntax error(s)"),
    KV_ROW(108, RET_DIRECTORY_NOT_FOUND, "The given directory is invalid and not found "),
    KV_ROW(109, RET_INVALID_DUMP_FILE, "The dump file is not valid for this device"),
    KV_ROW(110, RET_RESTORE_FAILED,
           "The firmware upgrade failed and also restore operation failed on this NIC"),
    KV_ROW(111, RET_SHA256_AUTH_FAILED_ON_NVM_DUMP,
           "The SHA-256 hash authentication is failed against dump"),
    KV_ROW(112, RET_MAC_SN_VALIDATION_FAILED,
           "MBI Upgrade is successful but Mac Address/Serial Number validation failed."),
    {-1, nullptr},
};

#undef KV_ROW

const char* GetKVErrorString(int32_t code) {
  // Either half of the closing row ends the scan, so asking for -1 never returns its null text; it
  // gets the fallback, just like 16 or 100. The returned strings are literals: callers must not
  // free or change them.
  for (const KVZeDirIdaErr* row = KVZeDirIdaErr_List; row->code != -1 && row->text; ++row)
    if (row->code == code) return row->text;
  return "Not Supported Return Code Value\r\n";
}
