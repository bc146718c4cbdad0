// Transceiver reports built on the field catalogue and the diagnostic values.
#include "settings/sfp_report.h"

#include <cstdio>
#include <cstring>

#include "foundation/mgmt_log.h"
#include "settings/sfp_catalogue.h"
#include "settings/sfp_diag.h"

namespace sfp {

namespace {

// Bytes 34 to 41 hold the receive power of four lanes, two bytes a lane with the high byte first,
// as GetSFPDataJSON pairs them.
constexpr uint32_t kRxLaneFirst = 34, kRxLaneBytes = 8;
// Bytes 42 to 57: four two-byte bias words up to 49, then four two-byte transmit power words from
// 50.
constexpr uint32_t kTxLaneFirst = 42, kTxLaneBytes = 16;

// Slot of each row of getValueAt inside a quantity's six texts.
struct DiagSlot {
  int row;
  int slot;
};
// Low alarm goes to slot 4 and low warning to slot 5, the reverse of their row numbers. No row
// maps to slot 1, so that text of each quantity is never written.
constexpr DiagSlot kSlots[5] = {
    {kMeasured, 0}, {kHighAlarm, 2}, {kHighWarning, 3}, {kLowWarning, 5}, {kLowAlarm, 4}};
// Indexed by quantity minus 1, so the order must follow DiagQuantity.
const char* const kFormats[5] = {"%f C", "%f V", "%f mA", "%f mW", "%f mW"};

// dst must have room for 256 bytes; a longer source is cut and still ends in a NUL.
void copy_text(char* dst, const char* src) {
  snprintf(dst, kTextSize, "%s", src);
}

// A flag or code rendering of a labelled one-byte field inside the image.
void render_labelled(const uint8_t* image, uint32_t length, const char* label,
                     const CodeEntry* table, bool bit_flags, char* out) {
  const FieldRow* row = GetFieldEntry(image, length, label);
  // An unknown label yields the end row rather than null, so the offset is tested. In both
  // refusals out keeps its content, which is why the caller clears it first.
  if (row->offset == kEndRow || !FieldInside(row->offset, 1, length)) return;
  if (bit_flags)
    GetBitDataCodeTable(row, image, table, out, false);
  else
    GetByteDataCodeTable(row, image, table, out, false);
}

// Removes one trailing newline at most; the length test keeps n - 1 from wrapping on an empty
// text.
void strip_newline(char* text) {
  size_t n = strlen(text);
  if (n > 0 && text[n - 1] == '\n') text[n - 1] = '\0';
}

}  // namespace

void Output(void*, const char*) {}

// Fills up to six texts of 256 bytes each. A field without a matching text row leaves its slot as
// the caller passed it, and slot 0 is written only for the SFP family.
void PrintMediaInformationInternal(const uint8_t* image, uint32_t length, int,
                                   char (*media)[256]) {
  if (!image || !media) return;
  // The QSFP family keeps the same text fields 128 bytes higher: the one at 20 is read at 148, the
  // one at 84 at 212.
  const uint32_t base = IsQsfpFamily(image, length) ? 128 : 0;
  Output(nullptr, "\nMedia Information:\n");
  GetFieldData(image, length, nullptr, kText, base + 20, media[1]);
  if (!IsQsfpFamily(image, length)) {
    char type[kTextSize] = {};
    render_labelled(image, length, "Ethernet Speed", EthernetTypeTbl, true, type);
    // The extended field is consulted only when no flag of the first one produced text; it is
    // matched as an exact code, not as bits.
    if (type[0] == '\0')
      render_labelled(image, length, "Ext Ethernet Speed", EthernetExtTypeTbl, false, type);
    copy_text(media[0], type);
    strip_newline(media[0]);
  }
  GetFieldData(image, length, nullptr, kText, base + 40, media[2]);
  strip_newline(media[2]);
  // Slots 3 and 4 are not in image order: offset 56 fills slot 4 and offset 68 fills slot 3.
  GetFieldData(image, length, nullptr, kText, base + 56, media[4]);
  GetFieldData(image, length, nullptr, kText, base + 68, media[3]);
  GetFieldData(image, length, nullptr, kText, base + 84, media[5]);
  for (int i = 0; i < kMediaSlots; ++i) Output(nullptr, media[i]);
}

// The numbers come from the process-wide table behind getValueAt, not from image, so
// CalculateDMIData must have run on the same image before. A null media skips only the media
// texts; the diagnostics are still written.
void GetSFPDMIInternal(const uint8_t* image, uint32_t length, int flag, char (*media)[256],
                       char (*diagnostics)[256]) {
  if (!image) return;
  PrintMediaInformationInternal(image, length, flag, media);
  if (IsQsfpFamily(image, length) || !diagnostics) return;
  // With bit 6 of the monitoring type clear, the diagnostic texts stay as the caller passed them.
  if (!GetSFPTableBitValue(image, length, "Diag Monitoring Type:", 0x40)) {
    Output(nullptr, "Digital diagnostic monitoring not implemented\n");
    return;
  }
  for (const DiagSlot& s : kSlots)
    for (int q = kTemperature; q <= kRxPower; ++q) {
      // Six slots per quantity: the low warning of receive power lands at (5 - 1) * 6 + 5 = 29,
      // the last of the 30.
      char* text = diagnostics[(q - 1) * 6 + s.slot];
      snprintf(text, kTextSize, kFormats[q - 1], static_cast<double>(getValueAt(s.row, q)));
      Output(nullptr, text);
    }
}

// The row only tells whether the module declares a measurement; the lane bytes come from fixed
// offsets. rx_lanes needs 8 elements and tx_lanes 16, and either may be null to skip it.
void GetBitTableData(const FieldRow* row, const uint8_t* image, uint32_t length,
                     uint16_t* rx_lanes, uint16_t* tx_lanes) {
  if (!row || !image || row->kind != kBits || !FieldInside(row->offset, 1, length)) return;
  const uint8_t value = image[row->offset];
  for (const CodeEntry* e = row->table; e && e->code != kEndCode; ++e) {
    if ((e->code & value) == 0) continue;
    // The match is on the entry's exact text, so rewording that text in the code table would
    // silently stop the lanes from being copied.
    if (strcmp(e->text, "Received Power Measurement") == 0 && rx_lanes &&
        FieldInside(kRxLaneFirst, kRxLaneBytes, length)) {
      // Each 16-bit element takes a single byte; joining high and low bytes is left to the caller.
      for (uint32_t i = 0; i < kRxLaneBytes; ++i) rx_lanes[i] = image[kRxLaneFirst + i];
      Output(nullptr, "Rx power lanes\n");
    } else if (strcmp(e->text, "Transmitter Power Measurement") == 0 && tx_lanes &&
               FieldInside(kTxLaneFirst, kTxLaneBytes, length)) {
      for (uint32_t i = 0; i < kTxLaneBytes; ++i) tx_lanes[i] = image[kTxLaneFirst + i];
      Output(nullptr, "Tx bias and power lanes\n");
    }
  }
}

}  // namespace sfp

