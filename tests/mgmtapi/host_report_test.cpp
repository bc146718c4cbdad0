// The host report in JSON: golden documents for a simulated host with one
// fourth-generation port (its NVM and transceiver, or neither readable), each
// also read back by a real JSON parser; the host facts, escaping, and the
// creation of the output file.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <linux/ethtool.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "family483xx/family483xx.h"
#include "host/net_addresses.h"
#include "mgmt_fixture.h"
#include "host/mgmt_common.h"
#include "ov_sfp_data.h"
#include "ovmapi_host_report.h"
#include "settings/settings.h"
#include "tests/support/sfp_builder.h"
#include "family483xx/fw_versions.h"
#include "family483xx/nvm_cfg1.h"
#include "family483xx/registers.h"
#include "sim/family483xx/w8_adapter.h"
#include "tests/support/package_builder.h"
#include "tests/support/vpd_builder.h"

namespace {

// A file that cannot be opened gives an empty string, so a missing report shows up as a failed
// comparison and not as an exception. Binary mode keeps the bytes as they are on disk.
std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The report is expected to carry the real name of the machine running the test, so the golden
// text asks for it at run time. The buffer is zeroed and one byte is held back, which keeps the
// text terminated even when the name is cut.
std::string host_name() {
  char buf[256] = {};
  gethostname(buf, sizeof buf - 1);
  return buf;
}

std::string hex(const std::string& s) {
  static const char* d = "0123456789abcdef";
  std::string out;
  // The loop variable must be unsigned: as a signed char, a byte such as 0xff would shift to a
  // negative index into the digit table. The byte 0xc3 gives "c3".
  for (unsigned char c : s) out += {d[c >> 4], d[c & 15]};
  return out;
}

// A strict parser reads the document back: every value with its path, in
// document order (text values as the hex of their UTF-8 bytes, numbers
// behind '#'). Duplicate keys fail the parse. Empty when the document
// does not parse; nullopt when there is no parser on the host.
constexpr const char* kParser = R"PY(
import json, sys
def pairs(items):
    keys = [k for k, _ in items]
    if len(keys) != len(set(keys)):
        raise ValueError("duplicate key")
    return dict(items)
with open(sys.argv[1], encoding="utf-8") as f:
    doc = json.load(f, object_pairs_hook=pairs)
def walk(prefix, v):
    if isinstance(v, dict):
        for k, x in v.items():
            walk(prefix + "/" + k, x)
    elif isinstance(v, str):
        print(prefix + "\t" + v.encode("utf-8").hex())
    else:
        print(prefix + "\t#" + str(v))
walk("", doc)
)PY";

std::optional<std::vector<std::string>> parse_json(const std::string& dir, const std::string& doc) {
  static int have = -1;
  // The probe starts a process, so its result is kept for the whole test run: -1 means not yet
  // asked, 0 no parser, 1 parser present.
  if (have == -1) have = system("python3 -c 'import json' >/dev/null 2>&1") == 0 ? 1 : 0;
  if (!have) return std::nullopt;
  const std::string script = dir + "/parse.py";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // script before python3 opens it.
  std::ofstream(script) << kParser;
  // Isolated mode (-I) keeps the environment and the script's own directory out of the module
  // search, so only the installed json module is used. The paths stand in single quotes and so
  // must not contain one themselves.
  FILE* p = popen(("python3 -I '" + script + "' '" + doc + "' 2>/dev/null").c_str(), "r");
  if (!p) return std::nullopt;
  std::vector<std::string> out;
  // A longer output line would arrive as two entries. Values are doubled by the hex form, so a
  // text of 255 bytes takes 510 characters and still fits with its path.
  char line[4096];
  while (fgets(line, sizeof line, p)) {
    std::string s = line;
    if (!s.empty() && s.back() == '\n') s.pop_back();
    out.push_back(s);
  }
  // A non-zero exit status means the script raised an error, for example on a duplicate key.
  // Whatever was printed before that is dropped, so callers can take an empty list as "did not
  // parse".
  if (pclose(p) != 0) out.clear();
  return out;
}

using Paths = std::vector<std::pair<std::string, std::string>>;  // path, text or "#number"

