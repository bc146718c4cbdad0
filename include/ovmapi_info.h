/* The management API's adapter-information, details, firmware-information
 * and raw-access calls as a separately built caller sees them, with their
 * caller records. Every record is a binary interface; the offsets below
 * are checked at compile time and must not change. */
#ifndef OVMAPI_INFO_H
#define OVMAPI_INFO_H

#include <stddef.h>
#include <stdint.h>

#include "ovmapi.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Access types of OVmapiReadNicMem and OVmapiWriteNicMem. */
enum {
  /* These values travel as the plain uint32_t type argument, and a separately built caller has
     them compiled in. Renumbering one would make an old caller reach a different kind of storage,
     so a new kind takes the next free number, 5. */
  OVMAPI_MEM_REGISTER_INDIRECT = 0,
  OVMAPI_MEM_CHIP_MEMORY_INDIRECT = 1,
  OVMAPI_MEM_PHY_REGISTER = 2,
  OVMAPI_MEM_MAC_REGISTER = 3,  /* through the register window */
  OVMAPI_MEM_WINDOW_MEMORY = 4
};

/* Begin record of OVmapiSecureNvmUpgradeStartEx (72 bytes, by value). */
typedef struct _OV_SECURE_NVM_BEGIN_EX {
  /* Three words of 4 bytes and 60 reserved bytes make up the 72. A new member has to come out of
     reserved: one more word leaves 56 there. If the total changed, callers built earlier would
     push an argument of another size, since this record is passed by value and not through a
     pointer. */
  uint32_t version;       /* 1 */
  uint32_t command;       /* 1 management firmware, 2 NVM image, 3 multi-image package */
  uint32_t package_size;  /* bytes, command 3 */
  uint8_t reserved[60];
} OV_SECURE_NVM_BEGIN_EX;

/* Firmware information of a family 2130 adapter (versions 1 to 11). */
typedef struct _OV_FW_INFO {
  uint32_t version;
  /* The bytes are in NVRAM order, not converted to host order, so a multi-byte value must be
     assembled with that in mind. The array starts right after version, which puts NVRAM offset n
     at record offset n + 4: 0x74 (116) in NVRAM is byte 120 of the record. */
  uint8_t nvram_header[512];      /* NVRAM bytes 0 to 511 as stored */
  /* A text field of 16 bytes has room for 15 characters and the terminator. Of the version texts
     here only boot_agent_code_ver is longer, with 32 bytes, so one shared 16-byte buffer does not
     fit them all. */
  char bootcode_ver[16];
  char boot_agent_ver[16];        /* 2 */
  uint32_t sw_selfboot;           /* 3 */
  uint32_t selfboot_format;
  char type9_ver[16];             /* 4 */
  char type6_ver[16];             /* 4 */
  uint32_t hw_selfboot;           /* 5 */
  char mgmt_fw_ver[16];           /* 6 */
  uint32_t mgmt_fw_kind;          /* 6 */
  uint32_t otp_selfboot2;         /* 7 */
  uint32_t ext_vpd;               /* 8 */
  /* The four EFI texts lie back to back, 16 bytes each from 620 to 683. */
  char efi_ia32_ver[16];          /* 11 */
  char efi_ipf_ver[16];
  char efi_ebc_ver[16];
  char efi_x64_ver[16];
  uint32_t boot_agent_info;       /* 11 */
  /* Version numbers do not follow the layout: this word is marked 10 but lies at 688, behind
     fields marked 11 that begin at 620. A record version therefore cannot be turned into a length
     in bytes, and a filler has to test the version field by field. */
  uint32_t type9_addr_kind;       /* 10 */
  char type5_ver[16];             /* 11 */
  char type11_ver[16];
  char ext82_ver[16];
  char ext83_ver[16];
  char boot_agent_code_ver[32];
  char boot_agent_of_ver[16];
  char ext88_ver[16];
  char type24_ver[16];
} OV_FW_INFO;

