// A platform that counts the calls a run makes of it and, at the n-th,
// runs a change of the test's once before handing the call on: "something
// else happens on the host at this step" (a file of the caller replaced,
// say), for every step of a run in turn. Pauses are not steps.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/forwarding_platform.h"

namespace testsupport {

class StepHook : public ForwardingPlatform {
 public:
  explicit StepHook(platform::Platform& to) : ForwardingPlatform(to) {}

  // Runs change at step n (1 is the first call from now on); 0: never.
  void arm(uint64_t n, std::function<void()> change) {
    steps_ = 0;
    marked_at_ = 0;
    renames_.clear();
    at_ = n;
    change_ = std::move(change);
    fired_ = false;
  }
  uint64_t steps() const { return steps_; }
  bool fired() const { return fired_; }
  // The step of the first file write whose text holds marker (a log line,
  // say); 0 while there is none. A change given runs once at that step.
  void watch_for(std::string marker, std::function<void()> change = nullptr) {
    marker_ = std::move(marker);
    marked_at_ = 0;
    on_marker_ = std::move(change);
  }
  uint64_t marked_at() const { return marked_at_; }
  // The steps of the renames since arm (a copy put into place).
  const std::vector<uint64_t>& renames() const { return renames_; }

  int read_file(const std::string& p, std::string& o) override {
    step();
    return ForwardingPlatform::read_file(p, o);
  }
  int read_at(const std::string& p, uint64_t o, void* b, size_t n, size_t& g) override {
    step();
    return ForwardingPlatform::read_at(p, o, b, n, g);
  }
  int write_file(const std::string& p, const std::string& d, platform::WriteMode m) override {
    step();
    if (!marker_.empty() && marked_at_ == 0 && d.find(marker_) != std::string::npos) {
      marked_at_ = steps_;
      if (on_marker_) on_marker_();
    }
    return ForwardingPlatform::write_file(p, d, m);
  }
  int write_bytes(const std::string& p, const void* d, size_t n, platform::WriteMode m) override {
    step();
    return target().write_bytes(p, d, n, m);
  }
  int write_pieces(const std::string& p, const FilePiece* f, size_t n,
                   platform::WriteMode m) override {
    step();
    return target().write_pieces(p, f, n, m);
  }
  int write_at(const std::string& p, uint64_t o, const void* b, size_t n) override {
    step();
    return ForwardingPlatform::write_at(p, o, b, n);
  }
  int exchange_at(const std::string& p, const void* c, size_t cn, void* r, size_t rn, size_t& g,
                  uint64_t us) override {
    step();
    return ForwardingPlatform::exchange_at(p, c, cn, r, rn, g, us);
  }
  int remove_file(const std::string& p) override {
    step();
    return ForwardingPlatform::remove_file(p);
  }
  int make_dir(const std::string& p, uint32_t m) override {
    step();
    return ForwardingPlatform::make_dir(p, m);
  }
  int make_temp_dir(std::string& t) override {
    step();
    return ForwardingPlatform::make_temp_dir(t);
  }
  int remove_dir(const std::string& p) override {
    step();
    return ForwardingPlatform::remove_dir(p);
  }
  int list_dir(const std::string& p, std::vector<std::string>& n) override {
    step();
    return ForwardingPlatform::list_dir(p, n);
  }
  int stat(const std::string& p, platform::FileInfo& i, bool f) override {
    step();
    return ForwardingPlatform::stat(p, i, f);
  }
  int read_link(const std::string& p, std::string& t) override {
    step();
    return ForwardingPlatform::read_link(p, t);
  }
  int rename_file(const std::string& from, const std::string& to) override {
    step();
    renames_.push_back(steps_);
    return ForwardingPlatform::rename_file(from, to);
  }
  std::string open_name(const std::string& p) override {
    step();
    return ForwardingPlatform::open_name(p);
  }
  int net_request(const char* i, unsigned long r, void* a) override {
    step();
    return ForwardingPlatform::net_request(i, r, a);
  }
  platform::CommandResult run_command(const std::vector<std::string>& a) override {
    step();
    return ForwardingPlatform::run_command(a);
  }

 private:
  void step() {
    if (++steps_ != at_ || !change_ || fired_) return;
    fired_ = true;
    change_();
  }

  uint64_t steps_ = 0;
  uint64_t at_ = 0;
  std::function<void()> change_;
  bool fired_ = false;
  std::string marker_;
  uint64_t marked_at_ = 0;
  std::function<void()> on_marker_;
  std::vector<uint64_t> renames_;
};

}  // namespace testsupport
