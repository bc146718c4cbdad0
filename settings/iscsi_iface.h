// open-iscsi iface definitions of the iSCSI offload driver's ports: the
// distribution facts found at load time, reading the iface files, and
// changing them through iscsiadm.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/node_list.h"
#include "ovmapi_iscsi_lnx.h"

// 1 when the load-time set-up recognised the distribution.
extern int s_initISISCEvn;

// 1 when a line was read (trailing white space removed).
int readLine(const char* folder, const char* name, char* buffer, uint32_t size);

namespace iscsi {

constexpr const char* kIscsiadm = "/sbin/iscsiadm";
constexpr const char* kTransport = "velki";

// Detects the distribution, fills s_PlatformInfo and s_initISISCEvn, and
// returns 1 when the distribution was recognised, else 0.
int InitISCSIEnv();
int getDistroType();
void getOSVersion(int type, uint32_t* major, uint32_t* minor);
bool IsPathFileExists(const char* folder, const char* name);
// The folder's entries of one type as a new list of 255-byte names.
int EnumerateDirectories(const char* folder, int type, NODE_LIST** list);

// A name usable as an iface file name and as one iscsiadm argument.
bool IsValidIfaceName(const char* name);

int GetIfaceVLANInfo(const char* name, OVMAPI_ISCSI_CONFIG_LNX* record);
int GetInitiatorName(const char* name, OVMAPI_ISCSI_CONFIG_LNX* record);

// 0 or an iscsiadm error class (1, 2, 3).
int CreateIFaceFile(const char* name, OVMAPI_ISCSI_CONFIG_LNX* record, const char* mac);
int UpdateIFaceFile(const char* name, OVMAPI_ISCSI_CONFIG_LNX* record);
int DeleteIFaceFile(const char* name);
int IScsiAdmUpdateIpAddr(const char* name, const char* address, int prefix);
int GetErrFromIscsiadmMsg(const std::string& output, bool update);

// 1 and the prefix length for a valid mask, else 0 and 0.
int SubnetMaskIpv4ToPrefixlen(uint32_t mask_network_order, int* prefix);
int SubnetMaskStrToPrefixlen(const char* text, int* prefix);
// The IPv4 mask of a prefix length, in network byte order.
uint32_t PrefixlenToIP4SubnetMask(int prefix);
int IsAllDigitsStr(const char* text);

}  // namespace iscsi
