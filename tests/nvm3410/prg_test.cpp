// The prg command over an in-memory NVM.
#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "nvm3410/cfg_cmd.h"
#include "nvm3410/prg.h"
#include "tests/support/engine_capture.h"
#include "tests/support/engine_words.h"
#include "tests/support/nvm3410_builder.h"

namespace {

using namespace testsupport;

// Takes the words by value, so putting the command word in front leaves the caller's list alone.
// An empty list runs the bare command word.
int prg(Nvm3410Rig& rig, std::vector<std::string> words) {
  words.insert(words.begin(), "_prg");
  return run_engine_cmd(rig, nvm3410::toe_nvm_prg_cmd, words);
}

// Both forms put the boot code at linear 0x600. The flag decides whether the bootstrap record
// names it as 0x600 or by its page address 0xAD8.
Bytes whole_image(bool buffered = false) {
  Nvm3410Builder b(0x4000);
  b.boot_code(counting_image(0x100, 5), 0x600, 0x08000000, buffered);
  return b.seal().bytes();
}

TEST(Nvm3410Prg, CommandWordAloneIsAUsageError) {
  EngineCapture cap;
  Nvm3410Rig rig(whole_image());
  EXPECT_EQ(prg(rig, {}), 1);
  EXPECT_EQ(g_uUpgRetCode, 2u);
  EXPECT_NE(rig.result().find("?options? offset <file|mem_addr> ?size?"), std::string::npos);
}

TEST(Nvm3410Prg, IdMatchAndNoIdMatchExcludeEachOther) {
  EngineCapture cap;
  Nvm3410Rig rig(whole_image());
  const std::string f = cap.write("img.bin", std::string(64, '\0'));
  // The conflict must be caught whichever option comes first, so both orders are run and the
  // message is expected twice.
  EXPECT_EQ(prg(rig, {"-idmatch", "-noidmatch", "0x2000", f}), 1);
  EXPECT_EQ(prg(rig, {"-noidmatch", "-idmatch", "0x2000", f}), 1);
  EXPECT_EQ(cap.console(), "error: -no_chip_chk and -idmatch can't coexist\n\n"
                           "error: -no_chip_chk and -idmatch can't coexist\n\n");
  EXPECT_TRUE(rig.writes.empty());
}

TEST(Nvm3410Prg, WholeImageWithoutBootCodeIsNotProgrammed) {
  EngineCapture cap;
  Nvm3410Rig rig(whole_image());
  Bytes image = whole_image();
  // The word at 8 is the boot code length in the bootstrap record. Changing it after sealing also
  // leaves the record's CRC stale, and the exact console text shows that the zero length is what
  // stopped the command.
  put_be32(image, 8, 0);
  EXPECT_EQ(prg(rig, {"0", cap.write("nobc.bin", std::string(image.begin(), image.end()))}), 1);
  EXPECT_EQ(cap.console(), "boot trap indicates the file does not contain bc\n\n");
  EXPECT_TRUE(rig.writes.empty());
}

TEST(Nvm3410Prg, LinearImageOnBufferedFlashGetsThePageAddress) {
  EngineCapture cap;
  Nvm3410Rig rig(whole_image(true));
  rig.set("NVM_TYPE", "BUFFERED");
  const Bytes image = whole_image(false);
  ASSERT_EQ(prg(rig, {"-noidmatch", "0", cap.write("lin.bin", std::string(image.begin(), image.end()))}), 0)
      << rig.result() << " code " << g_uUpgRetCode << cap.console();
  // The image holds 0x600 in this word, so 0xAD8 shows that it was translated and not copied. The
  // record's CRC covers the word and must be computed again after the change.
  EXPECT_EQ(get_be32(rig.nvm, 12), 0xAD8u);
  EXPECT_TRUE(block_ok(rig.nvm, 0, 0x14));
}

TEST(Nvm3410Prg, MemoryIsABufferHandleNeverAnAddress) {
  EngineCapture cap;
  Nvm3410Rig rig(whole_image());
  const Bytes data = counting_image(16, 7);
  Bytes host(16);
  // The buffer holds host words, so each one is turned to little-endian here. The command turns
  // them back, and the NVM ends up with the bytes of data in their original order.
  for (size_t i = 0; i < 16; i += 4) put_le32(host, i, get_be32(data, i));  // host words
  const uint32_t id = nvm3410::prg_register_buffer(host.data(), host.size());
  ASSERT_NE(id, 0u);
  ASSERT_EQ(prg(rig, {"-mem", "0x2000", std::to_string(id), "16"}), 0) << rig.result();
  EXPECT_EQ(Bytes(rig.nvm.begin() + 0x2000, rig.nvm.begin() + 0x2010), data);
  nvm3410::prg_release_buffer(id);
  // A number that names no handed-over buffer is refused, whatever it looks like.
  const std::string address = std::to_string(reinterpret_cast<uintptr_t>(host.data()));
  // The real address of a live array is still just a number that matches no registered id. The
  // released id on the next line must fail in the same way, though it worked before.
  EXPECT_EQ(prg(rig, {"-mem", "0x2000", address, "16"}), 1);
  EXPECT_EQ(prg(rig, {"-mem", "0x2000", std::to_string(id), "16"}), 1) << "released";
}

// The engine devices in the selected one's PCI slot are its adapter's
// functions; another bus, device or domain is another adapter, never
// selected.
TEST(Nvm3410Prg, SkippedOptionsAreSetAgainOnEachFunctionOfTheAdapter) {
  EngineCapture cap;
  Nvm3410Rig rig(whole_image());
  // Devices 0, 1 and 5 share a slot, while 2, 3 and 4 differ from it in device, domain and bus
  // respectively. Device 5 comes after the strangers, so a search that stopped at the first
  // mismatch would miss it.
  const char* slots[] = {"0000:05:00", "0000:05:00", "0000:05:01", "0001:05:00", "0000:06:00",
                         "0000:05:00"};
  rig.set("TOTAL_DEV", uint32_t(std::size(slots)));
  for (size_t n = 0; n < std::size(slots); ++n)
    rig.set(("DEV_SLOT," + std::to_string(n)).c_str(), slots[n]);
  Bytes data = counting_image(16, 7);
  ASSERT_EQ(prg(rig, {"-skip_options", "1,2", "0x2000", cap.write("p.bin", std::string(data.begin(), data.end()))}), 0)
      << rig.result();
  std::vector<std::string> restores;
  const std::string console = cap.console();
  // Collects the device number after each "Restore: ", which is 9 characters long, up to the next
  // space.
  for (size_t at = console.find("Restore: "); at != std::string::npos;
       at = console.find("Restore: ", at + 1))
    restores.push_back(console.substr(at + 9, console.find(' ', at + 9) - at - 9));
  EXPECT_EQ(restores, (std::vector<std::string>{"0", "1", "5"})) << console;
  // Checks the scripts as well as the console: a device of another adapter must not be selected
  // even for a moment.
  for (const std::string& script : rig.scripts)
    for (const char* other : {"device 2", "device 3", "device 4"})
      EXPECT_EQ(script.find(other), std::string::npos) << script;
  EXPECT_EQ(rig.scripts.back(), "device 0 -no_display") << "the device is selected again";
  // A following word that starts with a dash is not taken as the list, so the option counts as
  // having none.
  EXPECT_EQ(prg(rig, {"-skip_options", "-l", "0", "f"}), 1);
  EXPECT_EQ(rig.result(), "No options specified for -skip_options.");
  EXPECT_EQ(prg(rig, {"-skip_options", "1,x", "0x2000", cap.path("p.bin")}), 1);
  EXPECT_EQ(rig.result(), "Invalid character in NVM config options to skip.");
}

}  // namespace

