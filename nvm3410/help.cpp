/*
 * Builds the usage text of the nvm command set and copies it out in one piece. The text is a mix
 * of fixed literals and one formatted line whose image options come from img_table. It is
 * assembled anew on each request, so nothing is kept between calls.
 */
#include "nvm3410/help.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "nvm3410/layout.h"

namespace nvm3410 {

namespace {

// The attribute makes the compiler check the arguments against the format string. It sits on a
// separate declaration because GCC does not accept it in this place on a function definition.
std::string format(const char* f, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* f, ...) {
  // vsnprintf cuts a longer result to 511 characters and still terminates it, so a formatted piece
  // has to stay below that size. The long fixed parts are appended as literals and do not pass
  // through here.
  char buf[512];
  va_list args;
  va_start(args, f);
  vsnprintf(buf, sizeof buf, f, args);
  va_end(args);
  return buf;
}

std::string usage() {
  // The star takes the column width from the arguments: 15 pads the three letters of the command
  // name with 12 spaces.
  std::string t = format("%-*s Access non-volatile memory.\n\n", 15, "nvm");
  // Appended without formatting, so a percent sign in this text would stand for itself. The syntax
  // is plain text that nothing ties to the argument parsing of the commands; a change there has to
  // be repeated here by hand.
  t += "Usage: nvm read <addr> [bytecount]\n"
       "       nvm write <addr> <value32 | byte_list>\n"
       "       nvm show [<addr> [bytecount]]\n"
       "       nvm fill <addr> <bytecount> <value32|inc|addr>\n"
       "           <addr>     : memory offset\n"
       "           <value32>  : a 32-bit value\n"
       "           inc      : for dword incremental pattern\n"
       "           addr     : for address pattern\n"
       "           <byte_list>: a Tcl list of byte values\n"
       "           <bytecount>: number of bytes\n"
       "       nvm upgrade [-F] <image_type> <filename>\n";
  // The six placeholders are filled in order: three option names from the table, then three
  // literals. Renaming one of those three options in img_table changes this line too, but a new
  // table row appears here only when a placeholder and an argument are added for it.
  t += format("           <image_type> : -bc, -ipmi, -omx, -ncsi %s [-p [-n <value>]] [-d], %s, "
              "%s|%s|%s %s\n",
              img_table[kRowUba].option, img_table[kRowL2Rxp].option, img_table[kRowIscsiB].option,
              "-ib_ipv6", "-ib_ipv4n6", "[-c|-p|-cp], -kcf");
  t += "           [-d]         : bypass device check (for -uba debug)\n"
       "           [-p]         : force UBA to use a certain PFN (for -uba debug)\n"
       "           [-n <value>] : force UBA to use <value> as the PFN (for -uba debug)\n"
       "           [-c|-p|-cp]  : forced config/program/both updates (for -ib|-ib_ipv6|-ib_ipv4n6)\n"
       "           <filename>   : binary file\n"
       "       nvm cfg [item=choice] [-otherfn]\n"
       "               [-otherfn] : specify the other function/port on dual port device\n"
       "       nvm rescfg [item=choice]\n"
       "       nvm prg [options] <offset> [<filename>|<hostaddr>] [size]\n"
       "           option -mem               : input from host memory\n"
       "           option -l                 : little endian file format\n"
       "           option -force_mac         : force to update MAC addresses\n"
       "           option -force_smbus       : force to update SMBus address\n"
       "           option -force_ibcfg       : force to update iscsi boot cfg block\n"
       "           option -force_febcfg      : force to update fcoe boot cfg block\n"
       "           option -skip_ec           : preserve EC field in VPD block\n"
       "           option -skip_sn           : preserve SN field in VPD block\n"
       "           option -raw               : program the complete raw image\n"
       "           option -no_chip_chk       : skip device ID check\n"
       "           option -skip_options <lst>: perserve a list of specific NVRAM config\n"
       "                                       parameters\n"
       "           option -noidmatch         : same as -no_chip_chk\n"
       "           option -idmatch           : match device VID,DID,SSID and SVID\n"
       "           <offset>                  : where in NVM to start programming\n"
       "           [<filename>|<hostaddr>]   : binary file or host memory address\n"
       "           <size>                    : the number of bytes read from host memory\n"
       "       nvm dump [-l] [-a|-s] [<offset> <length>] <filename>\n"
       "           [-l]         : little endian format\n"
       "           [-a]         : output ATMEL based image\n"
       "           [-s]         : output ST Micro based image\n"
       "           <offset>     : where in NVM to start dumping\n"
       "           <length>     : bytes to dump (multiple of 4)\n"
       "           <filename>   : output binary file\n"
       "       nvm dir [[-delete] entry] # Display NVM directory of images\n"
       "       nvm crc [[-fix] entry] # Display NVM directory of images and check CRCs, correct "
       "if '-fix' is included\n"
       "       nvm usrblk byte_cnt    # Create/expand a user block image in NVRAM (byte_cnt being "
       "multiple of 4).\n"
       "Note: \"nvm show\" takes previous addr+bytecount as new addr\n"
       "Example: nvm read 0x0 0x100\n"
       "         nvm write 0x0 0xffff\n"
       "         nvm write 0x0 {0x01 0x02}\n"
       "         nvm show 0x0 0x100\n"
       "         nvm fill 0x0 0x100 0xfeed\n"
       "         nvm upgrade -bc bc.bin\n"
       "         nvm cfg 1=02:00:00:ab:cd:ef 17=1\n"
       "         nvm prg 0 image.bin\n"
       "         nvm dump 0 0x100 output.bin\n"
       "         nvm dir bc1\n"
       "         nvm dir -delete uba\n"
       "         nvm crc -fix bc1\n";
  return t;
}

}  // namespace

int toe_nvm_what_cb(char* text, void*, uint32_t position, uint32_t* length) {
  // The whole text goes out at position 0, so a caller that asks again at a later position gets -1
  // and can take that as the end. A null text pointer gets the same answer.
  if (position != 0 || !text) return -1;
  const std::string t = usage();
  // The copy includes the terminating zero, while the length reported below leaves it out. No
  // buffer size is passed in, so the caller must provide the room beforehand; adding help text
  // raises that need.
  memcpy(text, t.c_str(), t.size() + 1);
  if (length) *length = static_cast<uint32_t>(t.size());
  return 0;
}

}  // namespace nvm3410
