/*
 * Turns bytes into a compressed stream in two stages: a hash-chain matcher parses the data into
 * literals and matches, then each group of tokens becomes one block with its own Huffman tables. A
 * block is written in the order the decoder reads it: token count, extra-symbol lengths, character
 * lengths coded with those, position lengths, then the tokens. One bit writer serves all blocks,
 * so they join without byte alignment, and the header goes in front last, once the length of the
 * bits is known.
 */
#include "tests/support/efi_test_encoder.h"

#include <algorithm>
#include <queue>
#include <stdexcept>

namespace testsupport {

namespace {

constexpr unsigned kNC = 510;
constexpr unsigned kNT = 19;
constexpr unsigned kMaxLen = 16;

// Huffman code lengths (0 for unused symbols), at most kMaxLen bits.
std::vector<uint8_t> code_lengths(std::vector<uint32_t> freq) {
  const size_t n = freq.size();
  for (;;) {
    std::vector<uint8_t> len(n, 0);
    struct Node {
      uint64_t w;
      int left, right;
    };
    std::vector<Node> nodes;
    using Item = std::pair<uint64_t, int>;
    std::priority_queue<Item, std::vector<Item>, std::greater<Item>> q;
    for (size_t s = 0; s < n; s++)
      if (freq[s]) {
        // A leaf stores symbol s as -1 - s, so a negative left marks a leaf even for symbol 0;
        // inner nodes hold indices from 0 up.
        nodes.push_back({freq[s], -1 - static_cast<int>(s), 0});
        q.push({freq[s], static_cast<int>(nodes.size() - 1)});
      }
    // A lone symbol would sit at the root with length 0, which means unused, so write_block deals
    // with that case before calling.
    if (q.size() < 2) throw std::logic_error("code_lengths needs two symbols");
    while (q.size() > 1) {
      Item a = q.top();
      q.pop();
      Item b = q.top();
      q.pop();
      nodes.push_back({a.first + b.first, a.second, b.second});
      q.push({a.first + b.first, static_cast<int>(nodes.size() - 1)});
    }
    unsigned maxlen = 0;
    std::vector<std::pair<int, unsigned>> stack{{q.top().second, 0}};
    while (!stack.empty()) {
      auto [id, depth] = stack.back();
      stack.pop_back();
      const Node& nd = nodes[id];
      if (nd.left < 0) {
        len[-1 - nd.left] = static_cast<uint8_t>(depth);
        maxlen = std::max(maxlen, depth);
      } else {
        stack.push_back({nd.left, depth + 1});
        stack.push_back({nd.right, depth + 1});
      }
    }
    // Too deep a tree is rebuilt from flatter frequencies: halving narrows the spread, and the | 1
    // keeps used symbols in use (9 becomes 5, 1 stays 1). At worst all weights reach 1, where 510
    // symbols need only 9 bits, so the loop ends.
    if (maxlen <= kMaxLen) return len;
    for (auto& f : freq)
      if (f) f = (f >> 1) | 1;
  }
}

// Canonical codes as the decoder assigns them: by length, then symbol.
std::vector<uint32_t> canonical_codes(const std::vector<uint8_t>& len) {
  uint32_t count[kMaxLen + 2] = {};
  for (uint8_t l : len) count[l]++;
  uint32_t start[kMaxLen + 2] = {};
  // Starts are left-aligned in 16 bits. Lengths 1, 2, 2 put length 2 at 0x8000, which gives the
  // codes 0, 10 and 11.
  for (unsigned i = 1; i <= kMaxLen; i++) start[i + 1] = start[i] + (count[i] << (16 - i));
  std::vector<uint32_t> code(len.size(), 0);
  for (size_t s = 0; s < len.size(); s++) {
    if (!len[s]) continue;
    code[s] = start[len[s]] >> (16 - len[s]);
    start[len[s]] += 1u << (16 - len[s]);
  }
  return code;
}

// Leaves the highest used symbol in *only, which is the sole one when the result is 1; *only is
// untouched when the result is 0.
size_t distinct(const std::vector<uint32_t>& freq, unsigned* only) {
  size_t k = 0;
  for (size_t s = 0; s < freq.size(); s++)
    if (freq[s]) {
      k++;
      *only = static_cast<unsigned>(s);
    }
  return k;
}

// Lengths of the extra or position alphabet: count, 3-bit lengths with a
// unary extension, and for the extra alphabet a 2-bit zero run after the third.
void write_pt_lengths(EfiBitWriter& bw, const std::vector<uint8_t>& len, unsigned nbit,
                      int special) {
  size_t n = len.size();
  while (n > 0 && len[n - 1] == 0) n--;
  bw.put(nbit, static_cast<uint32_t>(n));
  size_t i = 0;
  while (i < n) {
    unsigned l = len[i++];
    if (l < 7) {
      bw.put(3, l);
    } else {
      // Lengths from 7 up are 111, a 1 for each step above 7, and a closing 0: 9 is written as
      // 111110.
      bw.put(3, 7);
      for (unsigned k = 7; k < l; k++) bw.put(1, 1);
      bw.put(1, 0);
    }
    // The decoder reads this field as soon as it has the third length, so it is written even when
    // no zeros follow. Position tables pass -1, which never matches.
    if (static_cast<int>(i) == special) {
      unsigned z = 0;
      while (z < 3 && i + z < n - 1 && len[i + z] == 0) z++;
      bw.put(2, z);
      i += z;
    }
  }
}

// The symbol is the bit length of d and the extra bits are what lies below its leading one: d = 5
// gives symbol 3 and two bits of value 1, which the decoder rebuilds as 4 + 1.
unsigned position_symbol(uint32_t d, uint32_t* extra, unsigned* extra_bits) {
  // d is distance - 1
  if (d < 2) {
    *extra_bits = 0;
    *extra = 0;
    return d;
  }
  unsigned p = 0;
  while ((d >> p) > 1) p++;
  p++;  // d lies in [2^(p-1), 2^p)
  *extra_bits = p - 1;
  *extra = d - (1u << (p - 1));
  return p;
}

void write_block(EfiBitWriter& bw, const std::vector<EfiToken>& toks, const EfiEncodeOptions& opt) {
  // With 14 symbols the highest, 13, covers d up to 8191, so the farthest distance is 8192.
  const unsigned np = opt.position_bits == 4 ? 14 : 31;
  std::vector<uint32_t> cfreq(kNC, 0), pfreq(np, 0);
  for (const auto& t : toks) {
    if (t.match) {
      if (t.length < 3 || t.length > 256 || t.distance == 0)
        throw std::invalid_argument("bad match");
      // Lengths 3 to 256 become symbols 256 to 509, directly after the literals.
      cfreq[t.length + 253]++;
      uint32_t e;
      unsigned eb;
      unsigned p = position_symbol(t.distance - 1, &e, &eb);
      if (p >= np) throw std::invalid_argument("distance too far");
      pfreq[p]++;
    } else {
      cfreq[t.literal]++;
    }
  }
  bw.put(16, static_cast<uint32_t>(toks.size()));

  unsigned only = 0;
  std::vector<uint8_t> clen(kNC, 0);
  std::vector<uint32_t> ccode;
  // A zero count followed by a symbol makes the decoder fill its whole table with that symbol.
  // ccode stays empty, so the tokens below spend no bits on it.
  if (distinct(cfreq, &only) == 1) {
    bw.put(5, 0);  // extra table unused: single symbol 0
    bw.put(5, 0);
    bw.put(9, 0);
    bw.put(9, only);
  } else {
    clen = code_lengths(cfreq);
    ccode = canonical_codes(clen);
    // The character lengths as extra symbols.
    struct Item {
      unsigned sym, bits, value;
    };
    std::vector<Item> items;
    size_t n = kNC;
    while (n > 0 && clen[n - 1] == 0) n--;
    for (size_t i = 0; i < n;) {
      if (clen[i]) {
        // Length L travels as extra symbol L + 2, because 0, 1 and 2 stand for runs of zeros.
        items.push_back({clen[i] + 2u, 0, 0});
        i++;
        continue;
      }
      size_t z = 0;
      while (i + z < n && clen[i + z] == 0) z++;
      i += z;
      while (z > 0) {
        if (z >= 20) {
          // The cap is 20 plus the largest 9-bit value, 511; a run of 25 becomes symbol 2 with
          // value 5. Shorter runs use 4 bits in the same way, up to 3 + 15.
          size_t k = std::min<size_t>(z, 531);
          items.push_back({2, 9, static_cast<unsigned>(k - 20)});
          z -= k;
        } else if (z >= 3) {
          size_t k = std::min<size_t>(z, 18);
          items.push_back({1, 4, static_cast<unsigned>(k - 3)});
          z -= k;
        } else {
          items.push_back({0, 0, 0});
          z--;
        }
      }
    }
    std::vector<uint32_t> tfreq(kNT, 0);
    for (const auto& it : items) tfreq[it.sym]++;
    std::vector<uint32_t> tcode;
    std::vector<uint8_t> tlen(kNT, 0);
    if (distinct(tfreq, &only) == 1) {
      bw.put(5, 0);
      bw.put(5, only);
    } else {
      tlen = code_lengths(tfreq);
      tcode = canonical_codes(tlen);
      write_pt_lengths(bw, tlen, 5, 3);
    }
    bw.put(9, static_cast<uint32_t>(n));
    for (const auto& it : items) {
      // With a single extra symbol there is no code to write, but its run-length bits must still
      // go out.
      if (!tcode.empty()) bw.put(tlen[it.sym], tcode[it.sym]);
      if (it.bits) bw.put(it.bits, it.value);
    }
  }

  std::vector<uint8_t> plen(np, 0);
  std::vector<uint32_t> pcode;
  size_t pdistinct = distinct(pfreq, &only);
  // A block without matches still needs a position table, since the decoder reads one for each
  // block; symbol 0 fills it.
  if (pdistinct <= 1) {
    bw.put(opt.position_bits, 0);
    bw.put(opt.position_bits, pdistinct ? only : 0);
  } else {
    plen = code_lengths(pfreq);
    pcode = canonical_codes(plen);
    write_pt_lengths(bw, plen, opt.position_bits, -1);
  }

  for (const auto& t : toks) {
    unsigned sym = t.match ? t.length + 253u : t.literal;
    if (!ccode.empty()) bw.put(clen[sym], ccode[sym]);
    if (!t.match) continue;
    uint32_t e;
    unsigned eb;
    unsigned p = position_symbol(t.distance - 1, &e, &eb);
    if (!pcode.empty()) bw.put(plen[p], pcode[p]);
    if (eb) bw.put(eb, e);
  }
}

void put_le32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; i++) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

}  // namespace