// Brings expected values into the form the script prints, so the two lists compare directly.
// {"/jsonrpc", "1.0"} becomes "/jsonrpc", a tab and "312e30", while "#1" stays as it is. An
// expected text that itself began with '#' would be taken for a number.
std::vector<std::string> flat(const Paths& paths) {
  std::vector<std::string> out;
  for (const auto& [path, value] : paths)
    out.push_back(path + "\t" + (value.rfind("#", 0) == 0 ? value : hex(value)));
  return out;
}

// The order is that of the keys in the diagnostics object, and the rows of the golden table are
// indexed by it too.
const char* const kQuantities[5] = {"temperature", "voltage", "current", "txpower", "rxpower"};
class HostReportTest : public mgmttest::LibraryTest {
 protected:
  // The simulated host is filled first and the library initialised after that, because the records
  // edited further down exist only once the library has listed the ports. The edits then fix the
  // values that the golden documents expect.
  void SetUp() override {
    sim::mgmt::prepare_host(host_);
    sim::w8::Setup w8;
    w8.pci = "0000:07:00.0";
    w8.ifname = "eth5";
    w8.device = 0x8070;
    w8.driver_version = "8.70.2.0";
    w8.firmware = "mfw 8.37.7.0 storm 8.37.2.0";
    w8.mac = mgmttest::unique_mac();
    janitor_.watch_mac(mgmttest::mac_text(w8.mac));
    w8_ = sim::w8::add_w8_function(host_, w8);
    // The port's speed capabilities in the running NVM_CFG1: 10G, 25G, and a
    // bit above the low 16.
    w8_.mcp->write_register(w8regs::kSharedBase + sim::w8::kNvmCfg1Offset + nvm_cfg1::port_offset(0) +
                                nvm_cfg1::port::kSpeedCapMask.offset,
                            0x2 | 0x8 | 0x10000);
    // A second port, given another family below, serves as the one the report call must refuse.
    add_port("0000:04:00.0", "eth1", "velk");
    host_.add_file("/etc/redhat-release", "Red Hat Enterprise Linux release 8.6 (Ootpa)\n");
    host_.add_file("/etc/nvme/hostnqn", "nqn.2014-08.org.nvmexpress:uuid:5a1e0c3b-0031\n");
    ASSERT_EQ(OVmapiInitializeEx(1), 0u);
    ADAPTER_INFO* r = live("eth5");
    ASSERT_NE(r, nullptr);
    r->adapter.nic_type = OVMAPI_NIC_483XX;
    CopyText(r->adapter.ip_addr, "192.0.2.15");
    CopyText(r->adapter.driver_version, "8.70.2.0");
    set_ipv6(r, "2001:db8::15");
    // These three codes show up translated in the document: media type 4 as "Fiber", line speed 7
    // as 0x08000000 and link status 4 as status 1.
    r->media_type = 4;
    r->line_speed = 7;
    r->link_status = 4;
    live("eth1")->adapter.nic_type = OVMAPI_NIC_3410;
    // mkdtemp writes the final name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/host_report_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    out_ = dir_ + "/report.json";
  }
  void TearDown() override {
    LibraryTest::TearDown();
    std::error_code ec;
    // The directory name is still empty if SetUp stopped early, and then there is nothing to
    // remove. The error code overload keeps a failed removal from throwing out of TearDown.
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }

  void add_port(const std::string& pci, const std::string& ifname, const std::string& driver) {
    sim::mgmt::NicSetup s;
    s.pci = pci;
    s.ifname = ifname;
    s.driver = driver;
    s.version = "8.70.2.0";
    s.vendor = 0x1F5A;
    s.device = 0x8070;
    s.mac = mgmttest::unique_mac();
    janitor_.watch_mac(mgmttest::mac_text(s.mac));
    sim::mgmt::add_nic(host_, s);
  }
  // Fills a zeroed structure and copies its bytes into the record. The found flag is set for
  // whatever address is passed, "::" included, so a test can present an address that is marked as
  // found and yet must be reported as empty. The text has to be a valid IPv6 literal.
  static void set_ipv6(ADAPTER_INFO* r, const char* text) {
    IPV6_ADDR_INFO info = {};
    info.found = 1;
    info.address.sin6_family = AF_INET6;
    inet_pton(AF_INET6, text, &info.address.sin6_addr);
    memcpy(r->ipv6_addr, &info, sizeof info);
  }
  // Returns the library's own list entry and not a copy, so a change made through the pointer is
  // what the next report sees. The result is null when no port has that name.
  ADAPTER_INFO* live(const char* name) {
    for (ADAPTER_INFO* a = tsmapi.phy_list.head; a; a = a->next)
      if (strcmp(a->service_name, name) == 0) return a;
    return nullptr;
  }
  // An unknown name gives handle 0.
  uint32_t handle(const char* name) { return live(name) ? live(name)->handle : 0; }

