/*
 * Copies the NVM, a range of it or a single image into a new file, as raw bytes or as readable
 * text. tcl_al_nvm_dump_cmd picks dump_46020 or dump_w8 by device path; each sorts its words into
 * options and positions, settles on an offset and length, reads into a zeroed buffer and hands
 * that to the writer for the chosen image. The iSCSI and FCoE configuration texts are built over
 * Image, a bounds-checked view that loads words high byte first, so the buffer must be in that
 * order before they run. The print_ helpers append to the caller's string and leave out the label
 * of an empty value.
 */
#include "tcl_diag/diag/commands/dump_cmd.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Log/qndl_debug.h"
#include "formats/hw_set.h"
#include "formats/module_list.h"
#include "formats/new_file.h"
#include "formats/vpd_text.h"
#include "engine/engine_console.h"
#include "platform/platform.h"
#include "tcl_diag/diag/upgrade46020/nvm_tool.h"
#include "tcl_diag/diag/cfg483xx/w8_nvm.h"
#include "tcl_diag/diag/cfg483xx/w8_versions.h"
#include "engine/common_nvm.h"
#include "engine/engine_msg.h"
#include "tcl_diag/diag/nvm46020/nvm46020_access.h"
#include "tcl_diag/diag/nvm46020/nvm46020_env.h"
#include "formats/nvm46020_image_table.h"
#include "formats/nvm46020_layout.h"

using nvmtool::format;