/* NVRAM offsets inside nvram_header. */
enum {
  /* Indexes into nvram_header, not into the whole record. This word at 16 to 19 ends exactly where
     the directory begins, at 20. */
  OV_NVRAM_BOOTSTRAP_CRC = 0x10,
  OV_NVRAM_DIRECTORY = 0x14,
  OV_NVRAM_MANUFACTURING = 0x74,
  /* The checksum is the last word of the manufacturing block, not a word behind it: the block runs
     from 116 for 140 bytes, to 255, and 0xFC is 252, which is 116 + 136. A checksum calculated
     over the block has to leave these 4 bytes out, so it covers 136 bytes. */
  OV_NVRAM_MANUFACTURING_CRC = 0xFC,
  /* Counts the checksum word too. Start and length add up to 116 + 140 = 256, well inside the 512
     bytes of nvram_header. */
  OV_NVRAM_MANUFACTURING_LEN = 140
};

/* Option bits of OVmapiWriteFirmwareInfo. */
enum { OVMAPI_FWINFO_WRITE_MANUFACTURING = 0x1 };

/* Adapter information (versions 1 to 16; 1576 bytes). Bytes 8 to 539 are
 * the identity block of the adapter (OV_ADAPTER_INFO) with its last word
 * replaced by the link speed. */
