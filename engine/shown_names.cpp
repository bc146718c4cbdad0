/*
 * Keeps a process-wide list of name pairs behind a mutex: a ShownAs adds its pair while it lives,
 * and Shown searches from the newest pair back, so the innermost match wins.
 */
#include "engine/shown_names.h"

#include <mutex>
#include <utility>
#include <vector>

namespace engine_names {

namespace {

std::mutex g_lock;
// Held name and caller's name, innermost last.
std::vector<std::pair<std::string, std::string>> g_names;

}  // namespace

ShownAs::ShownAs(std::string held, std::string caller) : held_(held) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_names.emplace_back(std::move(held), std::move(caller));
}

ShownAs::~ShownAs() {
  std::lock_guard<std::mutex> hold(g_lock);
  for (auto it = g_names.rbegin(); it != g_names.rend(); ++it) {
    if (it->first != held_) continue;
    // erase wants a forward iterator; base() points one past its element, so stepping on first
    // lands on the match.
    g_names.erase(std::next(it).base());
    return;
  }
}

std::string Shown(const char* path) {
  if (!path) return std::string();
  std::lock_guard<std::mutex> hold(g_lock);
  for (auto it = g_names.rbegin(); it != g_names.rend(); ++it)
    if (it->first == path) return it->second;
  return path;
}

}  // namespace engine_names
