/*
 * Models an adapter's NVM and PCI configuration space as byte vectors. write_nvm counts a request,
 * applies a planned fault, stores the bytes that landed, copies them to the shared mapping and the
 * backing file when these exist, and last runs the test's callback. read_nvm prefers the shared
 * mapping over the private vector. build_config lays out the bytes that set_power_state and the
 * config readers work on, so it must run, or config be filled, before them.
 */
#include "sim/adapter.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace sim {

namespace {

// Little-endian, as PCI configuration space is; at() throws when the field runs past the end.
void put16(std::vector<uint8_t>& c, unsigned off, uint16_t v) {
  c.at(off) = static_cast<uint8_t>(v);
  c.at(off + 1) = static_cast<uint8_t>(v >> 8);
}

void put32(std::vector<uint8_t>& c, unsigned off, uint32_t v) {
  put16(c, off, static_cast<uint16_t>(v));
  put16(c, off + 2, static_cast<uint16_t>(v >> 16));
}

// A 64-bit, non-prefetchable memory BAR.
void put_bar64(std::vector<uint8_t>& c, unsigned off, uint64_t base) {
  // The low four bits of a memory BAR are flags, and 4 marks it 64-bit: base 0x120000000 gives the
  // dwords 0x20000004 and 1.
  put32(c, off, (static_cast<uint32_t>(base) & 0xfffffff0u) | 0x4u);
  put32(c, off + 4, static_cast<uint32_t>(base >> 32));
}

}  // namespace

int Adapter::write_nvm(uint64_t offset, const uint8_t* data, size_t len) {
  // Comparing len with the room left avoids an overflow in offset + len. A rejected request is not
  // counted and uses up no fault.
  if (offset > nvm.size() || len > nvm.size() - offset) return EINVAL;
  ++nvm_writes_;
  if (log_nvm_writes) nvm_write_log.push_back({offset, len});
  size_t landed = len;
  int err = 0;
  for (auto it = nvm_faults_.begin(); it != nvm_faults_.end(); ++it) {
    if (it->at != nvm_writes_) continue;
    // kTornHalf is tested before the clamp, which would turn it into a full-length write; half of
    // 5 bytes is 2.
    landed = it->partial == kTornHalf ? len / 2 : std::min(it->partial, len);
    err = it->err;
    nvm_faults_.erase(it);
    break;
  }
  if (landed) std::memcpy(nvm.data() + offset, data, landed);
  if (landed && shared_nvm_ && offset + landed <= shared_size_)
    std::memcpy(shared_nvm_.get() + offset, data, landed);
  if (landed && !nvm_file_.empty()) write_through(offset, landed);
  if (after_nvm_write) after_nvm_write(*this, nvm_writes_);
  return err;
}