typedef struct _OV_ADAPTER_INFO_EX {
  uint32_t version;
  uint32_t flags;
  uint32_t nic_type;
  uint32_t handle;
  char title[120];
  char product_name[84];
  char description[120];
  uint32_t dhcp_enabled;
  /* Addresses are text in this record: a dotted IPv4 address needs at most 15 characters and a
     terminator, and the MAC fields below are char arrays as well. OV_TSLY_ADAPTER_INFO_EX holds
     its MAC addresses as 6 raw bytes, so the two cannot be copied into each other without
     conversion. */
  char ip_addr[20];
  char subnet_mask[20];
  char gateway[20];
  uint32_t driver_loaded;
  char current_mac_addr[20];
  char permanent_mac_addr[20];
  char driver_version[40];
  uint8_t reserved_488[48];
  /* Belongs to the identity block by position but not by content. Code that fills the block with
     one copy must store the speed after it, or the copy would overwrite the speed with the block's
     own last word. */
  uint32_t link_speed_mbps;       /* 536 */
  uint32_t vendor_id;
  uint32_t device_id;
  uint32_t subsystem_vendor_id;
  uint32_t subsystem_id;
  char manufacturer[80];
  uint32_t revision_id;
  uint32_t bus;
  uint32_t device;
  uint32_t function;
  int32_t slot_number;
  /* Low and high halves of one 64-bit address. Widen the high half before shifting, because
     shifting a 32-bit value by 32 is undefined: high 1 and low 0x80000000 give 0x180000000. The
     size of this region is far away, in bar_size at 792. */
  uint32_t mem_base_low;
  uint32_t mem_base_high;
  uint32_t irq;
  uint32_t phy_id;
  uint32_t phy_addr;
  /* The field is unsigned, so the unknown value reads as 0xFFFFFFFF. A test such as chip_id < 0 is
     never true; compare with UINT32_MAX or (uint32_t)-1. */
  uint32_t chip_id;               /* -1 when unknown */
  int32_t media_type;
  /* The order here is speed, link status, duplex. OV_TSLY_ADAPTER_INFO_EX has speed, duplex, link
     status, so these three words must be carried over by name and never as one 12-byte copy. */
  uint32_t line_speed;            /* 2 */
  uint32_t link_status;           /* 2 */
  uint32_t duplex_mode;           /* 2 */
  uint32_t chip_rev_id;           /* 3 */
  char driver_name[32];           /* 4 */
  uint32_t info_word0;            /* 4 */
  char info_text[16];             /* 4 */
  uint32_t info_word1;            /* 4 */
  uint32_t info_word2;            /* 4 */
  uint32_t internal_mem_size;     /* 4 */
  uint32_t bus_type;              /* 4 */
  uint32_t bus_word;              /* 6 */
  /* Explicit padding that brings the next member to 776, a multiple of 8. Some 32-bit ABIs align a
     uint64_t in a structure to 4 bytes only and would otherwise place it at 772, giving the record
     two layouts. reserved_1484 does the same for speed_cap_mask_ex. */
  uint8_t reserved_772[4];
  /* Needs 64 bits because the unit is bit/s: 10 Gbit/s is 10,000,000,000, while a uint32_t ends at
     4,294,967,295. The same speed is 10,000 in link_speed_mbps and 10,000,000 in link_speed_kbps,
     so mixing up the fields is an error of a factor of 1000 or more. */
  uint64_t max_speed;             /* 5: bit/s */
  uint32_t mtu;                   /* 5 */
  uint32_t diag_held_elsewhere;   /* 5 */
  /* Size of the region whose address is in mem_base_low and mem_base_high. The three words after
     it describe a second region completely, address and size together. */
  uint32_t bar_size;              /* 7 */
  uint32_t mem_base_low2;
  uint32_t mem_base_high2;
  uint32_t bar_size2;
  uint8_t ipv6_addr[128];         /* 8 */
  uint8_t ipv6_gateway[32];       /* 8 */
  uint32_t ipv6_word;             /* 8 */
  uint32_t iscsi_child;           /* 9 */
  uint32_t fcoe_child;            /* 9 */
  uint8_t reserved_980[44];
  uint32_t link_speed_kbps;       /* 9 */
  uint8_t reserved_1028[4];
  /* The numeric driver version is split: the build number is here and marked 9, while major and
     minor are at 1420 and 1424 and marked 10. A version 9 record thus has the build number without
     the other two. */
  uint32_t drv_ver_build;         /* 9 */
  /* Marked version 1 although it lies at 1036, behind fields of much later versions. A version 1
     record is for that reason not a short prefix of the structure, and cutting a caller's buffer
     at the last early field would lose this word. */
  uint32_t speed_cap_mask;        /* 1: family 483XX */
  uint8_t reserved_1040[336];
  uint64_t stat_words[4];         /* 9 */
  uint8_t reserved_1408[12];
  uint32_t drv_ver_major;         /* 10 */
  uint32_t drv_ver_minor;         /* 10 */
  uint32_t domain;                /* 11 */
  /* Eight words from here to fec_forced_mode, 1432 to 1463, with the version mark on the first one
     only. */
  uint32_t keen_link_state;       /* 12: family 483XX */
  uint32_t keen_link_cap;
  uint32_t drv_req_speed;
  uint32_t mfw_speed;
  uint32_t fec_an_enabled;
  uint32_t fec_an_mode;
  uint32_t fec_forced;
  uint32_t fec_forced_mode;
  uint8_t reserved_1464[4];
  uint32_t oem_mode;              /* 13 */
  uint32_t ksl_capability;        /* 14 */
  uint32_t ksl_state;             /* 14 */
  uint32_t port_shutdown;         /* 15 */
  uint8_t reserved_1484[4];
  /* A separate 64-bit mask beside the 32-bit speed_cap_mask at 1036. Keep it in a uint64_t, since
     a narrower variable would drop bits 32 to 63. */
  uint64_t speed_cap_mask_ex;     /* 16 */
  uint8_t reserved_1496[80];
} OV_ADAPTER_INFO_EX;

