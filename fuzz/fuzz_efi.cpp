// libFuzzer target: the EFI and Tiano decompressors, each compared with the
// plain reference decoder on the result and every byte of the output.
#include <cstdlib>
#include <cstring>
#include <memory>

#include "fuzz/harness.h"
#include "tests/support/efi_reference_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_harness::run_efi(data, size);
  if (size > UINT32_MAX) return 0;
  const uint32_t n = static_cast<uint32_t>(size);
  uint32_t dst_size = 0, scratch_size = 0;
  // The output size is read from the input, so anything above kMaxOutput is dropped before the
  // buffers are allocated.
  if (EfiGetInfo(data, n, &dst_size, &scratch_size) != 0 || dst_size > fuzz_harness::kMaxOutput)
    return 0;
  const size_t room = dst_size ? dst_size : 1;
  std::unique_ptr<uint8_t[]> ours(new uint8_t[room]), theirs(new uint8_t[room]);
  std::unique_ptr<uint8_t[]> scratch(new uint8_t[scratch_size]);
  for (unsigned bits : {4u, 5u}) {
    // Both outputs start with the same fill, so bytes that neither decoder writes compare equal,
    // while a byte written by only one shows up unless it happens to be 0xA5.
    memset(ours.get(), 0xA5, room);
    memset(theirs.get(), 0xA5, room);
    const uint32_t a = (bits == 4 ? EfiDecompress : TianoDecompress)(data, n, ours.get(), dst_size,
                                                                     scratch.get(), scratch_size);
    const uint32_t b =
        efiref::Decompress(data, n, theirs.get(), dst_size, scratch.get(), scratch_size, bits);
    // The return codes must agree too, and after a failure the partial outputs are still compared.
    if (a != b || memcmp(ours.get(), theirs.get(), room) != 0) abort();
  }
  return 0;
}