namespace {

// The saved texts go back as words of nvm cfg, never as script; a
// restore that fails fails the command.
TEST(Nvm3410Prg, SkippedOptionsAreNeverEvaluatedAndAFailedRestoreIsReported) {
  EngineCapture cap;
  Nvm3410Rig rig(whole_image());
  rig.set("TOTAL_DEV", 2u);
  rig.set("DEV_SLOT,0", "0000:05:00");
  rig.set("DEV_SLOT,1", "0000:05:00");
  // Option 8 is given a text with Tcl brackets and a variable. If the restore passed it through
  // script evaluation, ::ran would be set or the unknown $x would raise an error.
  ASSERT_EQ(run_engine_cmd(rig, nvm3410::toe_nvm_cfg_cmd, {"cfg", "8={[set ::ran 1] $x}"}), 0)
      << rig.result();
  const Bytes data = counting_image(16, 7);
  const std::string file = cap.write("p.bin", std::string(data.begin(), data.end()));
  // Empties the log so that its size afterwards is the number of writes made since here.
  rig.writes.clear();
  ASSERT_EQ(prg(rig, {"-skip_options", "8", "0x2000", file}), 0) << rig.result();
  EXPECT_EQ(Tcl_GetVar(rig.interp(), "::ran", TCL_GLOBAL_ONLY), nullptr);
  // With no value after the equals sign, the command returns the stored text. It must match to the
  // last brace.
  ASSERT_EQ(run_engine_cmd(rig, nvm3410::toe_nvm_cfg_cmd, {"cfg", "8="}), 0);
  EXPECT_EQ(rig.result(), "{[set ::ran 1] $x}");
  const int writes = int(rig.writes.size());
  ASSERT_GT(writes, 1);
  // The same command on the same state makes the same writes again, and restoring comes after
  // programming. Failing the last write therefore lets the image go in and breaks only the
  // restore.
  rig.fail_write_at = writes;  // the restore's last write
  rig.writes.clear();
  EXPECT_EQ(prg(rig, {"-skip_options", "8", "0x2000", file}), 1);
  EXPECT_EQ(g_uUpgRetCode, 18u);
  EXPECT_NE(rig.result().find("Restoring the skipped NVM configuration options failed."),
            std::string::npos)
      << rig.result();
}

TEST(Nvm3410Prg, RawImageKeepsItsOwnMacAndVpd) {
  EngineCapture cap;
  const uint8_t mine[6] = {0x00, 0x10, 0x18, 0x01, 0x02, 0x03};
  const uint8_t theirs[6] = {0x00, 0x10, 0x18, 0x0A, 0x0B, 0x0C};
  // Builds two NVMs with the same boot code that differ only in MAC and VPD, so a difference in
  // these ranges after programming tells whose data was kept.
  auto nvm = [](const uint8_t (&mac)[6], uint8_t vpd_seed) {
    Nvm3410Builder b(0x4000);
    b.boot_code(counting_image(0x100, 5), 0x600).mac(0x134, mac).vpd(counting_image(256, vpd_seed));
    return b.seal().bytes();
  };
  const Bytes image = nvm(theirs, 2);
  for (bool raw : {false, true}) {
    SCOPED_TRACE(raw);
    Nvm3410Rig rig(nvm(mine, 1));
    const Bytes before = rig.nvm;
    std::vector<std::string> words = {"-noidmatch", "0", cap.write(raw ? "r.bin" : "n.bin", std::string(image.begin(), image.end()))};
    // Options come before the offset, so the word goes to the front.
    if (raw) words.insert(words.begin(), "-raw");
    ASSERT_EQ(prg(rig, words), 0) << rig.result();
    const Bytes& want = raw ? image : before;
    // The 6-byte MAC lies within the two words from 0x134. A normal run must leave the board's own
    // there, a raw run the one from the image.
    EXPECT_EQ(Bytes(rig.nvm.begin() + 0x134, rig.nvm.begin() + 0x13C),
              Bytes(want.begin() + 0x134, want.begin() + 0x13C));
    if (raw) {
      // The 256 VPD bytes were made from seed 2 in the image and seed 1 on the board, so equality
      // here means the image's were written.
      EXPECT_EQ(Bytes(rig.nvm.begin() + 0x300, rig.nvm.begin() + 0x400),
                Bytes(image.begin() + 0x300, image.begin() + 0x400));
    }
  }
}

}  // namespace