/* Bus, port, capability and interrupt details (versions 1 to 13; 332 bytes). */
typedef struct _OV_TSLY_ADAPTER_INFO_EX {
  uint32_t version;
  uint32_t bus;
  uint32_t device;
  uint32_t function;
  uint32_t vendor_id;
  uint32_t device_id;
  uint32_t subsystem_vendor_id;
  uint32_t subsystem_id;
  uint32_t mem_base_low;
  uint32_t mem_base_high;
  uint32_t bus_kind;              /* 1 PCI, 2 PCI-X, 3 PCI Express */
  uint32_t bus_speed;
  uint32_t bus_width;
  uint32_t phy_id;
  uint32_t phy_addr;
  uint32_t irq;
  uint32_t chip_id;
  /* Six raw bytes without a terminator, so this must not be handled as a string. The pad behind it
     completes 8 bytes and puts the next word at 76; current_mac and fcoe_mac are padded the same
     way. */
  uint8_t permanent_mac[6];
  uint8_t pad_74[2];
  uint32_t drv_word_48;
  int32_t media_type;
  uint32_t line_speed;
  uint32_t duplex_mode;
  uint32_t link_status;
  uint8_t current_mac[6];
  uint8_t pad_102[2];
  uint32_t drv_ver_major;
  uint32_t drv_ver_minor;
  uint32_t power_state;           /* 0 normal, 5 suspended */
  uint32_t supported_flag;
  uint32_t req_speed_duplex;
  uint32_t autoneg_off;
  uint32_t port_2130;             /* 2 */
  uint32_t max_speed_code;
  uint32_t link_speed_kbps;
  uint32_t drv_ver_build;         /* 3 */
  uint32_t vlan_enabled;          /* 4 */
  uint32_t wol_enabled;           /* 4 */
  uint32_t bond_id;               /* 5 */
  uint32_t eedump_len;            /* 6 */
  uint32_t function_id;           /* 7 */
  uint32_t mf_mode;               /* 7 */
  uint32_t vnics_per_port;        /* 7 */
  uint32_t pause_flags;           /* 8 */
  uint32_t pcie_link_width;       /* 8 */
  uint32_t pcie_link_speed;       /* 8 */
  uint32_t msi_enabled;           /* 8 */
  /* One byte, not a word like its neighbours. Reading it as a uint32_t would mix in int_line and
     the first two reserved bytes. */
  uint8_t int_mode;               /* 8: 1 MSI, 2 MSI-X, else the interrupt pin */
  uint8_t int_line;               /* 8 */
  uint8_t reserved_190[10];
  uint32_t msgs_enabled;          /* 8 */
  uint32_t msgs_capable;          /* 8 */
  uint8_t iscsi_mac[6];           /* 8 */
  uint8_t reserved_214[66];
  uint32_t ext_phy_type1;         /* 9 */
  uint32_t ext_phy_type2;         /* 9 */
  uint8_t fcoe_mac[6];            /* 11 */
  uint8_t pad_294[2];
  uint8_t fcoe_wwn_port_name[8];  /* 11 */
  uint8_t fcoe_wwn_node_name[8];  /* 11 */
  uint32_t phy_link_speed_mbps;   /* 12 */
  uint32_t max_phy_ports;         /* 11 */
  uint32_t port_cfg;              /* 12 */
  uint32_t reserved_324;          /* 13 */
  uint32_t reserved_328;          /* 13 */
} OV_TSLY_ADAPTER_INFO_EX;

#ifdef __cplusplus
/* The checks are inside the C++ section, so a C source that includes this header compiles without
   them. After a change to a record, build at least one C++ source to have the offsets verified. */
static_assert(sizeof(OV_SECURE_NVM_BEGIN_EX) == 72, "begin record");

/* Not every member has its own check. Those between two checked ones are held by their total size
   alone: type6_ver, for instance, by 556 + 2 * 16 = 588. Exchanging two neighbours of equal size
   passes the checks, so their order must be kept by hand. */
static_assert(offsetof(OV_FW_INFO, nvram_header) == 4, "firmware information");
static_assert(offsetof(OV_FW_INFO, bootcode_ver) == 516, "firmware information");
static_assert(offsetof(OV_FW_INFO, boot_agent_ver) == 532, "firmware information");
static_assert(offsetof(OV_FW_INFO, sw_selfboot) == 548, "firmware information");
static_assert(offsetof(OV_FW_INFO, selfboot_format) == 552, "firmware information");
static_assert(offsetof(OV_FW_INFO, type9_ver) == 556, "firmware information");
static_assert(offsetof(OV_FW_INFO, hw_selfboot) == 588, "firmware information");
static_assert(offsetof(OV_FW_INFO, mgmt_fw_ver) == 592, "firmware information");
static_assert(offsetof(OV_FW_INFO, mgmt_fw_kind) == 608, "firmware information");
static_assert(offsetof(OV_FW_INFO, otp_selfboot2) == 612, "firmware information");
static_assert(offsetof(OV_FW_INFO, ext_vpd) == 616, "firmware information");
static_assert(offsetof(OV_FW_INFO, efi_ia32_ver) == 620, "firmware information");
static_assert(offsetof(OV_FW_INFO, boot_agent_info) == 684, "firmware information");
static_assert(offsetof(OV_FW_INFO, type9_addr_kind) == 688, "firmware information");
static_assert(offsetof(OV_FW_INFO, type5_ver) == 692, "firmware information");
static_assert(offsetof(OV_FW_INFO, boot_agent_code_ver) == 756, "firmware information");
static_assert(offsetof(OV_FW_INFO, boot_agent_of_ver) == 788, "firmware information");
static_assert(offsetof(OV_FW_INFO, ext88_ver) == 804, "firmware information");
static_assert(offsetof(OV_FW_INFO, type24_ver) == 820, "firmware information");
static_assert(sizeof(OV_FW_INFO) == 836, "firmware information");

