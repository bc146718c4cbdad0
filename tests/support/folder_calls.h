// The kernel calls of a private folder, recorded and failed at will. Each
// call is one line "<call> <name>": the name a call was given, or for a
// descriptor the name it was opened by ("/" for the root), so "fsync copies"
// is the sync of the folder "copies" itself.
#pragma once

#include <cerrno>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/linux/linux_platform.h"

namespace testsupport {

class RecordedFolderCalls : public platform::FolderCalls {
 public:
  // Every call made, in order.
  std::vector<std::string> log;
  // Calls that fail, by their line, with the errno they answer.
  std::map<std::string, int> fail;
  // Runs before the call of each line is made (and before it fails), for a
  // test that changes the folder meanwhile.
  std::function<void(const std::string& line)> before;

  // The names of the descriptors opened and not closed yet.
  std::vector<std::string> open_names() const {
    std::vector<std::string> out;
    for (const auto& [fd, name] : names_) out.push_back(name);
    return out;
  }

  int openat(int dir, const char* name, int flags, mode_t mode) override {
    if (!go("openat", name)) return -1;
    return opened(FolderCalls::openat(dir, name, flags, mode), name);
  }
  int mkdirat(int dir, const char* name, mode_t mode) override {
    return go("mkdirat", name) ? FolderCalls::mkdirat(dir, name, mode) : -1;
  }
  int dup(int fd) override {
    const std::string name = name_of(fd);
    return go("dup", name) ? opened(FolderCalls::dup(fd), name) : -1;
  }
  int close(int fd) override {
    const std::string name = name_of(fd);
    names_.erase(fd);
    // The descriptor goes even when close fails, as the kernel's does.
    const int rc = FolderCalls::close(fd);
    if (!go("close", name)) return -1;
    return rc;
  }
  int fstat(int fd, struct stat* st) override {
    return go("fstat", name_of(fd)) ? FolderCalls::fstat(fd, st) : -1;
  }
  int fstatat(int dir, const char* name, struct stat* st, int flags) override {
    return go("fstatat", name) ? FolderCalls::fstatat(dir, name, st, flags) : -1;
  }
  ssize_t readlinkat(int dir, const char* name, char* buf, size_t size) override {
    return go("readlinkat", name) ? FolderCalls::readlinkat(dir, name, buf, size) : -1;
  }
  ssize_t read(int fd, void* buf, size_t size) override {
    return go("read", name_of(fd)) ? FolderCalls::read(fd, buf, size) : -1;
  }
  ssize_t write(int fd, const void* buf, size_t size) override {
    return go("write", name_of(fd)) ? FolderCalls::write(fd, buf, size) : -1;
  }
  int fsync(int fd) override { return go("fsync", name_of(fd)) ? FolderCalls::fsync(fd) : -1; }
  int renameat(int from_dir, const char* from, int to_dir, const char* to) override {
    return go("renameat", std::string(from) + " " + to)
               ? FolderCalls::renameat(from_dir, from, to_dir, to)
               : -1;
  }
  int unlinkat(int dir, const char* name, int flags) override {
    return go("unlinkat", name) ? FolderCalls::unlinkat(dir, name, flags) : -1;
  }

 private:
  // Records the call; false, with errno set, when it is to fail.
  bool go(const char* call, const std::string& name) {
    const std::string line = std::string(call) + " " + name;
    log.push_back(line);
    if (before) before(line);
    const auto it = fail.find(line);
    if (it == fail.end()) return true;
    errno = it->second;
    return false;
  }
  int opened(int fd, const std::string& name) {
    if (fd >= 0) names_[fd] = name;
    return fd;
  }
  std::string name_of(int fd) const {
    const auto it = names_.find(fd);
    return it == names_.end() ? "/" : it->second;
  }

  std::map<int, std::string> names_;
};

}  // namespace testsupport
