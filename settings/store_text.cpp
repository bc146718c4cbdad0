/*
 * Parses and rewrites key=value text by byte offsets. SplitStoreLines records where each line's
 * key and value lie, and the lookup, replacement and growth functions walk those records, so
 * untouched bytes can be copied as they are. The DCBX pair converts between such text and an array
 * of words, with DcbxWordOfId choosing the word for a table id. The array must have 97 entries, as
 * id 65 selects word 96.
 */
#include "settings/store_text.h"

#include <cstdlib>
#include <cstring>

#include "settings/store.h"

std::vector<StoreLine> SplitStoreLines(const std::string& text) {
  std::vector<StoreLine> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    StoreLine l;
    const size_t nl = text.find('\n', pos);
    const size_t stop = nl == std::string::npos ? text.size() : nl;
    l.end = nl == std::string::npos ? text.size() : nl + 1;
    const size_t eq = text.find('=', pos);
    // The search for '=' may run into a later line, so a hit counts only before this line's end: a
    // bare "a" followed by the line "b=1" gets no key.
    if (eq != std::string::npos && eq < stop) {
      l.has_key = true;
      l.key_begin = pos;
      l.key_len = eq - pos;
      l.value_begin = eq + 1;
      l.value_len = stop - (eq + 1);
    }
    lines.push_back(l);
    pos = l.end;
  }
  return lines;
}

namespace {

bool names(const std::string& text, const StoreLine& l, const std::string& key) {
  return l.has_key && l.key_len == key.size() && text.compare(l.key_begin, l.key_len, key) == 0;
}

}  // namespace

bool FindStoreValue(const std::string& text, const std::string& key, std::string* value) {
  for (const StoreLine& l : SplitStoreLines(text)) {
    // An empty value is passed over, so a later line with the same key can still supply one.
    if (!names(text, l, key) || l.value_len == 0) continue;
    value->assign(text, l.value_begin, l.value_len);
    return true;
  }
  return false;
}

std::string ReplaceStoreValue(const std::string& text, const std::string& key,
                              const std::string& value) {
  for (const StoreLine& l : SplitStoreLines(text)) {
    if (!names(text, l, key)) continue;
    std::string out = text.substr(0, l.value_begin);
    out += value;
    out += '\n';
    out.append(text, l.end, std::string::npos);
    return out;
  }
  std::string out = text;
  // A last line the library did not write may lack its newline.
  if (!out.empty() && out.back() != '\n') out += '\n';
  return out + key + "=" + value + "\n";
}

int64_t StoreGrowth(const std::string& text, const std::string& key, const std::string& value) {
  for (const StoreLine& l : SplitStoreLines(text))
    if (names(text, l, key))
      return static_cast<int64_t>(value.size()) - static_cast<int64_t>(l.value_len);
  // The 2 is the '=' and the newline: appending key ab with value 7 adds 5 bytes.
  return static_cast<int64_t>(key.size() + value.size() + 2);
}

// Steps over the reserved words: ids 53-56 give 60-63, 57-60 give 72-75 and 61-64 give 84-87.
int DcbxWordOfId(uint32_t id) {
  if (id >= 1 && id <= 52) return static_cast<int>(id - 1);
  if (id >= 53 && id <= 56) return static_cast<int>(id + 7);
  if (id >= 57 && id <= 60) return static_cast<int>(id + 15);
  if (id >= 61 && id <= 64) return static_cast<int>(id + 23);
  if (id == 65) return 96;
  return -1;
}

std::string RenderDcbxText(const uint32_t* words) {
  std::string out;
  for (const DCBX_CFG_KEY* row = dcbxCfgKeyList; row->key; ++row) {
    const int w = DcbxWordOfId(row->id);
    if (w < 0) continue;
    out += row->key;
    out += '=';
    out += std::to_string(static_cast<int32_t>(words[w]));
    out += '\n';
  }
  return out;
}

// When a key repeats, the last line wins, and a value without a leading number stores 0. The text
// -1 becomes 0xFFFFFFFF, which RenderDcbxText writes as -1 again.
void LoadDcbxText(const std::string& text, uint32_t* words) {
  for (const StoreLine& l : SplitStoreLines(text)) {
    if (!l.has_key) continue;
    for (const DCBX_CFG_KEY* row = dcbxCfgKeyList; row->key; ++row) {
      if (l.key_len != strlen(row->key) || text.compare(l.key_begin, l.key_len, row->key) != 0)
        continue;
      const int w = DcbxWordOfId(row->id);
      if (w < 0) break;
      // strtol needs a terminated text; the value is cut at its first NUL.
      const std::string v = text.substr(l.value_begin, l.value_len);
      words[w] = static_cast<uint32_t>(strtol(v.c_str(), nullptr, 10));
      break;
    }
  }
}