static_assert(offsetof(OV_ADAPTER_INFO_EX, flags) == 4, "adapter information");
static_assert(offsetof(OV_ADAPTER_INFO_EX, nic_type) == 8, "adapter information");
static_assert(offsetof(OV_ADAPTER_INFO_EX, title) == 16, "adapter information");
static_assert(offsetof(OV_ADAPTER_INFO_EX, product_name) == 136, "adapter information");
static_assert(offsetof(OV_ADAPTER_INFO_EX, description) == 220, "adapter information");
static_assert(offsetof(OV_ADAPTER_INFO_EX, dhcp_enabled) == 340, "adapter information");
static_assert(offsetof(OV_ADAPTER_INFO_EX, ip_addr) == 344, "adapter information");
static_assert(offsetof(OV_ADAPTER_INFO_EX, driver_loaded) == 404, "adapter information");
static_assert(offsetof(OV_ADAPTER_INFO_EX, current_mac_addr) == 408, "adapter information");
static_assert(offsetof(OV_ADAPTER_INFO_EX, permanent_mac_addr) == 428, "adapter information");
static_assert(offsetof(OV_ADAPTER_INFO_EX, driver_version) == 448, "adapter information");
static_assert(offsetof(OV_ADAPTER_INFO_EX, link_speed_mbps) == 536, "adapter information");
/* Ties this record to OV_ADAPTER_INFO, which is declared elsewhere: 8 + size - 4 must be 536, so
   that structure has to be exactly 532 bytes. Enlarging it stops the build here, before the
   identity block could run into vendor_id. */
static_assert(offsetof(OV_ADAPTER_INFO_EX, link_speed_mbps) ==
                  offsetof(OV_ADAPTER_INFO_EX, nic_type) + sizeof(OV_ADAPTER_INFO) - 4,
              "the speed replaces the identity block's last word");
static_assert(offsetof(OV_ADAPTER_INFO_EX, vendor_id) == 540, "adapter information");
static_assert(offsetof(OV_ADAPTER_INFO_EX, manufacturer) == 556, "adapter information");
static_assert(offsetof(OV_ADAPTER_INFO_EX, revision_id) == 636, "adapter information");
static_assert(offsetof(OV_ADAPTER_INFO_EX, slot_number) == 652, "adapter information");
static_assert(offsetof(OV_ADAPTER_INFO_EX, chip_id) == 676, "adapter information");
static_assert(offsetof(OV_ADAPTER_INFO_EX, media_type) == 680, "adapter information");
static_assert(offsetof(OV_ADAPTER_INFO_EX, line_speed) == 684, "adapter information");
static_assert(offsetof(OV_ADAPTER_INFO_EX, chip_rev_id) == 696, "adapter information");
static_assert(offsetof(OV_ADAPTER_INFO_EX, driver_name) == 700, "adapter information");
static_assert(offsetof(OV_ADAPTER_INFO_EX, info_word0) == 732, "adapter information");
static_assert(offsetof(OV_ADAPTER_INFO_EX, info_text) == 736, "adapter information");
static_assert(offsetof(OV_ADAPTER_INFO_EX, info_word1) == 752, "adapter information");
static_assert(offsetof(OV_ADAPTER_INFO_EX, internal_mem_size) == 760, "adapter information");
static_assert(offsetof(OV_ADAPTER_INFO_EX, bus_type) == 764, "adapter information");
static_assert(offsetof(OV_ADAPTER_INFO_EX, bus_word) == 768, "adapter information");
/* 776 is 97 * 8, so the 64-bit member is naturally aligned; stat_words at 1376 and
   speed_cap_mask_ex at 1488 are multiples of 8 as well. */
