/*
 * Parses text made of "set name { ... }" and "array set name { ... }" statements into a tree of
 * strings, lists and dictionaries, and gives read access to it. nvmcfg_create gathers the text
 * into logical lines in one static buffer, and the parse functions move a shared position through
 * each line. A syntax error is thrown up to nvmcfg_create, which frees the partial tree and leaves
 * a message. The caller owns the returned tree and frees it with nvmcfg_delete; lookups return
 * pointers into it.
 */
#include "formats/nvm_cfg_parser.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>

// Also empty when the text was null or memory ran out, so failure shows in the null result of
// nvmcfg_create and not here.
char nvmcfg_error_string[64] = {0};

namespace {

// Process-wide parser state: one parse at a time.
constexpr size_t kLineBufferSize = 98304;
char g_line[kLineBufferSize];
size_t g_len = 0;
size_t g_pos = 0;
int g_line_no = 0;
VAL* g_result = nullptr;
VAL_NODE* g_result_tail = nullptr;
// Overwritten by the next number_key call, so its text serves one lookup at a time.
char g_number[16];

struct ParseError {
  const char* rule;
  size_t pos;
};

[[noreturn]] void fail(const char* rule, size_t pos) { throw ParseError{rule, pos}; }

char* copy_text(const char* s, size_t n) {
  char* t = new char[n + 1];
  memcpy(t, s, n);
  t[n] = '\0';
  return t;
}

VAL* new_string(const std::string& s) {
  VAL* v = new VAL{TYPE_STRING, nullptr, nullptr};
  try {
    v->str = copy_text(s.data(), s.size());
  } catch (...) {
    delete v;
    throw;
  }
  return v;
}

VAL* new_container(TYPE type) { return new VAL{type, nullptr, nullptr}; }

// Appends a node that takes value (released here when the append fails).
void append(VAL* container, VAL_NODE*& tail, const std::string* key, VAL* value) {
  VAL_NODE* node = nullptr;
  try {
    node = new VAL_NODE{nullptr, nullptr, value};
    if (key) node->key = copy_text(key->data(), key->size());
  } catch (...) {
    delete node;
    nvmcfg_delete(value);
    throw;
  }
  // The caller keeps tail, so entries stay in text order and adding one needs no walk through the
  // list.
  if (tail) {
    tail->next = node;
  } else {
    container->first = node;
  }
  tail = node;
}

bool is_space(char c) { return isspace(static_cast<unsigned char>(c)) != 0; }
bool is_print(char c) { return isprint(static_cast<unsigned char>(c)) != 0; }

void skip_space() {
  while (g_pos < g_len && is_space(g_line[g_pos])) ++g_pos;
}

// Whether the text continues with word; it need not end there.
bool lookup(const char* word) {
  skip_space();
  // The terminator that parse_file puts behind the line stops the comparison at its end.
  return strncmp(g_line + g_pos, word, strlen(word)) == 0;
}

void parse(const char* word) {
  if (!lookup(word)) fail("syntax", g_pos);
  g_pos += strlen(word);
}

// 0x and 0X numbers become the decimal text of their low 32 bits, signed.
std::string decimal_if_hex(const std::string& w) {
  size_t i = (w[0] == '+' || w[0] == '-') ? 1 : 0;
  if (w.size() < i + 2 || w[i] != '0' || (w[i + 1] != 'x' && w[i + 1] != 'X')) return w;
  char* end = nullptr;
  const long v = strtol(w.c_str(), &end, 0);
  // Trailing text keeps the word unchanged: 0x10 becomes 16, but 0x10,name stays as it is.
  if (!end || *end != '\0') return w;
  char buf[16];
  snprintf(buf, sizeof buf, "%d",
           static_cast<int32_t>(static_cast<uint32_t>(static_cast<unsigned long>(v))));
  return buf;
}

// A word ends at a space or an unprintable character such as a tab, so braces need white space
// before them: "b}" is read as one word.
std::string parse_key() {
  skip_space();
  const size_t start = g_pos;
  while (g_pos < g_len && is_print(g_line[g_pos]) && g_line[g_pos] != ' ') ++g_pos;
  if (g_pos == start) fail("key expected", g_pos);
  return decimal_if_hex(std::string(g_line + start, g_pos - start));
}

std::string parse_braces() {
  const size_t open = g_pos;
  size_t depth = 1;
  size_t p = open + 1;
  for (;;) {
    if (p >= g_len) fail("braces sequence not ended", open);
    const char c = g_line[p];
    // Quoted text is skipped whole, so braces inside it do not count. Inner braces and quotes are
    // kept: {a {b} c} gives a {b} c.
    if (c == '"') {
      const char* close = static_cast<const char*>(memchr(g_line + p + 1, '"', g_len - p - 1));
      if (!close) fail("string not ended inside braces", p);
      p = static_cast<size_t>(close - g_line) + 1;
      continue;
    }
    if (c == '{') {
      ++depth;
    } else if (c == '}' && --depth == 0) {
      g_pos = p + 1;
      return std::string(g_line + open + 1, p - open - 1);
    }
    ++p;
  }
}

// Quoted text runs to the next quote, without escapes or number conversion. A bare word goes
// through parse_key, so 0x10 is stored as 16 while "0x10" stays.
std::string parse_value() {
  skip_space();
  if (g_pos < g_len && g_line[g_pos] == '"') {
    const size_t open = g_pos;
    const char* close =
        static_cast<const char*>(memchr(g_line + open + 1, '"', g_len - open - 1));
    if (!close) fail("string not ended", open);
    g_pos = static_cast<size_t>(close - g_line) + 1;
    return std::string(g_line + open + 1, static_cast<size_t>(close - g_line) - open - 1);
  }
  if (g_pos < g_len && g_line[g_pos] == '{') return parse_braces();
  return parse_key();
}

// A repeated name is appended as well, but lookups return the first match.
void store_statement(const std::string& name, VAL* container) {
  append(g_result, g_result_tail, &name, container);
}

void parse_list_line() {
  parse("set");
  const std::string name = parse_key();
  parse("{");
  VAL* list = new_container(TYPE_LIST);
  try {
    VAL_NODE* tail = nullptr;
    while (!lookup("}")) append(list, tail, nullptr, new_string(parse_value()));
  } catch (...) {
    nvmcfg_delete(list);
    throw;
  }
  // Kept outside the try block because append frees the list itself when it fails; the handler
  // would free it a second time.
  store_statement(name, list);
}

void parse_dict_line() {
  parse("array");
  parse("set");
  const std::string name = parse_key();
  parse("{");
  VAL* dict = new_container(TYPE_DICT);
  try {
    VAL_NODE* tail = nullptr;
    // The nested dictionaries of composite keys, by their first part. A
    // first part that names a plain entry gets a nested dictionary of its
    // own beside it.
    struct Nested {
      VAL* dict;
      VAL_NODE* tail;
    };
    std::unordered_map<std::string, Nested> nested;
    while (!lookup("}")) {
      const std::string key = parse_key();
      const std::string value = parse_value();
      const size_t comma = key.find(',');
      if (comma == std::string::npos) {
        append(dict, tail, &key, new_string(value));
        continue;
      }
      const std::string outer = key.substr(0, comma);
      // Key 12,size becomes the entry size in dictionary 12, where a later 12,name joins it. The
      // first comma splits, so a,b,c gives a and b,c.
      const std::string inner = key.substr(comma + 1);
      auto it = nested.find(outer);
      if (it == nested.end()) {
        VAL* d = new_container(TYPE_DICT);
        // Linked into dict before the map learns of it, so the handler below still frees it if
        // emplace throws.
        append(dict, tail, &outer, d);
        it = nested.emplace(outer, Nested{d, nullptr}).first;
      }
      append(it->second.dict, it->second.tail, &inner, new_string(value));
    }
  } catch (...) {
    nvmcfg_delete(dict);
    throw;
  }
  store_statement(name, dict);
}

// Lines that start with neither word are skipped without an error, and text after the closing
// brace is not looked at.
void parse_line() {
  g_pos = 0;
  if (lookup("set")) {
    parse_list_line();
  } else if (lookup("array")) {
    parse_dict_line();
  }
}

void parse_file(const char* text) {
  const char* p = text;
  int text_line = 1;
  g_len = 0;
  g_line_no = 1;
  for (;;) {
    const char c = *p;
    if (c == '\n' || c == '\r' || c == '\0') {
      // Takes the whole run of line ends, so blank lines vanish, and counts "\r\n" once.
      while (*p == '\n' || *p == '\r') {
        if (*p == '\n' || p[1] != '\n') ++text_line;
        ++p;
      }
      // A statement spread over several lines needs the backslash, since each logical line is
      // parsed alone. g_line_no keeps the number of the first joined line, which is the one an
      // error reports.
      if (c != '\0' && g_len > 0 && g_line[g_len - 1] == '\\') {
        g_line[g_len - 1] = ' ';  // the next line continues this one
        if (*p != '\0') continue;
      }
      if (g_len > 0) {
        g_line[g_len] = '\0';
        parse_line();
      }
      g_len = 0;
      g_line_no = text_line;
      if (*p == '\0') return;
      continue;
    }
    // Leaves a byte for the terminator; joined lines count together towards the limit.
    if (g_len + 1 >= kLineBufferSize) {
      g_line[g_len] = '\0';
      fail("line too long", g_len);
    }
    g_line[g_len++] = c;
    ++p;
  }
}

const VAL_NODE* find_node(const VAL* dict, const char* key) {
  if (!dict || dict->type != TYPE_DICT || !key) return nullptr;
  for (const VAL_NODE* n = dict->first; n; n = n->next) {
    if (n->key && strcmp(n->key, key) == 0) return n;
  }
  return nullptr;
}

const char* number_key(int number) {
  snprintf(g_number, sizeof g_number, "%d", number);
  return g_number;
}

}  // namespace

