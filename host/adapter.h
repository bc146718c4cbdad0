// The adapter record of the management API's registry: one per network
// interface backed by a PCI function, per fourth-generation storage function
// and per offload child. Callers outside the library never see it; they hold
// handles. Records are plain, fixed-size and zero-filled at creation.
#pragma once

#include <cstdint>

#include "ovmapi.h"

// PCI vendor ids of the adapter lines the library serves: the maker's, the
// earlier maker's and the former owner's.
constexpr uint32_t kOrvaneVendorId = 0x1F5A;
constexpr uint32_t kEarlierVendorId = 0x1F5B;
constexpr uint32_t kFormerOwnerVendorId = 0x1F5C;
// PCI subsystem vendor ids of the server maker (the duplicate-MAC case of
// diagnostic mode).
constexpr uint32_t kServerMakerSubVendorId = 0x1F6A;
constexpr uint32_t kServerMakerSubVendorId2 = 0x1F6B;

constexpr const char* kOrvaneManufacturer = "Orvane Corporation";

typedef struct _ADAPTER_INFO ADAPTER_INFO;

struct _ADAPTER_INFO {
  // Registry part.
  ADAPTER_INFO* next;
  ADAPTER_INFO* prev;
  uint32_t handle;            // 0 during a refresh: no handle yet
  char service_name[260];     // interface name, or the SCSI host of a storage function
  int32_t diag_socket;        // open while in diagnostic mode, else -1
  uint32_t flags;             // OVMAPI_FLAG_*

  OV_ADAPTER_INFO adapter;    // identity block, copied to callers byte for byte

  // Hardware identity and state.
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
  uint32_t mem_base_low;
  uint32_t mem_base_high;
  uint32_t irq;
  uint32_t phy_id;
  uint32_t phy_addr;
  uint32_t chip_rev_id;
  int32_t media_type;
  uint32_t line_speed;
  uint32_t link_status;       // 4 up, 5 down
  int32_t hMutex;             // diagnostic-mode semaphore set, -1 when not held
  char driver_name[32];
  uint32_t info_words[4];     // carried to callers; nothing in discovery fills them
  char info_text[16];
  uint32_t internal_mem_size;
  uint32_t bus_type;
  uint32_t duplex_mode;
  uint32_t supported_flag;
  uint32_t port_2130;         // port word of the 1G line
  char firmware_ver_desc[32];
  uint64_t max_speed;         // bit/s
  uint32_t link_speed_kbps;
  uint32_t drv_ver_major;
  uint32_t drv_ver_minor;
  uint32_t drv_ver_build;
  uint32_t mtu;
  uint32_t bus_word;          // 2 for the velk and velkx families
  uint32_t autoneg;
  uint32_t req_speed_duplex;
  ADAPTER_INFO* iscsi_child;
  ADAPTER_INFO* fcoe_child;
  ADAPTER_INFO* parent;
  uint32_t bar_size;
  uint32_t pause_flags;
  uint32_t bond_id;
  uint32_t pcie_link_width;
  uint32_t pcie_link_speed;
  uint8_t ipv6_addr[128];
  uint32_t eedump_len;
  uint64_t pci_base_addr;
  uint64_t pci_base_addr2;
  uint32_t nvram_wp_flags;
  ADAPTER_INFO* partner;
  uint32_t nvram_type;
  uint32_t function_id;       // the port this PCI function belongs to
  uint32_t mem_base_low2;
  uint32_t mem_base_high2;
  uint32_t bar_size2;
  uint32_t domain;
  uint32_t conn_down;
  uint8_t iscsi_mac_addr[8];  // bytes 2 to 7
  char ext_phy_fw_ver[16];
  uint8_t ipv6_gateway[32];
  uint32_t ipv6_word;
  uint32_t mf_mode;
  uint32_t vnics_per_port;
  uint64_t stat_words[4];     // all ones after discovery
  uint32_t stat_words32[3];   // 0 after discovery
  uint32_t ext_phy_type[2];
  uint32_t path_id;
  uint32_t pf_id;
  uint32_t uMaxPhyPorts;
  uint32_t port_hw_cfg;
  char fcoe_host_name[520];
  uint8_t fcoe_mac_addr[8];   // bytes 2 to 7
  uint8_t fcoe_wwn_port_name[8];
  uint8_t fcoe_wwn_node_name[8];
  uint32_t phy_link_speed_mbps;
  char nm_con_uuid[64];
  uint32_t temperature;

  // Port facts of the fourth-generation back-end.
  uint32_t speed_cap_mask;
  uint32_t finchp_speed_cap_ext;
  uint32_t drv_req_speed;
  uint32_t mfw_speed;
  uint32_t keen_link_cap;
  uint32_t keen_link_state;
  uint32_t fec_an_enabled;
  uint32_t fec_an_mode;
  uint32_t fec_forced;
  uint32_t fec_forced_mode;
  uint32_t port_shutdown;
  uint32_t oem_mode;
  uint32_t phy_cfg;
  uint32_t ext_phy_words[2];
  uint32_t ksl_capability;
  uint32_t ksl_state;
  uint32_t media_kind;        // raw media kind of the port
  uint32_t IsIncompatible;    // 1: the running nvm_cfg1 is marked incompatible
  uint32_t additional_media_info;  // live media word of the port
};

// One of the registry's lists: head and tail.
struct ADAPTER_LIST {
  ADAPTER_INFO* head;
  ADAPTER_INFO* tail;
};