static_assert(offsetof(OV_ADAPTER_INFO_EX, max_speed) == 776, "adapter information");
static_assert(offsetof(OV_ADAPTER_INFO_EX, mtu) == 784, "adapter information");
static_assert(offsetof(OV_ADAPTER_INFO_EX, diag_held_elsewhere) == 788, "adapter information");
static_assert(offsetof(OV_ADAPTER_INFO_EX, bar_size) == 792, "adapter information");
static_assert(offsetof(OV_ADAPTER_INFO_EX, bar_size2) == 804, "adapter information");
static_assert(offsetof(OV_ADAPTER_INFO_EX, ipv6_addr) == 808, "adapter information");
static_assert(offsetof(OV_ADAPTER_INFO_EX, ipv6_gateway) == 936, "adapter information");
static_assert(offsetof(OV_ADAPTER_INFO_EX, ipv6_word) == 968, "adapter information");
static_assert(offsetof(OV_ADAPTER_INFO_EX, iscsi_child) == 972, "adapter information");
static_assert(offsetof(OV_ADAPTER_INFO_EX, fcoe_child) == 976, "adapter information");
static_assert(offsetof(OV_ADAPTER_INFO_EX, link_speed_kbps) == 1024, "adapter information");
static_assert(offsetof(OV_ADAPTER_INFO_EX, drv_ver_build) == 1032, "adapter information");
static_assert(offsetof(OV_ADAPTER_INFO_EX, speed_cap_mask) == 1036, "adapter information");
static_assert(offsetof(OV_ADAPTER_INFO_EX, stat_words) == 1376, "adapter information");
static_assert(offsetof(OV_ADAPTER_INFO_EX, drv_ver_major) == 1420, "adapter information");
static_assert(offsetof(OV_ADAPTER_INFO_EX, domain) == 1428, "adapter information");
static_assert(offsetof(OV_ADAPTER_INFO_EX, keen_link_state) == 1432, "adapter information");
static_assert(offsetof(OV_ADAPTER_INFO_EX, fec_forced_mode) == 1460, "adapter information");
static_assert(offsetof(OV_ADAPTER_INFO_EX, oem_mode) == 1468, "adapter information");
static_assert(offsetof(OV_ADAPTER_INFO_EX, ksl_capability) == 1472, "adapter information");
static_assert(offsetof(OV_ADAPTER_INFO_EX, port_shutdown) == 1480, "adapter information");
static_assert(offsetof(OV_ADAPTER_INFO_EX, speed_cap_mask_ex) == 1488, "adapter information");
/* The last reserved area ends at 1496 + 80 = 1576, itself a multiple of 8, so no tail padding is
   added and arrays of the record stay aligned. */
static_assert(sizeof(OV_ADAPTER_INFO_EX) == 1576, "adapter information");