// Empty text gives an empty dictionary, not null.
VAL* nvmcfg_create(const char* text) {
  nvmcfg_error_string[0] = '\0';
  g_line_no = 0;
  if (!text) return nullptr;
  try {
    g_result = new_container(TYPE_DICT);
    g_result_tail = nullptr;
    parse_file(text);
  } catch (const ParseError& e) {
    // Shows eight characters from the error position, padded with spaces. For "set a { b" the word
    // after b is missing, so the message has position 9 and "key expected".
    snprintf(nvmcfg_error_string, sizeof nvmcfg_error_string, "pos <%d,%d> ... '%*.*s' - %s error",
             g_line_no, static_cast<int>(e.pos), 8, 8, g_line + e.pos, e.rule);
    nvmcfg_delete(g_result);
    g_result = nullptr;
  } catch (...) {
    nvmcfg_delete(g_result);
    g_result = nullptr;
  }
  VAL* result = g_result;
  // The tree now belongs to the caller; a later parse that fails early must not find it here and
  // delete it.
  g_result = nullptr;
  g_result_tail = nullptr;
  return result;
}

// Loops over siblings and recurses into values, so the depth follows the nesting and not the
// number of entries.
void nvmcfg_delete(VAL* value) {
  if (!value) return;
  if (value->type == TYPE_STRING) {
    delete[] value->str;
  } else {
    VAL_NODE* n = value->first;
    while (n) {
      VAL_NODE* next = n->next;
      delete[] n->key;
      nvmcfg_delete(n->value);
      delete n;
      n = next;
    }
  }
  delete value;
}

