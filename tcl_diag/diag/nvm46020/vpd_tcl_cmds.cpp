/*
 * Carries the vpd commands between Tcl and the VPD command code: it checks the word count, picks
 * the store from a Tcl variable, turns the words into strings and puts the answer into the
 * interpreter's result. Field data is handled as text except where bytes must be kept unchanged.
 * Exceptions are caught in each command, because they must not pass through Tcl's C frames.
 */
#include "tcl_diag/diag/nvm46020/vpd_tcl_cmds.h"

#include <strings.h>

#include <string>
#include <vector>

#include "formats/vpd_commands.h"

namespace {

bool is_number_set(Tcl_Obj* value) {
  Tcl_WideInt number = 0;
  // The null interpreter keeps a failed conversion from leaving an error message in the result.
  return value && Tcl_GetWideIntFromObj(nullptr, value, &number) == TCL_OK && number != 0;
}

// ::toe(IS_VPD_IMAGE) read as a number; unset or not a number counts as 0.
// The adapter selection publishes the flag as the global IS_VPD_IMAGE, so
// that is asked when the array element is not set.
VpdStore vpd_store(Tcl_Interp* interp) {
  Tcl_Obj* flag = Tcl_GetVar2Ex(interp, "::toe", "IS_VPD_IMAGE", TCL_GLOBAL_ONLY);
  // The global is asked only when the array element is missing; an element set to 0 selects the
  // block without a second look.
  if (!flag) flag = Tcl_GetVar2Ex(interp, "IS_VPD_IMAGE", nullptr, TCL_GLOBAL_ONLY);
  return is_number_set(flag) ? VpdStore::image : VpdStore::block;
}

std::string word_text(Tcl_Obj* word) {
  int length = 0;
  const char* text = Tcl_GetStringFromObj(word, &length);
  return std::string(text, length > 0 ? static_cast<size_t>(length) : 0);
}

std::string word_bytes(Tcl_Obj* word) {
  int length = 0;
  // Bytes from 0x80 up stay single here, while the string form would give them as two UTF-8 bytes.
  const unsigned char* bytes = Tcl_GetByteArrayFromObj(word, &length);
  return std::string(reinterpret_cast<const char*>(bytes),
                     length > 0 ? static_cast<size_t>(length) : 0);
}

bool valid_args(Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  return interp && objc >= 0 && (objc == 0 || objv);
}

std::vector<std::string> words_of(int objc, Tcl_Obj* const objv[]) {
  std::vector<std::string> words;
  for (int i = 0; i < objc; ++i) words.push_back(word_text(objv[i]));
  return words;
}

void append_result(Tcl_Interp* interp, const VpdCommandResult& result) {
  if (result.text.empty()) return;
  const int length = static_cast<int>(result.text.size());
  Tcl_Obj* out = Tcl_GetObjResult(interp);
  if (result.bytes) {
    // Only the read gives bytes, into a result it has reset.
    Tcl_SetObjResult(interp, Tcl_NewByteArrayObj(
                                 reinterpret_cast<const unsigned char*>(result.text.data()),
                                 length));
    return;
  }
  // Tcl does not allow appending to a shared object, so a private copy becomes the result first.
  if (Tcl_IsShared(out)) {
    out = Tcl_DuplicateObj(out);
    Tcl_SetObjResult(interp, out);
  }
  Tcl_AppendToObj(out, result.text.data(), length);
}

}  // namespace

int tcl_al_vpd_read_cmd(Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  if (!valid_args(interp, objc, objv) || objc != 2) return 1;
  try {
    // The reset follows the argument check, so a call with a wrong word count leaves the earlier
    // result in place.
    Tcl_ResetResult(interp);
    VpdCommandResult result;
    const int rc = vpd_read_cmd(vpd_store(interp), words_of(objc, objv), result);
    append_result(interp, result);
    return rc;
  } catch (...) {
    return 1;
  }
}

int tcl_al_vpd_write_cmd(Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  if (!valid_args(interp, objc, objv) || objc != 3) return 1;
  try {
    std::vector<std::string> words = words_of(2, objv);
    // Only the first two words are converted above, since the field name decides how the data is
    // taken: "YB" in either case gives raw bytes, other fields text.
    words.push_back(strcasecmp(words[1].c_str(), "YB") == 0 ? word_bytes(objv[2])
                                                             : word_text(objv[2]));
    VpdCommandResult result;
    const int rc = vpd_write_cmd(vpd_store(interp), words, result);
    append_result(interp, result);
    return rc;
  } catch (...) {
    return 1;
  }
}

int tcl_al_vpd_show_cmd(Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  // Zero words also pass this test and reach the command as an empty list.
  if (!valid_args(interp, objc, objv) || objc >= 3) return 1;
  try {
    VpdCommandResult result;
    const int rc = vpd_show_cmd(vpd_store(interp), words_of(objc, objv), result);
    append_result(interp, result);
    return rc;
  } catch (...) {
    return 1;
  }
}
