// Interface control: flag changes, the gateway-route test, sysfs folder
// listings, the virtual-function helpers, and taking an interface down and up
// again through NetworkManager or the distribution's ifdown/ifup.
#pragma once

#include <cstdint>

#include "foundation/node_list.h"
#include "host/adapter.h"

// The nmcli dialect of this host, found once per process: 0 unknown,
// 1 old (objects "nm", "con", "dev"), 2 new (object "general").
extern int nmcli_version;

// Read the flags, clear or set the bits, write them back. 0 or -1.
int ClrIfFlags(int sockfd, const char* name, uint16_t flags);
int SetIfFlags(int sockfd, const char* name, uint16_t flags);
// *flags := 0, then the flags on success. 0 or -1.
int GetIfFlags(int sockfd, const char* name, uint16_t* flags);

// *is_gateway := 1 when an up route of the interface goes through a gateway.
// 1 when the route table was read, 0 when it cannot be opened.
int checkGatewayRoute(const char* name, uint32_t* is_gateway);

// Entry types as directory listings give them.
enum : int { kDirEntryDirectory = 4, kDirEntryRegular = 8, kDirEntryLink = 10 };

// The first subfolder of path, in listing order: 0 (also when there is none;
// the output is then unchanged), -1 for a null path, else the errno of the
// failed listing.
int ReadDir(const char* path, char* out, size_t capacity);
// A new list of 255-byte name buffers of the entries of the given type whose
// names begin with prefix (letter case ignored), walked in listing order.
// 0, -1 for a null argument or no memory, else the errno of the listing.
int EnumerateDirectories(const char* path, const char* prefix, int type, NODE_LIST** list);
void FreeDirList(NODE_LIST* list);

// Bus, device and function of the PCI address a virtual-function link
// points at (0xFF for a part that does not parse). 0, or 8 when the link
// cannot be read.
uint32_t GetVFBusDeviceFunction(const char* link, uint8_t* bus, uint8_t* device,
                                uint8_t* function);
// TX and RX byte and packet counters of a network device. 0, or 8.
uint32_t ReadVfStats(const char* device, uint64_t* tx_bytes, uint64_t* tx_packets,
                     uint64_t* rx_bytes, uint64_t* rx_packets);

// 0, or 201 when the check cannot run.
uint32_t IsNmcliAvailable(bool* available);
// 1 or 2, or 0 when unknown.
int nmcliVersion();
uint32_t IsNetworkManagerRunning(bool* running);
uint32_t IfaceControlledByNM(ADAPTER_INFO* record, bool* controlled);
uint32_t DevIsAvailForNetworkManager(ADAPTER_INFO* record);
uint32_t DisconDevFromNetworkManager(ADAPTER_INFO* record);
// Fills nm_con_uuid.
uint32_t GetConUuidFromNetworkManager(ADAPTER_INFO* record);
// 0, or 201 (OVMAPI_REBOOT_REQUIRED). Sets conn_down to 1 (ifdown) or 2
// (NetworkManager).
uint32_t BringDownConnection(ADAPTER_INFO* record, int sockfd);
uint32_t BringUpConnection(ADAPTER_INFO* record, int sockfd);
