// Replays the DCB reply fuzz target's kept inputs, and the peer's own
// replies, through the target's checks.
#include <dirent.h>
#include <gtest/gtest.h>
#include <linux/dcbnl.h>
#include <linux/rtnetlink.h>

#include <fstream>
#include <sstream>
#include <string>

#include "fuzz/dcb_reply_harness.h"
#include "sim/dcb_peer.h"

namespace {

TEST(DcbReplyFuzzRegress, KeptInputsAndThePeersRepliesPassTheFuzzChecks) {
  // Twenty peer applications make the reply's table long, so the cuts below also fall inside
  // nested entries.
  sim::DcbPort port;
  port.cee.peer_apps.assign(20, {1, 3, 3260});
  const std::vector<uint8_t> m = sim::DcbPeer::message(
      RTM_GETDCB, 5, DCB_CMD_CEE_GET, sim::DcbPeer::cee_reply_attrs("eth0", port));
  // n runs from 0, an empty reply, to m.size(), the whole message, so each header and payload is
  // also cut midway.
  for (size_t n = 0; n <= m.size(); ++n) fuzz_harness::CheckDcbReply(m.data(), n);  // every cut
  int replayed = 0;
  const std::string dir = std::string(ORVN_SOURCE_DIR) + "/fuzz/regress/dcb_reply";
  // A folder that cannot be opened replays nothing and does not fail the test.
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      // Passes over "." and ".." along with hidden files.
      if (e->d_name[0] == '.') continue;
      std::ifstream in(dir + "/" + e->d_name, std::ios::binary);
      std::stringstream s;
      s << in.rdbuf();
      const std::string bytes = s.str();
      SCOPED_TRACE(e->d_name);
      fuzz_harness::CheckDcbReply(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
      ++replayed;
    }
    closedir(d);
  }
  SUCCEED() << replayed << " kept inputs";
}

}  // namespace
