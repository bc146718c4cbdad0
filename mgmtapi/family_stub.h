// Placeholder bodies of family back-end calls that are not built yet, and
// the seam through which a test answers in their place.
//
// A placeholder answers the not-supported status (or the neutral answer of a
// predicate) unless a test installed a fake for that call:
//   ScopedFake<decltype(Update483xxAdapterInfo)> fake(
//       "Update483xxAdapterInfo", [&](ADAPTER_INFO* a) { ...; return 0u; });
// or, with the name checked by the compiler, ORVN_FAKE(Update483xxAdapterInfo, fn).
// Once a call is really built its placeholder goes away and so does the seam.
//
// The seam is safe under a multi-threaded caller: while no fake is
// installed (always, outside the tests) a placeholder touches no table and
// takes no lock; otherwise it calls a copy of the fake taken under the lock.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "ovmapi_status.h"

// What a call that is not built yet answers.
constexpr unsigned int kFamilyNotBuilt = OVMAPI_NOT_SUPPORTED_NIC;

namespace family_stub {

inline std::mutex& hooks_mutex() {
  static std::mutex m;
  return m;
}

inline std::atomic<int>& installed_count() {
  static std::atomic<int> n{0};
  return n;
}

// Hooks of one call shape, by name; hooks_mutex held.
template <typename Fn>
std::map<std::string, std::function<Fn>>& hooks() {
  static std::map<std::string, std::function<Fn>> m;
  return m;
}

// The fake installed for name, or an empty function.
template <typename Fn>
std::function<Fn> installed(const char* name) {
  if (installed_count().load(std::memory_order_acquire) == 0) return {};
  std::lock_guard<std::mutex> g(hooks_mutex());
  auto& m = hooks<Fn>();
  auto it = m.find(name);
  return it == m.end() ? std::function<Fn>() : it->second;
}

template <typename Fn>
class ScopedFake {
 public:
  ScopedFake(const char* name, std::function<Fn> fn) : name_(name) {
    std::lock_guard<std::mutex> g(hooks_mutex());
    std::function<Fn>& slot = hooks<Fn>()[name_];
    previous_ = std::move(slot);
    slot = std::move(fn);
    installed_count().fetch_add(1, std::memory_order_release);
  }
  ~ScopedFake() {
    std::lock_guard<std::mutex> g(hooks_mutex());
    hooks<Fn>()[name_] = std::move(previous_);
    installed_count().fetch_sub(1, std::memory_order_release);
  }
  ScopedFake(const ScopedFake&) = delete;
  ScopedFake& operator=(const ScopedFake&) = delete;

 private:
  std::string name_;
  std::function<Fn> previous_;
};

}  // namespace family_stub

#define ORVN_FAKE(name, ...) \
  ::family_stub::ScopedFake<decltype(name)> fake_##name(#name, __VA_ARGS__)

// First statement of a built back-end call that the management API's
// dispatch tests still answer for: the installed fake's answer, if any.
#define ORVN_FAKE_FIRST(name, args)                                    \
  do {                                                                 \
    auto fake = ::family_stub::installed<decltype(name)>(#name);       \
    if (fake) return fake args;                                        \
  } while (0)

// Defines a placeholder body: the installed fake's answer, else fallback.
#define ORVN_FAMILY_STUB(ret, name, params, args, fallback)                          \
  ret name params {                                                                  \
    auto fake = ::family_stub::installed<decltype(name)>(#name);                     \
    if (fake) return fake args;                                                      \
    return fallback;                                                                 \
  }
