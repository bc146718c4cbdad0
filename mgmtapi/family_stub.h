// Placeholder bodies of family back-end calls that are not built yet, and
// the seam through which a test answers in their place.
//
// A placeholder answers the not-supported status (or the neutral answer of a
// predicate) unless a test installed a fake for that call:
//   ScopedFake<decltype(Update483xxAdapterInfo)> fake(
//       "Update483xxAdapterInfo", [&](ADAPTER_INFO* a) { ...; return 0u; });
// or, with the name checked by the compiler, ORVN_FAKE(Update483xxAdapterInfo, fn).
// Once a call is really built its placeholder goes away and so does the seam.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <utility>

#include "ovmapi_status.h"

// What a call that is not built yet answers.
constexpr unsigned int kFamilyNotBuilt = OVMAPI_NOT_SUPPORTED_NIC;

namespace family_stub {

template <typename Fn>
std::function<Fn>& hook(const char* name) {
  static std::map<std::string, std::function<Fn>> hooks;
  return hooks[name];
}

template <typename Fn>
class ScopedFake {
 public:
  ScopedFake(const char* name, std::function<Fn> fn) : slot_(hook<Fn>(name)) {
    previous_ = std::move(slot_);
    slot_ = std::move(fn);
  }
  ~ScopedFake() { slot_ = std::move(previous_); }
  ScopedFake(const ScopedFake&) = delete;
  ScopedFake& operator=(const ScopedFake&) = delete;

 private:
  std::function<Fn>& slot_;
  std::function<Fn> previous_;
};

}  // namespace family_stub

#define ORVN_FAKE(name, ...) \
  ::family_stub::ScopedFake<decltype(name)> fake_##name(#name, __VA_ARGS__)

// Defines a placeholder body: the installed fake's answer, else fallback.
#define ORVN_FAMILY_STUB(ret, name, params, args, fallback)                          \
  ret name params {                                                                  \
    auto& fake = ::family_stub::hook<decltype(name)>(#name);                         \
    if (fake) return fake args;                                                      \
    return fallback;                                                                 \
  }

// A built back-end call whose callers' dispatch tests still answer in its
// place: the installed fake's answer, else the real body runs.
#define ORVN_BACKEND_SEAM(name, args)                       \
  do {                                                      \
    auto& seam_fake = ::family_stub::hook<decltype(name)>(#name); \
    if (seam_fake) return seam_fake args;                   \
  } while (0)