namespace {

// Statuses of dump_w8 alone; dump_46020 returns 0 or 1.
constexpr int kW8Usage = 2;
constexpr int kW8NotFound = 77;
constexpr int kW8NoMemory = 34;
constexpr uint32_t kFillWord = 0x46304630;

// The 32-bit word at off of an image of big-endian words, as the NVM read
// returns it; 0 outside the image.
struct Image {
  // Borrowed, not owned: the buffer must outlive the view.
  const uint8_t* data;
  uint64_t length;
  // Written as a subtraction so that a large offset cannot overflow a sum. With a length of 100,
  // four bytes at 98 fail because only 2 are left.
  bool has(uint64_t off, uint64_t n) const { return off <= length && n <= length - off; }
  uint32_t word(uint64_t off) const {
    return has(off, 4) ? nvm46020::load_be32(data + off) : 0;
  }
  // Returns a copy. Callers pass its data() straight into a call, where the temporary lives until
  // the call is over; a pointer kept longer would dangle.
  std::vector<uint32_t> words(uint64_t off, uint32_t count) const {
    std::vector<uint32_t> w(count);
    for (uint32_t i = 0; i < count; ++i) w[i] = word(off + 4 * uint64_t(i));
    return w;
  }
  // Whether any of n bytes (NVM order) from off is not zero.
  bool any_character(uint64_t off, uint32_t n) const {
    // Goes by whole words, so n should be a multiple of 4; the callers here pass 16.
    for (uint32_t i = 0; i < n; i += 4)
      if (word(off + i) != 0) return true;
    return false;
  }
};

// The n-th name belongs to bit n, so the order of the list carries the meaning. Flags of 5 add the
// first and third names. Set bits beyond the list show up only in the hexadecimal value the
// callers print.
void tags(std::string& text, uint32_t flags, std::initializer_list<const char*> names) {
  uint32_t bit = 0;
  for (const char* name : names) {
    if (flags & (1u << bit)) text += name;
    ++bit;
  }
}

// The control word has the PF number in its low four bits and eight flags above them: 0x13 prints
// PF=3 and a Ctrl Flag of 0x1.
std::string block_head(uint32_t control) {
  const std::string rule = std::string(51, '=') + "\n";
  std::string text = "\n" + rule + format("PF=%d\n", int(control & 0xF)) + rule;
  const uint32_t flags = (control >> 4) & 0xFF;
  text += format("Ctrl Flag=0x%X\n", flags);
  tags(text, flags, {"{CTRL_FLAG_IS_NOT_EMPTY} ", "{CTRL_FLAG_PF_MAPPED}"});
  return text;
}

// Eight stars whatever the secret is, so the output does not give away its length either.
constexpr const char* kChapMask = "********";

// The ten address labels of an iSCSI block, after "\nIPv4 " or "\nIPv6 ".
constexpr const char* kAddressNames[10] = {
    "Address: ",     "Subnet mask: ",  "Gateway: ",          "Primary DNS: ",
    "Secondary DNS: ", "Dhcp Address: ", "Isns Server: ",      "Slp Server: ",
    "Primary Radius Server: ", "Secondary Radius Server: "};

// The image is a version word followed by up to four blocks of 6144 bytes. Fields are read at
// fixed offsets from the start b of each block, and the text is built in memory without touching a
// file.
std::string iscsi_text(const Image& im) {
  const uint32_t version = im.word(0);
  std::string text = format("\n\nISCSI_CFG version = %d.%d\n", int((version >> 8) & 0xFF),
                            int(version & 0xFF));
  for (uint32_t n = 0; n < 4; ++n) {
    // Block 0 starts at 4, right after the version word, and block 1 at 6148. An image too short
    // for a whole block ends the walk.
    const uint64_t b = 4 + 6144ull * n;
    if (!im.has(b, 6144)) break;
    const uint32_t control = im.word(b);
    // Bit 4 of the control word is the flag block_head prints as not empty; a block without it is
    // skipped entirely.
    if (!((control >> 4) & 1)) continue;
    text += block_head(control);
    const uint32_t generic = im.word(b + 0x18);
    text += format("\n\nGeneric Ctrl Flags=0x%X\n", generic);
    tags(text, generic,
         {"{GEN_CHAP_ENABLED} ", "{GEN_DHCP_TCPIP_CONFIG_ENABLED} ",
          "{GEN_DHCP_ISCSI_CONFIG_ENABLED} ", "{GEN_IPV6_ENABLED} ",
          "{GEN_IPV4_FALLBACK_ENABLED} ", "{GEN_ISNS_WORLD_LOGIN} ",
          "{GEN_ISNS_SELECTIVE_LOGIN} ", "{GEN_ADDR_REDIRECT_ENABLED} ",
          "{GEN_CHAP_MUTUAL_ENABLED}"});
    // Two values share the word: the DHCP timeout in the low half, the login time in the high
    // half.
    const uint32_t timeouts = im.word(b + 0x1C);
    text += format("\n\nDhcp Request Timeout=%d port_login_time=%d\n", int(timeouts & 0xFFFF),
                   int(timeouts >> 16));
    print_name(text, "Dhcp Vendor ID: ", im.words(b + 0x20, 64).data(), 64);
    const uint32_t cont0 = im.word(b + 0x540);
    const uint32_t init_flags = im.word(b + 0x544);
    const uint32_t ip = im.word(b + 0x548);
    text += format("\n\nInitiator Generic Cont0=0x%X\n", cont0);
    tags(text, ip, {"IP_VERSION_4\n", "IP_VERSION_6\n", "IP_VERSION_4_AND_6\n"});
    text += format("Initiator Ctrl Flags=0x%X\n", init_flags);
    if (init_flags & 1) text += "{INITIATOR_IP_VERSION_PRIORITY_V6} ";
    // The VLAN id is the low 12 bits of the initiator's generic control word.
    if (init_flags & 2) text += format("{INITIATOR_VLAN_ENABLED}\nInitiator vlan 0x%x\n", cont0 & 0xFFF);
    // Bits 1 and 2 stand for IPv6 and for both versions, so either one selects the IPv6 addresses.
    // The IPv4 ones are printed only when neither is set.
    const bool v6 = ip & 6;
    // Both address tables run in the order of kAddressNames but with different steps, 16 bytes for
    // IPv6 and 4 for IPv4. The gateway, number 2, is at 0x270 in the one and at 0x220 in the
    // other. An address that begins with a zero word gets no line, label included.
    for (uint32_t a = 0; a < 10; ++a) {
      const std::string label = std::string(v6 ? "\nIPv6 " : "\nIPv4 ") + kAddressNames[a];
      if (v6)
        print_ipv6_addr(text, label.c_str(), im.words(b + 0x250 + 16 * a, 4).data(), 4);
      else
        print_addr(text, label.c_str(), im.words(b + 0x218 + 4 * a, 1).data(), 1);
    }
    print_name(text, "Initiator Name: ", im.words(b + 0x330, 64).data(), 64);
    print_name(text, "Initiator Chap Name: ", im.words(b + 0x430, 64).data(), 64);
    // A CHAP secret is never written out, only that one is set.
    if (im.any_character(b + 0x530, 16)) text += std::string("Initiator Chap Password: ") + kChapMask;
    for (uint32_t t = 0; t < 4; ++t) {
      // Targets are 0x400 bytes apart. The last starts at 0x1310 and ends at 0x1710, still inside
      // the block's 0x1800 bytes, so the block check above covers them all.
      const uint64_t tb = b + 0x710 + 0x400ull * t;
      const uint32_t flags = im.word(tb + 0x08);
      if (!(flags & 1)) continue;
      text += format("\nTarget %d Ctrl Flags=0x%X\n", int(t), flags);
      text += "{CFG_TARGET_ENABLED} ";
      if (flags & 2) text += "{CFG_BOOT_TIME_LOGIN_STATUS} ";
      // The TCP port is the low half of this word; 0x0CBC in it prints as 3260.
      const uint32_t tcont0 = im.word(tb + 0x0C);
      text += format("\nTarget %d Generic Cont0=0x%X\n", int(t), tcont0);
      text += format("Target Tcp Port %d\n", int(tcont0 & 0xFFFF));
      print_name(text, format("Target %d Name: ", int(t)).c_str(), im.words(tb + 0x4C, 64).data(),
                 64);
      print_name(text, format("Target %d Chap Name: ", int(t)).c_str(),
                 im.words(tb + 0x14C, 64).data(), 64);
      if (im.any_character(tb + 0x24C, 16))
        text += format("Target %d Chap Password:", int(t)) + kChapMask;
    }
    text += "\n";
  }
  return text;
}

// Laid out like the iSCSI image, with the same version word and the same not-empty test, but in
// blocks of 2048 bytes, so block 1 starts at 2052.
std::string fcoe_text(const Image& im) {
  const uint32_t version = im.word(0);
  std::string text = format("\n\nFCOE_CFG version = %d.%d\n", int((version >> 8) & 0xFF),
                            int(version & 0xFF));
  for (uint32_t n = 0; n < 4; ++n) {
    const uint64_t b = 4 + 2048ull * n;
    if (!im.has(b, 2048)) break;
    const uint32_t control = im.word(b);
    if (!((control >> 4) & 1)) continue;
    text += block_head(control);
    const uint32_t generic = im.word(b + 0x24);
    text += format("\n\nGeneric Ctrl Flags=0x%X\n", generic);
    tags(text, generic, {"{GEN_WORLD_LOGIN} ", "{GEN_SELECTIVE_LOGIN} ", "{GEN_FIP_VLAN_DISCOVERY} "});
    // The two retry counts are the lowest bytes of the word: 0x0503 prints 3 for the fabric and 5
    // for the target.
    const uint32_t retries = im.word(b + 0x28);
    text += format("\n\nFabric Login Retry=%d Target Login Retry=%d\n", int(retries & 0xFF),
                   int((retries >> 8) & 0xFF));
    text += format("Fib VLAN=0x%x\n", im.word(b + 0xA4) & 0xFFF);
    print_name(text, "Initiator Node Name", im.words(b + 0xA8, 2).data(), 2);
    print_name(text, "Initiator Port Name", im.words(b + 0xB0, 2).data(), 2);
    for (uint32_t t = 0; t < 4; ++t) {
      // Four targets 0x80 bytes apart, the last ending at 0x320, well within the block. Those
      // without bit 0 in their flags are skipped.
      const uint64_t tb = b + 0x120 + 0x80ull * t;
      const uint32_t flags = im.word(tb + 0x04);
      if (!(flags & 1)) continue;
      text += format("\nTarget %d Ctrl Flags=0x%X\n", int(t), flags);
      text += "{CFG_TARGET_ENABLED} ";
      print_name(text, "Target Port Name", im.words(tb + 0x08, 2).data(), 2);
    }
    text += "\n";
  }
  return text;
}

// Builds the text only after the new file exists, so an existing file is
// neither appended to nor announced.
int write_cfg_text_file(const char* path, const uint8_t* image, uint32_t length,
                        std::string (*build)(const Image&), const char* refused) {
  // A null path or image takes the same way out as a file that could not be created, with the
  // caller's message and status 1.
  const int fd = (path && image) ? formats::create_new_file(path) : -1;
  if (fd < 0) {
    print_msg(refused, 1);
    return 1;
  }
  const std::string text = build(Image{image, length});
  printfWrapper("%s\n", text.c_str());
  const std::string line = text + "\n";
  const bool written = formats::write_all(fd, line.data(), line.size());
  // Closed even after a failed write, so the descriptor does not leak. Its result counts too,
  // because an error in writing back the data may first be reported by close. A file left
  // incomplete is not removed.
  const bool closed = ::close(fd) == 0;
  return written && closed ? 0 : 1;
}

// Parsed as a wide integer so that values outside 32 bits are refused and not wrapped: -1 would
// otherwise become 0xFFFFFFFF. On failure out is untouched and the interpreter's result tells why.
bool to_u32(Tcl_Interp* interp, Tcl_Obj* obj, uint32_t* out) {
  Tcl_WideInt v = 0;
  if (Tcl_GetWideIntFromObj(interp, obj, &v) != TCL_OK) return false;
  if (v < 0 || v > Tcl_WideInt(UINT32_MAX)) {
    Tcl_SetObjResult(interp, Tcl_NewStringObj("value out of range", -1));
    return false;
  }
  *out = static_cast<uint32_t>(v);
  return true;
}

// ---- 10G line -------------------------------------------------------

int dump_46020(Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  // Options may stand anywhere among the words. When both of -b and -l, or of -s and -a, are
  // given, the later one wins. An unknown option is reported and then ignored.
  NVMTOOL_LOG(1, "Start Dump cmd");
  bool convert = true, fill = false;
  bool m_pn = false, vpd = false, hw_set = false, mdump = false;
  std::vector<Tcl_Obj*> positional;
  for (int i = 1; i < objc; ++i) {
    const std::string w = Tcl_GetString(objv[i]);
    if (w == "-b") convert = true;
    else if (w == "-l") convert = false;
    else if (w == "-s") fill = false;
    else if (w == "-a") fill = true;
    else if (w == "-m_pn") m_pn = true;
    else if (w == "-vpd") vpd = true;
    else if (w == "-hw_set") hw_set = true;
    else if (w == "-mdump") mdump = true;
    else if (!w.empty() && w[0] == '-') print_msg("Invalid option provide\n", 1);
    else positional.push_back(objv[i]);
  }
  // One position is the file alone, three are offset, length and file. The file is last in both
  // forms.
  if (positional.size() != 1 && positional.size() != 3) {
    NVMTOOL_LOG(4, "Invalid option provide");
    return 1;
  }
  const char* file = Tcl_GetString(positional.back());
  uint32_t offset = 0, length = 0;
  if (positional.size() == 3) {
    if (!to_u32(interp, positional[0], &offset) || !to_u32(interp, positional[1], &length))
      return 1;
    // Rounded down to whole words: offset 0x103 becomes 0x100 and length 10 becomes 8. A range
    // given here takes precedence over the image options as to what is read, though these still
    // choose the writer below.
    offset &= ~3u;
    length &= ~3u;
  } else if (m_pn) {
    uint32_t index = 0;
    const uint32_t type = nvm46020::img_table[10].type;  // MODULES_PN
    if (common_nvm_nvm_find_dir_entry(type, &index, nullptr) != 0 ||
        common_nvm_nvm_get_dir_info(index, &offset, &length, nullptr, nullptr, nullptr) != 0) {
      Tcl_AppendResult(interp, "Can't dump MODULES_PN image, does not exist.", nullptr);
      return 1;
    }
  } else if (vpd || hw_set || mdump) {
    const char* part = vpd ? "VPD" : hw_set ? "HW_SET" : "MDUMP";
    const char* missing = vpd      ? "Can't dump VPD image, does not exist."
                          : hw_set ? "Can't dump HW_SWT image, does not exist."
                                   : "Can't dump MDUMP image, does not exist.\n";
    if (common_nvm_get_image_in_extended_dir_info(part, &offset, &length, nullptr) != 0) {
      Tcl_AppendResult(interp, missing, nullptr);
      return 1;
    }
  } else {
    const uint64_t size = common_nvm_nvm_size();
    // The length is kept in 32 bits, so a larger size is refused here and not cut short. A size of
    // 0 means there is nothing to dump.
    if (size == 0 || size > UINT32_MAX) {
      Tcl_AppendResult(interp, "Dump from NVM failed.", nullptr);
      return 1;
    }
    length = static_cast<uint32_t>(size);
  }
  const uint64_t nvm_size = common_nvm_nvm_size();
  const uint64_t room = uint64_t(length) + (fill ? atmel_fill_bytes(nvm_size, length) : 0);
  // Rounded up to a whole word with one zero word more: 10 bytes of room allocate 16.
  uint8_t* buffer = static_cast<uint8_t*>(os_if_zalloc(((room + 3) & ~uint64_t(3)) + 4));
  if (!buffer) {
    NVMTOOL_LOG(4, "No more host memory");
    Tcl_AppendResult(interp, "No more host memory.", nullptr);
    return 1;
  }
  // Stays 1 through every failure below; only a completed write clears it.
  int status = 1;
  uint32_t count = 0;
  if (common_nvm_dump_nvm_into_buf(buffer, convert ? 1 : 0, length, offset, &count) != 0) {
    NVMTOOL_LOG(4, "Dump from NVM failed");
    // On success atmel_8B_append frees this buffer and puts a larger one in its place; on failure
    // it leaves the old one. Either way the single free at the end releases the right one.
    Tcl_AppendResult(interp, "Dump from NVM failed.", nullptr);
  } else if (fill && atmel_8B_append(interp, &buffer, nvm_size, &count) != 0) {
    // The message is in the result.
  } else {
    int wrc;
    if (vpd)
      wrc = tcl_al_write_vpd_text_file(file, buffer, count);
    else if (m_pn)
      wrc = tcl_al_write_fmodules(file, buffer, count);
    else if (hw_set)
      wrc = tcl_al_write_hw_set_text_file(file, buffer, count);
    else
      wrc = write_bin_file(interp, file, buffer, count, nullptr);
    if (wrc != 0) {
      NVMTOOL_LOG(4, "Can't write to file, already exists?, status (%u)", unsigned(wrc));
      Tcl_AppendResult(interp, "Can't write to file, already exists?", nullptr);
    } else {
      NVMTOOL_LOG(1, "File created succesfully");
      status = 0;
    }
  }
  os_if_free(buffer);
  return status;
}

// ---- fourth generation ----------------------------------------------

struct W8Flag {
  // One image option: the word typed, the image type it selects and the message when that image is
  // not found.
  const char* word;
  uint32_t type;
  const char* missing;
};
// In the order in which the first given one wins.
constexpr W8Flag kW8Flags[] = {
    {"-hw_set", 16, "Can't find HW_SET image"}, {"-vpd", 7, "Can't find VPD image"},
    {"-mdump", 27, "Can't find MDUMP image"},   {"-mtrace", 8, "Can't find MFW_TRACE image"},
    {"-meta", 28, "Can't find META image"},     {"-iscsi_cfg", 29, "Can't find ISCSI_CFG image"},
    {"-fcoe_cfg", 31, "Can't find FCOE_CFG image"},
};
constexpr size_t kW8FlagCount = sizeof kW8Flags / sizeof kW8Flags[0];

// Starts at word 0, so the command's own name counts as a position: two positions mean a file
// alone, four mean offset, length and file.
int dump_w8(Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  bool given[kW8FlagCount] = {};
  std::vector<Tcl_Obj*> positional;
  for (int i = 0; i < objc; ++i) {
    const char* w = Tcl_GetString(objv[i]);
    bool known = false;
    for (size_t f = 0; f < kW8FlagCount; ++f)
      if (strcmp(w, kW8Flags[f].word) == 0) given[f] = known = true;
    if (known) continue;
    // Unlike on the 10G line, an unknown option ends the command.
    if (w[0] == '-') {
      printfWrapper("Invalid option.\n");
      return kW8Usage;
    }
    positional.push_back(objv[i]);
  }
  uint32_t offset = 0, length = 0;
  const char* file = nullptr;
  if (positional.size() == 2) {
    file = Tcl_GetString(positional[1]);
  } else if (positional.size() == 4) {
    if (!to_u32(interp, positional[1], &offset)) {
      printfWrapper("Can't parse offset.\n");
      return kW8Usage;
    }
    if (!to_u32(interp, positional[2], &length)) {
      printfWrapper("Can't parse length.\n");
      return kW8Usage;
    }
    file = Tcl_GetString(positional[3]);
  } else {
    NVMTOOL_LOG(4, "Param error");
    printfWrapper("Invalid option or missing input argument.\n");
    printfWrapper("Usage: nvm dump [-<image_type>] <filename>\n");
    printfWrapper("       nvm dump [<offset> <length>] <filename>\n");
    return kW8Usage;
  }
  if (nvmtool::inbox_driver(interp))
    return nvmtool::refuse_inbox(interp, "Inbox driver: Feature not support by this driver");
  // Stays -1 when no image option was given. Otherwise the image's own place overwrites an offset
  // and length from the command line.
  int chosen = -1;
  for (size_t f = 0; f < kW8FlagCount && chosen < 0; ++f)
    if (given[f]) chosen = static_cast<int>(f);
  const uint64_t nvm_size = common_nvm_nvm_size();
  if (chosen >= 0) {
    const W8Flag& flag = kW8Flags[chosen];
    uint32_t type = flag.type;
    if (strcmp(flag.word, "-mtrace") == 0) {
      int64_t version = 0, bundle = -1;
      if (get_running_mfw(interp, &version, &bundle) != 0 || bundle < 0 || bundle > 1) {
        NVMTOOL_LOG(4, "Failed to get running MFW bundle ID");
        printfWrapper("Failed to get running MFW bundle ID.\n");
        return kW8NotFound;
      }
      // The trace has one image for each bundle, type 8 for bundle 0 and 9 for bundle 1, so the
      // dump cannot go on without knowing which bundle runs.
      type = bundle == 1 ? 9 : 8;
    }
    if (nvm_find_image(type, &offset, &length, nullptr) != 0) {
      // A missing image of type 28 is printed but not logged.
      if (type != 28) NVMTOOL_LOG(4, "%s", flag.missing);
      printfWrapper("%s\n", type == 8 || type == 9 ? "Can't find NVM_TYPE_MFW_TRACE image"
                                                    : flag.missing);
      return kW8NotFound;
    }
  } else if (length == 0) {
    // Length 0 without an image option stands for the whole NVM; this is also what the form with
    // only a file name leaves in place.
    if (nvm_size == 0 || nvm_size > UINT32_MAX) {
      Tcl_AppendResult(interp, "failed to read from nvm ", nullptr);
      return 1;
    }
    length = static_cast<uint32_t>(nvm_size);
    NVMTOOL_LOG(4, "Dump whole NVM size %u bytes.", length);
  }
  // At least four bytes, so an image of length 0 does not ask for an empty allocation.
  uint8_t* buffer = static_cast<uint8_t*>(os_if_zalloc(length ? length : 4));
  if (!buffer) {
    Tcl_AppendResult(interp, "failed to allocate host memory", nullptr);
    return kW8NoMemory;
  }
  const bool meta = chosen >= 0 && kW8Flags[chosen].type == 28;
  int status = w8engine::nvm_read(offset, buffer, length, false);
  if (status != 0) {
    NVMTOOL_LOG(4, "failed to read from nvm, offset (%u), length (%u)", offset, length);
    Tcl_AppendResult(interp, "failed to read from nvm ", nullptr);
    os_if_free(buffer);
    return status;
  }
  // Rewrites each word in place high byte first, so 0x01020304 becomes the bytes 01 02 03 04.
  // Image loads words in this order, and the configuration texts depend on it. The -meta image
  // stays as read, as do up to three bytes after the last whole word.
  if (!meta)
    for (uint32_t i = 0; i + 4 <= length; i += 4)
      nvm46020::put_be32(buffer + i, w8engine::word_at(buffer, i));
  const char* word = chosen >= 0 ? kW8Flags[chosen].word : "";
  // Four images are written as text. The others, and any range or whole dump, go to the file as
  // bytes.
  if (strcmp(word, "-hw_set") == 0) {
    status = tcl_al_write_hw_set_text_file(file, buffer, length);
  } else if (strcmp(word, "-vpd") == 0) {
    status = tcl_al_write_vpd_text_file(file, buffer, length);
  } else if (strcmp(word, "-iscsi_cfg") == 0) {
    status = write_iscsi_cfg_text_file(file, buffer, length);
  } else if (strcmp(word, "-fcoe_cfg") == 0) {
    status = write_fcoe_cfg_text_file(file, buffer, length);
  } else {
    if (length == nvm_size && length >= 4) {
      // A whole-NVM dump records which bundle was running; when that
      // cannot be read the byte stays as the NVM holds it.
      int64_t version = 0, bundle = -1;
      // Done after the word rewrite, which would otherwise move the byte within the last word.
      if (get_running_mfw(interp, &version, &bundle) == 0 && (bundle == 0 || bundle == 1))
        buffer[length - 4] = static_cast<uint8_t>(bundle);
    }
    status = write_bin_file(interp, file, buffer, length, nullptr);
    if (status == 0) {
      NVMTOOL_LOG(1, "Dump %u bytes in %s.", length, file);
      printfWrapper("Dump %u bytes in %s.\n", length, file);
    }
  }
  if (status != 0) Tcl_AppendResult(interp, "Can't write to file. File already exist ?", nullptr);
  os_if_free(buffer);
  return status;
}

}  // namespace

