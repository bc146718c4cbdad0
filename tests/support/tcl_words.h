// Interpreter word objects for calling an engine command directly: the
// command word first, each word held for the object's life.
#pragma once

#include <tcl.h>

#include <string>
#include <vector>

namespace testsupport {

class TclWords {
 public:
  explicit TclWords(const std::vector<std::string>& words) {
    for (const std::string& w : words) {
      objs_.push_back(Tcl_NewStringObj(w.c_str(), -1));
      Tcl_IncrRefCount(objs_.back());
    }
  }
  ~TclWords() {
    for (Tcl_Obj* o : objs_) Tcl_DecrRefCount(o);
  }
  TclWords(const TclWords&) = delete;
  TclWords& operator=(const TclWords&) = delete;
  int objc() const { return static_cast<int>(objs_.size()); }
  Tcl_Obj* const* objv() const { return objs_.data(); }

 private:
  std::vector<Tcl_Obj*> objs_;
};

}  // namespace testsupport
