// The management API's process-wide state record (its lifetime calls are in
// mgmtapi/state.h; OVmapiIsInitialized reads refcnt here).
// The library is initialised exactly while refcnt is not 0; the lists, the
// interface and PCI lists, the handle counter, iscsi_mode and the iBFT copy
// are valid only then. Registry work happens with the API lock held.
#pragma once

#include <cstdint>

#include "foundation/mgmt_log.h"
#include "foundation/node_list.h"
#include "host/adapter.h"

struct ifi_info;  // the host's interface chain (host/)

struct TSMAPI {
  ADAPTER_LIST phy_list;    // network interfaces and storage functions
  ADAPTER_LIST iscsi_list;  // iSCSI and iSER offload children
  ADAPTER_LIST fcoe_list;   // FCoE offload children
  uint32_t log_mask;        // the log's mask as read at the first initialisation
  uint32_t param_count;
  const OVmapiParamPair* param_table;
  ifi_info* ifi_list;       // freed with FreeIfiInfo
  NODE_LIST* pci_list;      // PCI_DEV_INFO copies, freed with FreePciDevList
  uint32_t handle_count;    // next handle to hand out
  uint32_t refcnt;
  uint32_t iscsi_mode;      // FindIscsi's answer, 0 none
  uint8_t* ibft_loc;        // malloc'ed copy of the iSCSI boot firmware table, or null
  uint32_t ibft_len;        // bytes in ibft_loc
};

extern TSMAPI tsmapi;
