// The netlink library, loaded at run time (never linked): the loader and
// the table of the library's entry points that the DCB code calls.
#pragma once

#include <linux/netlink.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>

struct nl_sock;  // the library's socket handle (nl_handle in version 1)
struct nl_msg;
struct ucred;

// Filled by LoadNLFunctions in slot order. Slots 1 and 2 hold the version-1
// names when the library has them, else the version-3 ones. Slot 27 is ours:
// the header of a sent message, for the sequence number the library gave it.
struct NLApi {
  void (*nl_close)(nl_sock*);
  void (*nl_socket_free)(nl_sock*);
  nl_sock* (*nl_socket_alloc)();
  void (*nl_socket_set_local_port)(nl_sock*, uint32_t);
  int (*nl_socket_add_membership)(nl_sock*, int);
  void (*nlmsg_set_dst)(nl_msg*, sockaddr_nl*);
  nl_msg* (*nlmsg_alloc_simple)(int, int);
  int (*nlmsg_append)(nl_msg*, void*, size_t, int);
  void (*nlmsg_free)(nl_msg*);
  void* (*nlmsg_data)(const nlmsghdr*);
  nlattr* (*nlmsg_find_attr)(nlmsghdr*, int, int);
  int (*nl_connect)(nl_sock*, int);
  int (*nl_send_auto_complete)(nl_sock*, nl_msg*);
  int (*nl_recv)(nl_sock*, sockaddr_nl*, unsigned char**, ucred**);
  int (*nl_wait_for_ack)(nl_sock*);
  int (*nla_put)(nl_msg*, int, int, const void*);
  int (*nla_put_nested)(nl_msg*, int, nl_msg*);
  void* (*nla_data)(const nlattr*);
  nlattr* (*nla_nest_start)(nl_msg*, int);
  int (*nla_nest_end)(nl_msg*, nlattr*);
  void* unused20;
  nlattr* (*nla_next)(const nlattr*, int*);
  int (*nla_ok)(const nlattr*, int);
  int (*nla_len)(const nlattr*);
  int (*nla_parse_nested)(nlattr**, int, nlattr*, void*);
  int (*nla_type)(const nlattr*);
  const char* (*nl_geterror)(int);
  nlmsghdr* (*nlmsg_hdr)(nl_msg*);
};
static_assert(sizeof(NLApi) == 28 * sizeof(void*), "one pointer per slot");

// Where the callers look for the library, in this order: the two
// version-1 locations, then the two version-3 ones.
extern const char* const kNetlinkLibraryPaths[4];

// 1 when the library at path opened with immediate binding, else 0 with
// the handle null and the loader's error logged.
int LoadLibrary(const char* path, void** handle);
void FreeLibrary(void* handle);
// 1 when every slot was filled, else 0 (the first missing name is logged).
int LoadNLFunctions(void* handle, NLApi* table);

// The first of paths[0..count) that opens and has every entry point:
// 1 with the handle and table filled, 0 when none opened, -1 when one
// opened but lacks an entry point (it is closed again).
int OpenNetlinkLibrary(const char* const* paths, size_t count, void** handle, NLApi* table);