  // The port's NVM: the multi-boot image version in NVM_CFG1, a boot agent
  // image and a VPD image with the port's model and serial number.
  void put_firmware(const std::string& model, const std::string& serial) {
    // The version is packed one part to a byte: 0x08, 0x41 and 0x03 are 8, 65 and 3, which the
    // golden document shows as "8.65.3".
    nvm_cfg1::store_word(w8_.adapter->nvm.data() + sim::w8::kNvmCfgAt, 124, 0x00084103);
    sim::w8::add_nvm_image(w8_, w8ver::kTypeUba, testsupport::boot_agent_clp_efi());
    sim::w8::add_nvm_image(w8_, w8ver::kTypeVpd,
                           testsupport::vpd_image("Quindle Adapter", {{"PN", model}, {"SN", serial}}, 128));
  }
  // The module in the port's cage: its EEPROM pages as the driver reads them.
  void plug_module(const testsupport::SfpPages& pages) {
    // The pages are copied, so a temporary may be passed. Slot 0 belongs to the fixture's port
    // eth5; a test that does not call this leaves the cage empty.
    sim::w8::Mcp::Module m;
    m.a0.assign(pages.a0.begin(), pages.a0.end());
    m.a2.assign(pages.a2.begin(), pages.a2.end());
    w8_.mcp->modules[0] = m;
  }

  // Writes the report for eth5 and returns its text. The file stays at the output path, where
  // expect_document() and parse_json() read it again. The status is checked with EXPECT, so the
  // text is still returned after a failure and can be printed.
  std::string run() {
    EXPECT_EQ(OVmapiGetOEMRequestedInfo(handle("eth5"), out_.c_str()), 0u);
    return read_all(out_);
  }
  // The document checked byte for byte and, where a parser exists, parsed.
  void expect_document(const std::string& golden, const Paths& paths) {
    const std::string doc = read_all(out_);
    EXPECT_EQ(doc, golden);
    auto parsed = parse_json(dir_, out_);
    if (!parsed) {
      // A host without the parser fails the test instead of skipping it, since half of the check
      // would otherwise be lost without notice.
      ADD_FAILURE() << "python3 with its json module is needed to parse the report";
      return;
    }
    EXPECT_EQ(*parsed, flat(paths));
  }

  sim::Host host_;
  // Built from the host above and therefore declared after it; members are destroyed in reverse
  // order, so the host outlives it.
  platform::ScopedPlatform use_{host_};
  std::string dir_, out_, model_, serial_;
  // The handle to the simulated port. Tests change its NVM and module through it after the library
  // is already initialised.
  sim::w8::W8Function w8_;
};

// Lines and parsed paths of the document up to the port's numbers.
struct Expected {
  std::string text;
  Paths paths;
  void line(int indent, const std::string& s) { text += std::string(indent, ' ') + s + "\n"; }
  // Adds the line and its parsed path in one step, so the golden text and the expected values
  // cannot drift apart. The value goes into the text unescaped, so it must hold no character that
  // JSON would escape. Pass false for the comma on the last member of an object.
  void value(int indent, const std::string& path, const std::string& key, const std::string& v,
             bool comma = true) {
    line(indent, "\"" + key + "\": \"" + v + "\"" + (comma ? "," : ""));
    paths.push_back({path + "/" + key, v});
  }
  // Like value(), but without quotes in the text and with '#' before the expected value: status 1
  // gives the line "status": 1 and the path value "#1".
  void number(int indent, const std::string& path, const std::string& key, uint32_t v,
              bool comma = true) {
    line(indent, "\"" + key + "\": " + std::to_string(v) + (comma ? "," : ""));
    paths.push_back({path + "/" + key, "#" + std::to_string(v)});
  }
};

