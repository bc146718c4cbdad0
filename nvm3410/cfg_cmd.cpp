/*
 * Runs the prompted and scripted editors for two configuration areas in NVRAM, as Tcl commands.
 * toe_nvm_cfg_cmd loads a _nvm_cfg_t, changes it in memory through update_cfg_value and calls
 * store_cfg after its loop, so a cancel or a refused scripted entry leaves the NVRAM unwritten.
 * toe_nvm_rescfg_cmd works likewise on one 16-bit count in a 256-byte block and computes that
 * block's checksum itself. Without entries on the command line both prompt and read lines from
 * standard input; with entries they take them from the arguments and return queried values as a
 * Tcl list. dump_cfg_to_file writes a listing and a command whose entries this parser reads back.
 */
#include "nvm3410/cfg_cmd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "formats/new_file.h"
#include "formats/vpd_block.h"
#include "nvm3410/cfg_options.h"
#include "nvm3410/engine_env.h"
#include "nvm3410/ipmi.h"
#include "nvm3410/layout.h"
#include "engine/engine_console.h"

namespace nvm3410 {
namespace {

constexpr const char* kPressAnyKey = "Press any key to continue...";

// The search runs from the entry into the word, so any fragment counts: "sav", "ve" and "save" all
// match "save", while "saved" does not. An empty entry would be found in every word and is
// therefore excluded.
bool contained_in(const std::string& entry, const char* word) {
  return !entry.empty() && std::string(word).find(entry) != std::string::npos;
}

// One line of the interpreter's standard input; false at its end.
bool read_line(const NVM_INTERFACE& rec, std::string* line) {
  Tcl_Channel in = Tcl_GetStdChannel(TCL_STDIN);
  if (!in) return false;
  Tcl_Obj* o = Tcl_NewObj();
  // The reference taken here is what lets the matching decrement free the object, whether or not a
  // line was read. Tcl_GetsObj returns -1 at the end of input or on an error, while an empty line
  // gives 0 and counts as read.
  Tcl_IncrRefCount(o);
  const int n = Tcl_GetsObj(in, o);
  if (n >= 0) *line = Tcl_GetString(o);
  Tcl_DecrRefCount(o);
  (void)rec;
  return n >= 0;
}

std::string trim_left(const std::string& s) {
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  return s.substr(i);
}

// The device selector; engine code 7 when it cannot be read.
bool selector(const NVM_INTERFACE& rec, uint32_t* dev) {
  if (toe_int(rec, "DEV", dev)) return true;
  report(rec, kCodeNoAdapter);
  return false;
}

// "cancel" (tried first) and "save", each by any part of the word.
bool ends_editing(const std::string& entry, bool* done, bool* changed) {
  if (contained_in(entry, "cancel")) *changed = false;
  else if (contained_in(entry, "save")) *changed = true;
  else return false;
  *done = true;
  return true;
}

// Changing one of these options makes toe_nvm_cfg_cmd print the power-cycle warning after storing,
// in place of the reset and the refresh of the device information.
bool power_cycle_option(int o) {
  return (o >= 2 && o <= 7) || o == 16 || (o >= 51 && o <= 56) || (o >= 67 && o <= 74);
}
// Changing one of these options widens the mask that toe_nvm_cfg_cmd passes to store_cfg from 7 to
// 15.
bool vpd_option(int o) { return (o >= 8 && o <= 12) || o == 58; }

void set_results(const NVM_INTERFACE& rec, const std::vector<std::string>& items) {
  if (!rec.interp) return;
  Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
  for (const std::string& i : items)
    Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(i.c_str(), -1));
  Tcl_SetObjResult(rec.interp, list);
}

// The value of an entry after its "[command]" and "{text}" forms; false
// when the command fails (the entry is then ignored).
bool prepare_value(const NVM_INTERFACE& rec, std::string* value) {
  std::string v = *value;
  if (!v.empty() && v[0] == '[' && v.find(']') != std::string::npos) {
    std::string script = v.substr(1);
    // The last bracket closes the command, so brackets inside it survive: "[expr 1+1]" is
    // evaluated as "expr 1+1 " and gives "2". Text after that bracket stays part of the script.
    script[script.rfind(']')] = ' ';
    if (!rec.interp || Tcl_Eval(rec.interp, script.c_str()) != TCL_OK) return false;
    v = Tcl_GetStringResult(rec.interp);
    // Without the reset, the script's output would stay behind as the result of this command.
    Tcl_ResetResult(rec.interp);
  }
  // Runs after the command form, so braces around a command's result are removed as well. One
  // outer pair goes, up to the last closing brace: "{{a}}" becomes "{a}".
  if (!v.empty() && v[0] == '{' && v.find('}') != std::string::npos) v = v.substr(1, v.rfind('}') - 1);
  *value = v;
  return true;
}

// Changes the configuration in memory only. The results of update_cfg_value are ignored, so one
// refused default does not keep the others from being tried.
void apply_defaults(const NVM_INTERFACE& rec, _nvm_cfg_t* cfg) {
  char message[160];
  uint8_t area = 0;
  for (int o = 0; o < kCfgOptions; ++o)
    if (default_values[o]) update_cfg_value(rec, cfg, o, default_values[o], message, &area);
  uint32_t dev = 0, chip = 0;
  toe_int(rec, "DEV", &dev);
  // The defaults that depend on the chip come after the general table, so they replace its values.
  // If the register cannot be read, the general ones stand.
  if (rec.td_read_reg32 && rec.td_read_reg32(dev, 0x808, &chip) == 0) {
    if (chip == 0x34140000 && toe_text(rec, "PHY_TYPE") == "COPPER") chip = 0x34140003;
    // Each row lists the two options that share one default: text 0 goes to options 5 and 7, text
    // 1 to 3 and 52, text 2 to 2 and 51. A null text leaves both as they are.
    static const int kTargets[3][2] = {{5, 7}, {3, 52}, {2, 51}};
    for (int c = 0; c < 3; ++c)
      if (const char* v = get_default_cfg(chip, c))
        for (int o : kTargets[c]) update_cfg_value(rec, cfg, o, v, message, &area);
  }
  vpd_set_defaults(&cfg->vpd, 0x5F);
}

}  // namespace

