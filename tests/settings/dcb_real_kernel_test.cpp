// The loader against the netlink library installed on this machine, and a
// real RTM_GETDCB round trip with the kernel in a network namespace of our
// own holding a dummy (or veth) interface. Each skips with a message where the
// machine lacks what it needs.
#include <gtest/gtest.h>
#include <linux/dcbnl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "ovmapi_dcb.h"
#include "platform/platform.h"
#include "settings/dcb/dcb_netlink.h"
#include "settings/dcb/nl_api.h"
#include "settings/settings.h"

namespace {

TEST(DcbRealHost, TheInstalledLibraryLoadsFromOneOfTheFourLocations) {
  platform::set_current(nullptr);
  void* h = nullptr;
  NLApi t{};
  const int rc = OpenNetlinkLibrary(kNetlinkLibraryPaths, 4, &h, &t);
  if (rc == 0) GTEST_SKIP() << "no netlink library at the four locations on this machine";
  ASSERT_EQ(rc, 1) << "a library opened but lacks an entry point";
  EXPECT_NE(t.nl_socket_alloc, nullptr);
  EXPECT_NE(t.nlmsg_hdr, nullptr);
  FreeLibrary(h);
}

// Runs in the child, inside its own network namespace: "skip: why" or the
// kernel's answers and the read's status.
std::string round_trip_in_namespace() {
  if (unshare(CLONE_NEWNET) != 0 && unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0)
    return std::string("skip: no network namespace: ") + std::strerror(errno);
  platform::Platform& os = platform::current();
  auto ran = [](const platform::CommandResult& r) { return r.started && r.exit_status == 0; };
  // A dummy interface, else one end of a veth pair.
  if (!ran(os.run_command({"ip", "link", "add", "dcbt0", "type", "dummy"})) &&
      !ran(os.run_command({"ip", "link", "add", "dcbt0", "type", "veth", "peer", "name", "dcbt1"})))
    return "skip: neither a dummy nor a veth interface can be made here";
  os.run_command({"ip", "link", "set", "dcbt0", "up"});
  void* lib = nullptr;
  NLApi t{};
  if (OpenNetlinkLibrary(kNetlinkLibraryPaths, 4, &lib, &t) != 1) return "skip: no netlink library";
  std::string out;
  nl_sock* h = wdcb_init_nl_socket(&t);
  if (!h) {
    FreeLibrary(lib);
    return "skip: no routing netlink socket";
  }
  int missing = 0, dummy = 0;
  const int rc1 = wdcb_probe(h, "nodev0", DCB_CMD_GSTATE, missing, &t);
  const int rc2 = wdcb_probe(h, "dcbt0", DCB_CMD_GSTATE, dummy, &t);
  wdcb_terminate_nl_socket(h, &t);
  FreeLibrary(lib);
  if (rc1 != 0 || rc2 != 0) return "fail: the request layer gave " + std::to_string(rc1) + "/" + std::to_string(rc2);
  if (missing == -EOPNOTSUPP) return "skip: the kernel has no DCB netlink support";
  ADAPTER_INFO record;
  std::memset(&record, 0, sizeof record);
  std::strcpy(record.service_name, "dcbt0");
  OV_DCBX_PARAMS p;
  std::memset(&p, 0, sizeof p);
  p.version = 4;
  const uint32_t read = GetDcbxParams(&record, &p);
  return "ok " + std::to_string(missing) + " " + std::to_string(dummy) + " " + std::to_string(read);
}

TEST(DcbRealHost, AGetDcbRoundTripWithTheKernelInANamespace) {
  platform::set_current(nullptr);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(fds[0]);
    const std::string r = round_trip_in_namespace();
    (void)!write(fds[1], r.data(), r.size());
    _exit(0);
  }
  close(fds[1]);
  std::string r;
  char buf[256];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) r.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (r.rfind("skip: ", 0) == 0) GTEST_SKIP() << r.substr(6);
  ASSERT_EQ(r.rfind("ok ", 0), 0u) << r;
  int missing = 0, dummy = 0;
  unsigned read_status = 0;
  ASSERT_EQ(sscanf(r.c_str(), "ok %d %d %u", &missing, &dummy, &read_status), 3) << r;
  EXPECT_EQ(missing, -ENODEV) << "the kernel looked the name up";
  EXPECT_EQ(dummy, -EOPNOTSUPP) << "a dummy or veth interface has no DCB operations";
  // Not supported over netlink: the read falls back to the driver's
  // private request, which such an interface does not answer either.
  EXPECT_EQ(read_status, 28u);
}

}  // namespace