// Spelled the way the script joins keys while walking the document, with a slash before each.
const char* kHost = "/result/host";
const char* kPort = "/result/host/adapterport";
const char* kSfp = "/result/host/adapterport/sfpdata";
const char* kDiag = "/result/host/adapterport/sfpdiagnostics";

// Leaves the port object open after a trailing comma, so the caller must add the two transceiver
// objects and then call tail(). The four arguments are the values that come from the port's NVM,
// and are empty when it cannot be read.
Expected head(const std::string& model, const std::string& serial, const std::string& fw,
              const std::string& boot) {
  Expected e;
  e.line(0, "{");
  e.line(3, "\"jsonrpc\": \"1.0\",");
  e.paths.push_back({"/jsonrpc", "1.0"});
  e.line(3, "\"result\": {");
  e.line(8, "\"host\": {");
  e.value(12, kHost, "name", host_name());
  e.value(12, kHost, "os", "Linux");
  e.value(12, kHost, "osversion", "RedHat8.6");
  e.value(12, kHost, "nqn", "nqn.2014-08.org.nvmexpress:uuid:5a1e0c3b-0031");
  e.line(12, "\"adapterport\": {");
  e.value(16, kPort, "interfacename", "eth5");
  e.value(16, kPort, "ipv4", "192.0.2.15");
  e.value(16, kPort, "ipv6", "2001:db8::15");
  e.value(16, kPort, "vendor", "Quindle");
  e.value(16, kPort, "manufacturer", "Quindle");
  e.value(16, kPort, "model", model);
  e.value(16, kPort, "serialnumber", serial);
  e.value(16, kPort, "transporttype", "Fiber");
  e.value(16, kPort, "driverversion", "8.70.2.0");
  e.value(16, kPort, "firmwareversion", fw);
  e.value(16, kPort, "bootbiosversion", boot);
  e.number(16, kPort, "status", 1);
  // Printed in decimal: 0x48000000 appears in the document as 1207959552.
  e.number(16, kPort, "supportedspeed", 0x48000000u);
  e.number(16, kPort, "currentspeed", 0x08000000u);
  return e;
}

// Closes, from the inside out, the diagnostics, port, host and result objects and the document.
// The result object opens at an indent of 3 and closes at 4; the comparison is byte for byte, so
// that difference has to stay.
void tail(Expected& e) {
  e.line(16, "}");
  e.line(12, "}");
  e.line(8, "}");
  e.line(4, "}");
  e.line(0, "}");
}

TEST_F(HostReportTest, GoldenDocumentWithItsTransceiver) {
  put_firmware("QN-7700-2P", "REE1234X5678");
  plug_module(testsupport::Sfp28_25gSr());
  run();
  Expected e = head("QN-7700-2P", "REE1234X5678", "8.65.3", "PCI30_CLP UBA 8.2.8;EFI x64 2.1.0.3");
  e.line(16, "\"sfpdata\": {");
  e.number(20, kSfp, "transceivertype", 0x107);
  // The texts keep the blanks that pad them to the width of their EEPROM field: 16 characters
  // here, 4 for the revision and 8 for the date.
  e.value(20, kSfp, "vendor", "OPTIX           ");
  e.value(20, kSfp, "partnumber", "SFP-25G-SR      ");
  e.value(20, kSfp, "serialnumber", "OPX25G0002      ");
  e.value(20, kSfp, "revisionnumber", "A   ");
  e.value(20, kSfp, "manufacturedate", "230401  ", false);
  e.line(16, "},");
  e.line(16, "\"sfpdiagnostics\": {");
  // The module's page A2h worked out by hand: value, high alarm, low alarm,
  // high warning, low warning (single precision, printed with six decimals).
  const char* const kTexts[5][5] = {
      {"42.250000 C", "80.000000 C", "-10.000000 C", "75.000000 C", "-5.000000 C"},
      {"3.276800 V", "3.630000 V", "2.970000 V", "3.465000 V", "3.135000 V"},
      {"13.400001 mA", "12.000001 mA", "1.000000 mA", "10.000000 mA", "2.000000 mA"},
      {"0.750000 mW", "2.511900 mW", "0.125900 mW", "1.995300 mW", "0.158500 mW"},
      {"0.600000 mW", "2.511900 mW", "0.031600 mW", "1.995300 mW", "0.039800 mW"}};
  // The empty first suffix is the measured value itself, so each quantity gives its plain key and
  // then its four limits. Only the last of the 25 lines goes without a comma.
  const char* const keys[5] = {"", "alarmhigh", "alarmlow", "warninghigh", "warninglow"};
  for (int q = 0; q < 5; ++q)
    for (int k = 0; k < 5; ++k)
      e.value(20, kDiag, std::string(kQuantities[q]) + keys[k], kTexts[q][k], !(q == 4 && k == 4));
  tail(e);
  expect_document(e.text, e.paths);
  // Checks the expected text and not the report: one line written out in full guards against a
  // mistake in the helpers that build the rest.
  EXPECT_NE(e.text.find("                    \"temperaturealarmlow\": \"-10.000000 C\",\n"),
            std::string::npos);
}

