// The register dump of the fourth-generation Ethernet driver: the NVM-access
// and flash-support probes, the capture through the ethtool program, and
// the split of the dump into one file per section.
//
// Section files and the scratch byte stream are written in a private folder
// of the process (reg_dump_folder()), never in the current one; the names
// recorded in parsed_file_names are the bare file names in that folder.
#pragma once

#include <cstdint>
#include <cstdio>

#include "orvn/export.h"

// Names of the configuration section files of the last capture.
struct parsed_file_names {
  char name[4][64];  // 0 NvmCfg1, 1 DefaultCfg, 2 NvmMeta, 3 Mdump
};

constexpr uint32_t kRegDumpFilesPerFeature = 20;

// The section being read and the open files and counters of every feature.
ORVN_C_EXPORT uint32_t feature;
ORVN_C_EXPORT uint32_t engine;
ORVN_C_EXPORT uint32_t omit_engine;
ORVN_C_EXPORT FILE* idle_chk_files[kRegDumpFilesPerFeature];
ORVN_C_EXPORT FILE* grc_dump_files[kRegDumpFilesPerFeature];
ORVN_C_EXPORT FILE* mcp_trace_files[kRegDumpFilesPerFeature];
ORVN_C_EXPORT FILE* reg_fifo_files[kRegDumpFilesPerFeature];
ORVN_C_EXPORT FILE* protection_override_files[kRegDumpFilesPerFeature];
ORVN_C_EXPORT FILE* igu_fifo_files[kRegDumpFilesPerFeature];
ORVN_C_EXPORT FILE* phy_files[kRegDumpFilesPerFeature];
ORVN_C_EXPORT FILE* fw_asserts_files[kRegDumpFilesPerFeature];
ORVN_C_EXPORT FILE* nvm_cfg1_files[kRegDumpFilesPerFeature];
ORVN_C_EXPORT FILE* default_cfg_files[kRegDumpFilesPerFeature];
ORVN_C_EXPORT FILE* nvm_meta_files[kRegDumpFilesPerFeature];
ORVN_C_EXPORT FILE* mdump_files[kRegDumpFilesPerFeature];
ORVN_C_EXPORT FILE* ilt_files[kRegDumpFilesPerFeature];
ORVN_C_EXPORT FILE* internal_trace_files[kRegDumpFilesPerFeature];
ORVN_C_EXPORT FILE* linkdump_files[kRegDumpFilesPerFeature];
ORVN_C_EXPORT uint32_t idle_chk_files_num;
ORVN_C_EXPORT uint32_t grc_dump_files_num;
ORVN_C_EXPORT uint32_t mcp_trace_files_num;
ORVN_C_EXPORT uint32_t reg_fifo_files_num;
ORVN_C_EXPORT uint32_t protection_override_files_num;
ORVN_C_EXPORT uint32_t igu_fifo_files_num;
ORVN_C_EXPORT uint32_t phy_files_num;
ORVN_C_EXPORT uint32_t fw_asserts_files_num;
ORVN_C_EXPORT uint32_t nvm_cfg1_files_num;
ORVN_C_EXPORT uint32_t default_cfg_files_num;
ORVN_C_EXPORT uint32_t nvm_meta_files_num;
ORVN_C_EXPORT uint32_t mdump_files_num;
ORVN_C_EXPORT uint32_t ilt_files_num;
ORVN_C_EXPORT uint32_t internal_trace_files_num;
ORVN_C_EXPORT uint32_t linkdump_files_num;

// The driver's NVM-access answer: -1 not yet asked, else 0 or 1.
extern int gDrvNvmAccess;

// Whether the driver exposes NVM access (its EEPROM dump length is not 0):
// 0, 2 null argument, 99 the driver could not be asked, 155 it reports no
// statistics. The first answer is kept for the process.
uint32_t check_nvram_access_support(const char* ifname, int* answer);
// Whether the driver flashes from a file: a flash request for a file that
// does not exist fails with "No such file or directory". False, without a
// request, when a file of that name is where the kernel looks for firmware.
bool ethtool_f_supported(const char* ifname);
// Writes the output of "ethtool -d ifname" to dumpFile: 0, 2, or 159 when
// the file cannot be created or the program cannot be run.
uint32_t get_ethtool_dump(const char* ifname, const char* dumpFile);
// Splits a dump into the section files of the features in featureMask
// (bit n-1 for feature n): 0, 2, or 159 when the byte stream cannot be
// made or read. Records the names of single configuration files in names.
uint32_t parse_dump(const char* dumpFile, parsed_file_names* names, uint32_t featureMask);
// Keeps the hexadecimal bytes of the dump text (behind two tabs and a
// colon on their line); the output is a new file in the private folder.
uint32_t extract_data_from_file(const char* dumpFile, const char* byteStreamFile);
void calculate_feature_and_engine(uint32_t sectionByte);
// Creates the current section's file when its feature is in the mask.
void open_new_file(uint32_t featureMask, const char* outputFolder);
// Deletes the four configuration files, clears names and their counters.
void remove_dumps(parsed_file_names* names);
// The private folder of the section files (made on first use; removed with
// the files this process wrote when the process ends); null when it cannot
// be made.
const char* reg_dump_folder();