int display_cfg(const _nvm_cfg_t* cfg, NVM_INTERFACE rec) {
  uint32_t dev = 0;
  if (!toe_int(rec, "DEV", &dev)) return 1;
  const bool dual = is_dual_port(board_of(rec));
  char message[160];
  int lines = 0;
  for (int o = 1; o < kCfgOptions; ++o) {
    if (applicable_cfg_value(rec, o, 1, message) == 0) continue;
    const char* label = cfg_msg(o);
    if (!label || !*label) continue;
    const std::string text = extract_cfg_value(rec, cfg, o, 0);
    // This option shows its text and its number together, the number in parentheses, because the
    // number is what the user has to type.
    if (o == 13) {
      const std::string number = extract_cfg_value(rec, cfg, o, 1);
      const char* l = dual ? "[P] Led Mode { MacMode(0), PhyMode1(1), PhyMode2(2),\n"
                             "        ..., PhyMode11(14) } (Refer to 3414 manual \n"
                             "        for value)                                      : "
                           : label;
      printfWrapper("%2d: %s%s(%d)\n", o, l, text.c_str(), atoi(number.c_str()));
    } else {
      printfWrapper("%2d: %s%s\n", o, label, text.c_str());
    }
    // A label with a line break takes two rows. The pause comes once the count passes 18, so after
    // the 19th option if each takes one row.
    lines += strchr(label, '\n') ? 2 : 1;
    if (lines > 18) {
      const int key = disp_pause(rec.interp, "Press 'q' for choices, or any key to continue... (paused)");
      // Leaves the list but not the function: the prompt below is still printed.
      if (key == 'q') break;
      lines = 0;
    }
  }
  printfWrapper("Choice (<option>=<value>, ");
  printfWrapper("default, ");
  printfWrapper("save, ");
  printfWrapper("dump <file>, ");
  printfWrapper("cancel): ");
  flush(rec);
  return 0;
}