TEST_F(HostReportTest, GoldenDocumentOfAPortWithAnUnreadableNvmAndAnEmptyCage) {
  // A port whose NVM cannot be read and whose cage is empty: the report
  // still comes out.
  put_firmware("QN-7700-2P", "REE1234X5678");
  // The images are in place, but reading them now fails with EIO. Model, serial number and both
  // versions must therefore come out empty while the call itself still succeeds.
  host_.fail_ethtool("eth5", ETHTOOL_GEEPROM, EIO);
  run();
  Expected e = head("", "", "", "");
  e.line(16, "\"sfpdata\": {");
  // The objects keep all their keys when there is no module: the type is 0 and the texts are
  // empty, so a reader finds the same structure either way.
  e.number(20, kSfp, "transceivertype", 0);
  for (const char* k : {"vendor", "partnumber", "serialnumber", "revisionnumber"})
    e.value(20, kSfp, k, "");
  e.value(20, kSfp, "manufacturedate", "", false);
  e.line(16, "},");
  e.line(16, "\"sfpdiagnostics\": {");
  for (int q = 0; q < 5; ++q)
    for (const char* suffix : {"", "alarmhigh", "alarmlow", "warninghigh", "warninglow"})
      e.value(20, kDiag, std::string(kQuantities[q]) + suffix, "",
              !(q == 4 && std::string(suffix) == "warninglow"));
  tail(e);
  expect_document(e.text, e.paths);
}

TEST_F(HostReportTest, AQsfpModuleReportsItsLanes) {
  put_firmware("M", "S");
  plug_module(testsupport::Qsfp28_100gSr4());
  const std::string doc = run();
  // 0x200 | 0x0C is 0x20C, which is 524 in decimal.
  EXPECT_NE(doc.find("                    \"transceivertype\": 524,\n"), std::string::npos)
      << "0x200 | connector byte 130 (0x0C)";
  EXPECT_NE(doc.find("                    \"vendor\": \"OPTIX           \",\n"), std::string::npos);
  EXPECT_NE(doc.find("                    \"revisionnumber\": \"B0\",\n"), std::string::npos);
  EXPECT_NE(doc.find("                    \"Lane0RxPower\": \"0x1E780000\",\n"), std::string::npos);
  EXPECT_NE(doc.find("                    \"Lane3TxBiasTxPower\": \"0x19642710\"\n"),
            std::string::npos);
  // For this module the lane keys take the place of the temperature, voltage and other single
  // values; the two sets must not be mixed.
  EXPECT_EQ(doc.find("temperature"), std::string::npos);
  auto parsed = parse_json(dir_, out_);
  ASSERT_TRUE(parsed.has_value()) << "python3 with its json module is needed";
  // Collects the parsed lines under the diagnostics object, with the common path cut off, so that
  // number and order can be checked.
  std::vector<std::string> diag;
  for (const std::string& l : *parsed)
    if (l.rfind(std::string(kDiag) + "/", 0) == 0) diag.push_back(l.substr(strlen(kDiag) + 1));
  // Four lanes with two keys each. The receive powers of lanes 0 to 3 come first, so index 1 is
  // lane 1 and index 4 starts the second group at lane 0.
  ASSERT_EQ(diag.size(), 8u);
  EXPECT_EQ(diag[1], "Lane1RxPower\t" + hex("0x1D4C0000"));
  EXPECT_EQ(diag[4], "Lane0TxBiasTxPower\t" + hex("0x17702328"));
}

