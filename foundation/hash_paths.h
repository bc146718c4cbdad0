// Which implementation the CRC-32 and SHA-256 routines run. The library picks
// the fastest one the CPU supports on first use; tests pin each in turn so
// that both the accelerated and the portable code are checked on every
// machine. Internal: not exported.
#pragma once

namespace foundation {

enum class HashPath {
  automatic,    // the fastest the CPU supports
  portable,     // table-driven CRC, plain C++ SHA-256
  accelerated,  // carry-less multiply CRC, SHA extensions
};

bool crc32_accelerated_supported();
bool sha256_accelerated_supported();

// Asking for the accelerated path on a CPU without it gives the portable one.
// Not for concurrent use with running hashes: tests only.
void set_crc32_path(HashPath path);

// The CRC-32 implementations, narrowest first; automatic picks the widest the
// CPU has. Tests pin each in turn.
enum class Crc32Impl { portable, clmul128, vpclmul256, vpclmul512 };
bool crc32_impl_supported(Crc32Impl impl);
// Asking for one the CPU lacks gives the widest narrower one it has.
void set_crc32_impl(Crc32Impl impl);
void set_sha256_path(HashPath path);

}  // namespace foundation