using namespace sfp;

// Walks the whole catalogue and lets GetBitTableData reject rows that are not bit fields. Lanes
// that no row declares keep the caller's values, and no exception leaves the function.
void GetQSFPDiagMonitoringData(const uint8_t* image, uint32_t length, uint16_t* rx_lanes,
                               uint16_t* tx_lanes) {
  try {
    if (!image) return;
    for (const FieldRow* r = Catalogue(image, length); r->offset != kEndRow; ++r)
      if (r->offset != kHeadingRow) GetBitTableData(r, image, length, rx_lanes, tx_lanes);
  } catch (...) {
  }
}

void PrintSFPInternal(const uint8_t* image, uint32_t length) {
  try {
    if (!image) return;
    for (const FieldRow* r = Catalogue(image, length); r->offset != kEndRow; ++r) {
      // Headings must be handled before the length test below, because their marker offset 0xFFFE
      // would be skipped there as lying beyond the image.
      if (r->offset == kHeadingRow) {
        Output(nullptr, r->label);
        continue;
      }
      if (r->kind == kReserved || r->offset >= length) continue;
      char value[kTextSize] = {};
      switch (r->kind) {
        case kFcBits:
          GetFieldData(image, length, r->table, kFcBits, r->offset, value);
          break;
        case kBits:
          // Each entry with its bit's value.
          if (FieldInside(r->offset, 1, length))
            for (const CodeEntry* e = r->table; e && e->code != kEndCode; ++e) {
              char piece[kTextSize];
              snprintf(piece, sizeof piece, "%s%s: %d", value[0] ? "; " : "", e->text,
                       (image[r->offset] & e->code) ? 1 : 0);
              // The bound is the space left after the text so far, less one for the NUL, so a long
              // flag list is cut instead of overrunning value.
              strncat(value, piece, sizeof value - strlen(value) - 1);
            }
          break;
        case kCode:
          if (FieldInside(r->offset, 1, length))
            GetByteDataCodeTable(r, image, r->table, value, false);
          break;
        case kText:
          GetFieldData(image, length, nullptr, kText, r->offset, value);
          break;
        default:  // hex, float, word: the bytes
          // Three characters a byte: the loop stops after 85 bytes, whose 255 characters and the
          // NUL fill value exactly.
          if (FieldInside(r->offset, r->length, length))
            for (uint32_t i = 0; i < r->length && 3 * i + 3 < sizeof value; ++i)
              snprintf(value + 3 * i, sizeof value - 3 * i, "%02x ", image[r->offset + i]);
          break;
      }
      char line[2 * kTextSize];
      snprintf(line, sizeof line, "%21s: %s\n", r->label, value);
      Output(nullptr, line);
    }
  } catch (...) {
  }
}

