// The text of the settings files: key=value lines. Pure functions over the
// file's bytes, shared by the store and its fuzz target.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// One key=value line: offsets into the file text. A line without '=' has
// no key and is never matched.
struct StoreLine {
  size_t key_begin = 0;
  size_t key_len = 0;
  size_t value_begin = 0;
  size_t value_len = 0;
  size_t end = 0;  // just past the newline, or the end of the text
  bool has_key = false;
};

std::vector<StoreLine> SplitStoreLines(const std::string& text);

// The value of the first line that names key with a non-empty value:
// true with the value, false when there is none.
bool FindStoreValue(const std::string& text, const std::string& key, std::string* value);

// The text with key's first line holding value (every other byte kept in
// place), or with key=value appended when no line names it.
std::string ReplaceStoreValue(const std::string& text, const std::string& key,
                              const std::string& value);
// How many bytes longer the text gets by that replacement (negative: shorter).
int64_t StoreGrowth(const std::string& text, const std::string& key, const std::string& value);

// The DCBX administrative block: 97 words.
constexpr size_t kDcbxAdminWords = 97;

// The block word a dcbxParam key id selects; -1 for an id outside 1-65.
int DcbxWordOfId(uint32_t id);
// The 65 lines "key=value", in key-table order.
std::string RenderDcbxText(const uint32_t* words);
// Stores each known key's value (signed decimal, cut to 32 bits) into its
// word; other words keep what they held.
void LoadDcbxText(const std::string& text, uint32_t* words);