VAL* nvmcfg_find(const VAL* dictionary, const char* key) {
  const VAL_NODE* n = find_node(dictionary, key);
  return n ? n->value : nullptr;
}

const char* nvmcfg_find_key(const VAL* dictionary, const char* key) {
  const VAL_NODE* n = find_node(dictionary, key);
  return n ? n->key : nullptr;
}

// Matches signed decimal text: 16 finds the key "16" but not "0x10".
VAL* nvmcfg_find_int(const VAL* dictionary, int number) {
  return nvmcfg_find(dictionary, number_key(number));
}

const char* nvmcfg_find_int_key(const VAL* dictionary, int number) {
  return nvmcfg_find_key(dictionary, number_key(number));
}

const char* nvmcfg_str(const VAL* value) {
  return value && value->type == TYPE_STRING ? value->str : nullptr;
}

uint32_t nvmcfg_int(const VAL* value) {
  const char* s = nvmcfg_str(value);
  if (!s) return 0;
  // Base 0 also accepts hexadecimal and octal: "0x1F" gives 31 and "010" gives 8. "-1" gives
  // 0xFFFFFFFF.
  return static_cast<uint32_t>(static_cast<unsigned long>(strtol(s, nullptr, 0)));
}

uint32_t nvmcfg_size(const VAL* value) {
  if (!value) return 0;
  // Sets a string apart from an empty container, which gives 0 as null does.
  if (value->type == TYPE_STRING) return 0xFFFFFFFFu;
  uint32_t n = 0;
  for (const VAL_NODE* p = value->first; p; p = p->next) ++n;
  return n;
}

VAL* array_get(const VAL* list, int index) {
  if (!list || list->type != TYPE_LIST || index < 0) return nullptr;
  const VAL_NODE* n = list->first;
  // An index past the last entry ends with a null node and so a null result.
  for (int i = 0; n && i < index; ++i) n = n->next;
  return n ? n->value : nullptr;
}

VAL_NODE* nvmcfg_begin(const VAL* value) {
  return value && value->type != TYPE_STRING ? value->first : nullptr;
}

// Null is the end for every container, so a begin-to-end loop stops after the last node and does
// not start for a string, a null value or an empty container.
VAL_NODE* nvmcfg_end(const VAL*) { return nullptr; }

VAL_NODE* nvmcfg_it_next(const VAL_NODE* node) { return node ? node->next : nullptr; }

VAL* nvmcfg_it_get(const VAL_NODE* node) { return node ? node->value : nullptr; }

const char* nvmcfg_it_get_key(const VAL_NODE* node) { return node ? node->key : nullptr; }
