// A platform that keeps a multi-image package's extracted members on the
// real file system, where the engine's own commands open them (a simulated
// host would keep them under its root). Header-only, for tests and benches.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/linux/linux_platform.h"
#include "platform/platform.h"
#include "tests/support/forwarding_platform.h"

namespace testsupport {

// Member folders ("/var/tmp/mbi.XXXXXX") are made on the real file system
// from real_template, and every file call under them goes there too.
class RealMemberFolders : public ForwardingPlatform {
 public:
  RealMemberFolders(platform::Platform& to, std::string real_template)
      : ForwardingPlatform(to), template_(std::move(real_template)) {}

  int make_temp_dir(std::string& t) override {
    if (t.rfind("/var/tmp/mbi.", 0) != 0) return ForwardingPlatform::make_temp_dir(t);
    std::string real = template_;
    const int rc = platform::linux_platform().make_temp_dir(real);
    if (rc == 0) {
      t = real;
      made.push_back(real);
    }
    return rc;
  }
  int write_file(const std::string& p, const std::string& d, platform::WriteMode m) override {
    return mine(p) ? platform::linux_platform().write_file(p, d, m)
                   : ForwardingPlatform::write_file(p, d, m);
  }
  int write_bytes(const std::string& p, const void* d, size_t n, platform::WriteMode m) override {
    return mine(p) ? platform::linux_platform().write_bytes(p, d, n, m)
                   : target().write_bytes(p, d, n, m);
  }
  int write_pieces(const std::string& p, const FilePiece* f, size_t n,
                   platform::WriteMode m) override {
    return mine(p) ? platform::linux_platform().write_pieces(p, f, n, m)
                   : target().write_pieces(p, f, n, m);
  }
  int remove_file(const std::string& p) override {
    return mine(p) ? platform::linux_platform().remove_file(p) : ForwardingPlatform::remove_file(p);
  }
  int remove_dir(const std::string& p) override {
    return mine(p) ? platform::linux_platform().remove_dir(p) : ForwardingPlatform::remove_dir(p);
  }
  std::string open_name(const std::string& p) override {
    return mine(p) ? p : ForwardingPlatform::open_name(p);
  }
  int stat(const std::string& p, platform::FileInfo& i, bool f) override {
    return mine(p) ? platform::linux_platform().stat(p, i, f) : ForwardingPlatform::stat(p, i, f);
  }

  int try_lock_node(const std::string& p, std::unique_ptr<platform::FileLock>& l) override {
    return mine(p) ? platform::linux_platform().try_lock_node(p, l)
                   : ForwardingPlatform::try_lock_node(p, l);
  }

  std::vector<std::string> made;

 private:
  bool mine(const std::string& p) const {
    const std::string prefix = template_.substr(0, template_.size() - 6);
    return p.rfind(prefix, 0) == 0;
  }
  std::string template_;
};

}  // namespace testsupport
