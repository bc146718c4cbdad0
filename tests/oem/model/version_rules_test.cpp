/*
 * Runs the version rules over tables of texts: comparing two versions, taking the version off the
 * end of a longer text, and deciding from versions whether a KCF upgrade is allowed or an
 * adapter's components are old. The functions get their whole input as arguments, so the tests
 * need no fixture and can run in any order. The component test starts from one record that passes
 * and changes it case by case.
 */
#include "oem/version_rules.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// One pair put to both comparison functions. Their answers must agree: at_or_below is true exactly
// where compare is 0 or -1.
struct CompareCase {
  const char* a;
  const char* b;
  int32_t compare;    // CompareVersion(a, b)
  bool at_or_below;   // CompareFwVersions(a, b)
};

TEST(VersionRules, ComparisonTable) {
  // Versions compare number by number, not as text, so 10.0 is above 9.99. Missing numbers count
  // as 0, which puts 7.13 below 7.13.0.1.
  const CompareCase cases[] = {
      {"7.13.2", "7.13.2.0", 0, true},
      {"7.13", "7.13.0.1", -1, true},
      {"10.0", "9.99", 1, false},
      {"7.13.23", "7.13.23", 0, true},
      {"7.13.24", "7.13.23", 1, false},
      {"", "0.0.0.0", 0, true},
      {"  7.1", "7.1", 0, true},          // leading blanks are skipped
      {"v7.1", "0", 0, true},             // no leading number reads as 0.0.0.0
      {"7.13x.5", "7.13", 0, true},       // parsing stops at the first misfit
      {"4294967295.0", "4294967294.9", 1, false},
      {"99999999999", "4294967295", 0, true},  // overflow saturates
      {"1.2.3.4.5", "1.2.3.4", 0, true},  // a fifth number is not read
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    EXPECT_EQ(CompareVersion(c.a, c.b), c.compare);
    EXPECT_EQ(CompareFwVersions(c.a, c.b), c.at_or_below);
  }
}

// The run is taken from the end backwards and stops at the first character that is neither digit
// nor dot. "7.13a" ends in a letter and gives nothing, while "FFV7.12.3 ." gives the dot after the
// blank.
TEST(VersionRules, ExtractVersionTakesTheTrailingRun) {
  const struct {
    const char* text;
    const char* want;
  } cases[] = {
      {"PCI30 UBA v7.13.2", "7.13.2"}, {"ipv4_ipv6", "6"},   {"7.13a", ""},
      {"", ""},                        {"7.13.2", "7.13.2"}, {"FFV7.12.3 .", "."},
  };
  for (const auto& c : cases) EXPECT_EQ(ExtractVersion(c.text), c.want) << c.text;
  EXPECT_EQ(ExtractVersion(nullptr), "");
  EXPECT_TRUE(IsVersionChar('.'));
  EXPECT_FALSE(IsVersionChar('v'));
}

// The image's version decides when there is one, otherwise the active version does. 7.10 passes
// because 10 is above 8 as a number. The strict form asks for more: 15.0 fails and 16.0 passes.
TEST(VersionRules, KcfUtilityNeedsBootAgentSevenEight) {
  const struct {
    const char* active;
    const char* image;
    bool strict;
    bool want;
  } cases[] = {
      {"7.8.0", "", false, true},     {"7.8.0", "7.6.1", false, false},  // the image wins
      {"8.0", nullptr, false, true},  {"6.99", "", false, false},
      {"7.7.9", "", false, false},    {"", "7.10", false, true},
      {"15.0", "", true, false},      {"16.0", "", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.active) + " / " + (c.image ? c.image : "(null)"));
    EXPECT_EQ(isKCFUpgAllowed(c.active, c.image, c.strict), c.want);
  }
}

// Texts just above their thresholds, so that lowering one is enough to change the answer. L2T has
// a lower threshold than the others, hence 7.11.0.
OV_FW_INFO_46020 record_above_thresholds() {
  OV_FW_INFO_46020 r;
  memset(&r, 0, sizeof r);
  strcpy(r.mfw_ver, "7.14.0");
  strcpy(r.uba_ver, "PCI30 UBA v7.14.0");
  strcpy(r.efi_x64_ver, "7.14.0");
  strcpy(r.iscsi_boot_ver, "7.14.0");
  strcpy(r.fcoe_boot_ver, "7.14.0");
  strcpy(r.kcf_ver, "7.14.0");
  strcpy(r.l2t_ver, "7.11.0");
  return r;
}

TEST(VersionRules, SubComponentAgeChecksEachTextAgainstItsThreshold) {
  OV_FW_INFO_46020 fresh = record_above_thresholds();
  EXPECT_FALSE(IsNVMSubCompFwsVersOlder(fresh));

  OV_FW_INFO_46020 empty;
  memset(&empty, 0, sizeof empty);
  EXPECT_FALSE(IsNVMSubCompFwsVersOlder(empty));

  const struct {
    const char* name;
    void (*change)(OV_FW_INFO_46020&);
  } cases[] = {
      {"boot code at its threshold", [](OV_FW_INFO_46020& r) { strcpy(r.mfw_ver, "7.13.23"); }},
      {"boot agent at its threshold",
       [](OV_FW_INFO_46020& r) { strcpy(r.uba_ver, "PCI30 UBA v7.13.2"); }},
      {"x86 driver read when x64 is empty",
       [](OV_FW_INFO_46020& r) {
         // The x86 text is read only as a substitute, so the x64 text has to be emptied first.
         r.efi_x64_ver[0] = 0;
         strcpy(r.efi_x86_ver, "7.13.10");
       }},
      {"iSCSI boot", [](OV_FW_INFO_46020& r) { strcpy(r.iscsi_boot_ver, "7.13.3"); }},
      {"FCoE boot", [](OV_FW_INFO_46020& r) { strcpy(r.fcoe_boot_ver, "7.13.0"); }},
      {"KCF", [](OV_FW_INFO_46020& r) { strcpy(r.kcf_ver, "7.13.3"); }},
      {"L2T", [](OV_FW_INFO_46020& r) { strcpy(r.l2t_ver, "7.10.31"); }},
      {"text without a trailing version counts as old",
       [](OV_FW_INFO_46020& r) { strcpy(r.kcf_ver, "n/a"); }},
  };
  for (const auto& c : cases) {
    OV_FW_INFO_46020 r = record_above_thresholds();
    c.change(r);
    EXPECT_TRUE(IsNVMSubCompFwsVersOlder(r)) << c.name;
  }

  // A full-width text without a terminator is read within its field.
  OV_FW_INFO_46020 unterminated = record_above_thresholds();
  // The nines read as one number far above 7, so the boot code is not old.
  memset(unterminated.mfw_ver, '9', sizeof unterminated.mfw_ver);
  EXPECT_FALSE(IsNVMSubCompFwsVersOlder(unterminated));
}

}  // namespace
