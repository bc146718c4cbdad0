// The shipped library's dynamic symbol table holds exactly the names of
// exports.txt: nothing missing, nothing leaked. And the library carries
// nothing of the test build's engine table.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace {

std::set<std::string> listed_names() {
  std::set<std::string> names;
  std::ifstream in(ORVN_EXPORTS_LIST);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("c ", 0) == 0) names.insert(line.substr(2));
    else if (line.rfind("c++ ", 0) == 0) names.insert(line.substr(4));
  }
  return names;
}

// The names nm lists with the options given (demangled).
std::set<std::string> symbol_names(const char* library, const char* options) {
  std::set<std::string> names;
  std::string cmd = std::string("nm -C ") + options + " '" + library + "'";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return names;
  char buf[4096];
  while (fgets(buf, sizeof buf, p)) {
    std::string line(buf);
    if (!line.empty() && line.back() == '\n') line.pop_back();
    // "<address> <type> <name>"
    size_t a = line.find(' ');
    if (a == std::string::npos) continue;
    size_t b = line.find(' ', a + 1);
    if (b == std::string::npos) continue;
    std::string name = line.substr(b + 1);
    size_t at = name.find('@');
    if (at != std::string::npos) name.resize(at);
    names.insert(name);
  }
  pclose(p);
  return names;
}

}  // namespace

TEST(Exports, DynamicSymbolTableMatchesTheList) {
  std::set<std::string> want = listed_names();
  std::set<std::string> got = symbol_names(ORVN_LIBRARY_PATH, "-D --defined-only");
  // The loader's own hooks and markers are not ours.
  for (const char* ld : {"_init", "_fini", "_edata", "_end", "__bss_start"}) got.erase(ld);

  std::ostringstream missing, extra;
  for (const auto& n : want)
    if (!got.count(n)) missing << "  " << n << "\n";
  for (const auto& n : got)
    if (!want.count(n)) extra << "  " << n << "\n";
  EXPECT_EQ(missing.str(), "") << "listed but not exported";
  EXPECT_EQ(extra.str(), "") << "exported but not listed";
}

// The engine table is constant in the library; only the test programs link
// a writable one (tests/support/test_engine_targets.cpp).
TEST(Exports, TheLibraryHasNoWritableEngineTable) {
  const std::set<std::string> all = symbol_names(ORVN_LIBRARY_PATH, "");
  ASSERT_TRUE(all.count("engine_targets()")) << "the library has its symbol table";
  for (const std::string& name : all) {
    EXPECT_EQ(name.find("g_targets"), std::string::npos) << name;
    EXPECT_EQ(name.find("set_preset_writers"), std::string::npos) << name;
    EXPECT_EQ(name.find("ScopedEngineTarget"), std::string::npos) << name;
    EXPECT_EQ(name.find("test_engine_targets"), std::string::npos) << name;
    EXPECT_EQ(name.rfind("__wrap_", 0), std::string::npos) << name;
  }
}
