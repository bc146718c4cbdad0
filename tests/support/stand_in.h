// A test's stand-in for a library call, linked into the test programs only.
//
// The test programs' link wraps each call listed in stand_ins.cpp
// (-Wl,--wrap=<symbol>): every call into it from another object file lands
// in a forwarder that answers with the stand-in a test installed, else with
// the library's own call.
//   ScopedStandIn<decltype(Update483xxAdapterInfo)> s(
//       "Update483xxAdapterInfo", [&](ADAPTER_INFO* a) { ...; return 0u; });
// or, with the name checked by the compiler,
//   ORVN_STAND_IN(Update483xxAdapterInfo, fn);
// A call made from inside its own object file is not wrapped.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace standin {

inline std::mutex& hooks_mutex() {
  static std::mutex m;
  return m;
}

inline std::atomic<int>& installed_count() {
  static std::atomic<int> n{0};
  return n;
}

// Stand-ins of one call shape, by name; hooks_mutex held.
template <typename Fn>
std::map<std::string, std::function<Fn>>& hooks() {
  static std::map<std::string, std::function<Fn>> m;
  return m;
}

// The stand-in installed for name, or an empty function.
template <typename Fn>
std::function<Fn> installed(const char* name) {
  if (installed_count().load(std::memory_order_acquire) == 0) return {};
  std::lock_guard<std::mutex> g(hooks_mutex());
  auto& m = hooks<Fn>();
  auto it = m.find(name);
  return it == m.end() ? std::function<Fn>() : it->second;
}

template <typename Fn>
class ScopedStandIn {
 public:
  ScopedStandIn(const char* name, std::function<Fn> fn) : name_(name) {
    std::lock_guard<std::mutex> g(hooks_mutex());
    std::function<Fn>& slot = hooks<Fn>()[name_];
    previous_ = std::move(slot);
    slot = std::move(fn);
    installed_count().fetch_add(1, std::memory_order_release);
  }
  ~ScopedStandIn() {
    std::lock_guard<std::mutex> g(hooks_mutex());
    hooks<Fn>()[name_] = std::move(previous_);
    installed_count().fetch_sub(1, std::memory_order_release);
  }
  ScopedStandIn(const ScopedStandIn&) = delete;
  ScopedStandIn& operator=(const ScopedStandIn&) = delete;

 private:
  std::string name_;
  std::function<Fn> previous_;
};

// The forwarder of one wrapped call: the stand-in's answer, else the real
// call's.
template <typename Fn>
struct Forward;

template <typename R, typename... A>
struct Forward<R(A...)> {
  template <R (*Real)(A...), const char* Name>
  static R call(A... args) {
    auto stand_in = installed<R(A...)>(Name);
    if (stand_in) return stand_in(args...);
    return Real(args...);
  }
};

}  // namespace standin

using standin::ScopedStandIn;

#define ORVN_STAND_IN(name, ...) \
  ::standin::ScopedStandIn<decltype(name)> stand_in_##name(#name, __VA_ARGS__)
