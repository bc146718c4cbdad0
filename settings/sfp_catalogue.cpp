// Transceiver field catalogues, code tables and their renderings.
#include "settings/sfp_catalogue.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

namespace sfp {

// Code tables: each ends with a kEndCode entry that never matches.
const CodeEntry IdentifierTbl[] = {
    {0x00, "Unknown or unspecified"},
    {0x01, "GBIC"},
    {0x02, "Module/connector soldered to motherboard"},
    {0x03, "SFP"},
    {0xFFFF, nullptr},
};
// Matched by whole value against byte 1 of an SFP image. The QSFP catalogue uses
// ExtIdentifierQsfpTbl for its own extended identifier, where the same numbers mean power classes.
const CodeEntry ExtIdentifierTbl[] = {
    {0x00, "GBIC definition is not specified"},
    {0x01, "GBIC is compliant with MOD_DEF 1"},
    {0x02, "GBIC is compliant with MOD_DEF 2"},
    {0x03, "GBIC is compliant with MOD_DEF 3"},
    {0x04, "GBIC/SFP defined by serial ID only"},
    {0x05, "GBIC is compliant with MOD_DEF 5"},
    {0x06, "GBIC is compliant with MOD_DEF 6"},
    {0x07, "GBIC is compliant with MOD_DEF 7"},
    {0xFFFF, nullptr},
};
// Shared by both catalogues, at offset 2 for SFP and 130 for QSFP. The codes jump from 0x0D to
// 0x20, so the table has to be searched by code and cannot be indexed by it.
const CodeEntry ConnectorTbl[] = {
    {0x00, "Unknown or unspecified"},
    {0x01, "SC"},
    {0x02, "Fibre Channel Style 1 copper connector"},
    {0x03, "Fibre Channel Style 2 copper connector"},
    {0x04, "BNC/TNC"},
    {0x05, "Fibre Channel coaxial headers"},
    {0x06, "FibreJack"},
    {0x07, "LC"},
    {0x08, "MT-RJ"},
    {0x09, "MU"},
    {0x0A, "SG"},
    {0x0B, "Optical pigtail"},
    {0x0C, "MPO 1x12"},
    {0x0D, "MPO 2x16"},
    {0x20, "HSSDC II"},
    {0x21, "Copper Pigtail"},
    {0x22, "RJ45"},
    {0x23, "No separable connector"},
    {0x24, "MXC 2x16"},
    {0xFFFF, nullptr},
};
// For SFP images. Codes 0x04 to 0x06 are ordered differently in the QSFP table below: 0x06 is
// 64B66B here but Manchester there, so the two tables must not be exchanged.
const CodeEntry EncodingTbl[] = {
    {0x00, "Unspecified"},
    {0x01, "8B10B"},
    {0x02, "4B5B"},
    {0x03, "NRZ"},
    {0x04, "Manchester"},
    {0x05, "SONET Scrambled"},
    {0x06, "64B66B"},
    {0x07, "256B257B"},
    {0x08, "PAM4"},
    {0xFFFF, nullptr},
};
// For QSFP images, used by the row at offset 139. Here 0x05 is 64B66B, which the SFP table gives
// as SONET Scrambled.
const CodeEntry EncodingQsfpTbl[] = {
    {0x00, "Unspecified"},
    {0x01, "8B10B"},
    {0x02, "4B5B"},
    {0x03, "NRZ"},
    {0x04, "SONET Scrambled"},
    {0x05, "64B66B"},
    {0x06, "Manchester"},
    {0x07, "256B257B"},
    {0x08, "PAM4"},
    {0xFFFF, nullptr},
};
const CodeEntry SFF8472Tble[] = {
    {0x00, "Digital diag not included or undefined"},
    {0x01, "Includes functionality of Rev 9.3 SFF-8472"},
    {0x02, "TBD"},
    {0x03, "SFP/SFP+/SFP28"},
    {0x04, "300 pin XBI"},
    {0x05, "XENPAK"},
    {0x06, "XFP"},
    {0x07, "XFF"},
    {0x08, "XFP-E"},
    {0x09, "XPAK"},
    {0x0A, "X2"},
    {0x0B, "DWDM-SFP/SFP+"},
    {0x0C, "QSFP"},
    {0x0D, "QSFP+"},
    {0x0E, "CXP"},
    {0x0F, "Shielded Mini Multilane HD 4X"},
    {0x10, "Shielded Mini Multilane HD 8X"},
    {0x11, "QSFP28"},
    {0x12, "CXP2"},
    {0x13, "CDFP"},
    {0x14, "Shielded Mini Multilane HD 4X Fanout Cable"},
    {0x15, "Shielded Mini Multilane HD 8X Fanout Cable"},
    {0x16, "CDFP"},
    {0x17, "microQSFP"},
    {0x18, "QSFP-DD Duoble Density 8X Pluggable Transceiver"},
    {0xFFFF, nullptr},
};
// Codes 0x10, 0x20 and 0x40 have a matching type in EthernetTypeTbl. 0x80 has a speed here but no
// type there, so a type lookup for it finds nothing.
const CodeEntry EthernetSpeedTbl[] = {
    {0x10, "10 Gbits/Sec"},
    {0x20, "10 Gbits/Sec"},
    {0x40, "10 GBits/Sec"},
    {0x80, "10 GBits/Sec"},
    {0xFFFF, nullptr},
};
const CodeEntry EthernetTypeTbl[] = {
    {0x10, "10G Base-SR"},
    {0x20, "10G Base-LR"},
    {0x40, "10G Base-LRM"},
    {0xFFFF, nullptr},
};
// The speed half of a pair with EthernetExtTypeTbl: both cover codes 0x00 to 0x1B, so a code added
// to one needs its partner in the other. Several codes are shared by four-lane and one-lane parts,
// which is why the text names two speeds. Code 0x02, for example, reads "100 Gbit/Sec or 25
// Gbit/Sec" here and "100GBASE-SR4 or 25GBASE-SR" in the type table.
const CodeEntry EthernetExtSpeedTbl[] = {
    {0x00, "Unspecified"},
    {0x01, "100 Gbit/Sec or 25 Gbit/Sec"},
    {0x02, "100 Gbit/Sec or 25 Gbit/Sec"},
    {0x03, "100 Gbit/Sec or 25 Gbit/Sec"},
    {0x04, "100 Gbit/Sec or 25 Gbit/Sec"},
    {0x05, "100 Gbit/Sec"},
    {0x06, "100 Gbit/Sec"},
    {0x07, "100 Gbit/Sec"},
    {0x08, "100 Gbit/Sec"},
    {0x09, "Obsolete"},
    {0x0A, "Reserved"},
    {0x0B, "100 Gbit/Sec or 25 Gbit/Sec"},
    {0x0C, "25 Gbit/Sec"},
    {0x0D, "25 Gbit/Sec"},
    {0x0E, "Reserved"},
    {0x0F, "Reserved"},
    {0x10, "40 Gbit/Sec"},
    {0x11, "10 Gbit/Sec"},
    {0x12, "40 Gbit/Sec"},
    {0x13, "G959."},
    {0x14, "G959.1"},
    {0x15, "G959.1"},
    {0x16, "10 Gbit/Sec"},
    {0x17, "100 Gbit/Sec"},
    {0x18, "100 Gbit/Sec"},
    {0x19, "100 Gbit/Sec"},
    {0x1A, "100 Gbit/Sec"},
    {0x1B, "Reserved"},
    {0xFFFF, nullptr},
};
// The catalogue rows at 36 (SFP) and 192 (QSFP) point to the speed table, so getting the type text
// takes a separate lookup of the same byte with this table.
const CodeEntry EthernetExtTypeTbl[] = {
    {0x00, "Unspecified"},
    {0x01, "100G AOC (Active Optical Cable) or 25GAUI C2M AOC"},
    {0x02, "100GBASE-SR4 or 25GBASE-SR"},
    {0x03, "100GBASE-LR4 or 25GBASE-LR"},
    {0x04, "100GBASE-ER4 or 25GBASE-ER"},
    {0x05, "100GBASE-SR10"},
    {0x06, "100G CWDM4"},
    {0x07, "100G PSM4 Parallel SMF"},
    {0x08, "100G ACC (Active Copper Cable) or 25GAUI C2M ACC"},
    {0x09, "Obsolete"},
    {0x0A, "Reserved"},
    {0x0B, "100GBASE-CR4 or 25GBASE-CR CA-L"},
    {0x0C, "25GBASE-CR CA-S"},
    {0x0D, "25GBASE-CR CA-N"},
    {0x0E, "Reserved"},
    {0x0F, "Reserved"},
    {0x10, "40GBASE-ER4"},
    {0x11, "4 x 10GBASE-SR"},
    {0x12, "40G PSM4 Parallel SMF"},
    {0x13, "G959.1 profile P1I1-2D1 (10709 MBd, 2km, 1310nm SM)"},
    {0x14, "G959.1 profile P1S1-2D2 (10709 MBd, 40km, 1550nm SM"},
    {0x15, "G959.1 profile P1L1-2D2 (10709 MBd, 80km, 1550nm SM)"},
    {0x16, "10GBASE-T with SFI electrical interface"},
    {0x17, "100G CLR4"},
    {0x18, "100G AOC or 25GAUI C2M AOC"},
    {0x19, "100G ACC or 25GAUI C2M ACC"},
    {0x1A, "100GE-DWDM2"},
    {0x1B, "Reserved"},
    {0xFFFF, nullptr},
};
// Codes here are single-bit masks, so one byte can select several entries. Bits without an entry,
// 0x04 and 0x08, add no text.
const CodeEntry FCLinkLengthTbl[] = {
    {0x01, "Electrical-InterEnclosure (EL)"},
    {0x02, "Longwave Laser (LS)"},
    {0x10, "Long Distance (L)"},
    {0x20, "Intermediate Distance (I)"},
    {0x40, "Short Distance (S)"},
    {0x80, "Very Long Distance (V)"},
    {0xFFFF, nullptr},
};
// The text for bit 0x01 is one space, so that bit renders as blanks and still counts as a match.
const CodeEntry FCTransTechTbl[] = {
    {0x01, " "},
    {0x02, "Copper FC-BaseT (LR1/LR2/LR3)"},
    {0x04, "Copper Passive (IR1/IR2)"},
    {0x08, "Copper Active (SR1/SR2)"},
    {0x10, "Longwave Laser (LL)"},
    {0x20, "Shortwave Laser w/ OFC (SL)"},
    {0x40, "Shortwave Laser w/o OFC (SN)"},
    {0x80, "Electrical Intra-Enclosure (EL)"},
    {0xFFFF, nullptr},
};
const CodeEntry FCTransMediaTbl[] = {
    {0x01, "Single Mode (SM)"},
    {0x04, "Multi-mode 50m (M5)"},
    {0x08, "Multi-mode 62.5m (M6)"},
    {0x10, "Video Coax (TV)"},
    {0x20, "Minimiature Coax (MI)"},
    {0x40, "Shielded Twisted Pair (TP)"},
    {0x80, "Twin Axial Pair (TW)"},
    {0xFFFF, nullptr},
};
// The bits do not follow the speeds: 0x08 is 3200 MBytes/Sec while 0x10 is 400. Rendering follows
// table order, so a byte of 0x14 lists 200 and then 400 MBytes/Sec.
const CodeEntry FCSpeedTbl[] = {
    {0x01, "100 MBytes/Sec"},
    {0x04, "200 MBytes/Sec"},
    {0x08, "3200 MBytes/Sec"},
    {0x10, "400 MBytes/Sec"},
    {0x20, "1600 MBytes/Sec"},
    {0x40, "800 MBytes/Sec"},
    {0x80, "1200 MBytes/Sec"},
    {0xFFFF, nullptr},
};
// Bits 0x02 and 0x04 both report signal loss, with opposite polarity. The commas inside these
// texts do not survive render_byte, whose final trim removes them along with the separators.
const CodeEntry OptionsTbl[] = {
    {0x02, "Signal Loss, as defined in SFP MSA"},
    {0x04, "Signal Loss, inverted from SFP MSA"},
    {0x08, "TX_FAULT signal implemented"},
    {0x10, "TX_DISABLE implemented & disables serial o/p"},
    {0x20, "RATE_SELECT implemented"},
    {0xFFFF, nullptr},
};
// Bits 0x10 and 0x20 say how the A2h readings are calibrated. With external calibration, the raw
// readings need the Rx_PWR, slope and offset constants at offsets 312 to 346 before they mean
// physical units; with internal calibration they do not.
const CodeEntry DiagMonitorTbl[] = {
    {0x04, "Address change required"},
    {0x08, "Power Measurement"},
    {0x10, "Externally Calibrated"},
    {0x20, "Internally Calibrated"},
    {0x40, "Digital diag monitoring"},
    {0x80, "Legacy diagnostic"},
    {0xFFFF, nullptr},
};
const CodeEntry EnhancedOptTbl[] = {
    {0x08, "Soft RATE_SELECT ctrl & monitoring"},
    {0x10, "Soft RX_LOS monitoring"},
    {0x20, "Soft TX_FAULT monitoring"},
    {0x40, "Soft TX_DISABLE ctrl & monitoring"},
    {0x80, "Alarm/warning flags"},
    {0xFFFF, nullptr},
};
// The number in the StatusCtrl names is the byte's position within page A2h, which the catalogue
// places at 256: byte 110 is offset 366, byte 112 is 368 and byte 117 is 373. Bit 0x20 has no
// entry here.
const CodeEntry StatusCtrl110Tbl[] = {
    {0x01, "Data_Ready_Bar"},
    {0x02, "LOS"},
    {0x04, "TX Fault"},
    {0x08, "Soft RX Rate Select"},
    {0x10, "RX Rate Select State"},
    {0x40, "Soft TX Disable"},
    {0x80, "TX Disable State"},
    {0xFFFF, nullptr},
};
const CodeEntry StatusCtrl111Tbl[] = {
    {0x01, "EWRAP Control Bit"},
    {0x02, "EWRAP FORWARD Control Bit"},
    {0x04, "OWRAP Control Bit"},
    {0x08, "OWRAP FORWARD Control Bit"},
    {0xFFFF, nullptr},
};
// Alarm bits come in low and high pairs, low on the lower bit. The table for byte 116 has the same
// layout for warnings, so a change of bit order here should be checked there as well.
const CodeEntry StatusCtrl112Tbl[] = {
    {0x01, "TX Signal Power Low Alarm"},
    {0x02, "TX Signal Power High Alarm"},
    {0x04, "TX Bias Low Alarm"},
    {0x08, "TX Bias High Alarm"},
    {0x10, "Vcc Low Alarm"},
    {0x20, "Vcc High Alarm"},
    {0x40, "Temp Low Alarm"},
    {0x80, "Temp High Alarm"},
    {0xFFFF, nullptr},
};
const CodeEntry StatusCtrl113Tbl[] = {
    {0x40, "RX Signal Power Low Alarm"},
    {0x80, "RX Signal Power High Alarm"},
    {0xFFFF, nullptr},
};
const CodeEntry StatusCtrl116Tbl[] = {
    {0x01, "TX Signal Power Low Warning"},
    {0x02, "TX Signal Power High Warning"},
    {0x04, "TX Bias Low Warning"},
    {0x08, "TX Bias High Warning"},
    {0x10, "Vcc Low Warning"},
    {0x20, "Vcc High Warning"},
    {0x40, "Temp Low Warning"},
    {0x80, "Temp High Warning"},
    {0xFFFF, nullptr},
};
const CodeEntry StatusCtrl117Tbl[] = {
    {0x01, "Reserved Warning"},
    {0x02, "Reserved Warning"},
    {0x04, "Reserved Warning"},
    {0x08, "Reserved Warning"},
    {0x10, "Reserved Warning"},
    {0x20, "Reserved Warning"},
    {0x40, "RX Power Low Warning"},
    {0x80, "RX Power High Warning"},
    {0xFFFF, nullptr},
};
// The QSFP catalogue spreads its options over three consecutive bytes, 193 to 195, with one table
// for each. The SFP catalogue has a single options byte at 65 with OptionsTbl.
const CodeEntry Options1Tbl[] = {
    {0x01, "Rx Output Amplitude Fixed Programmable Settings"},
    {0x02, "Rx Output Emphasis Fixed Programmable Settings"},
    {0x04, "Tx Input Equalization Fixed Programmable Settings"},
    {0x08, "Tx Input Equalization Auto Adaptive Capable"},
    {0xFFFF, nullptr},
};
const CodeEntry Options2Tbl[] = {
    {0x01, "Tx Squelch implemented"},
    {0x02, "Tx Squelch Disable implemented"},
    {0x04, "Rx Output Disable capable"},
    {0x08, "Rx Squelch Disable implemented"},
    {0x10, "Rx CDR Loss of Lock Flag implemented"},
    {0x20, "Tx CDR Loss of Lock Flag implemented"},
    {0x40, "Rx CDR On/Off Control implemented"},
    {0x80, "Tx CDR On/Off Control implemented"},
    {0xFFFF, nullptr},
};
const CodeEntry Options3Tbl[] = {
    {0x02, "Tx Loss of Signal implemented"},
    {0x04, "Tx Squelch implemented"},
    {0x08, "TX_FAULT signal implemented"},
    {0x10, "TX_DISABLE implemented and disables serial o/p"},
    {0x20, "RATE_SELECT implemented"},
    {0x40, "Memory Page 01h provided"},
    {0x80, "Memory Page 02h provided"},
    {0xFFFF, nullptr},
};
// The QSFP meanings differ from DiagMonitorTbl for the same bits: 0x10 is supply voltage
// monitoring here but external calibration there, and 0x20 is temperature monitoring here but
// internal calibration there.
const CodeEntry DiagMonitorQsfpTbl[] = {
    {0x04, "Transmitter Power Measurement"},
    {0x08, "Received Power Measurement"},
    {0x10, "Supply voltage monitoring implemented"},
    {0x20, "Temperature monitoring implemented"},
    {0xFFFF, nullptr},
};
const CodeEntry EnhancedOptQsfpTbl[] = {
    {0x04, "Application Select Table Declaration"},
    {0x08, "Rate Selection Declaration"},
    {0x10, "Initialization Complete Flag implemented"},
    {0xFFFF, nullptr},
};
// Matched by whole value, because the fields in the byte are already combined into one text. 0x04
// adds CDR in Rx, 0x08 CDR in Tx and 0x10 the CLEI code, while the top two bits select classes 1
// to 4. So 0x5C is 0x40 + 0x10 + 0x08 + 0x04: "CLEI code, CDR in Rx, CDR in Tx, Power Class 2".
// With the top bits clear, the low two bits select classes 5 to 7. Combinations not listed, such
// as 0x41, find no entry.
const CodeEntry ExtIdentifierQsfpTbl[] = {
    {0x00, "Power Class 1"},
    {0x01, "Power Class 5"},
    {0x02, "Power Class 6"},
    {0x03, "Power Class 7"},
    {0x04, "CDR in Rx, Power Class 1"},
    {0x05, "CDR in Rx, Power Class 5"},
    {0x06, "CDR in Rx, Power Class 6"},
    {0x07, "CDR in Rx, Power Class 7"},
    {0x08, "CDR in Tx, Power Class 1"},
    {0x09, "CDR in Tx, Power Class 5"},
    {0x0A, "CDR in Tx, Power Class 6"},
    {0x0B, "CDR in Tx, Power Class 7"},
    {0x0C, "CDR in Rx, CDR in Tx, Power Class 1"},
    {0x0D, "CDR in Rx, CDR in Tx, Power Class 5"},
    {0x0E, "CDR in Rx, CDR in Tx, Power Class 6"},
    {0x0F, "CDR in Rx, CDR in Tx, Power Class 7"},
    {0x10, "CLEI code, Power Class 1"},
    {0x11, "CLEI code, Power Class 5"},
    {0x12, "CLEI code, Power Class 6"},
    {0x13, "CLEI code, Power Class 7"},
    {0x14, "CLEI code, CDR in Rx, Power Class 1"},
    {0x15, "CLEI code, CDR in Rx, Power Class 5"},
    {0x16, "CLEI code, CDR in Rx, Power Class 6"},
    {0x17, "CLEI code, CDR in Rx, Power Class 7"},
    {0x18, "CLEI code, CDR in Tx, Power Class 1"},
    {0x19, "CLEI code, CDR in Tx, Power Class 5"},
    {0x1A, "CLEI code, CDR in Tx, Power Class 6"},
    {0x1B, "CLEI code, CDR in Tx, Power Class 7"},
    {0x1C, "CLEI code, CDR in Rx, CDR in Tx, Power Class 1"},
    {0x1D, "CLEI code, CDR in Rx, CDR in Tx, Power Class 5"},
    {0x1E, "CLEI code, CDR in Rx, CDR in Tx, Power Class 6"},
    {0x1F, "CLEI code, CDR in Rx, CDR in Tx, Power Class 7"},
    {0x40, "Power Class 2"},
    {0x44, "CDR in Rx, Power Class 2"},
    {0x48, "CDR in Tx, Power Class 2"},
    {0x4C, "CDR in Rx, CDR in Tx, Power Class 2"},
    {0x50, "CLEI code, Power Class 2"},
    {0x54, "CLEI code, CDR in Rx, Power Class 2"},
    {0x58, "CLEI code, CDR in Tx, Power Class 2"},
    {0x5C, "CLEI code, CDR in Rx, CDR in Tx, Power Class 2"},
    {0x60, "Power Class 2"},
    {0x64, "CDR in Rx, Power Class 2"},
    {0x68, "CDR in Tx, Power Class 2"},
    {0x6C, "CDR in Rx, CDR in Tx, Power Class 2"},
    {0x70, "CLEI code, Power Class 2"},
    {0x74, "CLEI code, CDR in Rx, Power Class 2"},
    {0x78, "CLEI code, CDR in Tx, Power Class 2"},
    {0x7C, "CLEI code, CDR in Rx, CDR in Tx, Power Class 2"},
    {0x80, "Power Class 3"},
    {0x84, "CDR in Rx, Power Class 3"},
    {0x88, "CDR in Tx, Power Class 3"},
    {0x8C, "CDR in Rx, CDR in Tx, Power Class 3"},
    {0x90, "CLEI code, Power Class 3"},
    {0x94, "CLEI code, CDR in Rx, Power Class 3"},
    {0x98, "CLEI code, CDR in Tx, Power Class 3"},
    {0x9C, "CLEI code, CDR in Rx, CDR in Tx, Power Class 3"},
    {0xA0, "Power Class 3"},
    {0xA4, "CDR in Rx, Power Class 3"},
    {0xA8, "CDR in Tx, Power Class 3"},
    {0xAC, "CDR in Rx, CDR in Tx, Power Class 3"},
    {0xB0, "CLEI code, Power Class 3"},
    {0xB4, "CLEI code, CDR in Rx, Power Class 3"},
    {0xB8, "CLEI code, CDR in Tx, Power Class 3"},
    {0xBC, "CLEI code, CDR in Rx, CDR in Tx, Power Class 3"},
    {0xC0, "Power Class 4"},
    {0xC4, "CDR in Rx, Power Class 4"},
    {0xC8, "CDR in Tx, Power Class 4"},
    {0xCC, "CDR in Rx, CDR in Tx, Power Class 4"},
    {0xD0, "CLEI code, Power Class 4"},
    {0xD4, "CLEI code, CDR in Rx, Power Class 4"},
    {0xD8, "CLEI code, CDR in Tx, Power Class 4"},
    {0xDC, "CLEI code, CDR in Rx, CDR in Tx, Power Class 4"},
    {0xE0, "Power Class 4"},
    {0xE4, "CDR in Rx, Power Class 4"},
    {0xE8, "CDR in Tx, Power Class 4"},
    {0xEC, "CDR in Rx, CDR in Tx, Power Class 4"},
    {0xF0, "CLEI code, Power Class 4"},
    {0xF4, "CLEI code, CDR in Rx, Power Class 4"},
    {0xF8, "CLEI code, CDR in Tx, Power Class 4"},
    {0xFC, "CLEI code, CDR in Rx, CDR in Tx, Power Class 4"},
    {0xFFFF, nullptr},
};

// The SFP catalogue: page A0h at 0-255, page A2h at 256-511.
const FieldRow FieldIndxTable[] = {
    {0xFFFE, "Optical Transceiver Digital Diagnostic Data:", nullptr, 0, kHeading},
    {0xFFFE, "\nAddress A0", nullptr, 0, kHeading},
    {0, "Identifier", IdentifierTbl, 1, kCode},
    {1, "Ext. Identifier", ExtIdentifierTbl, 1, kCode},
    {2, "Connector", ConnectorTbl, 1, kCode},
    {3, "Ethernet Speed", EthernetSpeedTbl, 1, kCode},
    {4, "Compliance", nullptr, 3, kHex},
    {7, "FC Link Length", FCLinkLengthTbl, 1, kFcBits},
    {8, "FC Transmitter Tech", FCTransTechTbl, 2, kFcBits},
    {9, "FC Transmission Media", FCTransMediaTbl, 1, kFcBits},
    {10, "FC Speed", FCSpeedTbl, 1, kFcBits},
    {11, "Encoding", EncodingTbl, 1, kCode},
    {12, "BR, Nominal", nullptr, 1, kHex},
    {13, "", nullptr, 1, kReserved},
    {14, "Length (9um) - km", nullptr, 1, kHex},
    {15, "Length (9um)", nullptr, 1, kHex},
    {16, "Length (50um)", nullptr, 1, kHex},
    {17, "Length (62.5um)", nullptr, 1, kHex},
    {18, "Length (Copper)", nullptr, 1, kHex},
    {19, "", nullptr, 1, kReserved},
    {20, "Vendor name", nullptr, 16, kText},
    {36, "Ext Ethernet Speed", EthernetExtSpeedTbl, 1, kCode},
    {37, "Vendor OUI", nullptr, 3, kHex},
    {40, "Vendor PN", nullptr, 16, kText},
    {56, "Vendor Rev", nullptr, 4, kText},
    {60, "Wave Length", nullptr, 2, kWord},
    {62, "", nullptr, 1, kReserved},
    {63, "CC_BASE", nullptr, 1, kHex},
    {64, "", nullptr, 1, kReserved},
    {65, "Options:", OptionsTbl, 1, kBits},
    {66, "BR, max", nullptr, 1, kHex},
    {67, "BR, min", nullptr, 1, kHex},
    {68, "Vendor SN", nullptr, 16, kText},
    {84, "Date code", nullptr, 8, kText},
    {92, "Diag Monitoring Type:", DiagMonitorTbl, 1, kBits},
    {93, "Enhanced Options:", EnhancedOptTbl, 1, kBits},
    {94, "SFF-8472 Compliance", SFF8472Tble, 1, kCode},
    {95, "CC_EXT", nullptr, 1, kHex},
    {96, "Vendor Specific", nullptr, 32, kHex},
    {0xFFFE, "\nAddress A2", nullptr, 0, kHeading},
    {256, "Temp High Alarm", nullptr, 2, kWord},
    {258, "Temp Low Alarm", nullptr, 2, kWord},
    {260, "Temp High Warning", nullptr, 2, kWord},
    {262, "Temp Low Warning", nullptr, 2, kWord},
    {264, "Voltage High Alarm", nullptr, 2, kWord},
    {266, "Voltage Low Alarm", nullptr, 2, kWord},
    {268, "Voltage High Warning", nullptr, 2, kWord},
    {270, "Voltage Low Warning", nullptr, 2, kWord},
    {272, "Bias High Alarm", nullptr, 2, kWord},
    {274, "Bias Low Alarm", nullptr, 2, kWord},
    {276, "Bias High Warning", nullptr, 2, kWord},
    {278, "Bias Low Warning", nullptr, 2, kWord},
    {280, "TX Signal Power High Alarm", nullptr, 2, kWord},
    {282, "TX Signal Power Low Alarm", nullptr, 2, kWord},
    {284, "TX Signal Power High Warning", nullptr, 2, kWord},
    {286, "TX Signal Power Low Warning", nullptr, 2, kWord},
    {288, "RX Signal Power High Alarm", nullptr, 2, kWord},
    {290, "RX Signal Power Low Alarm", nullptr, 2, kWord},
    {292, "RX Signal Power High Warning", nullptr, 2, kWord},
    {294, "RX Signal Power Low Warning", nullptr, 2, kWord},
    {296, "", nullptr, 16, kReserved},
    {312, "Rx_PWR(4)", nullptr, 4, kFloat},
    {316, "Rx_PWR(3)", nullptr, 4, kFloat},
    {320, "Rx_PWR(2)", nullptr, 4, kFloat},
    {324, "Rx_PWR(1)", nullptr, 4, kFloat},
    {328, "Rx_PWR(0)", nullptr, 4, kFloat},
    {332, "Tx_I(Slope)", nullptr, 2, kWord},
    {334, "Tx_I(Offset)", nullptr, 2, kWord},
    {336, "Tx_PWR(Slope)", nullptr, 2, kWord},
    {338, "Tx_PWR(Offset)", nullptr, 2, kWord},
    {340, "T(Slope)", nullptr, 2, kWord},
    {342, "T(Offset)", nullptr, 2, kWord},
    {344, "V(Slope)", nullptr, 2, kWord},
    {346, "V(Offset)", nullptr, 2, kWord},
    {348, "", nullptr, 3, kReserved},
    {351, "Checksum", nullptr, 1, kHex},
    {352, "Temperature MSB", nullptr, 1, kHex},
    {353, "Temperature LSB", nullptr, 1, kHex},
    {354, "Vcc MSB", nullptr, 1, kHex},
    {355, "Vcc LSB", nullptr, 1, kHex},
    {356, "TX Bias MSB", nullptr, 1, kHex},
    {357, "TX Bias LSB", nullptr, 1, kHex},
    {358, "TX Power MSB", nullptr, 1, kHex},
    {359, "TX Power LSB", nullptr, 1, kHex},
    {360, "RX Power MSB", nullptr, 1, kHex},
    {361, "RX Power LSB", nullptr, 1, kHex},
    {362, "Reserved MSB", nullptr, 1, kHex},
    {363, "Reserved LSB", nullptr, 1, kHex},
    {364, "Reserved MSB", nullptr, 1, kHex},
    {365, "Reserved LSB", nullptr, 1, kHex},
    {366, "Status/Control Bits:", StatusCtrl110Tbl, 1, kBits},
    {367, "", StatusCtrl111Tbl, 1, kBits},
    {368, "", StatusCtrl112Tbl, 1, kBits},
    {369, "", StatusCtrl113Tbl, 1, kBits},
    {370, "", nullptr, 1, kReserved},
    {371, "", nullptr, 1, kReserved},
    {372, "", StatusCtrl116Tbl, 1, kBits},
    {373, "", StatusCtrl117Tbl, 1, kBits},
    {374, "", nullptr, 1, kReserved},
    {375, "", nullptr, 1, kReserved},
    {376, "Vendor Specific", nullptr, 8, kHex},
    {0xFFFF, "", nullptr, 0, 0},
};

// The QSFP catalogue over upper page 00h.
const FieldRow FieldIndxTableQSFP[] = {
    {0xFFFE, "\nOptical Transceiver Digital Diagnostic Data:", nullptr, 0, kHeading},
    {0xFFFE, "\nAddress A0", nullptr, 0, kHeading},
    {128, "Identifier", IdentifierTbl, 1, kCode},
    {129, "Ext Identifier", ExtIdentifierQsfpTbl, 1, kCode},
    {130, "Connector", ConnectorTbl, 1, kCode},
    {131, "Ethernet Speed", nullptr, 1, kCode},
    {132, "Compliance", nullptr, 3, kHex},
    {135, "FC Link Length", FCLinkLengthTbl, 1, kFcBits},
    {136, "FC Transmitter Tech", FCTransTechTbl, 1, kFcBits},
    {137, "FC Transmission Media", FCTransMediaTbl, 1, kFcBits},
    {138, "FC Speed", FCSpeedTbl, 1, kFcBits},
    {139, "Encoding", EncodingQsfpTbl, 1, kCode},
    {140, "BR, Nominal", nullptr, 1, kHex},
    {141, "", nullptr, 1, kReserved},
    {142, "Length (SMF) - km", nullptr, 1, kHex},
    {143, "Length (OM3 50um)", nullptr, 1, kHex},
    {144, "Length (OM2 50um)", nullptr, 1, kHex},
    {145, "Length (OM1 62.5um)", nullptr, 1, kHex},
    {146, "Length (Copper)", nullptr, 1, kHex},
    {147, "", nullptr, 1, kReserved},
    {148, "Vendor name", nullptr, 16, kText},
    {164, "", nullptr, 1, kReserved},
    {165, "Vendor OUI", nullptr, 3, kHex},
    {168, "Vendor PN", nullptr, 16, kText},
    {184, "Vendor rev", nullptr, 2, kText},
    {186, "Wavelength", nullptr, 2, kWord},
    {188, "", nullptr, 2, kReserved},
    {190, "", nullptr, 1, kReserved},
    {191, "CC_BASE", nullptr, 1, kHex},
    {192, "Ext Ethernet Speed", EthernetExtSpeedTbl, 1, kCode},
    {193, "Options 1:", Options1Tbl, 1, kBits},
    {194, "Options 2:", Options2Tbl, 1, kBits},
    {195, "Options 3:", Options3Tbl, 1, kBits},
    {196, "Vendor SN", nullptr, 16, kText},
    {212, "Date code", nullptr, 8, kText},
    {220, "Diag Monitoring Type:", DiagMonitorQsfpTbl, 1, kBits},
    {221, "Enhanced Options:", EnhancedOptQsfpTbl, 1, kBits},
    {222, "BR, Nominal", nullptr, 1, kHex},
    {223, "CC_EXT", nullptr, 1, kHex},
    {224, "Vendor Specific", nullptr, 32, kHex},
    {0xFFFF, "", nullptr, 0, 0},
};

namespace {

// Tells a row that names image bytes from a heading or the end row. Those two hold marker values
// in offset, so this test has to come before offset is used as an index into the image.
bool is_field(const FieldRow* row) {
  return row && row->offset != kHeadingRow && row->offset != kEndRow;
}

// Walks to the closing row, so each catalogue must end with one. The lookups return that row for
// "not found", which lets callers pass the result to is_field without a null check.
const FieldRow* end_row(const FieldRow* row) {
  while (row->offset != kEndRow) ++row;
  return row;
}

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Takes an unsigned byte and compares ASCII ranges, so bytes of 0x80 and above are never counted
// as letters, whatever the locale or the signedness of char.
bool alnum(uint8_t c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Appends piece to out, keeping the text inside its 256-byte buffer.
void append(char* out, const char* piece) {
  // Both limits leave one byte for the terminator. With 250 characters in place and a piece of 10,
  // n becomes 5, the text ends at 255 characters and the rest is dropped silently. The search for
  // the end is bounded too, so a full buffer gives n = 0.
  size_t used = strnlen(out, kTextSize - 1);
  size_t n = strlen(piece);
  if (n > kTextSize - 1 - used) n = kTextSize - 1 - used;
  memcpy(out + used, piece, n);
  out[used + n] = '\0';
}

// One rendering of a flag or code byte: every matching entry's text and
// ", ", replacing (join off) or appended (join on); then the comma trim.
char* render_byte(const FieldRow* row, const uint8_t* image, const CodeEntry* table, char* out,
                  bool join, bool bit_flags) {
  // Callers get null only for a missing row or buffer; other unusable input gives an empty string.
  if (!row || !out) return nullptr;
  // The order matters: headings are rejected before their marker offset could index the image. A
  // zero byte ends here with empty text in both modes, so the 0x00 entries of the code tables are
  // not reached from this routine. The image length is unknown here, so the caller must have
  // checked the offset.
  if (!is_field(row) || !image || image[row->offset] == 0) {
    out[0] = '\0';
    return out;
  }
  const uint8_t value = image[row->offset];
  bool first = true;
  // Stopping at kEndCode is essential in bit mode, since 0xFFFF shares a bit with any nonzero
  // value and its text is null, which append cannot take. A null table simply gives no matches.
  for (const CodeEntry* e = table; e && e->code != kEndCode; ++e) {
    const bool match = bit_flags ? (e->code & value) != 0 : e->code == value;
    if (!match) continue;
    // The first match clears whatever the caller left in out. With join off each later match
    // clears it again, so the last match wins: 0x30 with EnhancedOptTbl leaves only the TX_FAULT
    // text, while join on keeps RX_LOS and TX_FAULT. If nothing matches, out is not cleared and
    // keeps its earlier text, so it must hold a terminated string on entry.
    if (first || !join) out[0] = '\0';
    first = false;
    append(out, e->text);
    append(out, ", ");
  }
  // The text ends in a comma and a space, and TrimBuf removes commas wherever they stand but
  // leaves spaces. "LC, " therefore becomes "LC ", and joined entries end up separated by a space.
  TrimBuf(out, ',');
  return out;
}

// Writes two lower-case digits per byte, high nibble first and in image order, so bytes 1A 2F
// become "1a2f". The buffer needs 2 * n + 1 bytes, which is 9 for a four-byte field.
void hex_bytes(const uint8_t* bytes, uint32_t n, char* out) {
  static const char kDigits[] = "0123456789abcdef";
  for (uint32_t i = 0; i < n; ++i) {
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 15];
  }
  out[2 * n] = '\0';
}

}  // namespace

// Decides from byte 0, although the QSFP catalogue lists its own Identifier row at offset 128. A
// null or empty image counts as not QSFP.
bool IsQsfpFamily(const uint8_t* image, uint32_t length) {
  if (!image || length == 0) return false;
  const uint8_t id = image[0];
  // By the names in SFF8472Tble these codes are QSFP, QSFP+, QSFP28 and CXP2. An identifier left
  // out of this list is read through the SFP catalogue, so its fields are looked up at different
  // offsets.
  return id == 0x0C || id == 0x0D || id == 0x11 || id == 0x12;
}

// Never returns null: an unreadable or unlisted identifier falls back to the SFP catalogue. The
// choice is made again on each lookup, so image and length must be the same from call to call for
// rows to agree.
const FieldRow* Catalogue(const uint8_t* image, uint32_t length) {
  return IsQsfpFamily(image, length) ? FieldIndxTableQSFP : FieldIndxTable;
}

// Checks that a field lies wholly in the image and does not cross from one page to the next. The
// lookups test just a row's first offset, so this has to run before more than that byte is read.
bool FieldInside(uint32_t offset, uint32_t width, uint32_t length) {
  if (width == 0) return false;
  // The sum is done in 64 bits because offset 0xFFFFFFFF with width 2 would wrap to 0 in 32 bits
  // and pass. Width 0 is refused above, since subtracting 1 would then give a last byte before the
  // field.
  const uint64_t last = uint64_t{offset} + width - 1;
  // Offset 255 with width 2 ends at 256. Even in an image of 512 bytes it is refused, because the
  // two bytes belong to different pages.
  return last < length && offset / kPageSize == last / kPageSize;
}

// Finds a row by label, ignoring case, and returns the end row, never null, when there is none.
// The whole label has to match, including the colon in "Options:". Labels repeat, and the first
// row wins: "BR, Nominal" in the QSFP catalogue gives offset 140, not 222. An empty label stops at
// the first reserved row, so the unlabelled status rows have to be reached by offset.
const FieldRow* GetFieldEntry(const uint8_t* image, uint32_t length, const char* label) {
  const FieldRow* cat = Catalogue(image, length);
  if (!label) return end_row(cat);
  // Rows that start beyond the image are passed over, so a 256-byte SFP image has no A2h fields:
  // "Temp High Alarm" at 256 comes back as not found. The width is not checked here and is left to
  // FieldInside.
  for (const FieldRow* r = cat; r->offset != kEndRow; ++r)
    if (is_field(r) && r->offset < length && striscmp(r->label, label) == 0) return r;
  return end_row(cat);
}

// Renders the field at an offset into out. The kind and table come from the caller, not from the
// row, so they must suit that offset. It returns out in every case; when the field is missing,
// does not fit or has a kind not handled here, the buffer is left untouched. Callers should
// therefore put a known string in it first.
char* GetFieldData(const uint8_t* image, uint32_t length, const CodeEntry* table, uint8_t kind,
                   uint32_t offset, char* out) {
  if (!image || !out) return out;
  const FieldRow* row = nullptr;
  for (const FieldRow* r = Catalogue(image, length); r->offset != kEndRow; ++r)
    if (is_field(r) && r->offset == offset && r->offset < length) {
      row = r;
      break;
    }
  if (!row) return out;
  switch (kind) {
    case kFloat:
    case kWord: {
      // The width follows from the kind and not from the row's length. The result is the raw hex
      // digits, without conversion to a number or a physical unit.
      const uint32_t n = kind == kFloat ? 4 : 2;
      if (FieldInside(row->offset, n, length)) hex_bytes(image + row->offset, n, out);
      break;
    }
    case kText:
      if (FieldInside(row->offset, row->length, length)) GetAsciiData(row, image, out);
      break;
    case kFcBits:
      // One byte is enough because GetBitDataCodeTable reads just the first byte of the row. The
      // SFP row at offset 8 has length 2, yet its second byte is rendered by the separate row at
      // 9.
      if (FieldInside(row->offset, 1, length)) GetBitDataCodeTable(row, image, table, out, true);
      break;
    default:
      break;
  }
  return out;
}

// Copies the bytes as they stand, so padding spaces remain in the result. The image length is not
// known here; GetFieldData checks it with FieldInside first, and a direct caller must do the same.
char* GetAsciiData(const FieldRow* row, const uint8_t* image, char* out) {
  if (!row || !out || !image || !is_field(row)) return nullptr;
  // Keeps one byte of the text buffer free for the terminator, cutting longer fields to kTextSize
  // - 1 characters.
  const uint32_t n = row->length < kTextSize ? row->length : kTextSize - 1;
  bool any = false;
  for (uint32_t i = 0; i < n; ++i) {
    out[i] = static_cast<char>(image[row->offset + i]);
    any = any || alnum(image[row->offset + i]);
  }
  out[n] = '\0';
  // A field without a single letter or digit, such as one made up of spaces or zero bytes, is
  // replaced by "0", so the reader sees a definite value instead of blanks.
  if (!any) strcpy(out, "0");
  return out;
}

// Returns 0 for a null image, an unknown label or a field that does not fit, which cannot be told
// apart from a stored zero.
uint8_t getDataValue(const uint8_t* image, uint32_t length, const char* label) {
  if (!image) return 0;
  const FieldRow* row = GetFieldEntry(image, length, label);
  if (!is_field(row) || !FieldInside(row->offset, row->length, length)) return 0;
  // Takes the last byte of the field. For one-byte rows that is the value itself; for the two-byte
  // SFP "Wave Length" row at 60 it is byte 61, so the first byte is not part of the result.
  return image[row->offset + row->length - 1];
}

// Treats the codes as masks, so a byte can match several entries; join decides whether they are
// collected or the last one replaces the others. It has no length argument, so the offset must
// have been checked against the image.
char* GetBitDataCodeTable(const FieldRow* row, const uint8_t* image, const CodeEntry* table,
                          char* out, bool join) {
  return render_byte(row, image, table, out, join, true);
}

// Compares whole codes. A code occurs once in each table here, so at most one entry matches and
// join makes no difference to the text.
char* GetByteDataCodeTable(const FieldRow* row, const uint8_t* image, const CodeEntry* table,
                           char* out, bool join) {
  return render_byte(row, image, table, out, join, false);
}

bool GetSFPTableBitValue(const uint8_t* image, uint32_t length, const char* label, uint8_t mask) {
  if (!image) return false;
  const FieldRow* row = GetFieldEntry(image, length, label);
  // Rows without a table are refused, so this answers for coded and flag rows but not for plain
  // hex, text or word rows. False can thus mean a clear bit, an unknown label or a field outside
  // the image.
  if (!is_field(row) || !row->table || !FieldInside(row->offset, 1, length)) return false;
  // Tests the first byte of the row, and a mask with several bits gives true as soon as one of
  // them is set.
  return (image[row->offset] & mask) != 0;
}

// Reads the digits from right to left, raising the weight by 16 each time: "1a" is 10 * 1 + 1 * 16
// = 26. After eight digits the 32-bit weight wraps to 0, so digits further left add nothing. Null
// or empty text gives 0.
uint32_t hexToDec(const char* text) {
  if (!text) return 0;
  uint32_t value = 0, weight = 1;
  // The index is tested before it is decremented, which lets the unsigned counter stop at 0
  // without wrapping into a further pass.
  for (size_t i = strlen(text); i-- > 0;) {
    const char c = text[i];
    uint32_t digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<uint32_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<uint32_t>(c - 'A' + 10);
    } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
      // White space is skipped anywhere without raising the weight, so "1a 2f" reads the same as
      // "1a2f".
      continue;
    } else {
      // Any other character discards the digits already summed. This includes the x of a "0x"
      // prefix, so pass the digits alone.
      return 0;
    }
    value += digit * weight;
    weight *= 16;
  }
  return value;
}