// Takes characters from the low byte of each word up: 0x64636261 adds "abcd". A zero byte ends its
// word only, and the next word is still read. The label is added with the first character, so an
// empty name leaves no trace in the text.
void print_name(std::string& text, const char* label, const uint32_t* words, uint32_t count) {
  bool started = false;
  for (uint32_t i = 0; words && i < count; ++i) {
    for (uint32_t k = 0; k < 4; ++k) {
      const char c = static_cast<char>((words[i] >> (8 * k)) & 0xFF);
      if (c == 0) break;
      if (!started && label) text += label;
      started = true;
      text += c;
    }
  }
}

// The low byte is the first number: 0x0101A8C0 prints as 192.168.1.1. A zero first word adds
// nothing, not even the label.
void print_addr(std::string& text, const char* label, const uint32_t* words, uint32_t count) {
  for (uint32_t i = 0; words && i < count && words[i] != 0; ++i) {
    if (i == 0 && label) text += label;
    const uint32_t w = words[i];
    text += format("%d.%d.%d.%d", int(w & 0xFF), int((w >> 8) & 0xFF), int((w >> 16) & 0xFF),
                   int(w >> 24));
  }
}

void print_ipv6_addr(std::string& text, const char* label, const uint32_t* words,
                     uint32_t count) {
  for (uint32_t i = 0; words && i < count && words[i] != 0; ++i) {
    if (i == 0 && label) text += label;
    // Each word gives two groups, high half first and without leading zeros: 0x20010DB8 becomes
    // 2001:db8.
    text += format("%x:%x", words[i] >> 16, words[i] & 0xFFFF);
    if (i + 1 < count) text += ":";
  }
}