std::string cfg_entry(int option, const std::string& value) {
  // The braces protect values that the parser would otherwise alter: a leading "[" would be run as
  // a command, a leading "{" stripped, and leading blanks trimmed. Option 5 with "[x]" becomes
  // "5={[x]}", which prepare_value turns back into "[x]".
  const bool guard = !value.empty() && (value[0] == '[' || value[0] == '{' || value[0] == ' ' ||
                                        value[0] == '\t');
  return std::to_string(option) + "=" + (guard ? "{" + value + "}" : value);
}

// Quotes text so that Tcl reads it as one word with nothing substituted: a$b becomes "a\$b", and a
// newline becomes \x0a, which keeps the entry on one line.
std::string tcl_word(const std::string& text) {
  std::string out = "\"";
  // The byte must be unsigned. As a signed char, values from 0x80 up would be negative, pass the
  // test for control characters and be escaped.
  for (unsigned char c : text) {
    if (c == '\\' || c == '"' || c == '$' || c == '[' || c == ']' || c == '{' || c == '}') {
      out += '\\';
      out += char(c);
    } else if (c < 0x20 || c == 0x7F) {
      char hex[8];
      snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    } else {
      out += char(c);
    }
  }
  return out + "\"";
}

namespace {

constexpr int kMaxLinks = 40;  // as the kernel's path walk

// Empty parts are kept: "/a" gives "" and "a", and "a/" gives "a" and "". The empty last part is
// how dump_folder notices a path that names a folder.
std::vector<std::string> path_parts(const std::string& path) {
  std::vector<std::string> parts;
  size_t at = 0;
  while (at <= path.size()) {
    const size_t slash = std::min(path.find('/', at), path.size());
    parts.push_back(path.substr(at, slash - at));
    at = slash + 1;
  }
  return parts;
}

// A link planted in a sticky folder that others can write is followed only
// when the caller or the folder's owner owns it, as the kernel does with
// fs.protected_symlinks set: another user's link there may point anywhere.
bool may_follow(int folder, const struct stat& link) {
  struct stat st;
  if (::fstat(folder, &st) != 0) return false;
  if ((st.st_mode & (S_ISVTX | S_IWOTH)) != (S_ISVTX | S_IWOTH)) return true;
  return link.st_uid == ::geteuid() || link.st_uid == st.st_uid;
}

// The folder that holds the dump file, each link on the way checked as
// may_follow says, and the file's name in it. *through_link: the name came
// from a link, so nothing may be made under it. -1 on a refusal.
int dump_folder(const std::string& path, std::string* name, bool* through_link) {
  // Reversed to serve as a stack with the next part at the back. The parts of a link's target can
  // then be pushed in the link's place, ahead of what is left of the path.
  std::vector<std::string> todo = path_parts(path);
  std::reverse(todo.begin(), todo.end());
  // The walk holds a descriptor for each folder instead of resolving the path again, so renaming a
  // folder already passed cannot redirect it. O_PATH needs no read permission on the folder.
  int dir = ::open(!path.empty() && path[0] == '/' ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  int links = 0;
  *through_link = false;
  while (dir >= 0 && !todo.empty()) {
    const std::string part = todo.back();
    todo.pop_back();
    if (part.empty() || part == ".") {
      // A name that ends in a folder names no file.
      if (todo.empty()) break;
      continue;
    }
    struct stat st;
    const bool found = ::fstatat(dir, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (found && S_ISLNK(st.st_mode)) {
      char target[PATH_MAX];
      const ssize_t n = ::readlinkat(dir, part.c_str(), target, sizeof target);
      // The link count ends a loop of links: the 41st is refused. A target that fills the whole
      // buffer may have been cut short, so it is refused too.
      if (!may_follow(dir, st) || ++links > kMaxLinks || n <= 0 || size_t(n) >= sizeof target)
        break;
      // No parts remain after this link, so it stood for the file itself and not for a folder on
      // the way.
      if (todo.empty()) *through_link = true;
      const std::string to(target, size_t(n));
      std::vector<std::string> more = path_parts(to);
      todo.insert(todo.end(), more.rbegin(), more.rend());
      // An absolute target starts again from the root. A relative one goes on from the folder that
      // holds the link, which dir still refers to.
      if (to[0] == '/') {
        ::close(dir);
        dir = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
      }
      continue;
    }
    // The last part may be missing, since the caller may create it; a missing folder further up
    // ends the walk. The open descriptor now belongs to the caller.
    if (todo.empty()) {
      *name = part;
      return dir;
    }
    if (!found) break;
    // O_DIRECTORY with O_NOFOLLOW makes the open fail if the part has turned into a link since
    // fstatat looked at it. The -1 then ends the loop.
    const int next = ::openat(dir, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    ::close(dir);
    dir = next;
  }
  if (dir >= 0) ::close(dir);
  return -1;
}

// An open dump file and the folder that holds it.
struct DumpFile {
  // -1 means nothing to close. The struct owns both descriptors, and a copy would close them
  // twice, so it is handed on by pointer.
  int folder = -1, fd = -1;
  std::string name;  // in folder
  bool created = false;
  off_t length = 0;  // what it held before
  ~DumpFile() {
    if (fd >= 0) ::close(fd);
    if (folder >= 0) ::close(folder);
  }
};

// The dump file, opened to append: made afresh (0600, never through a
// link), or the regular file already there, which the caller may name
// through a link (checked as may_follow says). Anything else is refused
// unopened: opening a FIFO or a device may block or act.
bool open_dump_file(const char* file, DumpFile* out) {
  bool through_link = false;
  out->folder = dump_folder(file, &out->name, &through_link);
  if (out->folder < 0) return false;
  const char* name = out->name.c_str();
  if (!through_link) {
    // O_EXCL makes the test for an existing file and the creation a single step. EEXIST alone
    // leads on to the append case below; any other error is a refusal.
    out->fd =
        ::openat(out->folder, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out->fd >= 0) {
      out->created = true;
      return true;
    }
    if (errno != EEXIST) return false;
  }
  struct stat st;
  if (::fstatat(out->folder, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
    return false;
  out->fd = ::openat(out->folder, name,
                     O_WRONLY | O_APPEND | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  // The type is checked again on the descriptor, because the name may have been given to another
  // file between fstatat and openat. O_NONBLOCK keeps that open from waiting if a FIFO has taken
  // its place.
  if (out->fd < 0 || ::fstat(out->fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  out->length = st.st_size;
  return true;
}

}  // namespace

// Returns 0, or -1 with the reason in message. The whole text is built in memory before the single
// write, so the file is not touched while options are being formatted.
int dump_cfg_to_file(NVM_INTERFACE rec, const char* file, const _nvm_cfg_t* cfg, char* message,
                     size_t size) {
  DumpFile dump;
  if (!file || !open_dump_file(file, &dump)) {
    snprintf(message, size, "%s", "Failed to open file.");
    return -1;
  }
  std::string out;
  char scratch[160];
  for (int o = 1; o < kCfgOptions; ++o) {
    if (applicable_cfg_value(rec, o, 1, scratch) == 0) continue;
    char head[16];
    snprintf(head, sizeof head, "# %2d: ", o);
    std::string line = std::string(head) + (cfg_msg(o) ? cfg_msg(o) : "") + extract_cfg_value(rec, cfg, o, 0);
    // Every line break within the label or value gets "# " after it, so the continuation is still
    // a comment when the file is run as a script.
    for (size_t at = line.find('\n'); at != std::string::npos; at = line.find('\n', at + 1))
      line.insert(at + 1, "# ");
    out += line + "\n";
  }
  // Backslash and newline join the lines below into one Tcl command. The entries carry the values
  // in the form update_cfg_value takes, whereas the listing above shows them as display text.
  out += "nvm cfg \\\n";
  for (int o = 1; o < kCfgOptions; ++o) {
    if (applicable_cfg_value(rec, o, 0, scratch) == 0) continue;
    const char* v = extract_cfg_value(rec, cfg, o, 1);
    out += "        " + tcl_word(cfg_entry(o, v ? v : "")) + "\\\n";
  }
  // The last entry also ends in a continuation, so this empty line is what finishes the command.
  out += "\n";
  bool written = formats::write_all(dump.fd, out.data(), out.size());
  // A failed dump leaves no part of itself: a file it made goes, a file it
  // appended to gets its old length back.
  if (!written && !dump.created) (void)!::ftruncate(dump.fd, dump.length);
  // Some file systems report a failed write only at close, so its result counts as well. Setting
  // fd to -1 afterwards keeps the destructor from closing the number a second time.
  if (::close(dump.fd) != 0) written = false;
  dump.fd = -1;
  if (!written) {
    // Removed through the folder descriptor still held, so the file goes from the folder it was
    // made in even if the path now leads elsewhere.
    if (dump.created) ::unlinkat(dump.folder, dump.name.c_str(), 0);
    snprintf(message, size, "%s", "Failed to write file.");
    return -1;
  }
  return 0;
}

int toe_nvm_cfg_cmd(NVM_INTERFACE rec, int objc, Tcl_Obj* const objv[]) {
  uint32_t dev = 0;
  if (!selector(rec, &dev)) return 1;
  int first = 1;
  for (int i = 1; i < objc; ++i)
    if (std::string(Tcl_GetString(objv[i])) == "-otherfn") {
      g_other_function = 1;
      first = 2;
    }
  clear_gbuf();
  _nvm_cfg_t cfg;
  if (load_cfg(rec, &cfg) != 0) return 1;
  const bool interactive = objc <= first;
  bool done = false, changed = false, vpd_touched = false, power_cycle = false;
  std::vector<std::string> results;
  char message[160];
  // Clears the state shared with other commands, so that the next one does not start with this
  // command's buffer or with the other function still selected.
  auto finish = [&](int rc) {
    clear_gbuf();
    g_other_function = 0;
    return rc;
  };
  int next = first;
  while (!done) {
    std::string entry;
    if (interactive) {
      display_cfg(&cfg, rec);
      if (!read_line(rec, &entry)) {
        fail(rec, kCodeUsage, "Error reading input.");
        return finish(1);
      }
    } else {
      // Taking the last argument ends the loop after this pass. A scripted run therefore needs no
      // "save": an accepted change is enough to have the configuration stored.
      entry = Tcl_GetString(objv[next++]);
      if (next >= objc) done = true;
    }
    entry = trim_left(entry);
    if (entry.empty()) continue;
    const size_t eq = entry.find('=');
    // At least two characters are asked for because single letters such as "a" and "e" also occur
    // in "cancel"; those go on to ends_editing.
    if (entry.size() >= 2 && contained_in(entry, "default")) {
      apply_defaults(rec, &cfg);
      // apply_defaults resets the VPD fields too, so a later store has to include them.
      vpd_touched = true;
      continue;
    }
    // An option entry is never the keyword, whatever its value holds.
    if (eq == std::string::npos && entry.find("dump") != std::string::npos) {
      std::string name;
      if (interactive) {
        const size_t blank = entry.find(' ');
        if (blank == std::string::npos) {
          printfWrapper("Error, config dump file name missing.\n");
          disp_pause(rec.interp, kPressAnyKey);
          continue;
        }
        // At the prompt the name ends at the next blank. A scripted run takes the next argument
        // whole, so blanks are possible there.
        std::string rest = trim_left(entry.substr(blank + 1));
        name = rest.substr(0, rest.find(' '));
      } else {
        if (next >= objc) {
          append_result(rec, "Error, config dump file name missing.");
          return finish(1);
        }
        name = Tcl_GetString(objv[next++]);
        if (next >= objc) done = true;
      }
      memset(message, 0, sizeof message);
      const bool too_long = name.size() > kCfgDumpNameMax;
      if (too_long) snprintf(message, sizeof message, "%s", "File name too long.");
      if (too_long || dump_cfg_to_file(rec, name.c_str(), &cfg, message, sizeof message) != 0) {
        if (!interactive) {
          append_result(rec, message);
          return finish(1);
        }
        printfWrapper("%s\n", message);
      } else {
        printfWrapper("cfg info dumped to file %s.\n", name.c_str());
      }
      if (interactive) disp_pause(rec.interp, kPressAnyKey);
      continue;
    }
    if (ends_editing(entry, &done, &changed)) continue;
    if (eq == std::string::npos) continue;
    // atoi stops at the "=", so "12=5" gives option 12. An entry without leading digits gives 0.
    const int option = atoi(entry.c_str());
    std::string value = trim_left(entry.substr(eq + 1));
    // Nothing after the "=" is a query: "7=" adds the current value of option 7 to the list that a
    // scripted run returns, and changes nothing.
    if (value.empty()) {
      const char* v = extract_cfg_value(rec, &cfg, option, 1);
      results.push_back(v ? v : "");
      continue;
    }
    if (!prepare_value(rec, &value)) continue;
    uint8_t area = 0;
    memset(message, 0, sizeof message);
    if (update_cfg_value(rec, &cfg, option, value.c_str(), message, &area) == 0) {
      changed = true;
      power_cycle = power_cycle || power_cycle_option(option);
      vpd_touched = vpd_touched || vpd_option(option);
      continue;
    }
    char line[400];
    snprintf(line, sizeof line, "Invalid value (%d=%s): %s", option, value.c_str(), message);
    // A scripted run stops at the first refused value, and the changes accepted before it are
    // dropped unsaved. At the prompt the message is shown and editing goes on.
    if (!interactive) {
      append_result(rec, line);
      return finish(1);
    }
    disp_pause(rec.interp, (std::string(line) + kPressAnyKey).c_str());
  }
  bool stored = true;
  if (changed) {
    // 15 is 7 with the bit of value 8 added, which is passed only when a VPD option or the
    // defaults were applied.
    if (store_cfg(rec, &cfg, vpd_touched ? 15 : 7) != 0) {
      // Not saved is a failed command, in either mode.
      stored = false;
      printfWrapper("Error, new config updates not saved.\n");
    } else if (power_cycle) {
      printfWrapper("Warning: Please power-cycle (NOT just reboot) the system\n");
      printfWrapper("         for the data change to take effect.\n");
    } else {
      if (rec.tm_exec_cmd) rec.tm_exec_cmd(rec.interp, "_reset", 0);
      if (!toe_int(rec, "DEV", &dev)) {
        fail(rec, kCodeNoAdapter, "Can't find device index to update info.");
        return finish(1);
      }
      if (rec.collect_dev_info) rec.collect_dev_info(dev, 1);
      if (rec.disp_dev_title) rec.disp_dev_title();
      if (rec.disp_dev_info) rec.disp_dev_info(dev);
    }
  }
  if (!interactive && stored) set_results(rec, results);
  if (!stored) append_result(rec, "Error, new config updates not saved.");
  finish(0);
  if (interactive) printfWrapper("Config %ssaved.\n", changed && stored ? "" : "not ");
  return stored ? 0 : 1;
}

int toe_nvm_rescfg_cmd(NVM_INTERFACE rec, int objc, Tcl_Obj* const objv[]) {
  uint32_t dev = 0;
  if (!selector(rec, &dev)) return 1;
  clear_gbuf();
  uint32_t block[64] = {};
  // A failed read does not end the command here; the block stays as it is in memory, and read_ok
  // bars the write at the end.
  const bool read_ok = nvm_read_blk(rec, dev, 0x200, 256, block);
  const uint32_t group = use_port1(rec, board_of(rec)) ? 0x288 : 0x214;
  // Turns a byte address into an index of the block, which starts at 0x200. Group 0x214 gives 0x3C
  // / 4 = 15 and group 0x288 gives 0xB0 / 4 = 44, both within the 64 words.
  const uint32_t word = (group - 0x200 + 0x28) / 4;
  const bool interactive = objc <= 1;
  bool done = false, changed = false;
  std::vector<std::string> results;
  int next = 1;
  while (!done) {
    std::string entry;
    if (interactive) {
      printfWrapper("%2d: %s%d\n", 1, "ISCSI number of pending tasks                       :",
                    int(block[word] & 0xFFFF));
      printfWrapper("Choice (<option>=<value>, ");
      printfWrapper("default, ");
      printfWrapper("save, ");
      printfWrapper("cancel): ");
      flush(rec);
      if (!read_line(rec, &entry)) {
        fail(rec, kCodeUsage, "Error reading input.");
        clear_gbuf();
        return 1;
      }
    } else {
      if (next >= objc) break;
      entry = Tcl_GetString(objv[next++]);
      if (next >= objc) done = true;
    }
    entry = trim_left(entry);
    if (entry.empty()) continue;
    // Here the full word must appear in the entry; a part of it is not enough. It sets the count
    // to 32, keeps the upper half of the word and ends the editing at once.
    if (entry.find("default") != std::string::npos) {
      block[word] = (block[word] & 0xFFFF0000u) | 0x20;
      changed = done = true;
      continue;
    }
    if (ends_editing(entry, &done, &changed)) continue;
    const size_t eq = entry.find('=');
    if (eq == std::string::npos) continue;
    const int option = atoi(entry.c_str());
    const std::string value = trim_left(entry.substr(eq + 1));
    if (value.empty()) {
      results.push_back(std::to_string(block[word] & 0xFFFF));
      continue;
    }
    if (option > 1) {
      char line[200];
      snprintf(line, sizeof line, "Invalid value (%d=%s): %s", option, value.c_str(), "");
      if (!interactive) {
        append_result(rec, line);
        clear_gbuf();
        return 1;
      }
      disp_pause(rec.interp, (std::string(line) + kPressAnyKey).c_str());
      continue;
    }
    char* end = nullptr;
    const long count = strtol(value.c_str(), &end, 10);
    // Text without digits leaves the word alone. Otherwise the low 16 bits of the number replace
    // the count, so 70000 is stored as 4464, and the upper half is kept.
    if (end != value.c_str()) block[word] = (block[word] & 0xFFFF0000u) | (uint32_t(count) & 0xFFFF);
    changed = true;
  }
  bool saved = false;
  if (done && changed) {
    // Every read is checked: a block that was not read is never written back.
    if (!read_ok) {
      fail(rec, kCodeReadFailed, "Error reading NVRAM.");
    } else {
      uint32_t reg = 0xFFFFFFFF;
      // The checksum covers the first 252 bytes and goes into the last word, 252 / 4 = 63. It has
      // to be computed after the last edit and before the write, or the stored block would not
      // match it.
      compute_crc(rec.interp, block, 252, 0, &reg);
      block[63] = crc_word_of(reg);
      saved = nvm_write_blk(rec, dev, 0x200, 256, block);
    }
  }
  if (!interactive) set_results(rec, results);
  clear_gbuf();
  g_other_function = 0;
  printfWrapper("Config %ssaved.\n", saved ? "" : "not ");
  // Fails only when a change was to be saved and was not. A cancel returns 0.
  return done && changed && !saved ? 1 : 0;
}

}  // namespace nvm3410