// Returns 1 on every path, so the result does not tell whether anything was filled in. An all-zero
// record leaves all outputs untouched.
int GetSFPDataJSON(char (*media)[256], char (*diagnostics)[256], uint32_t* lanes,
                   struct _OV_SFP_DATA record) {
  try {
    uint8_t image[kImageSize];
    // Joins the two pages into the layout the catalogue offsets expect, A0h at 0 and A2h at 256.
    memcpy(image, record.page_a0, kPageSize);
    memcpy(image + kPageSize, record.page_a2, kPageSize);
    bool blank = true;
    for (uint8_t b : image) blank = blank && b == 0;
    if (blank) return 1;
    // Must precede GetSFPDMIInternal, which formats the table filled here. For a QSFP image the
    // table keeps its earlier values, but that function then returns before reading it.
    CalculateDMIData(image, kImageSize);
    GetSFPDMIInternal(image, kImageSize, 1, media, diagnostics);
    // Zeroed so that a module declaring no power measurement gives zero lane words.
    uint16_t rx[kRxLaneBytes] = {}, tx[kTxLaneBytes] = {};
    GetQSFPDiagMonitoringData(image, kImageSize, rx, tx);
    uint32_t r[4], b[4], t[4];
    for (int k = 0; k < 4; ++k) {
      // High byte first: 0x12 and 0x34 give 0x1234.
      r[k] = rx[2 * k] * 256u + rx[2 * k + 1];
      b[k] = tx[2 * k] * 256u + tx[2 * k + 1];
      t[k] = tx[8 + 2 * k] * 256u + tx[9 + 2 * k];
    }
    LogMsg(OVMAPI_LOG_INFO, "Rx Power(2Bytes) \t:-> 0x%X 0x%X 0x%X 0x%X\n", r[0], r[1], r[2], r[3]);
    LogMsg(OVMAPI_LOG_INFO, "RxPowerRsvd (4Bytes) \t:-> 0x%X 0x%X 0x%X 0x%X\n", r[0] << 16,
           r[1] << 16, r[2] << 16, r[3] << 16);
    LogMsg(OVMAPI_LOG_INFO, "Tx Bias  (2Bytes)\t:-> 0x%X 0x%X 0x%X 0x%X\n", b[0], b[1], b[2], b[3]);
    LogMsg(OVMAPI_LOG_INFO, "Tx Power (2Bytes) \t:-> 0x%X 0x%X 0x%X 0x%X\n", t[0], t[1], t[2], t[3]);
    LogMsg(OVMAPI_LOG_INFO, "TxBiasTxPower Final \t:-> 0x%X 0x%X 0x%X 0x%X\n", b[0] << 16 | t[0],
           b[1] << 16 | t[1], b[2] << 16 | t[2], b[3] << 16 | t[3]);
    if (lanes)
      for (int k = 0; k < 4; ++k) {
        // Receive power sits in the upper half with the lower half zero, so 0x1234 becomes
        // 0x12340000. Words 4 to 7 carry bias above and transmit power below; lanes needs 8
        // elements.
        lanes[k] = r[k] << 16;
        lanes[4 + k] = b[k] << 16 | t[k];
      }
  } catch (...) {
  }
  return 1;
}