void Adapter::write_through(uint64_t offset, size_t len) {
  const int fd = ::open(nvm_file_.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return;
  size_t done = 0;
  // pwrite may store less than asked, so the loop goes on from the bytes done.
  while (done < len) {
    const ssize_t n = ::pwrite(fd, nvm.data() + offset + done, len - done,
                               static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(fd);
}

bool Adapter::keep_nvm_in_file(const std::string& path) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(nvm.data()), static_cast<std::streamsize>(nvm.size()));
  // Closing flushes the buffer, so a late write error shows in the check below; the path is kept
  // only after success.
  out.close();
  if (!out) return false;
  nvm_file_ = path;
  return true;
}

bool Adapter::load_nvm_from_file() {
  if (nvm_file_.empty()) return false;
  std::ifstream in(nvm_file_, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.good() && !in.eof()) return false;
  // A file of another size is refused and nvm stays as it was.
  if (bytes.size() != nvm.size()) return false;
  nvm = std::move(bytes);
  return true;
}

bool Adapter::share_nvm_over_fork() {
  if (nvm.empty()) return false;
  const size_t size = nvm.size();
  void* map = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (map == MAP_FAILED) return false;
  std::memcpy(map, nvm.data(), size);
  // The deleter holds its own copy of size, since munmap needs the mapped length even if nvm is
  // resized later.
  shared_nvm_.reset(static_cast<uint8_t*>(map), [size](uint8_t* p) { ::munmap(p, size); });
  shared_size_ = size;
  return true;
}

bool Adapter::load_shared_nvm() {
  if (!shared_nvm_) return false;
  nvm.assign(shared_nvm_.get(), shared_nvm_.get() + shared_size_);
  return true;
}

int Adapter::read_nvm(uint64_t offset, uint8_t* out, size_t len) const {
  const size_t size = shared_nvm_ ? shared_size_ : nvm.size();
  if (offset > size || len > size - offset) return EINVAL;
  if (len) std::memcpy(out, (shared_nvm_ ? shared_nvm_.get() : nvm.data()) + offset, len);
  return 0;
}

void Adapter::fail_nvm_write(unsigned nth, int err, size_t partial_bytes) {
  // Counted from the writes so far: after 3 writes, nth 2 sets the trigger to 5, and nth 0 acts as
  // 1.
  nvm_faults_.push_back({nvm_writes_ + std::max(nth, 1u), err, partial_bytes});
}

void Adapter::build_config() {
  if (config_size != 256 && config_size != 4096)
    throw std::invalid_argument("configuration space is 256 or 4096 bytes");
  std::vector<uint8_t>& c = config;
  c.assign(config_size, 0);
  put16(c, 0x00, vendor_id);
  put16(c, 0x02, device_id);
  put16(c, 0x04, 0x0406);  // memory space, bus master, INTx disabled
  put16(c, 0x06, 0x0010);  // capability list present
  c[0x08] = revision;
  c[0x09] = static_cast<uint8_t>(class_code);
  c[0x0a] = static_cast<uint8_t>(class_code >> 8);
  c[0x0b] = static_cast<uint8_t>(class_code >> 16);
  c[0x0c] = 0x10;  // cache line size
  if (bar0_size) put_bar64(c, 0x10, bar0_base);
  if (bar2_size) put_bar64(c, 0x18, bar2_base);
  put16(c, 0x2c, subsystem_vendor_id);
  put16(c, 0x2e, subsystem_device_id);
  c[0x34] = cfg::kPmCap;
  c[0x3c] = static_cast<uint8_t>(irq);
  c[0x3d] = 1;  // INTA

  const bool express = config_size == 4096;
  c[cfg::kPmCap] = 0x01;
  c[cfg::kPmCap + 1] = cfg::kMsiCap;
  put16(c, cfg::kPmCap + 2, 0x0003);  // version 3
  put16(c, cfg::kPmCap + 4, 0x0008);  // D0, no soft reset

  c[cfg::kMsiCap] = 0x05;
  // Links the capability list: power management, MSI, then PCI Express in a 4096-byte space; a
  // next pointer of 0 ends it.
  c[cfg::kMsiCap + 1] = express ? cfg::kPcieCap : 0;
  put16(c, cfg::kMsiCap + 2, 0x0080);  // 64-bit capable

  if (express) {
    c[cfg::kPcieCap] = 0x10;
    c[cfg::kPcieCap + 1] = 0;
    put16(c, cfg::kPcieCap + 2, 0x0002);         // version 2, endpoint
    put32(c, cfg::kPcieCap + 0x0c, 0x00000083);  // link: 8 GT/s, x8
    put16(c, cfg::kPcieCap + 0x12, 0x0083);      // negotiated 8 GT/s, x8
  }
}

void Adapter::set_power_state(unsigned d_state) {
  if (config.size() < cfg::kPmCap + 6 || config[cfg::kPmCap] != 0x01)
    throw std::logic_error("no power-management capability");
  // Replaces the two state bits and keeps the rest: 0x08 set to D3 becomes 0x0b.
  config[cfg::kPmCap + 4] = static_cast<uint8_t>((config[cfg::kPmCap + 4] & ~3u) | (d_state & 3u));
}

uint16_t Adapter::config16(unsigned offset) const {
  if (offset + 2 > config.size()) throw std::out_of_range("config16");
  return static_cast<uint16_t>(config[offset] | config[offset + 1] << 8);
}

uint32_t Adapter::config32(unsigned offset) const {
  return static_cast<uint32_t>(config16(offset)) | static_cast<uint32_t>(config16(offset + 2)) << 16;
}

}  // namespace sim