TEST_F(HostReportTest, HostileTextsAreEscapedAndLinesStayShort) {
  const std::string model = "Q\"uo\\te\tline\nend\x01\x1f";
  const std::string serial = "caf\xc3\xa9-\xff-\xe2\x82\xac";  // UTF-8, a stray byte, UTF-8
  put_firmware(model, serial);
  plug_module(testsupport::Sfp10gSrWithDdm());
  // 300 characters are more than the report line can hold, so this value has to be cut.
  host_.add_file("/etc/nvme/hostnqn", std::string(300, 'n') + "\"\n");
  const std::string doc = run();
  EXPECT_NE(doc.find("\"model\": \"Q\\\"uo\\\\te\\tline\\nend\\u0001\\u001f\","), std::string::npos)
      << doc;
  std::istringstream lines(doc);
  for (std::string l; std::getline(lines, l);) EXPECT_LE(l.size(), 255u) << l;
  auto parsed = parse_json(dir_, out_);
  ASSERT_TRUE(parsed.has_value()) << "python3 with its json module is needed";
  // An empty list would make each lookup below fail with a misleading message, so the test stops
  // here.
  ASSERT_FALSE(parsed->empty()) << "the document must parse";
  // The tab is part of the match, so a key is not confused with a longer one that starts the same
  // way. A path that is missing gives "?", which cannot equal any hex text.
  auto value_of = [&](const std::string& path) {
    for (const std::string& l : *parsed)
      if (l.rfind(path + "\t", 0) == 0) return l.substr(path.size() + 1);
    return std::string("?");
  };
  // After parsing, the model must equal the original byte for byte, which shows that the escaping
  // loses nothing.
  EXPECT_EQ(value_of(std::string(kPort) + "/model"), hex(model));
  EXPECT_EQ(value_of(std::string(kPort) + "/serialnumber"), hex("caf\xc3\xa9-\xef\xbf\xbd-\xe2\x82\xac"))
      << "the stray byte becomes U+FFFD";
  // The NQN (256 bytes at most) is cut so its line keeps 255 characters.
  const std::string nqn_line_start = "            \"nqn\": \"";
  size_t at = doc.find(nqn_line_start);
  ASSERT_NE(at, std::string::npos);
  const std::string nqn_line = doc.substr(at, doc.find('\n', at) - at);
  // The line starts with 20 characters, 12 blanks and the opening of the member, and ends with
  // two, so 233 characters of the value remain.
  EXPECT_EQ(nqn_line.size(), 255u);
  // The cut shortens the value only; the closing quote and the comma are kept, or the document
  // would no longer parse.
  EXPECT_EQ(nqn_line.substr(nqn_line.size() - 2), "\",");
}

