// The name an engine line gives an image file. The upgrade command hands
// the engine a copy of the caller's image that it holds in the library's
// folder; a line that names that copy names the caller's file instead,
// since the copy's name means nothing once the process ends.
#pragma once

#include <string>

namespace engine_names {

// While it lives, lines naming held name caller (an upgrade nested in
// another, a package member, adds its own).
class ShownAs {
 public:
  ShownAs(std::string held, std::string caller);
  ~ShownAs();
  ShownAs(const ShownAs&) = delete;
  ShownAs& operator=(const ShownAs&) = delete;

 private:
  std::string held_;
};

// The caller's name for a held copy, else path as given ("" for null).
std::string Shown(const char* path);

}  // namespace engine_names
