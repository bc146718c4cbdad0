// Another thread stopped inside something (a lock, a call) until the end of
// the scope. The thread runs body, which calls hold() at the point where
// it is to wait; the constructor returns once it got there (or body ended
// without holding), the destructor lets it go on and joins it.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace testsupport {

class HeldThread {
 public:
  using Hold = std::function<void()>;

  explicit HeldThread(std::function<void(const Hold& hold)> body) {
    thread_ = std::thread([this, body] {
      body([this] {
        std::unique_lock<std::mutex> lock(m_);
        held_ = true;
        cv_.notify_all();
        cv_.wait(lock, [this] { return release_; });
      });
      std::lock_guard<std::mutex> lock(m_);
      held_ = true;
      cv_.notify_all();
    });
    std::unique_lock<std::mutex> lock(m_);
    cv_.wait(lock, [this] { return held_; });
  }
  ~HeldThread() {
    {
      std::lock_guard<std::mutex> lock(m_);
      release_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  HeldThread(const HeldThread&) = delete;
  HeldThread& operator=(const HeldThread&) = delete;

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool held_ = false, release_ = false;
  std::thread thread_;
};

}  // namespace testsupport