// The same text as the file writer's, without creating a file or printing. A null image gives an
// empty string.
std::string iscsi_cfg_text(const uint8_t* image, uint32_t length) {
  return image ? iscsi_text(Image{image, length}) : std::string();
}

std::string fcoe_cfg_text(const uint8_t* image, uint32_t length) {
  return image ? fcoe_text(Image{image, length}) : std::string();
}

int write_iscsi_cfg_text_file(const char* path, const uint8_t* image, uint32_t length) {
  return write_cfg_text_file(path, image, length, iscsi_text,
                             "Parsing ISCSI_CFG image failed ! output file allready exists\n");
}

int write_fcoe_cfg_text_file(const char* path, const uint8_t* image, uint32_t length) {
  return write_cfg_text_file(path, image, length, fcoe_text,
                             "Parsing FCOE_CFG image failed ! output file allready exists\n");
}

namespace {
// Block size by NVM size: below 0x200000 bytes it is 256, from there on 512. Both functions below
// take it from here, so the size computed and the bytes laid out agree.
uint32_t fill_block(uint64_t nvm_size) {
  return (nvm_size & ~uint64_t(0xFFF)) < 0x200000 ? 256 : 512;
}
}  // namespace

uint64_t atmel_fill_bytes(uint64_t nvm_size, uint32_t count) {
  const uint32_t block = fill_block(nvm_size);
  // Only whole blocks are followed by filling. With blocks of 256, a count of 1000 has 3 whole
  // ones and needs 24 bytes; the last 232 bytes get none.
  return uint64_t(count / block) * (block == 256 ? 8 : 16);
}

