// Frees any reader left waiting on a FIFO, after a delay: code that opens a
// FIFO with a blocking open then shows as a slow call instead of hanging
// the test for ever.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

class FifoReleaser {
 public:
  static constexpr std::chrono::seconds kDelay{10};

  explicit FifoReleaser(std::vector<std::string> fifos)
      : fifos_(std::move(fifos)), thread_([this] { run(); }) {}
  ~FifoReleaser() {
    stop_ = true;
    thread_.join();
  }
  FifoReleaser(const FifoReleaser&) = delete;
  FifoReleaser& operator=(const FifoReleaser&) = delete;

 private:
  void run() {
    const auto start = std::chrono::steady_clock::now();
    while (!stop_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (std::chrono::steady_clock::now() - start < kDelay) continue;
      // A writer that comes and goes: the waiting open returns, the read
      // then meets the end of the data.
      for (const std::string& f : fifos_) {
        const int fd = ::open(f.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) ::close(fd);
      }
    }
  }

  std::vector<std::string> fifos_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Seconds the call took.
template <typename Fn>
double seconds_of(Fn&& fn) {
  const auto start = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace testsupport
