// Writes the seed corpora of the fuzz targets from the package builder:
//   make_seeds <folder>   makes <folder>/package, <folder>/pldm, <folder>/efi and
//   <folder>/nvm46020
#include <sys/stat.h>

#include <cstdio>
#include <random>
#include <string>

#include "fuzz/harness.h"
#include "tests/support/efi_test_encoder.h"
#include "tests/support/nvm46020_builder.h"
#include "tests/support/nvm46020_fixtures.h"
#include "tests/support/package_builder.h"

using namespace testsupport;

namespace {

void put(const std::string& dir, const std::string& name, const Bytes& b) {
  write_bytes(dir + "/" + name, b);
}

// The ids are the harness's own, so a package needs this row to match the adapter the harness
// presents. The default mask has its low 48 bits set.
MbiRow adapter_row(uint64_t mask = 0xFFFFFFFFFFFFull) {
  return row_for(fuzz_harness::kVendor, fuzz_harness::kDevice, fuzz_harness::kSubVendor,
                 fuzz_harness::kSubId, mask);
}

// Chains four ROM images into one boot-agent member. The flag reaches only the EFI image, so both
// results hold the same legacy, CLP and Fcode images.
Bytes uba_member(bool compressed) {
  RomImage legacy;
  legacy.code_type = 0;
  legacy.pcir_revision = 0;
  legacy.code_revision = 0x7405;
  // Shares code type 0 with the legacy image; the PCIR revision of 3 and the CLP entry set the two
  // apart.
  RomImage clp;
  clp.code_type = 0;
  clp.pcir_revision = 3;
  clp.code_revision = 0x7406;
  clp.clp_entry = 0x100;
  RomImage fcode;
  fcode.code_type = 1;
  fcode.code_revision = 0x1203;
  RomImage efi;
  efi.code_type = 3;
  efi.code_revision = 0x1105;
  efi.efi_image = pe_image(7, 0x1234);
  efi.compress = compressed;
  // Set on the final image alone, since it ends the chain; moving it earlier would mark the images
  // after it as outside the chain.
  efi.last = true;
  return rom_chain({legacy, clp, fcode, efi});
}

// The order of the results matters: main takes the fourth, the smallest, as the payload of the
// PLDM seeds.
std::vector<Bytes> packages() {
  std::vector<Bytes> out;
  MbiPackage full;
  // Members 0 and 3 are changed by index further down, so the boot agent and the KCF member must
  // keep their places.
  full.members = {
      member(kTagUba, uba_member(false)),
      member(kTagMfw, mfw_member_46020("MFW1 7.13.24")),
      member(kTagL2t, Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7, 10, 31, 0}),
      member(kTagKcf, Bytes(28, 0)),
      member(kTagIboot, Bytes(32, 7)),
      member(kTagFboot, Bytes(32, 5)),
      member(kTagNvmCfg, Bytes(64, 0x11)),
      member(kTagMeta, Bytes(40, 'm')),
      member(kTagPk, Bytes(16, 0x22)),
      member(kTagPhy, Bytes{1, 2, 3, 4}),
      member(kTagPhyZr, Bytes{9, 9, 9, 9}),
      member(kTagInitHw, Bytes{4, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4}),
      member(kTagPldm, Bytes{0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4}),
  };
  const char kcf[] = "KCF 7.13.3";
  // sizeof counts the closing NUL, so 11 bytes follow the 28 zero bytes and the member ends up 39
  // bytes long.
  full.members[3].bytes.insert(full.members[3].bytes.end(), kcf, kcf + sizeof kcf);
  // The adapter's row comes second, behind one with other ids, so a reader has to pass over a row
  // that does not match.
  full.rows = {row_for(1, 2, 3, 4, 1), adapter_row()};
  out.push_back(full.build());

  // Copied after the KCF text and rows are in place, so it differs from the first package only in
  // table version, boot agent and rows.
  MbiPackage v3 = full;
  v3.table_version = 3;
  v3.members[0].bytes = uba_member(true);
  // Only bits 0, 1 and 32 to 47 are set, unlike the default mask.
  v3.rows = {adapter_row(0xFFFF00000003ull)};
  out.push_back(v3.build());

  MbiPackage w8;
  w8.major = 8;
  // The MFW tag appears twice, with image entries 1 and 4 in one member and 3 in the other, so a
  // reader meets a repeated tag.
  w8.members = {member(kTagUba, uba_member(true)),
                member(kTagMfw, mfw_member_483xx({{1, Bytes(8, 0)}, {4, mfw_text_bytes("MFW 8.50.3.0")}})),
                member(kTagInitHw, Bytes{4, 0, 0, 0, 0, 0, 0, 0, 8, 50, 1, 0}),
                member(kTagMfw, mfw_member_483xx({{3, mfw_text_bytes("MFW 8.50.4.0")}}))};
  w8.rows = {adapter_row()};
  out.push_back(w8.build());

  MbiPackage tiny;
  tiny.members = {member(kTagMeta, Bytes(4, 1))};
  tiny.rows = {adapter_row()};
  out.push_back(tiny.build());
  return out;
}

}  // namespace