static_assert(offsetof(OV_TSLY_ADAPTER_INFO_EX, bus) == 4, "adapter details");
static_assert(offsetof(OV_TSLY_ADAPTER_INFO_EX, mem_base_low) == 32, "adapter details");
static_assert(offsetof(OV_TSLY_ADAPTER_INFO_EX, bus_kind) == 40, "adapter details");
static_assert(offsetof(OV_TSLY_ADAPTER_INFO_EX, bus_width) == 48, "adapter details");
static_assert(offsetof(OV_TSLY_ADAPTER_INFO_EX, chip_id) == 64, "adapter details");
static_assert(offsetof(OV_TSLY_ADAPTER_INFO_EX, permanent_mac) == 68, "adapter details");
static_assert(offsetof(OV_TSLY_ADAPTER_INFO_EX, drv_word_48) == 76, "adapter details");
static_assert(offsetof(OV_TSLY_ADAPTER_INFO_EX, media_type) == 80, "adapter details");
static_assert(offsetof(OV_TSLY_ADAPTER_INFO_EX, current_mac) == 96, "adapter details");
static_assert(offsetof(OV_TSLY_ADAPTER_INFO_EX, drv_ver_major) == 104, "adapter details");
static_assert(offsetof(OV_TSLY_ADAPTER_INFO_EX, power_state) == 112, "adapter details");
static_assert(offsetof(OV_TSLY_ADAPTER_INFO_EX, supported_flag) == 116, "adapter details");
static_assert(offsetof(OV_TSLY_ADAPTER_INFO_EX, port_2130) == 128, "adapter details");
static_assert(offsetof(OV_TSLY_ADAPTER_INFO_EX, link_speed_kbps) == 136, "adapter details");
static_assert(offsetof(OV_TSLY_ADAPTER_INFO_EX, drv_ver_build) == 140, "adapter details");
static_assert(offsetof(OV_TSLY_ADAPTER_INFO_EX, wol_enabled) == 148, "adapter details");
static_assert(offsetof(OV_TSLY_ADAPTER_INFO_EX, eedump_len) == 156, "adapter details");
static_assert(offsetof(OV_TSLY_ADAPTER_INFO_EX, vnics_per_port) == 168, "adapter details");
static_assert(offsetof(OV_TSLY_ADAPTER_INFO_EX, pause_flags) == 172, "adapter details");
static_assert(offsetof(OV_TSLY_ADAPTER_INFO_EX, msi_enabled) == 184, "adapter details");
static_assert(offsetof(OV_TSLY_ADAPTER_INFO_EX, int_mode) == 188, "adapter details");
static_assert(offsetof(OV_TSLY_ADAPTER_INFO_EX, int_line) == 189, "adapter details");
static_assert(offsetof(OV_TSLY_ADAPTER_INFO_EX, msgs_enabled) == 200, "adapter details");
static_assert(offsetof(OV_TSLY_ADAPTER_INFO_EX, iscsi_mac) == 208, "adapter details");
static_assert(offsetof(OV_TSLY_ADAPTER_INFO_EX, ext_phy_type1) == 280, "adapter details");
static_assert(offsetof(OV_TSLY_ADAPTER_INFO_EX, fcoe_mac) == 288, "adapter details");
static_assert(offsetof(OV_TSLY_ADAPTER_INFO_EX, fcoe_wwn_port_name) == 296, "adapter details");
static_assert(offsetof(OV_TSLY_ADAPTER_INFO_EX, fcoe_wwn_node_name) == 304, "adapter details");
static_assert(offsetof(OV_TSLY_ADAPTER_INFO_EX, phy_link_speed_mbps) == 312, "adapter details");
static_assert(offsetof(OV_TSLY_ADAPTER_INFO_EX, max_phy_ports) == 316, "adapter details");
static_assert(offsetof(OV_TSLY_ADAPTER_INFO_EX, port_cfg) == 320, "adapter details");
static_assert(offsetof(OV_TSLY_ADAPTER_INFO_EX, reserved_328) == 328, "adapter details");
/* No member is wider than 4 bytes, so 332 needs no tail padding although it is not a multiple of
   8. A uint64_t added to this record would raise its alignment to 8 on many platforms and round
   the size up to 336. */
static_assert(sizeof(OV_TSLY_ADAPTER_INFO_EX) == 332, "adapter details");
#endif

/* Adapter information (versions 1 to 16) and details (versions 1 to 13) of
 * one handle; storage functions are answered by the two variants below. */
ORVN_EXPORT uint32_t OVmapiGetPhyNic(uint32_t handle, OV_ADAPTER_INFO_EX* info);
ORVN_EXPORT uint32_t OVmapiGetTSLYNicInfoEx(uint32_t handle, OV_TSLY_ADAPTER_INFO_EX* info);