// Takes over *buffer on success: the old block is freed, and the caller gets the new one with the
// new count and must free it. On failure both stay as they were.
int atmel_8B_append(Tcl_Interp* interp, uint8_t** buffer, uint64_t nvm_size, uint32_t* count) {
  if (!buffer || !*buffer || !count) return 1;
  const uint32_t block = fill_block(nvm_size);
  const uint64_t total = *count + atmel_fill_bytes(nvm_size, *count);
  // The sum is made in 64 bits and must fit the 32-bit count it is returned in.
  if (total > UINT32_MAX) return 1;
  uint8_t* out = static_cast<uint8_t*>(os_if_zalloc(total ? total : 4));
  if (!out) {
    if (interp) Tcl_AppendResult(interp, "Append8bytes: No more host memory.", nullptr);
    return 1;
  }
  // The fill word is laid down low byte first on any host: 30 46 30 46.
  const uint8_t fill[4] = {uint8_t(kFillWord), uint8_t(kFillWord >> 8), uint8_t(kFillWord >> 16),
                           uint8_t(kFillWord >> 24)};
  uint64_t at = 0;
  for (uint32_t from = 0; from < *count; from += block) {
    const uint32_t n = *count - from < block ? *count - from : block;
    memcpy(out + at, *buffer + from, n);
    at += n;
    // A short last piece is copied without filling, just as atmel_fill_bytes counted it when out
    // was sized.
    if (n < block) break;
    // Two words after a block of 256 and four after one of 512, which makes the 8 or 16 bytes
    // reckoned above.
    for (uint32_t k = 0; k < (block == 256 ? 2u : 4u); ++k, at += 4) memcpy(out + at, fill, 4);
  }
  os_if_free(*buffer);
  *buffer = out;
  *count = static_cast<uint32_t>(at);
  return 0;
}

