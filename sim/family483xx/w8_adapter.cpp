/*
 * Simulates a 483xx adapter: its management processor, its driver and its NVM. Ethtool requests
 * enter W8Driver, which unpacks them for Mcp::command; a begin chooses what follows, puts deliver
 * it, and finished images are sealed, placed in NVM and published by a new directory. The debugfs
 * nodes and register windows work on the same Mcp, so registers and options look alike from each
 * side. add_w8_function builds it in order: adapter, processor, driver, then NVM and nodes.
 */
#include "sim/family483xx/w8_adapter.h"

#include <linux/ethtool.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "family483xx/nvm_cfg1.h"
#include "family483xx/nvm_dir.h"
#include "host/w8_products.h"
#include "formats/byte_view.h"

namespace sim::w8 {

namespace {

using nvm_cfg1::load_word;
using nvm_cfg1::store_word;

// As an answer this means success; the begin command happens to use the same number as a request.
constexpr uint32_t kOk = 0x10000;
// "Previous command was not completed": a begin while the MCP is busy.
constexpr uint32_t kBusy = 0x30000;
constexpr uint32_t kSharedSize = 0x30000;

// The domain is not part of the path: 0000:03:00.1 with leaf tests gives
// /sys/kernel/debug/ardo/03:00.1/tests.
std::string fmt_pci_node(const PciAddress& pci, const char* leaf) {
  char buf[96];
  snprintf(buf, sizeof buf, "/sys/kernel/debug/ardo/%02x:%02x.%x/%s", pci.bus, pci.device,
           pci.function, leaf);
  return buf;
}

}  // namespace

// Counts the header, the entries and the CRC word behind them, not the 0xFF filler up to the end
// of the page.
uint32_t dir_image_length(size_t count) {
  return static_cast<uint32_t>(w8dir::kHeader + w8dir::kEntry * count + 4);
}

// Rounds up to whole words and adds the CRC word: 5 bytes take 12, 8 also take 12, and an empty
// image takes 4.
size_t sealed_length(size_t length) { return ((length + 3) & ~size_t{3}) + 4; }

// size is how many bytes are present, length how many were announced. The buffer must hold
// sealed_length of the larger one. With size 5 and length 8, bytes 5 to 7 become zero and the CRC
// over 8 bytes lands at 8; the padding has to come first because the CRC covers it.
void seal_in_place(uint8_t* image, size_t size, size_t length) {
  const size_t words = sealed_length(std::max(size, length)) - 4;
  std::memset(image + size, 0, words - size);
  uint32_t crc = 0;
  compute_crc_from_buf(image, static_cast<uint32_t>(words), &crc);
  store_word(image, static_cast<uint32_t>(words), crc);
}

std::vector<uint8_t> seal_image(std::vector<uint8_t> image) {
  const size_t size = image.size();
  image.resize(sealed_length(size));
  seal_in_place(image.data(), size, size);
  return image;
}

void reseal_image(std::vector<uint8_t>& nvm, const DirEntry& entry) {
  // The entry's length includes the CRC word, so 12 bytes means a CRC over the first 8. An entry
  // too short for a CRC or reaching past the NVM is left alone, and the 64-bit sum keeps a huge
  // offset from wrapping into range.
  if (entry.length < 4 || uint64_t{entry.offset} + entry.length > nvm.size()) return;
  uint32_t crc = 0;
  compute_crc_from_buf(nvm.data() + entry.offset, entry.length - 4, &crc);
  store_word(nvm.data(), entry.offset + entry.length - 4, crc);
}

// Lays out sequence, count, a zero word, the entries and the CRC over all of that. The entries and
// the CRC have to fit in one page.
std::vector<uint8_t> dir_page(uint32_t sequence, const std::vector<DirEntry>& entries,
                              bool bad_crc) {
  std::vector<uint8_t> page(w8dir::kPage, 0xFF);
  uint32_t n = static_cast<uint32_t>(entries.size());
  store_word(page.data(), 0, sequence);
  store_word(page.data(), 4, n);
  store_word(page.data(), 8, 0);
  for (uint32_t i = 0; i < n; ++i) {
    uint8_t* e = page.data() + w8dir::kHeader + w8dir::kEntry * i;
    const DirEntry& d = entries[i];
    // Walks the entry as an array, so DirEntry must stay five consecutive 32-bit words, starting
    // with type, in the order the NVM stores them.
    for (uint32_t k = 0; k < 5; ++k)
      store_word(e, 4 * k, (&d.type)[k]);
  }
  uint32_t span = w8dir::kHeader + w8dir::kEntry * n;
  uint32_t crc = 0;
  compute_crc_from_buf(page.data(), span, &crc);
  // An inverted CRC differs from the right one in every bit, so the bad page cannot pass by
  // chance.
  store_word(page.data(), span, bad_crc ? ~crc : crc);
  return page;
}

// A directory lists itself, so its own entry must grow with the entry count. The entry for the
// other copy is left as the caller gave it.
std::vector<DirEntry> with_own_length(uint32_t copy, std::vector<DirEntry> entries) {
  const uint32_t own = copy == 0 ? w8dir::kTypeDir1 : w8dir::kTypeDir2;
  for (DirEntry& e : entries)
    if (e.type == own && e.offset == w8dir::copy_base(copy))
      e.length = dir_image_length(entries.size());
  return entries;
}

void put_dir(std::vector<uint8_t>& nvm, uint32_t copy, uint32_t sequence,
             const std::vector<DirEntry>& entries, bool bad_crc) {
  // The length is set before the page is built, because the page's CRC covers it.
  std::vector<uint8_t> page = dir_page(sequence, with_own_length(copy, entries), bad_crc);
  std::memcpy(nvm.data() + w8dir::copy_base(copy), page.data(), page.size());
}

// Changes the first two words in place; the entries and the CRC stay as they were.
void put_dir_header(std::vector<uint8_t>& nvm, uint32_t copy, uint32_t sequence, uint32_t count) {
  store_word(nvm.data(), w8dir::copy_base(copy), sequence);
  store_word(nvm.data(), w8dir::copy_base(copy) + 4, count);
}

// ---------------------------------------------------------------- MCP

Mcp::Mcp(Host& h, Adapter& a, Chip c) : host(h), adapter(a), chip(c), shared(kSharedSize, 0) {}

uint32_t Mcp::read_register(uint32_t address) const {
  // A word counts as shared memory only if all four bytes fit, so kSharedStart + 0x2FFFC is the
  // last one. Other addresses come from the sparse register map, where an address without a value
  // reads as 0.
  if (address >= kSharedStart && address - kSharedStart + 4 <= shared.size())
    return load_word(shared.data(), address - kSharedStart);
  auto it = regs.find(address);
  return it == regs.end() ? 0 : it->second;
}

// Uses the same range test as read_register, so a value is read back from where it was put.
void Mcp::write_register(uint32_t address, uint32_t value) {
  if (address >= kSharedStart && address - kSharedStart + 4 <= shared.size())
    store_word(shared.data(), address - kSharedStart, value);
  else
    regs[address] = value;
}

void Mcp::fail_command(unsigned nth, uint32_t failure_response) {
  // nth counts from 1, because command raises the count before it compares: after 5 commands, nth
  // 1 hits the sixth, which is the next one.
  command_faults_.push_back({command_count_ + nth, failure_response});
}

std::vector<DirEntry> Mcp::directory(uint32_t* sequence, int* copy) const {
  const std::vector<uint8_t>& nvm = adapter.nvm;
  // Both reader slots use this one function; a non-zero return means the read went past the NVM.
  auto reader = [&nvm](uint32_t off, uint32_t len, uint8_t* out) -> uint32_t {
    if (static_cast<uint64_t>(off) + len > nvm.size()) return 1;
    std::memcpy(out, nvm.data() + off, len);
    return 0;
  };
  w8dir::Readers r{reader, reader};
  uint32_t c = 0, next = 0;
  std::vector<DirEntry> out;
  // With no valid copy the result is an empty list, sequence 0 and copy -1. commit turns that into
  // a first directory with sequence 1 in copy 0.
  if (w8dir::active_copy(r, &c, &next) != 0) {
    if (sequence) *sequence = 0;
    if (copy) *copy = -1;
    return out;
  }
  std::vector<uint8_t> page(w8dir::kPage);
  if (w8dir::read_copy(r, c, page.data()) != 0) {
    // The sequence is not set on this path, so callers initialise theirs to 0 beforehand.
    if (copy) *copy = -1;
    return out;
  }
  uint32_t n = load_word(page.data(), 4);
  for (uint32_t i = 0; i < n; ++i) {
    const uint8_t* e = page.data() + w8dir::kHeader + w8dir::kEntry * i;
    out.push_back({load_word(e, 0), load_word(e, 4), load_word(e, 8), load_word(e, 12),
                   load_word(e, 16)});
  }
  if (sequence) *sequence = load_word(page.data(), 0);
  if (copy) *copy = static_cast<int>(c);
  return out;
}

// Besides storing the answer, this drops an upload in progress, so after an error the sender has
// to start again with a begin. The false result lets callers return it directly.
bool Mcp::fail(uint32_t word) {
  response = word;
  upload_ = Upload::idle;
  pending_.clear();
  return false;
}

bool Mcp::command(uint32_t word, uint32_t offset, const uint8_t* data, uint32_t length,
                  uint8_t* out) {
  // Counting and recording come before the fault check, so refused commands show up in the list
  // too.
  ++command_count_;
  commands.push_back({word, offset, length});
  for (auto it = command_faults_.begin(); it != command_faults_.end(); ++it) {
    if (it->first == command_count_) {
      // The answer is copied out first because the erase invalidates the iterator. A fault fires
      // once.
      uint32_t r = it->second;
      command_faults_.erase(it);
      return fail(r);
    }
  }
  switch (word) {
    case 0x10000:
      return begin(offset, data, length);
    case 0x20000:
      return put(data, length);
    case 0x2A0000:
      response = kOk;
      return true;
    case 0x50000:
      if (static_cast<uint64_t>(offset) + length > adapter.nvm.size()) return fail(0xF0000);
      // The refusal matches the start offset exactly; a read that begins elsewhere and covers that
      // offset still succeeds.
      if (refused_nvm_reads.count(offset)) return fail(0xD0000);
      if (out && length) std::memcpy(out, adapter.nvm.data() + offset, length);
      response = kOk;
      return true;
    // For this command the offset carries the image type. The first entry of that type is left out
    // of a new directory, while the image's bytes stay in the NVM.
    case 0x80000: {
      uint32_t seq = 0;
      int copy = 0;
      std::vector<DirEntry> dir = directory(&seq, &copy);
      for (auto it = dir.begin(); it != dir.end(); ++it) {
        if (it->type == offset) {
          dir.erase(it);
          return commit(dir);
        }
      }
      return fail(0xC0000);
    }
    default:
      return fail(0x20000);
  }
}

bool Mcp::begin(uint32_t kind, const uint8_t* data, uint32_t length) {
  // Counts down to the begin that is refused and then stays at 1: a value of 3 lets two begins
  // pass and answers busy from the third on. 0 turns this off.
  if (refuse_begin > 1) {
    --refuse_begin;
  } else if (refuse_begin == 1) {
    // Does not go through fail, so an upload already running survives the busy answer.
    response = kBusy;
    return false;
  }
  pending_.clear();
  switch (kind) {
    case 1: upload_ = Upload::bundle; break;
    case 2: upload_ = Upload::header; break;
    case 3:
      // This kind needs a size word with the begin, as put uses it to tell when the data is
      // complete. A missing word comes with length 0 and is refused before the data pointer is
      // used.
      if (length < 4) return fail(0x20000);
      mbi_size_ = load_word(data, 0);
      mbi.clear();
      upload_ = Upload::mbi;
      break;
    default:
      return fail(0x20000);
  }
  response = kOk;
  return true;
}

// What a piece means depends on the state begin left behind. An image may come in several pieces,
// the first starting with a 32-byte header; a bundle has to come in one.
bool Mcp::put(const uint8_t* data, uint32_t length) {
  formats::ByteView in(data, length);
  switch (upload_) {
    case Upload::idle:
      return fail(0x90000);
    case Upload::header: {
      uint32_t magic = 0;
      if (!in.le32(0, magic) || magic != w8dir::kImageMagic || length < 32) return fail(0x80000);
      in.le32(8, image_type_);
      in.le32(24, image_length_);
      pending_.clear();
      upload_ = Upload::image;
      response = 0x110000;
      // Whatever follows the header in the same piece is already image data, hence the fall
      // through. A piece of just 32 bytes leaves nothing to store yet.
      data += 32;
      length -= 32;
      [[fallthrough]];
    }
    case Upload::image:
      // The header announces the length rounded up to whole words; the
      // last piece may end up to three bytes short of it.
      if (pending_.empty() && uint64_t{length} + 3 >= image_length_) {
        // The whole image in one piece: stored straight from it.
        upload_ = Upload::idle;
        // Skips the copy into pending_. With 8 bytes announced, a piece of 5 is complete and 4 is
        // not; place pads the missing bytes, and bytes past the announced length are cut off here.
        return place({{image_type_, data, std::min<size_t>(length, image_length_), image_length_}});
      }
      pending_.insert(pending_.end(), data, data + length);
      // The same three-byte allowance applies to the sum of the pieces; until then the answer
      // 0x110000 asks for more.
      if (pending_.size() + 3 < image_length_) {
        response = 0x110000;
        return true;
      }
      break;
    case Upload::bundle: {
      // A bundle arrives whole: magic, 12 bytes, then header + data records.
      uint32_t magic = 0;
      if (!in.le32(0, magic) || magic != w8dir::kBundleMagic) return fail(0x70000);
      std::vector<Piece> images;
      uint64_t at = 16;
      // The first record starts at 16 and its data at 48; with 100 bytes of data the next record
      // starts at 148. The walk ends before anything is placed, so one bad record rejects the
      // whole bundle and leaves the NVM unchanged.
      while (at < length) {
        uint32_t m = 0, type = 0, len = 0;
        if (!in.le32(at, m) || m != w8dir::kImageMagic || !in.le32(at + 8, type) ||
            !in.le32(at + 24, len) || !in.has(at + 32, len))
          return fail(0x70000);
        // Pieces point into the caller's buffer, so they have to be placed before put returns.
        images.push_back({type, data + at + 32, len, len});
        at += 32 + uint64_t{len};
      }
      upload_ = Upload::idle;
      return place(images);
    }
    case Upload::mbi:
      mbi.insert(mbi.end(), data, data + length);
      // The upload closes once the size given at begin is reached; a further put is then refused
      // as idle.
      if (mbi.size() >= mbi_size_) upload_ = Upload::idle;
      response = kOk;
      return true;
  }
  // The announced length: zeros make up a short last piece, anything past
  // it is dropped.
  upload_ = Upload::idle;
  const bool ok =
      place({{image_type_, pending_.data(), std::min<size_t>(pending_.size(), image_length_),
              image_length_}});
  // Cleared after place, since the piece points into this buffer.
  pending_.clear();
  return ok;
}

// Writes each image, sealed, into free space, then commits one new
// directory.
bool Mcp::place(const std::vector<Piece>& images) {
  std::vector<DirEntry> dir = directory();
  // Space is taken after the highest image in the directory, so gaps left by replaced images are
  // not reused. The directories' own entries do not count here.
  uint64_t free_at = 0x4000;
  for (const DirEntry& e : dir)
    if (e.type != w8dir::kTypeDir1 && e.type != w8dir::kTypeDir2)
      free_at = std::max<uint64_t>(free_at, uint64_t{e.offset} + e.length);
  for (const Piece& piece : images) {
    const uint32_t type = piece.type;
    const size_t stored = sealed_length(std::max(piece.size, piece.length));
    // Images start on 4 KB boundaries: 0x4001 moves up to 0x5000, while 0x5000 stays.
    free_at = (free_at + 0xFFF) & ~uint64_t{0xFFF};
    // If a later image of a bundle does not fit, the earlier ones are already written but no
    // directory names them, so the old set stays in force.
    if (free_at + stored > adapter.nvm.size()) return fail(0x40000);
    if (adapter.write_nvm(free_at, piece.data, piece.size) != 0) return fail(0x720000);
    // The image is padded and sealed where it landed.
    seal_in_place(adapter.nvm.data() + free_at, piece.size, piece.length);
    // The entry records the stored length, padding and CRC included, which is what reseal_image
    // expects.
    DirEntry entry{type, static_cast<uint32_t>(free_at), static_cast<uint32_t>(stored), 0, 0};
    placed.push_back(entry);
    bool replaced = false;
    // The first entry of the type is replaced and further ones of that type are kept; a new type
    // goes to the end.
    for (DirEntry& e : dir)
      if (e.type == type && !replaced) e = entry, replaced = true;
    if (!replaced) dir.push_back(entry);
    free_at += stored;
  }
  // One commit covers all the images, so those of a bundle appear together.
  return commit(dir);
}

// The new directory goes into the copy not in use, one sequence higher.
bool Mcp::commit(const std::vector<DirEntry>& entries) {
  uint32_t seq = 0;
  int copy = -1;
  directory(&seq, &copy);
  // Copy 0 in use gives target 1; copy 1, or none valid, gives target 0. The directory in use is
  // not touched, so it still holds if the write fails.
  uint32_t target = copy == 0 ? 1 : 0;
  // The copy in use keeps its own entry: its page stays as it is.
  std::vector<uint8_t> page = dir_page(seq + 1, with_own_length(target, entries));
  if (adapter.write_nvm(w8dir::copy_base(target), page.data(), page.size()) != 0)
    return fail(0xA0000);
  response = kOk;
  return true;
}

// Each record is a 16-bit id, an entity byte, a length byte and the value: option 117 with a
// 4-byte value takes 8 bytes. The records are parsed first and stored afterwards, so a malformed
// one changes no option.
bool Mcp::apply_options(const uint8_t* records, uint32_t size, uint32_t count) {
  formats::ByteView in(records, size);
  uint64_t at = 0;
  std::vector<std::pair<std::pair<uint32_t, uint32_t>, std::vector<uint8_t>>> rows;
  for (uint32_t i = 0; i < count; ++i) {
    uint16_t id = 0;
    uint8_t entity = 0, len = 0;
    if (!in.le16(at, id) || !in.u8(at + 2, entity) || !in.u8(at + 3, len) || !in.has(at + 4, len))
      return false;
    rows.push_back({{id, entity}, std::vector<uint8_t>(records + at + 4, records + at + 4 + len)});
    at += 4 + uint64_t{len};
  }
  // Bytes left over after the counted records are an error as well.
  if (at != size) return false;
  // If the same id and entity come twice, the later record wins.
  for (auto& [key, value] : rows) options[key] = value;
  return true;
}

// ---------------------------------------------------------------- driver

int W8Driver::ethtool(DriverRequest& rq, uint32_t cmd, uint8_t* block) {
  switch (cmd) {
    case ETHTOOL_GDRVINFO: {
      int rc = NicDriver::ethtool(rq, cmd, block);
      return rc;
    }
    case ETHTOOL_GEEPROM:
    case ETHTOOL_SEEPROM:
      return eeprom(rq, cmd, block);
    case ETHTOOL_FLASHDEV:
      return flash(rq, block);
    case ETHTOOL_SET_DUMP:
    case ETHTOOL_GET_DUMP_FLAG:
    case ETHTOOL_GET_DUMP_DATA:
      return dump(cmd, block);
    default:
      return NicDriver::ethtool(rq, cmd, block);
  }
}

// The magic field carries the command word for the MCP, so these requests are commands as well as
// NVM reads.
int W8Driver::eeprom(DriverRequest& rq, uint32_t cmd, uint8_t* block) {
  if (eeprom_len(rq) == 0) return EOPNOTSUPP;
  ethtool_eeprom hdr;
  std::memcpy(&hdr, block, sizeof hdr);
  if (hdr.len == 0) return EINVAL;
  uint8_t* data = block + sizeof hdr;
  // This magic fetches the last MCP answer, the way for a caller to learn how an earlier command
  // ended.
  if (cmd == ETHTOOL_GEEPROM && hdr.magic == 0xFFFFFF00) {
    if (hdr.len != 4) return EINVAL;
    store_word(data, 0, mcp_.response);
    return 0;
  }
  if (cmd == ETHTOOL_GEEPROM) {
    if (hdr.magic != 0x50000) return EINVAL;
    mcp_.command(hdr.magic, hdr.offset, nullptr, hdr.len, data);
    return 0;
  }
  // The MCP's verdict is not returned: the request succeeds even if the command was refused, and
  // the caller has to read the answer word.
  mcp_.command(hdr.magic, hdr.offset, data, hdr.len);
  return 0;
}

int W8Driver::flash(DriverRequest&, uint8_t* block) {
  ethtool_flash f;
  std::memcpy(&f, block, sizeof f);
  // The name may fill the whole field, so the terminator is forced before it is read as a string.
  f.data[sizeof f.data - 1] = '\0';
  std::string name = f.data;
  if (name.empty() || name.find('/') != std::string::npos) return EINVAL;
  // The record keeps the file's bytes; the request is served from them.
  std::string& bytes = keep_flashed ? flashed.emplace_back(name, std::string()).second : file_;
  // With keep_flashed the record is made before the read, so a missing file has to take it off
  // again.
  if (mcp_.host.read_file("/lib/firmware/" + name, bytes) != 0) {
    if (keep_flashed) flashed.pop_back();
    return ENOENT;
  }
  // Here bytes refers to file_, so growing the list cannot move it; the record keeps the name with
  // an empty body.
  if (!keep_flashed) flashed.emplace_back(name, std::string());
  const uint8_t* p = reinterpret_cast<const uint8_t*>(bytes.data());
  formats::ByteView in(p, bytes.size());
  uint32_t sig = 0, total = 0, w8 = 0;
  if (!in.le32(0, sig) || sig != 0x12435687 || !in.le32(4, total) || total != bytes.size() ||
      !in.le32(8, w8))
    return EINVAL;
  bool ok = false;
  uint16_t kind16 = static_cast<uint16_t>(w8 & 0xFFFF);
  // Word 2 of the file chooses the request. A begin is 24 bytes with the kind at 20, or 28 with an
  // extra word at 24, such as the size that kind 3 needs.
  if (w8 == 3 && (total == 24 || total == 28)) {
    uint32_t kind = load_word(p, 20) & 0xFF;
    ok = mcp_.command(0x10000, kind, total == 28 ? p + 24 : nullptr, total == 28 ? 4 : 0);
  } else if (w8 == 2 && total >= 28) {
    // A put has its data length at 16 and the data at 28, so 100 bytes of data make a file of 128.
    uint32_t len = load_word(p, 16);
    if (uint64_t{len} + 28 != total) return EINVAL;
    ok = mcp_.command(0x20000, 0, p + 28, len);
  } else if (kind16 == 5 && total >= 20) {
    uint16_t count = 0;
    in.le16(16, count);
    ok = mcp_.apply_options(p + 20, total - 20, count);
    // Options bypass command, so the answer is set here, and such a request is neither recorded in
    // commands nor hit by fail_command.
    mcp_.response = ok ? kOk : 0xD0000;
  } else {
    return EINVAL;
  }
  // The driver reports what the MCP answered.
  return ok ? 0 : EIO;
}

// A reader first sets the dump flag three times: 1, the option id, the entity. For option 117 that
// is 1, 117, 0; the flag request then reports length 4 and the data request returns the value.
int W8Driver::dump(uint32_t cmd, uint8_t* block) {
  ethtool_dump d;
  std::memcpy(&d, block, sizeof d);
  if (cmd == ETHTOOL_SET_DUMP) {
    // A fourth flag begins a new sequence.
    if (pushed_.size() >= 3) pushed_.clear();
    pushed_.push_back(d.flag);
    return 0;
  }
  if (pushed_.size() < 2 || pushed_[0] != 1) return EINVAL;
  auto len_it = mcp_.option_lengths.find(pushed_[1]);
  if (len_it == mcp_.option_lengths.end()) return EINVAL;
  if (cmd == ETHTOOL_GET_DUMP_FLAG) {
    d.len = len_it->second;
    std::memcpy(block, &d, sizeof d);
    return 0;
  }
  if (pushed_.size() < 3) return EINVAL;
  std::vector<uint8_t> value = mcp_.options[{pushed_[1], pushed_[2]}];
  // A value that is absent or short is filled with zeros to the option's length.
  value.resize(len_it->second, 0);
  // Copies no more than the caller has room for and reports the number actually copied.
  uint32_t n = std::min<uint32_t>(d.len, static_cast<uint32_t>(value.size()));
  std::memcpy(block + sizeof d, value.data(), n);
  d.len = n;
  std::memcpy(block, &d, sizeof d);
  // Reading the data ends the sequence, so the next dump needs its three flags again.
  pushed_.clear();
  return 0;
}

// ---------------------------------------------------------------- fixture

std::vector<uint8_t> default_nvm_cfg1(const Setup& s) {
  // Returned without a CRC: shared memory takes it as it is, and the NVM copies are sealed by the
  // caller.
  std::vector<uint8_t> cfg(nvm_cfg1::kImageSize, 0);
  nvm_cfg1::set(cfg.data(), 0, nvm_cfg1::glob::kPortMode, s.port_mode);
  nvm_cfg1::set(cfg.data(), 0, nvm_cfg1::glob::kDeviceCaps,
                nvm_cfg1::kCapEthernet | nvm_cfg1::kCapIscsi | nvm_cfg1::kCapRoce);
  for (uint32_t p = 0; p < nvm_cfg1::kPorts; ++p) {
    uint32_t sec = nvm_cfg1::port_offset(p);
    // The port number is added so that the ports differ: port 2 gets 0x00500052.
    nvm_cfg1::set(cfg.data(), sec, nvm_cfg1::port::kSpeedCapMask, 0x00500050 + p);
    nvm_cfg1::set(cfg.data(), sec, nvm_cfg1::port::kRocePriority, 3);
    nvm_cfg1::set(cfg.data(), sec, nvm_cfg1::port::kPhyConfig, 0x10);
  }
  for (uint32_t f = 0; f < nvm_cfg1::kFuncs; ++f) {
    // Each function adds its number to the last byte, which wraps without a carry: 0xFE plus 3
    // gives 0x01.
    uint8_t mac[6] = {s.mac[0], s.mac[1], s.mac[2], s.mac[3], s.mac[4],
                      static_cast<uint8_t>(s.mac[5] + f)};
    uint32_t hi = 0, lo = 0;
    nvm_cfg1::mac_to_words(mac, hi, lo);
    nvm_cfg1::set(cfg.data(), nvm_cfg1::func_offset(f), nvm_cfg1::func::kMacUpper, hi);
    nvm_cfg1::set(cfg.data(), nvm_cfg1::func_offset(f), nvm_cfg1::func::kMacLower, lo);
  }
  return cfg;
}

namespace {

uint16_t device_of(const Setup& s) {
  // A device id given in the setup wins over the chip's default.
  if (s.device) return s.device;
  switch (s.chip) {
    case Chip::rook: return w8products::kRook2x10G;
    case Chip::wren: return w8products::kWren2x25G;
    case Chip::finch: return w8products::kFinch2x25G;
    case Chip::finchp: return w8products::kFinchP2x25G;
  }
  return 0;
}

// The driver's answer to one phy node command; false for a command it
// does not know.
bool phy_command(const Mcp& m, const std::string& data, std::string& answer) {
  unsigned port = 0, lane = 0, reg = 0;
  int sfp_port = 0, i2c = 0, offset = 0, count = 0;
  auto hex = [&answer](uint32_t v) {
    char text[16];
    snprintf(text, sizeof text, "0x%x", v);
    answer = text;
  };
  // Looks up without inserting, so a register nobody set reads as 0 and the maps stay unchanged.
  auto value_of = [](const auto& map, const auto& key) {
    auto it = map.find(key);
    return it == map.end() ? 0u : it->second;
  };
  if (sscanf(data.c_str(), "raw_read 0x%x 0x%x 0x%x", &port, &lane, &reg) == 3) {
    hex(value_of(m.phy_raw, std::make_tuple(uint32_t{port}, uint32_t{lane}, uint32_t{reg})));
    return true;
  }
  if (sscanf(data.c_str(), "core_read 0x%x 0x%x", &port, &reg) == 2) {
    hex(value_of(m.phy_core, std::make_pair(uint32_t{port}, uint32_t{reg})));
    return true;
  }
  if (sscanf(data.c_str(), "sfp_read %i %i %i %i", &sfp_port, &i2c, &offset, &count) != 4)
    return false;
  // A missing or failing module still counts as a known command: the error is the text of the
  // answer and the write succeeds.
  auto it = m.modules.find(static_cast<uint32_t>(sfp_port));
  if (it == m.modules.end()) {
    answer = "Transceiver is unplugged.";
    return true;
  }
  const std::vector<uint8_t>& page = i2c == 0xA0 ? it->second.a0 : it->second.a2;
  // Negative numbers are ruled out before the casts to size_t, which would make them huge. On a
  // 256-byte page, offset 250 with count 10 is refused.
  if (it->second.read_error || (i2c != 0xA0 && i2c != 0xA2) || offset < 0 || count < 0 ||
      static_cast<size_t>(offset) + static_cast<size_t>(count) > page.size()) {
    answer = "Error reading from transceiver.";
    return true;
  }
  answer.clear();
  for (int i = 0; i < count; ++i) {
    char byte[4];
    // Two digits, a space and the terminator just fill the buffer; the space after the last byte
    // stays in the answer.
    snprintf(byte, sizeof byte, "%02x ", page[static_cast<size_t>(offset + i)]);
    answer += byte;
  }
  return true;
}

// A reader starts from the two registers, follows them to the public area and the descriptor, and
// finds each section from there. The offsets stored here must match where the sections are written
// below.
void lay_out_shared(Mcp& mcp, const std::vector<uint8_t>& cfg) {
  auto word = [&mcp](uint32_t address, uint32_t v) { mcp.write_register(address, v); };
  uint32_t pub = Mcp::kSharedStart | kPublicPointer;
  mcp.regs[0x8C20] = kPublicPointer;
  mcp.regs[0x8C80] = kDescriptor;
  word(kDescriptor + 4, kNvmCfg1Offset);
  word(pub, 1);
  // Packs size and offset in words, size in the upper half: 80 bytes at 0x400 become 0x00140100.
  // Both must be multiples of four.
  auto offsize = [](uint32_t off, uint32_t size) { return (size / 4) << 16 | off / 4; };
  word(pub + 12, offsize(kGlobalSection, 64));
  word(pub + 16, offsize(kPathSection, 80));
  word(pub + 20, offsize(kPortSection, kPortSectionSize));
  word(pub + 24, offsize(kFuncSection, kFuncSectionSize));
  uint32_t g = 0xE20000 + kGlobalSection;
  word(g + 0, 1);             // paths
  word(g + 4, 2);             // ports
  word(g + 20, 47);           // temperature
  word(g + 24, 0x08370700);   // running MFW
  word(g + 28, 0);            // bundle
  for (uint32_t p = 0; p < 4; ++p) {
    uint32_t at = 0xE20000 + kPortSection + p * kPortSectionSize;
    word(at + 4, 0x10 | 1);   // 25G, link up
    // The value differs per port, so a read from the wrong port's section shows.
    word(at + 528, 0x100 + p);
  }
  for (uint32_t i = 0; i < cfg.size(); i += 4)
    word(0xE20000 + kNvmCfg1Offset + i, load_word(cfg.data(), i));
}

}  // namespace

uint32_t chip_flag(Chip chip) {
  switch (chip) {
    case Chip::rook:
    case Chip::wren: return OVMAPI_FLAG_ROOK;
    case Chip::finch: return OVMAPI_FLAG_FINCH;
    case Chip::finchp: return OVMAPI_FLAG_FINCHP;
  }
  return 0;
}

ADAPTER_INFO adapter_record(const W8Function& fn, const Setup& s) {
  ADAPTER_INFO r;
  // Clearing the record first keeps both names terminated, since strncpy below leaves the last
  // byte alone.
  std::memset(&r, 0, sizeof r);
  std::strncpy(r.service_name, s.ifname.c_str(), sizeof r.service_name - 1);
  std::strncpy(r.driver_name, "ardoe", sizeof r.driver_name - 1);
  r.adapter.nic_type = OVMAPI_NIC_483XX;
  r.flags = chip_flag(s.chip);
  // The identity comes from the adapter as created, with the device id already resolved, and not
  // from the setup.
  r.domain = fn.adapter->pci.domain;
  r.bus = fn.adapter->pci.bus;
  r.device = fn.adapter->pci.device;
  r.function = fn.adapter->pci.function;
  r.vendor_id = fn.adapter->vendor_id;
  r.device_id = fn.adapter->device_id;
  r.subsystem_vendor_id = fn.adapter->subsystem_vendor_id;
  r.subsystem_id = fn.adapter->subsystem_device_id;
  r.link_status = 4;
  return r;
}

namespace {

// BAR0 of a function: the window register at 0, the 4 KB window at 0x1000.
// The window holds the processor, so it lives as long as the host.
void hook_register_window(const std::shared_ptr<Mcp>& mcp, Adapter& a) {
  Mcp* m = mcp.get();
  auto window = std::make_shared<uint32_t>(0);
  // The value at offset 0 is in words: writing 0x388000 puts the window at byte address 0xE20000,
  // and offset 0x1010 then means 0xE20010. This hook's shared pointer also keeps the processor
  // alive for the read hook, which holds a plain one.
  a.registers->on_write = [mcp, m, window](MemRegion& r, uint64_t off, unsigned) {
    if (off == 0) {
      *window = r.reg32(0) * 4;
      m->window_programmed.push_back(*window);
    } else if (off >= 0x1000 && off < 0x2000) {
      m->write_register(*window + static_cast<uint32_t>(off - 0x1000), r.reg32(off & ~3ull));
    }
  };
  // Puts the processor's current value into the region, so a register changed elsewhere does not
  // read stale.
  a.registers->on_read = [m, window](MemRegion& r, uint64_t off, unsigned) {
    if (off >= 0x1000 && off < 0x2000)
      r.set_reg32(off & ~3ull, m->read_register(*window + static_cast<uint32_t>((off & ~3ull) - 0x1000)));
  };
}

}  // namespace

void share_register_window(const W8Function& fn, Adapter& function) {
  // Both functions reach one processor, but each call makes its own window position, so moving one
  // window leaves the other where it was.
  hook_register_window(fn.mcp, function);
}

std::shared_ptr<Mcp> attach_mcp(Host& host, Adapter& a, const Setup& s) {
  auto mcp = std::make_shared<Mcp>(host, a, s.chip);
  lay_out_shared(*mcp, default_nvm_cfg1(s));
  uint32_t chip_num = s.chip == Chip::rook   ? w8products::kChipNumRook | 0x34
                      : s.chip == Chip::wren ? w8products::kChipNumWren | 0x64
                                             : w8products::kChipNumFinch | 0x70;
  mcp->regs[0x976C] = chip_num;
  mcp->regs[0x9760] = 0;
  // Byte lengths by option id. The dump request refuses an id not listed here, while the debugfs
  // length command answers 0 for it.
  mcp->option_lengths = {{9, 4}, {20, 1}, {26, 1}, {38, 4}, {99, 8}, {117, 4}, {202, 4}};
  mcp->options[{117, 0}] = {0x0D, 0, 0, 0};
  mcp->options[{99, 0}] = {0x0A, 0x1B, 0, 0, 0x2C, 0x3D, 0x4E, 0x5F};
  // Taken after the sample values are in, since this is the state a restore brings back.
  mcp->option_defaults = mcp->options;

  hook_register_window(mcp, a);
  // The configuration hook uses a plain pointer and relies on the register hook above to keep the
  // processor alive.
  Mcp* m = mcp.get();

  // The indirect window in configuration space.
  bool rook = s.chip == Chip::rook || s.chip == Chip::wren;
  // Writing the address word fetches the register into the data word at once: 120 and 128 on rook
  // and wren, 224 and 228 on the others. Other offsets, or a configuration space too short for the
  // data word, do nothing.
  a.on_config_write = [m, rook](Adapter& ad, uint64_t offset, size_t) {
    uint32_t addr_at = rook ? 120 : 224, data_at = rook ? 128 : 228;
    if (offset != addr_at || ad.config.size() < data_at + 4) return;
    uint32_t address = load_word(ad.config.data(), addr_at);
    store_word(ad.config.data(), data_at, m->read_register(address));
  };

  return mcp;
}

W8Function add_w8_function(Host& host, const Setup& s) {
  mgmt::NicSetup nic;
  nic.pci = s.pci;
  nic.ifname = s.ifname;
  nic.driver = "ardoe";
  nic.version = s.driver_version;
  nic.firmware = s.firmware;
  nic.vendor = static_cast<uint16_t>(kOrvaneVendorId);
  nic.device = device_of(s);
  nic.subsystem_vendor = s.subsystem_vendor;
  nic.subsystem_device = s.subsystem;
  nic.mac = s.mac;

  // Starts with a plain driver because W8Driver needs the processor, which in turn needs the
  // adapter.
  Adapter& a = mgmt::add_nic(host, nic, std::make_shared<mgmt::NicDriver>());
  a.n_stats = 16;
  W8Function fn;
  fn.adapter = &a;
  fn.mcp = attach_mcp(host, a, s);
  fn.driver = std::make_shared<W8Driver>(*fn.mcp);
  fn.driver->eedump_len = static_cast<uint32_t>(s.nvm_size);
  a.driver = fn.driver;
  // The interface has its own driver pointer, so it has to be switched along with the adapter's.
  if (Interface* iface = host.find_interface(s.ifname)) iface->driver = fn.driver;
  std::vector<uint8_t> cfg = default_nvm_cfg1(s);
  const std::vector<uint8_t> stored_cfg = seal_image(cfg);
  const uint32_t stored_length = static_cast<uint32_t>(stored_cfg.size());
  a.nvm.assign(s.nvm_size, 0xFF);
  store_word(a.nvm.data(), 0, w8dir::kImageMagic);
  std::memcpy(a.nvm.data() + kNvmCfgAt, stored_cfg.data(), stored_cfg.size());
  std::memcpy(a.nvm.data() + kDefaultCfgAt, stored_cfg.data(), stored_cfg.size());
  // The 4 in the lengths is the number of rows here and has to follow it when a row is added.
  std::vector<DirEntry> entries = {
      {w8dir::kTypeDir1, w8dir::copy_base(0), dir_image_length(4), 0, 0},
      {w8dir::kTypeDir2, w8dir::copy_base(1), dir_image_length(4), 0, 0},
      {w8dir::kTypeNvmCfg1, kNvmCfgAt, stored_length, 0, 0},
      {w8dir::kTypeDefaultCfg, kDefaultCfgAt, stored_length, 0, 0},
  };
  // Copy 0 has the higher sequence and so is the one in use; the first commit writes copy 1 with
  // sequence 5.
  put_dir(a.nvm, 0, 4, entries);
  put_dir(a.nvm, 1, 3, entries);

  Mcp* m = fn.mcp.get();
  // The debugfs nodes.
  ActiveNode tests;
  // Shared by the two handlers: a write leaves its reply here for the following read.
  auto reply = std::make_shared<std::string>();
  tests.on_write = [m, reply](const std::string& data) {
    // Counts down to one failing write: 3 lets two pass and fails the third, and later ones
    // succeed again. The failed command is not recorded.
    if (m->fail_tests_write != 0 && --m->fail_tests_write == 0) return EIO;
    m->tests_commands.push_back(data);
    char verb[32] = {};
    long long a1 = 0, a2 = 0, a3 = 0, a4 = 0, a5 = 0;
    if (sscanf(data.c_str(), "%31s", verb) != 1) return EINVAL;
    std::string v = verb;
    if (v == "reg_read") {
      unsigned address = 0;
      sscanf(data.c_str(), "reg_read 0x%X", &address);
      if (m->refused_reads.count(address)) return EIO;
      *reply = std::to_string(m->read_register(address));
    } else if (v == "nvm_get_cfg_len") {
      sscanf(data.c_str(), "nvm_get_cfg_len %lld", &a1);
      auto it = m->option_lengths.find(static_cast<uint32_t>(a1));
      *reply = std::to_string(it == m->option_lengths.end() ? 0 : it->second);
    } else if (v == "nvm_get_cfg") {
      sscanf(data.c_str(), "nvm_get_cfg %lld %lld %lld %lld", &a1, &a2, &a3, &a4);
      std::vector<uint8_t> value = m->options[{static_cast<uint32_t>(a1), static_cast<uint32_t>(a2)}];
      // Zeros make room for a whole word at the asked offset, so reading past a short or missing
      // value gives 0 there.
      value.resize(static_cast<size_t>(std::max<long long>(a4 + 4, 0)), 0);
      *reply = std::to_string(load_word(value.data(), static_cast<uint32_t>(a4)));
    } else if (v == "nvm_set_cfg") {
      sscanf(data.c_str(), "nvm_set_cfg %lld %lld %lld %lld %lld", &a1, &a2, &a3, &a4, &a5);
      // A third argument of 33 asks for the defaults instead of setting a value; they come back
      // when the prepared reply is "0", and other replies leave the options alone.
      if (a3 == 33) {
        if (m->restore_reply == "0") m->options = m->option_defaults;
        *reply = m->restore_reply;
      } else {
        auto& value = m->options[{static_cast<uint32_t>(a1), static_cast<uint32_t>(a2)}];
        // A value grows to hold the written word but does not shrink, so a word at offset 4 makes
        // it at least 8 bytes. The reply stays as it was.
        if (value.size() < static_cast<size_t>(a5 + 4)) value.resize(static_cast<size_t>(a5 + 4), 0);
        store_word(value.data(), static_cast<uint32_t>(a5), static_cast<uint32_t>(a4));
      }
    } else if (v == "get_fec") {
      *reply = std::to_string(m->fec_mode);
    } else if (v == "set_fec") {
      sscanf(data.c_str(), "set_fec %lld", &a1);
      m->fec_mode = a1;
    }
    // A verb not listed above is accepted too, with the reply unchanged.
    return 0;
  };
  tests.on_read = [m, reply](std::string& out) {
    out = m->tests_reply ? *m->tests_reply : *reply;
    return 0;
  };
  // The driver keeps the reply with the open file that sent the command.
  tests.reply_per_open = true;
  PciAddress pci = a.pci;
  host.add_node(fmt_pci_node(pci, "tests"), tests);
  ActiveNode phy;
  auto phy_answer = std::make_shared<std::string>();
  phy.on_write = [m, phy_answer](const std::string& data) {
    // Recorded before it is parsed, so commands refused with EINVAL appear in the list too.
    m->phy_commands.push_back(data);
    return phy_command(*m, data, *phy_answer) ? 0 : EINVAL;
  };
  phy.on_read = [m, phy_answer](std::string& out) {
    out = m->phy_reply ? *m->phy_reply : *phy_answer;
    return 0;
  };
  host.add_node(fmt_pci_node(pci, "phy"), phy);
  return fn;
}

uint32_t add_nvm_image(W8Function& fn, uint32_t type, const std::vector<uint8_t>& bytes) {
  return add_stored_image(fn, type, seal_image(bytes));
}

// Takes the bytes as they are, so an image with a wrong CRC can be stored as well; add_nvm_image
// is the way to get a right one.
uint32_t add_stored_image(W8Function& fn, uint32_t type, const std::vector<uint8_t>& stored) {
  uint32_t sequence = 0;
  std::vector<DirEntry> entries = fn.mcp->directory(&sequence);
  uint32_t end = 0x20000;
  for (const DirEntry& e : entries) end = std::max(end, e.offset + e.length);
  // The image goes on the next 4 KB boundary after the last entry, at 0x20000 or above. A result
  // of 0 means it did not fit and nothing was changed.
  const uint32_t at = (end + 0xFFF) & ~0xFFFu;
  std::vector<uint8_t>& nvm = fn.adapter->nvm;
  if (at + stored.size() > nvm.size()) return 0;
  std::copy(stored.begin(), stored.end(), nvm.begin() + at);
  entries.push_back({type, at, static_cast<uint32_t>(stored.size()), 0, 0});
  for (DirEntry& e : entries)
    if (e.type == w8dir::kTypeDir1 || e.type == w8dir::kTypeDir2)
      e.length = dir_image_length(entries.size());
  // Both copies list the new image and copy 0 stays the newer: from sequence 4 they become 6 and
  // 5.
  put_dir(nvm, 0, sequence + 2, entries);
  put_dir(nvm, 1, sequence + 1, entries);
  return at;
}

}  // namespace sim::w8