// The 10G line engine target: a selector byte, then an NVM or an image.
void nvm46020_seeds(const std::string& dir) {
  // Puts the selector byte in front of the NVM or image bytes.
  auto with = [](uint8_t mode, const Bytes& b) {
    Bytes out{mode};
    out.insert(out.end(), b.begin(), b.end());
    return out;
  };
  int n = 0;
  for (NvmGen gen : {NvmGen::W5, NvmGen::W6, NvmGen::W7}) {
    Nvm46020Builder b(gen, 16 * 1024);
    b.set_bc1(nvm_payload(128, "BC1 7.12.0"));
    b.add_dir_image(0x10000000, 0x01000000, nvm_payload(256, "", 0, 2));
    b.add_dir_image(0x20000000, 0x02000000, nvm_payload(128, "NCSIx 1.2.3", 0, 3));
    b.add_ext_image(0xA0000001, 0x01000000, nvm_payload(128, "", 0, 4));
    b.add_ext_image(0x90800003, 0x01000000, nvm_payload(64, "", 0, 5));
    b.add_ext_image(0x20000003, 0x02000000, nvm_payload(128, "MFW1 7.12.5.1", 0, 6));
    // Only W7 changes the selector, to 0x80; W5 and W6 both give 0x00 and differ only in the NVM
    // that follows.
    const uint8_t w7 = gen == NvmGen::W7 ? 0x80 : 0;
    put(dir, "seed" + std::to_string(n++), with(uint8_t(0 | w7), b.build()));
  }
  const Bytes rom = uba_member(true);
  put(dir, "seed" + std::to_string(n++), with(1, rom));
  // The ROM inside an NVM (host words stored big-endian), named by word 0.
  Bytes nvm(8192, 0);
  Bytes be = nvm_swap_words(rom);
  // The copy does not grow the vector, so the swapped ROM must fit in the 4096 bytes left between
  // 0x1000 and the end of the 8192.
  std::copy(be.begin(), be.end(), nvm.begin() + 0x1000);
  nvm_put_be32(nvm, 0, 0x1000);
  put(dir, "seed" + std::to_string(n++), with(2, nvm));
}

// The family 46020 back-end target: a selector byte (generation, image
// type, record version), then a fixture NVM.
void backend46020_seeds(const std::string& dir) {
  int n = 0;
  // The generation sits in the top two bits of the selector.
  const std::pair<NvmGen, uint8_t> gens[] = {
      {NvmGen::W5, 0x00}, {NvmGen::W6, 0x40}, {NvmGen::W7, 0x80}};
  for (auto [gen, bits] : gens)
    for (bool mfw2 : {false, true}) {
      Nvm46020Fixture f;
      f.mfw2 = mfw2;
      // Both low parts are under 0x40, so they leave the generation bits alone: W6 with mfw2 gives
      // 0x40 | 0x3E = 0x7E, and W7 without it gives 0x80 | 0x11 = 0x91.
      Bytes out{uint8_t(bits | (mfw2 ? 0x3E : 0x11))};
      Bytes nvm = fixture_nvm46020(gen, f);
      out.insert(out.end(), nvm.begin(), nvm.end());
      put(dir, "seed" + std::to_string(n++), out);
    }
}

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
    return 2;
  }
  const std::string root = argv[1];
  for (const char* sub : {"", "/package", "/pldm", "/efi", "/nvm46020", "/backend46020"})
    mkdir((root + sub).c_str(), 0755);
  nvm46020_seeds(root + "/nvm46020");
  backend46020_seeds(root + "/backend46020");

  std::vector<Bytes> pk = packages();
  for (size_t i = 0; i < pk.size(); i++) put(root + "/package", "seed" + std::to_string(i), pk[i]);

  PldmPackage pldm;
  // As in the packages, a record with other ids stands before the adapter's; the second is edited
  // again for seed1.
  pldm.records = {PldmRecord{1, 2, 3, 4},
                  PldmRecord{fuzz_harness::kVendor, fuzz_harness::kDevice,
                             fuzz_harness::kSubVendor, fuzz_harness::kSubId}};
  pldm.payload = pk[3];
  put(root + "/pldm", "seed0", pldm.build());
  // The same object is built again, so seed1 keeps the payload and ids of seed0 and differs in the
  // version and one type entry.
  pldm.version = "8.50";
  pldm.records[1].types[1] = 0x0001;
  put(root + "/pldm", "seed1", pldm.build());

  // A fixed seed and the standard's defined mt19937 sequence give the same text on every run.
  std::mt19937 rng(1);
  Bytes text;
  // The string has 11 characters before its NUL, so the remainder never picks the NUL, and the
  // space, listed twice, is twice as likely as a letter.
  for (int i = 0; i < 3000; i++) text.push_back(static_cast<uint8_t>("abcdefgh  \n"[rng() % 11]));
  put(root + "/efi", "seed0", efi_test_compress(text));
  put(root + "/efi", "seed1", efi_test_compress(pe_image(1, 2)));
  // Same text as seed0, so only the encoder's options differ; the window of 65536 is larger than
  // the 3000-byte text.
  EfiEncodeOptions tiano;
  tiano.position_bits = 5;
  tiano.window = 1 << 16;
  put(root + "/efi", "seed2", efi_test_compress(text, tiano));
  EfiEncodeOptions blocks;
  blocks.block_symbols = 50;
  put(root + "/efi", "seed3", efi_test_compress(text, blocks));
  // One repeated byte, the opposite of the random text: a long run that back-references can cover
  // by overlapping their own output.
  put(root + "/efi", "seed4", efi_test_compress(Bytes(700, 'z')));
  return 0;
}
