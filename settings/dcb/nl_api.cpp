/*
 * Opens a netlink library at run time and fills a table of function pointers from it, so that
 * callers never link against it. OpenNetlinkLibrary drives the work: it walks the candidate paths,
 * loads the first that opens and has LoadNLFunctions look up each entry point by name. The table
 * is usable only after a result of 1, and only while the handle stays open, because its pointers
 * lead into the loaded library. Whoever receives the handle closes it with FreeLibrary.
 */
#include "settings/dcb/nl_api.h"

#include <cstring>

#include "foundation/mgmt_log.h"
#include "platform/platform.h"

namespace {

constexpr uint32_t kTrace = 0x01;
constexpr uint32_t kFail = 0x04;

// Looks up one name and stores its address in the typed slot; a failed lookup leaves the slot
// unchanged. The address is copied as bytes because C++ does not guarantee a cast from an object
// pointer to a function pointer.
template <typename Fn>
bool resolve(void* handle, const char* name, Fn& slot) {
  void* p = platform::current().netlink_lookup(handle, name);
  if (!p) return false;
  static_assert(sizeof(Fn) == sizeof(void*), "function pointers are pointer-sized");
  std::memcpy(&slot, &p, sizeof p);
  return true;
}

}  // namespace

const char* const kNetlinkLibraryPaths[4] = {"/lib64/libnl.so.1", "/usr/lib64/libnl.so.1",
                                             "/usr/lib64/libnl-3.so.200",
                                             "/lib/x86_64-linux-gnu/libnl-3.so"};

// The handle is cleared before the path is looked at, so a caller that passed a handle never sees
// a stale value after a 0.
int LoadLibrary(const char* path, void** handle) {
  if (!handle) return 0;
  *handle = nullptr;
  if (!path) return 0;
  std::string error;
  *handle = platform::current().netlink_open(path, error);
  if (*handle) return 1;
  if (!error.empty()) LogMsg(kFail, "%s: dlopen failed error: %s\n", "LoadLibrary", error.c_str());
  return 0;
}

void FreeLibrary(void* handle) {
  if (handle) platform::current().netlink_close(handle);
}

int LoadNLFunctions(void* handle, NLApi* t) {
  static const char kFn[] = "LoadNLFunctions";
  if (!handle || !t) return 0;
  // Zeroing first keeps slots that are never looked up, such as unused20, null. After a failure
  // the table holds the slots filled so far and must not be used.
  std::memset(t, 0, sizeof *t);
// The return inside the macro leaves LoadNLFunctions itself, so the first missing name ends the
// load.
#define ORVN_NL_SLOT(field, name)                                                    \
  if (!resolve(handle, name, t->field)) {                                            \
    LogMsg(kFail, "%s: Unable to get the address of " name "()\n", kFn);             \
    return 0;                                                                        \
  }
// Tries the version 1 name, then the version 3 name. With a version 3 library the first miss is
// logged as a failure although the load goes on, so that log line alone does not mean the load
// failed.
#define ORVN_NL_SLOT2(field, v1, v3)                                                 \
  if (!resolve(handle, v1, t->field)) {                                              \
    LogMsg(kFail, "%s: Unable to get the address of " v1 "()\n", kFn);               \
    if (!resolve(handle, v3, t->field)) {                                            \
      LogMsg(kFail, "%s: Unable to get the address of " v3 "()\n", kFn);             \
      return 0;                                                                      \
    }                                                                                \
  }
  ORVN_NL_SLOT(nl_close, "nl_close")
  ORVN_NL_SLOT2(nl_socket_free, "nl_handle_destroy", "nl_socket_free")
  ORVN_NL_SLOT2(nl_socket_alloc, "nl_handle_alloc", "nl_socket_alloc")
  ORVN_NL_SLOT(nl_socket_set_local_port, "nl_socket_set_local_port")
  ORVN_NL_SLOT(nl_socket_add_membership, "nl_socket_add_membership")
  ORVN_NL_SLOT(nlmsg_set_dst, "nlmsg_set_dst")
  ORVN_NL_SLOT(nlmsg_alloc_simple, "nlmsg_alloc_simple")
  ORVN_NL_SLOT(nlmsg_append, "nlmsg_append")
  ORVN_NL_SLOT(nlmsg_free, "nlmsg_free")
  ORVN_NL_SLOT(nlmsg_data, "nlmsg_data")
  ORVN_NL_SLOT(nlmsg_find_attr, "nlmsg_find_attr")
  ORVN_NL_SLOT(nl_connect, "nl_connect")
  ORVN_NL_SLOT(nl_send_auto_complete, "nl_send_auto_complete")
  ORVN_NL_SLOT(nl_recv, "nl_recv")
  ORVN_NL_SLOT(nl_wait_for_ack, "nl_wait_for_ack")
  ORVN_NL_SLOT(nla_put, "nla_put")
  ORVN_NL_SLOT(nla_put_nested, "nla_put_nested")
  ORVN_NL_SLOT(nla_data, "nla_data")
  ORVN_NL_SLOT(nla_nest_start, "nla_nest_start")
  ORVN_NL_SLOT(nla_nest_end, "nla_nest_end")
  ORVN_NL_SLOT(nla_next, "nla_next")
  ORVN_NL_SLOT(nla_ok, "nla_ok")
  ORVN_NL_SLOT(nla_len, "nla_len")
  ORVN_NL_SLOT(nla_parse_nested, "nla_parse_nested")
  ORVN_NL_SLOT(nla_type, "nla_type")
  ORVN_NL_SLOT(nl_geterror, "nl_geterror")
  ORVN_NL_SLOT(nlmsg_hdr, "nlmsg_hdr")
#undef ORVN_NL_SLOT
#undef ORVN_NL_SLOT2
  LogMsg(kTrace, "%s: netlink entry points loaded\n", kFn);
  return 1;
}

// A path that does not open is passed over, but the first library that opens decides the result.
// If it lacks an entry point it is closed and -1 is returned without trying later paths.
int OpenNetlinkLibrary(const char* const* paths, size_t count, void** handle, NLApi* table) {
  *handle = nullptr;
  for (size_t i = 0; i < count; ++i) {
    if (!LoadLibrary(paths[i], handle)) continue;
    if (LoadNLFunctions(*handle, table)) return 1;
    FreeLibrary(*handle);
    *handle = nullptr;
    return -1;
  }
  return 0;
}
