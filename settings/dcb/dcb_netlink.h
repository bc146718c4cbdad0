// DCB over routing netlink: the request layer (one socket, one request and
// its reply at a time) and the DCB reads and settings built on it.
#pragma once

#include <cstdint>
#include <vector>

#include "host/adapter.h"
#include "ovmapi_dcb.h"
#include "settings/dcb/dcb_wire.h"
#include "settings/dcb/nl_api.h"

// A received reply, its bytes owned here.
struct DcbReplyBuffer {
  std::vector<uint8_t> bytes;
  dcbwire::Reply view;
};

nl_sock* wdcb_init_nl_socket(const NLApi* t);
void wdcb_terminate_nl_socket(nl_sock* h, const NLApi* t);
// The request of that command for the interface: the DCB header and the
// interface name; the caller adds its attributes.
dcbwire::Request wdcb_start_request(const char* name, uint8_t command);
// Sends the request as RTM_GETDCB or RTM_SETDCB: 0 with the sequence number
// the library gave it, -12 when no message can be made, the library's
// result when the payload cannot be appended, 5 when the send fails.
int wdcb_send_request(nl_sock* h, const char* name, bool is_get, const dcbwire::Request& rq,
                      uint32_t& seq, const NLApi* t);
// One reply of the kernel to request seq, checked: 0, -95 when the kernel
// answers that the operation is not supported, else -5.
int wdcb_recv_get(nl_sock* h, const char* name, uint8_t command, uint32_t seq, bool wait_for_ack,
                  DcbReplyBuffer& reply, const NLApi* t);
// The driver's status of a setting: 0 accepted, else non-zero.
int wdcb_recv_set(nl_sock* h, const char* name, uint8_t command, uint16_t attr, uint32_t seq,
                  const NLApi* t);
// A read request without attributes, sent and answered with its ack.
int wdcb_simple_get(nl_sock* h, const char* name, uint8_t command, DcbReplyBuffer& reply,
                    const NLApi* t);
// What the kernel answered to a request without attributes: its error
// number (0 for a DCB reply), or a status of the request layer in status.
int wdcb_probe(nl_sock* h, const char* name, uint8_t command, int& kernel_error, const NLApi* t);

int GetDcbState(nl_sock* h, const char* name, uint8_t* state, const NLApi* t);
int GetDcbVersion(nl_sock* h, const char* name, uint8_t* flags, const NLApi* t);
int GetDCBXCapabilitiesFlags(nl_sock* h, const char* name, uint8_t* flags, const NLApi* t);
int GetNumTCS(nl_sock* h, const char* name, uint8_t* count, const NLApi* t);
int GetDcbxCapabilites(nl_sock* h, const char* name, uint8_t caps[8], const NLApi* t);
int SetDcbState(nl_sock* h, const char* name, uint32_t state, const NLApi* t);
int SetDCBXCapabilitiesFlags(nl_sock* h, const char* name, uint8_t flags, const NLApi* t);
int SetDcbAll(nl_sock* h, const char* name, const NLApi* t);
int SetPFCConfiguration(nl_sock* h, const char* name, const _OV_DCBX_PARAMS* p, const NLApi* t);
int SetBandwidthAndPriorityGroup(nl_sock* h, const char* name, const _OV_DCBX_PARAMS* p,
                                 const NLApi* t);
int SetFeatureFlags(nl_sock* h, const char* name, const _OV_DCBX_PARAMS* p, const NLApi* t);
int SetAPPPriority(nl_sock* h, const char* name, const _OV_DCBX_PARAMS* p, const NLApi* t);
int GetGetCeeInfo(nl_sock* h, const char* name, _OV_DCBX_PARAMS* p, const NLApi* t);

// Reads the port's DCB state, DCBX mode and CEE configuration into the record.
int GetDCBXFromDCBNL(const ADAPTER_INFO* record, _OV_DCBX_PARAMS* p, const NLApi* t);
// Programs the record's administrative block into the port and reads the
// result back into the record; 201 when OverwriteSettings is 0.
int SetDCBNLCfgParams(const ADAPTER_INFO* record, _OV_DCBX_PARAMS* p, const NLApi* t);