void EfiBitWriter::put(unsigned nbits, uint32_t value) {
  for (unsigned i = nbits; i-- > 0;) {
    cur_ = static_cast<uint8_t>(cur_ << 1 | ((value >> i) & 1));
    if (++n_ == 8) {
      out_.push_back(cur_);
      cur_ = 0;
      n_ = 0;
    }
  }
}

std::vector<uint8_t> EfiBitWriter::finish() {
  // Padding goes into a copy, so the pending bits stay and put can carry on afterwards.
  std::vector<uint8_t> out = out_;
  if (n_) out.push_back(static_cast<uint8_t>(cur_ << (8 - n_)));
  return out;
}

std::vector<uint8_t> EfiBitWriter::stream(uint32_t orig_size) {
  std::vector<uint8_t> bits = finish();
  std::vector<uint8_t> out;
  put_le32(out, static_cast<uint32_t>(bits.size()));
  put_le32(out, orig_size);
  out.insert(out.end(), bits.begin(), bits.end());
  return out;
}

std::vector<EfiToken> efi_test_tokens(const std::vector<uint8_t>& data, uint32_t window) {
  std::vector<EfiToken> toks;
  const size_t n = data.size();
  constexpr size_t kHash = 1 << 14;
  // head holds the latest position for each hash and prev the one before it with the same hash; -1
  // ends a chain.
  std::vector<int64_t> head(kHash, -1), prev(n, -1);
  auto hash = [&](size_t i) {
    return ((data[i] << 10) ^ (data[i + 1] << 5) ^ data[i + 2]) & (kHash - 1);
  };
  auto insert = [&](size_t i) {
    // The hash reads three bytes, so the last two positions are not entered.
    if (i + 2 < n) {
      size_t h = hash(i);
      prev[i] = head[h];
      head[h] = static_cast<int64_t>(i);
    }
  };
  for (size_t i = 0; i < n;) {
    size_t best_len = 0, best_dist = 0;
    if (i + 2 < n) {
      int64_t c = head[hash(i)];
      // Chains run from newest to oldest, so distances only grow and the first one beyond the
      // window ends the search. The limit of 64 bounds the time spent on repetitive data.
      for (int tries = 0; c >= 0 && tries < 64; tries++, c = prev[c]) {
        size_t dist = i - static_cast<size_t>(c);
        if (dist > window) break;
        // The match may run past i into bytes it produces itself: a run of equal bytes gives
        // distance 1 with a long length.
        size_t l = 0;
        while (l < 256 && i + l < n && data[c + l] == data[i + l]) l++;
        // Strictly longer only, so the nearest of equally long matches wins.
        if (l > best_len) {
          best_len = l;
          best_dist = dist;
        }
      }
    }
    if (best_len >= 3) {
      EfiToken t;
      t.match = true;
      t.length = static_cast<uint16_t>(best_len);
      t.distance = static_cast<uint32_t>(best_dist);
      toks.push_back(t);
      // Positions inside the match are entered too, so later matches can start there.
      for (size_t k = 0; k < best_len; k++) insert(i + k);
      i += best_len;
    } else {
      EfiToken t;
      t.literal = data[i];
      toks.push_back(t);
      insert(i);
      i++;
    }
  }
  return toks;
}

std::vector<uint8_t> efi_test_encode_tokens(const std::vector<EfiToken>& tokens,
                                            uint32_t orig_size, const EfiEncodeOptions& opt) {
  EfiBitWriter bw;
  // At least 1 so that the loop advances, and at most what the 16-bit token count of a block can
  // hold.
  const size_t per = std::max<size_t>(1, std::min<size_t>(opt.block_symbols, 65535));
  for (size_t i = 0; i < tokens.size(); i += per) {
    std::vector<EfiToken> block(tokens.begin() + i,
                                tokens.begin() + std::min(tokens.size(), i + per));
    write_block(bw, block, opt);
  }
  return bw.stream(orig_size);
}

std::vector<uint8_t> efi_test_compress(const std::vector<uint8_t>& data,
                                       const EfiEncodeOptions& opt) {
  EfiEncodeOptions o = opt;
  // A larger window could yield distances that write_block rejects for this variant.
  if (o.position_bits == 4) o.window = std::min<uint32_t>(o.window, 8192);
  return efi_test_encode_tokens(efi_test_tokens(data, o.window),
                                static_cast<uint32_t>(data.size()), o);
}

}  // namespace testsupport