// Reads in pieces of 4096 bytes with a pause of 2 ms after each full one: 10000 bytes go as 4096,
// 4096 and 1808. The first failure returns 1, and pieces read before it remain in the buffer.
int common_nvm_read_nvram_wrapper(uint32_t offset, uint32_t* buffer, uint32_t count, bool swap) {
  constexpr uint32_t kPiece = 4096;
  if (!buffer) return 1;
  uint32_t done = 0;
  while (count - done >= kPiece) {
    // buffer counts in words while done counts in bytes, hence the division; done is a multiple of
    // 4096, so it divides evenly.
    if (common_nvm_read_nvram(offset + done, buffer + done / 4, kPiece, swap) != 0) return 1;
    platform::current().sleep_us(2000);
    done += kPiece;
  }
  if (count > done &&
      common_nvm_read_nvram(offset + done, buffer + done / 4, count - done, swap) != 0)
    return 1;
  return 0;
}

// Passes the words on unchanged, command name included; dump_46020 skips that word, and dump_w8
// counts it as a position.
int tcl_al_nvm_dump_cmd(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  if (!interp || !objv || objc < 1) return 1;
  nvmtool::init_log();
  return nvmtool::is_46020_path() ? dump_46020(interp, objc, objv) : dump_w8(interp, objc, objv);
}