/* Records of the family back-ends, passed through unread. */
struct _OV_FW_INFO_46020;
/* Incomplete types: a caller can pass a pointer to such a record but cannot learn its size from
   this header. The declarations stand ahead of the prototypes because in C a structure tag first
   seen in a parameter list is a new type local to that prototype, and no caller's pointer would
   match it. */
struct _OV_FW_INFO_3410;

/* Raw access. The caller holds the adapter in diagnostic mode and presents
 * the access key. */
ORVN_EXPORT uint32_t OVmapiReadNicMem(uint32_t handle, uint32_t type, uint32_t offset,
                                      uint32_t* value, const char* key);
/* Moves one 32-bit value per call. The meaning of offset depends on type, so an offset valid for
   one access type says nothing about another. */
ORVN_EXPORT uint32_t OVmapiWriteNicMem(uint32_t handle, uint32_t type, uint32_t offset,
                                       uint32_t value, const char* key);
/* length counts 32-bit words; offset is an NVM byte offset. */
ORVN_EXPORT uint32_t OVmapiReadFirmware(uint32_t handle, uint32_t offset, uint32_t* buffer,
                                        uint32_t length, const char* key);
/* offset and length have different units. For 4096 bytes at byte offset 0x1000, length is 1024,
   and the next block starts at offset 0x2000, so a loop advances offset by 4 * length. */
ORVN_EXPORT uint32_t OVmapiWriteFirmware(uint32_t handle, uint32_t offset, const uint32_t* data,
                                         uint32_t length, const char* key);
/* Unlike the two calls above it takes a byte pointer and no offset. */
ORVN_EXPORT uint32_t OVmapiWritePhyFirmware(uint32_t handle, const uint8_t* data,
                                            uint32_t length, const char* key);
ORVN_EXPORT uint32_t OVmapiSecureNvmUpgradeStart(uint32_t handle, uint32_t file_type,
                                                 const char* key);
/* The key comes before the record here, but last in OVmapiSecureNvmUpgradeStart. The call works on
   its own copy of begin, so nothing can be returned to the caller through it. */
ORVN_EXPORT uint32_t OVmapiSecureNvmUpgradeStartEx(uint32_t handle, const char* key,
                                                   OV_SECURE_NVM_BEGIN_EX begin);

/* Firmware inventories of the families 46020 and 3410, filled by their
 * back-ends inside diagnostic mode. */
ORVN_EXPORT uint32_t OVmapiGet46020FwInfo(uint32_t handle, struct _OV_FW_INFO_46020* info);
ORVN_EXPORT uint32_t OVmapiGet3410FwInfo(uint32_t handle, struct _OV_FW_INFO_3410* info);

#ifdef __cplusplus
}

/* Exported under names that encode their parameter types. */
ORVN_EXPORT uint32_t OVmapiGetOVAdapterOVM483xxInfoEx(uint32_t handle, _OV_ADAPTER_INFO_EX* info);
/* Takes the details record, OV_TSLY_ADAPTER_INFO_EX, despite the similar name; the
   adapter-information record goes to OVmapiGetOVAdapterOVM483xxInfoEx. These functions are outside
   the extern "C" block, so the structure tags are part of the exported symbols: renaming a tag or
   changing a parameter type breaks linking for existing callers, and C sources do not see the
   functions at all. */
ORVN_EXPORT uint32_t OVmapiGetOVAdapterInfoEx(uint32_t handle, _OV_TSLY_ADAPTER_INFO_EX* info);
ORVN_EXPORT uint32_t OVmapiSecureNvmDeleteFile(uint32_t handle, uint32_t file_id, const char* key);
ORVN_EXPORT uint32_t OVmapiGetFirmwareInfo(uint32_t handle, _OV_FW_INFO* info);
/* info is not const, unlike the data of OVmapiWriteFirmware, so pass a writable record. options is
   a bit mask of the OVMAPI_FWINFO values, to be combined with a bitwise OR if more are added. */
ORVN_EXPORT uint32_t OVmapiWriteFirmwareInfo(uint32_t handle, _OV_FW_INFO* info, uint32_t options);
#endif

#endif