TEST_F(HostReportTest, DistributionAndHostFacts) {
  // Each case lists the release files present and the text expected from them. The Oracle file
  // wins although a Red Hat file is there too, and VERSION 12 with PATCHLEVEL 5 becomes
  // "SuSE12-SP5". An os-release naming another distribution gives an empty text, while having no
  // file at all gives "Unknown".
  struct Case {
    const char* what;
    std::vector<std::pair<const char*, const char*>> files;  // under /etc
    const char* osversion;
  } cases[] = {
      {"Red Hat", {{"redhat-release", "Red Hat Enterprise Linux release 8.6 (Ootpa)\n"}}, "RedHat8.6"},
      {"Oracle before Red Hat",
       {{"oracle-release", "Oracle Linux Server release 7.9\n"}, {"redhat-release", "x 8.1\n"}},
       "OracleLinux7.9"},
      {"Red Hat without a version", {{"redhat-release", "Red Hat\n"}}, "RedHat"},
      {"SuSE release file",
       {{"SuSE-release", "SUSE Linux Enterprise Server 12 (x86_64)\nVERSION = 12\nPATCHLEVEL = 5\n"}},
       "SuSE12-SP5"},
      {"SLES os-release", {{"os-release", "NAME=\"SLES\"\nVERSION=\"15-SP4\"\n"}}, "SuSE 15-SP4"},
      {"Ubuntu", {{"os-release", "NAME=\"Ubuntu\"\nVERSION=\"22.04.3 LTS (Jammy Jellyfish)\"\n"}}, "Ubuntu"},
      {"Citrix", {{"os-release", "NAME=\"Citrix Hypervisor\"\n"}}, "Citrix"},
      {"another distribution", {{"os-release", "PRETTY_NAME=\"Debian GNU/Linux 12\"\n"}}, ""},
      {"nothing to go by", {}, "Unknown"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // All four files go before each case, including the one added by SetUp, so that a leftover
    // cannot decide the result.
    for (const char* f : {"oracle-release", "redhat-release", "SuSE-release", "os-release"})
      host_.remove_tree(std::string("/etc/") + f);
    for (const auto& [name, content] : c.files) host_.add_file(std::string("/etc/") + name, content);
    // The library stays initialised throughout the loop, so this also requires the release files
    // to be read anew for each report.
    const std::string doc = run();
    EXPECT_NE(doc.find("            \"osversion\": \"" + std::string(c.osversion) + "\",\n"),
              std::string::npos)
        << doc.substr(0, 300);
  }
  // Without the file the key must still be there with an empty value, followed directly by the
  // port object.
  host_.remove_tree("/etc/nvme/hostnqn");
  EXPECT_NE(run().find("            \"nqn\": \"\",\n            \"adapterport\": {\n"),
            std::string::npos);
}

TEST_F(HostReportTest, AddressesOfNoneAreEmpty) {
  ADAPTER_INFO* r = live("eth5");
  CopyText(r->adapter.ip_addr, "0.0.0.0");
  set_ipv6(r, "::");
  r->link_status = 5;
  const std::string doc = run();
  EXPECT_NE(doc.find("                \"ipv4\": \"\",\n                \"ipv6\": \"\",\n"),
            std::string::npos);
  EXPECT_NE(doc.find("                \"status\": 0,\n"), std::string::npos);
}

// These two functions work on their arguments alone, so no fixture and no initialised library are
// needed.
TEST(HostReportFacts, MediaTextsAndSpeedBits) {
  // Covers each code from 0 to 10, the first one past the table and the largest value. Codes 5 and
  // 9 share one text.
  const std::pair<uint32_t, const char*> media[] = {
      {0, "Auto"}, {1, "UTP"},  {2, "BNC"},        {3, "AUI"}, {4, "Fiber"},  {5, "DAC"},
      {6, "SGMII"}, {7, "XGXS"}, {8, "XGXS_SGMII"}, {9, "DAC"}, {10, "KR"},   {11, "Unknown"},
      {0xFFFFFFFFu, "Unknown"}};
  for (const auto& [code, text] : media) {
    char buf[256] = {};
    EXPECT_EQ(get_media_type(code, buf), 0u);
    EXPECT_STREQ(buf, text);
  }
  EXPECT_EQ(get_media_type(1, nullptr), 5u);

  // Capabilities are bits while the line speed is a running code, yet both map to the same output
  // bits: capability 0x8 and line code 7 both give 0x08000000. Capability bits 0x4, 0x80 and
  // 0x10000 map to nothing, so 0x7F gives just the six known bits, 0xFC000000.
  struct Speed {
    uint32_t cap, line, supported, current;
  } speeds[] = {
      {0x1, 3, 0x80000000u, 0x80000000u}, {0x2, 5, 0x40000000u, 0x40000000u},
      {0x8, 7, 0x08000000u, 0x08000000u}, {0x10, 8, 0x20000000u, 0x20000000u},
      {0x20, 9, 0x04000000u, 0x04000000u}, {0x40, 10, 0x10000000u, 0x10000000u},
      {0x4 | 0x80 | 0x10000, 4, 0, 0},    {0x7F, 11, 0xFC000000u, 0},
  };
  for (const Speed& s : speeds) {
    // Both start at 1 so that an expected 0 proves the function wrote it.
    uint32_t sup = 1, cur = 1;
    EXPECT_EQ(port_speed_info(s.cap, s.line, &sup, &cur), 0u);
    EXPECT_EQ(sup, s.supported) << s.cap;
    EXPECT_EQ(cur, s.current) << s.line;
  }
  uint32_t x;
  EXPECT_EQ(port_speed_info(1, 3, nullptr, &x), 5u);
}

TEST_F(HostReportTest, TheOutputFileIsCreatedAfreshAndNeverThroughALink) {
  // An old report is replaced.
  { std::ofstream(out_) << "old content that is much longer than nothing"; }
  // Widens the mode of the old file; the 0600 checked below then shows that the old permissions
  // were not carried over.
  chmod(out_.c_str(), 0644);
  run();
  struct stat st;
  // lstat describes the entry itself; stat would follow a link and could report a regular file
  // where a link still stands.
  ASSERT_EQ(lstat(out_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(read_all(out_).rfind("{\n", 0), 0u);

  // A link in its place is removed, not followed.
  const std::string victim = dir_ + "/victim";
  { std::ofstream(victim) << "keep me"; }
  // symlink fails if the name exists, so the report from the first run has to go first.
  unlink(out_.c_str());
  ASSERT_EQ(symlink(victim.c_str(), out_.c_str()), 0);
  run();
  EXPECT_EQ(read_all(victim), "keep me");
  ASSERT_EQ(lstat(out_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));

  // Refusals leave the file alone.
  { std::ofstream(out_) << "untouched"; }
  // These three calls are refused for the port's family, an unknown handle and a null path. Each
  // must be turned down before the output file is touched, which the read after them confirms.
  EXPECT_EQ(OVmapiGetOEMRequestedInfo(handle("eth1"), out_.c_str()), 36u) << "family 3410";
  EXPECT_EQ(OVmapiGetOEMRequestedInfo(0xBAD, out_.c_str()), 4u);
  EXPECT_EQ(OVmapiGetOEMRequestedInfo(handle("eth5"), nullptr), 5u);
  EXPECT_EQ(read_all(out_), "untouched");
  // 106 is returned when the output file cannot be created, here because its parent folder is
  // missing and below because a folder already has the name.
  EXPECT_EQ(OVmapiGetOEMRequestedInfo(handle("eth5"), (dir_ + "/no/such/folder/r.json").c_str()),
            106u);
  mkdir((dir_ + "/a-folder").c_str(), 0700);
  EXPECT_EQ(OVmapiGetOEMRequestedInfo(handle("eth5"), (dir_ + "/a-folder").c_str()), 106u);
  // Has to come last, as the calls above need the initialised library. Afterwards the call answers
  // 39 and again leaves the file alone.
  OVmapiUninitialize();
  EXPECT_EQ(OVmapiGetOEMRequestedInfo(1, out_.c_str()), 39u);
  EXPECT_EQ(read_all(out_), "untouched");
}

TEST_F(HostReportTest, TheWriterAloneOnANameWithoutAPort) {
  FILE* f = fopen(out_.c_str(), "w");
  ASSERT_NE(f, nullptr);
  // Calls the writer directly on an open stream. A name that matches no port is not an error: the
  // document then holds the host facts alone.
  EXPECT_EQ(create_json_response(f, 1, "eth9"), 0u);
  fclose(f);
  const std::string doc = read_all(out_);
  EXPECT_NE(doc.find("\"nqn\": \"nqn.2014-08.org.nvmexpress:uuid:5a1e0c3b-0031\"\n        }\n"),
            std::string::npos)
      << "no comma before the closing brace: " << doc;
  auto parsed = parse_json(dir_, out_);
  ASSERT_TRUE(parsed.has_value()) << "python3 with its json module is needed";
  // The five values are jsonrpc and the host's name, os, osversion and nqn.
  EXPECT_EQ(parsed->size(), 5u);
  EXPECT_EQ(create_json_response(nullptr, 1, "eth5"), 5u);
  f = fopen(out_.c_str(), "w");
  // A zero second argument is refused with the same code as a null stream, even though the port
  // exists.
  EXPECT_EQ(create_json_response(f, 0, "eth5"), 5u);
  fclose(f);
}

}  // namespace