// Gives 0 for equal and 1 for different, with no ordering, so it cannot serve as a sort
// comparison. A null argument counts as different, even when both are null. Case is folded for
// ASCII letters only.
int striscmp(const char* a, const char* b) {
  if (!a || !b) return 1;
  for (; *a && *b; ++a, ++b)
    if (upper(*a) != upper(*b)) return 1;
  // At least one string has ended here. They are equal only if both have, so "Vendor" does not
  // match "Vendor PN".
  return *a == *b ? 0 : 1;
}

char* RTrimBuf(char* text, char c) {
  // Here and in the two routines below, the terminator is refused as the character to remove, and
  // null text is handed straight back.
  if (!text || c == '\0') return text;
  size_t n = strlen(text);
  while (n > 0 && text[n - 1] == c) --n;
  text[n] = '\0';
  return text;
}

// Removes every c in the text, not just those at the left: "a,b,c" becomes "abc". It works in
// place, which is possible because the write position never gets ahead of the read position.
char* LTrimBuf(char* text, char c) {
  if (!text || c == '\0') return text;
  char* w = text;
  for (const char* r = text; *r; ++r)
    if (*r != c) *w++ = *r;
  *w = '\0';
  return text;
}

// Edits text in place and returns the same pointer. Because LTrimBuf drops c everywhere, the
// result holds no c at all, including inside words; render_byte depends on this to take out its
// separators.
char* TrimBuf(char* text, char c) {
  if (!text || c == '\0') return text;
  return LTrimBuf(RTrimBuf(text, c), c);
}

}  // namespace sfp
