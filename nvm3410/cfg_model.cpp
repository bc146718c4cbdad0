/*
 * Unpacks four NVM areas into one configuration record and packs the record back, field by field.
 * load_cfg reads the areas as host words and copies out the fields of the selected port. store_cfg
 * reads each area named in its mask again, overlays the record's fields and programs the block, so
 * the two functions must agree on offsets and shifts. Both refuse a request for the other port of
 * a single-port board, which they learn from the shared g_other_function, and clear that flag as
 * they do. An image held in memory goes to its file once, after the areas are done.
 */
#include "nvm3410/cfg_model.h"

#include <cstring>

#include "nvm3410/engine_env.h"
#include "nvm3410/layout.h"
#include "nvm3410/writer.h"
#include "engine/engine_console.h"

namespace nvm3410 {

namespace {

// One 256-byte block as host words, addressed by NVM offset.
struct Block {
  uint32_t base;
  uint32_t w[kBlockLength / 4];
  // The offset is an NVM address, not an index: with base 0x100, offset 0x124 gives word (0x124 -
  // 0x100) / 4 = 9. The caller keeps it a multiple of four and inside the block.
  uint32_t& at(uint32_t offset) { return w[(offset - base) / 4]; }
};

bool read_block(const NVM_INTERFACE& rec, uint32_t dev, Block& b, uint32_t base,
                uint32_t bytes = kBlockLength) {
  b.base = base;
  // Clearing first means that words beyond a read shorter than the block hold zero instead of
  // stack contents.
  memset(b.w, 0, sizeof b.w);
  if (nvm_read_blk(rec, dev, base, bytes, b.w)) return true;
  fail(rec, kCodeReadFailed, "NVM read failed.");
  return false;
}

uint32_t bit(uint32_t word, int n) { return word >> n & 1; }
// The width must stay below 32, because shifting 1u by 32 is undefined. For example, bits(0x700,
// 8, 3) is 7.
uint32_t bits(uint32_t word, int lo, int width) { return word >> lo & ((1u << width) - 1); }

// The first two bytes sit in the low half of hi and the other four in lo, most significant first:
// hi 0x0200 and lo 0x00000001 give 02:00:00:00:00:01. mac_to is the inverse and leaves the upper
// half of hi zero.
void mac_from(const uint32_t hi, const uint32_t lo, uint8_t* mac) {
  mac[0] = static_cast<uint8_t>(hi >> 8);
  mac[1] = static_cast<uint8_t>(hi);
  for (int i = 0; i < 4; ++i) mac[2 + i] = static_cast<uint8_t>(lo >> (24 - 8 * i));
}
void mac_to(const uint8_t* mac, uint32_t& hi, uint32_t& lo) {
  hi = uint32_t(mac[0]) << 8 | mac[1];
  lo = uint32_t(mac[2]) << 24 | uint32_t(mac[3]) << 16 | uint32_t(mac[4]) << 8 | mac[5];
}
// Byte 0 of the array is the lowest byte of the word, so 0x0A000064 gives p[0] = 100 for D0 and
// p[3] = 10 for D3.
void power_from(uint32_t word, uint8_t* p) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(word >> (8 * i));
}
uint32_t power_to(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The VPD routines work on the bytes of the 64 host words, each least
// significant byte first.
void vpd_bytes(const uint32_t* words, uint8_t* block) {
  for (uint32_t i = 0; i < kBlockLength / 4; ++i) u32_to_array(0, block, 4 * i, words[i]);
}

constexpr uint32_t kForcedL1 = 0xD8000BB8;
constexpr uint32_t kBlockStart = 0x41000000;

bool refuses_other_port(uint32_t board) { return g_other_function && !is_dual_port(board); }

}  // namespace

int load_cfg(NVM_INTERFACE rec, _nvm_cfg_t* cfg) {
  uint32_t dev = 0;
  if (!prepare_device(rec, &dev)) return 1;
  Block hw, feat, vpd, dir;
  // The four reads come before the first write to the record, so a failed read leaves the caller's
  // record as it was.
  if (!read_block(rec, dev, hw, kHwInfoOffset) || !read_block(rec, dev, feat, kFeatInfoOffset) ||
      !read_block(rec, dev, vpd, kVpdOffset) || !read_block(rec, dev, dir, kDirOffset, kDirLength))
    return 1;
  char text[17] = {};
  for (int i = 0; i < 4; ++i) u32_to_array(0, reinterpret_cast<uint8_t*>(text), 4 * i,
                                           dir.at(kSpareNumberOffset + 4 * i));
  text[16] = 0;
  // The text is 16 characters without a guaranteed terminator in NVM; the seventeenth byte
  // supplies it here and in the record.
  strncpy(cfg->spare_number, text, sizeof cfg->spare_number);
  cfg->spare_number[16] = 0;

  const uint32_t board = board_of(rec);
  if (refuses_other_port(board)) {
    printfWrapper("This is a single port device or image file\n");
    g_other_function = 0;
    return 1;
  }
  const bool dual = is_dual_port(board);
  const int port = use_port1(rec, board) ? 1 : 0;
  // Port-specific fields below are addressed relative to these two group bases; the other fields
  // use fixed offsets and are common to both ports.
  const uint32_t ph = kPortHw[port], pf = kPortFeat[port];

  mac_from(hw.at(ph), hw.at(ph + 4), cfg->mac_addr);
  mac_from(hw.at(ph + 0x28), hw.at(ph + 0x2C), cfg->iscsi_mac_addr);
  mac_from(hw.at(ph + 0x30), hw.at(ph + 0x34), cfg->backup_mac_addr);
  power_from(hw.at(0x11C), cfg->power_dissipated);
  power_from(hw.at(0x120), cfg->power_consumed);
  // Dual-port boards keep the ids in each port group, other boards keep one set at 0x104. The
  // halves are ordered differently: the device id is the low half of the first word, the subsystem
  // id the high half of the second.
  const uint32_t ids = dual ? hw.at(ph + 0x20) : hw.at(0x104);
  const uint32_t sub = dual ? hw.at(ph + 0x24) : hw.at(0x108);
  cfg->vendor_id = static_cast<uint16_t>(ids >> 16);
  cfg->device_id = static_cast<uint16_t>(ids);
  cfg->subsys_id = static_cast<uint16_t>(sub >> 16);
  cfg->subsys_vendor_id = static_cast<uint16_t>(sub);

  const uint32_t shared = hw.at(0x124);
  const uint32_t port_hw = hw.at(ph + 0x08);
  // A dual-port board has a four-bit LED mode in the port word; other boards have three bits in
  // the shared word.
  cfg->led_mode = static_cast<uint8_t>(dual ? bits(port_hw, 24, 4) : bits(shared, 8, 3));
  cfg->design_type = bit(shared, 0);
  cfg->port_swap = bit(shared, 1);
  cfg->vaux_overdraw = bit(shared, 2);
  cfg->omx_rmii = bit(shared, 3);
  cfg->fiber_2g5 = bit(shared, 5);
  cfg->backplane = bit(shared, 6);
  cfg->crs_dv_sel = bit(shared, 7);
  cfg->phy_timing = bit(shared, 11);
  // One bit field fills two record fields, as its meaning depends on the board. store_cfg writes
  // back just the one that fits the board, so a change to the other is not stored. The pair
  // led_application and func_hide works the same way.
  cfg->mgmt_fw_gpio = cfg->mgmt_fw_choice = static_cast<uint8_t>(bits(shared, 12, 3));
  cfg->gig_on_vaux = bit(shared, 15);
  cfg->led_application = cfg->func_hide = static_cast<uint8_t>(bits(shared, 16, 2));
  cfg->pcie_gen2 = bit(shared, 18);
  cfg->smbus_timing = bit(shared, 19);
  cfg->keep_link = bit(shared, 24);
  cfg->gen2_preemphasis = shared & 0xF0000000;
  // The flag sits at a different place per board. On a board named in neither line the field keeps
  // whatever the caller had in it.
  if (board == 3412) cfg->prevent_l1 = bit(hw.at(0x12C), 24);
  if (board == 3414 || board == 3418) cfg->prevent_l1 = bit(shared, 20);
  cfg->serdes_txactrl3 = static_cast<uint16_t>(port_hw);
  cfg->default_link = static_cast<uint8_t>(bits(port_hw, 16, 5));
  if (dual) cfg->prevent_relaxed_ordering = bit(port_hw, 21);
  power_from(hw.at(0x1DC), cfg->epb_power_consumed);
  power_from(hw.at(0x1E0), cfg->epb_power_dissipated);
  for (int i = 0; i < 4; ++i) cfg->epb_power_budget[i] = hw.at(0x1E8 + 4 * i);
  // These eight words overlap the EPB words read above: 0x1DC + 4 * 3 is 0x1E8, so
  // pcie_power_budget[3] and epb_power_budget[0] come from the same word. store_cfg picks one view
  // by board.
  for (int i = 0; i < 8; ++i) cfg->pcie_power_budget[i] = hw.at(0x1DC + 4 * i);

  const uint32_t f0 = feat.at(pf), f4 = feat.at(pf + 4), f8 = feat.at(pf + 8);
  const uint32_t fc = feat.at(pf + 0xC), f10 = feat.at(pf + 0x10), f30 = feat.at(pf + 0x30);
  cfg->bar_size = static_cast<uint8_t>(bits(f0, 0, 4));
  cfg->force_exp_rom_adv = bit(f0, 23);
  cfg->magic_pkt_wol = bit(f0, 24);
  cfg->uba_enable = bit(f0, 25);
  cfg->mgmt_fw_enable = bit(f0, 26);
  cfg->remote_phy = bit(f0, 27);
  cfg->wol_link_speed = static_cast<uint8_t>(bits(f4, 0, 4));
  cfg->wol_type = static_cast<uint8_t>(bits(f4, 4, 2));
  cfg->wol_option20 = bit(f4, 6);
  // The protocol is split: its low two bits are bits 0-1 and its third bit is bit 22. Protocol 7
  // is therefore 3 in the low bits plus 4 from bit 22.
  cfg->uba_boot_protocol = static_cast<uint16_t>(bits(f8, 0, 2) + (bit(f8, 22) ? 4 : 0));
  cfg->uba_link_speed = static_cast<uint8_t>(bits(f8, 2, 4));
  cfg->uba_hide_prompt = bit(f8, 6);
  cfg->uba_hotkey = bit(f8, 7);
  cfg->exp_rom_size = static_cast<uint8_t>(bits(f8, 8, 8));
  cfg->uba_delay = static_cast<uint8_t>(bits(f8, 16, 4));
  cfg->uba_boot_type = static_cast<uint8_t>(bits(f8, 20, 2));
  cfg->boot_retry = bits(f8, 23, 3);
  cfg->omx_echo = bit(fc, 1);
  cfg->ncsi_id_method = bit(fc, 3);
  cfg->ncsi_id_value = static_cast<uint8_t>(bits(fc, 4, 2));
  cfg->uba_vlan_id = static_cast<uint16_t>(f10);
  cfg->uba_vlan_enable = bit(f10, 16);
  cfg->smbus_addr = static_cast<uint8_t>(f30 & 0xFE);
  cfg->smbus_bit0 = bit(f30, 0);
  // The whole word must match. A different nonzero word reads as off, and storing the record then
  // replaces it with zero.
  cfg->forced_l1 = feat.at(pf + 0x38) == kForcedL1 ? 1 : 0;

  uint8_t block[kBlockLength];
  vpd_bytes(vpd.w, block);
  get_vpd_info(&cfg->vpd, block, 1);
  return 0;
}

int store_cfg(NVM_INTERFACE rec, const _nvm_cfg_t* cfg, uint8_t mask) {
  uint32_t dev = 0;
  if (!prepare_device(rec, &dev)) return 1;
  const uint32_t board = board_of(rec);
  if (refuses_other_port(board)) {
    g_other_function = 0;
    return 1;
  }
  const bool dual = is_dual_port(board);
  const int port = use_port1(rec, board) ? 1 : 0;
  const int other = 1 - port;
  int result = 0;
  // A failed write is remembered in result but does not stop the later areas, so a return of 1 can
  // mean that some areas were programmed and others not.
  auto program = [&](const uint32_t* words, uint32_t offset, uint32_t bytes, uint32_t flags) {
    if (program_nvm(rec, reinterpret_cast<const uint8_t*>(words), bytes, offset, flags,
                    nullptr) != 0)
      result = 1;
  };

  if (mask & kAreaDirectory) {
    Block dir;
    if (!read_block(rec, dev, dir, kDirOffset, kDirLength)) {
      result = 1;
    } else {
      // Shorter text is padded with zero bytes, and a full 16 characters are stored without a
      // terminator.
      uint8_t text[16] = {};
      memcpy(text, cfg->spare_number, strnlen(cfg->spare_number, 16));
      for (int i = 0; i < 4; ++i) dir.at(kSpareNumberOffset + 4 * i) = u32_from_array(0, text, 4 * i);
      // The length leaves out the last word of the block, and kPrgCrc goes with it. The same
      // pairing is used for HW_INFO and FEAT_INFO but not for the VPD block.
      program(dir.w, kDirOffset, kDirLength - 4, kPrgCrc);
    }
  }

  if (mask & kAreaHwInfo) {
    Block hw;
    if (!read_block(rec, dev, hw, kHwInfoOffset)) {
      result = 1;
    } else {
      const uint32_t ph = kPortHw[port];
      hw.at(0x100) = kBlockStart;
      mac_to(cfg->mac_addr, hw.at(ph), hw.at(ph + 4));
      hw.at(0x11C) = power_to(cfg->power_dissipated);
      hw.at(0x120) = power_to(cfg->power_consumed);
      const uint32_t ids = uint32_t(cfg->vendor_id) << 16 | cfg->device_id;
      const uint32_t sub = uint32_t(cfg->subsys_id) << 16 | cfg->subsys_vendor_id;
      hw.at(dual ? ph + 0x20 : 0x104) = ids;
      hw.at(dual ? ph + 0x24 : 0x108) = sub;
      uint32_t size = 0;
      toe_int(rec, "NVM_SIZE", &size);
      // The size field, bits 12-23, is filled in only when it is empty; a value already there
      // wins. A size of 0x80000 sets 0x00080000.
      if ((hw.at(0x128) & 0x00FFF000) == 0) hw.at(0x128) |= size & 0x00FFF000;

      // The word is built from zero, not merged with the old one, so a bit without a record field
      // is stored as zero. A new flag needs a term here and a matching line in load_cfg.
      uint32_t s = uint32_t(cfg->design_type) | uint32_t(cfg->port_swap) << 1 |
                   uint32_t(cfg->vaux_overdraw) << 2 | uint32_t(cfg->omx_rmii) << 3 |
                   uint32_t(cfg->fiber_2g5) << 5 | uint32_t(cfg->backplane) << 6 |
                   uint32_t(cfg->crs_dv_sel) << 7 | uint32_t(cfg->phy_timing) << 11 |
                   uint32_t(cfg->gig_on_vaux) << 15 | uint32_t(cfg->pcie_gen2) << 18 |
                   uint32_t(cfg->smbus_timing) << 19 | uint32_t(cfg->keep_link) << 24 |
                   (cfg->gen2_preemphasis & 0xF0000000);
      if (dual) {
        s |= uint32_t(cfg->mgmt_fw_choice & 7) << 12 | uint32_t(cfg->func_hide & 3) << 16;
      } else {
        // A mode that does not fit the three bits is dropped, leaving 0, so that it cannot spill
        // into the neighbouring flags.
        if (cfg->led_mode <= 7) s |= uint32_t(cfg->led_mode) << 8;
        s |= uint32_t(cfg->mgmt_fw_gpio & 7) << 12 | uint32_t(cfg->led_application & 3) << 16;
      }
      if (board == 3414 || board == 3418) s |= uint32_t(cfg->prevent_l1 & 1) << 20;
      hw.at(0x124) = s;

      uint32_t p8 = cfg->serdes_txactrl3 | uint32_t(cfg->default_link & 0x1F) << 16;
      if (dual) {
        // Modes run to 14 here, so a 15 read from NVM is stored as 0.
        if (cfg->led_mode <= 14) p8 |= uint32_t(cfg->led_mode) << 24;
        p8 |= (cfg->prevent_relaxed_ordering & 1) << 21;
      }
      hw.at(ph + 0x08) = p8;
      mac_to(cfg->iscsi_mac_addr, hw.at(ph + 0x28), hw.at(ph + 0x2C));
      mac_to(cfg->backup_mac_addr, hw.at(ph + 0x30), hw.at(ph + 0x34));
      if (board == 3412) {
        hw.at(0x12C) = (hw.at(0x12C) & ~(1u << 24)) | uint32_t(cfg->prevent_l1 & 1) << 24;
        const uint32_t consumed = power_to(cfg->epb_power_consumed);
        const uint32_t dissipated = power_to(cfg->epb_power_dissipated);
        hw.at(0x1DC) = consumed;
        hw.at(0x1E0) = dissipated;
        // The word between the power figures and the budgets follows from them: 0x5555 when either
        // figure is nonzero, otherwise 0.
        hw.at(0x1E4) = (consumed || dissipated) ? 0x5555 : 0;
        for (int i = 0; i < 4; ++i) hw.at(0x1E8 + 4 * i) = cfg->epb_power_budget[i];
      } else {
        for (int i = 0; i < 8; ++i) hw.at(0x1DC + 4 * i) = cfg->pcie_power_budget[i];
      }
      program(hw.w, kHwInfoOffset, kBlockLength - 4, kPrgCrc);
    }
  }

  if (mask & kAreaFeatInfo) {
    Block feat;
    if (!read_block(rec, dev, feat, kFeatInfoOffset)) {
      result = 1;
    } else {
      const uint32_t pf = kPortFeat[port], po = kPortFeat[other];
      feat.at(0x200) = kBlockStart;
      feat.at(pf) = uint32_t(cfg->bar_size & 0xF) | uint32_t(cfg->force_exp_rom_adv & 1) << 23 |
                    uint32_t(cfg->magic_pkt_wol & 1) << 24 | uint32_t(cfg->uba_enable & 1) << 25 |
                    uint32_t(cfg->mgmt_fw_enable & 1) << 26 | uint32_t(cfg->remote_phy & 1) << 27;
      feat.at(pf + 4) = uint32_t(cfg->wol_link_speed) | uint32_t(cfg->wol_type & 3) << 4 |
                        uint32_t(cfg->wol_option20 & 1) << 6;
      const uint32_t proto = cfg->uba_boot_protocol;
      // Only bits 26-31 survive from the old word. Protocol 7 becomes 3 in bits 0-1 and 1 in bit
      // 22, the reverse of the split in load_cfg.
      feat.at(pf + 8) = (feat.at(pf + 8) & 0xFC000000) | (proto & 3) | ((proto >> 2) & 1) << 22 |
                        uint32_t(cfg->uba_link_speed & 0xF) << 2 |
                        uint32_t(cfg->uba_hide_prompt & 1) << 6 |
                        uint32_t(cfg->uba_hotkey & 1) << 7 | uint32_t(cfg->exp_rom_size) << 8 |
                        uint32_t(cfg->uba_delay & 0xF) << 16 |
                        uint32_t(cfg->uba_boot_type & 3) << 20 | (cfg->boot_retry & 7) << 23;
      const uint32_t fc = uint32_t(cfg->omx_echo & 1) << 1 | uint32_t(cfg->ncsi_id_method & 1) << 3 |
                          uint32_t(cfg->ncsi_id_value & 3) << 4;
      feat.at(pf + 0xC) = fc;
      feat.at(pf + 0x10) = cfg->uba_vlan_id | uint32_t(cfg->uba_vlan_enable & 1) << 16;
      // The old upper 24 bits are kept, since the record holds only the low byte: seven address
      // bits and bit 0.
      feat.at(pf + 0x30) = (feat.at(pf + 0x30) & 0xFFFFFF00) | (cfg->smbus_addr & 0xFE) |
                           (cfg->smbus_bit0 & 1);
      feat.at(pf + 0x38) = cfg->forced_l1 ? kForcedL1 : 0;
      // These settings belong to the adapter but are held in both port groups, so they are copied
      // to the other port as well. The other port's remaining bits are preserved.
      if (dual) {
        feat.at(po + 8) = (feat.at(po + 8) & ~0xFF00u) | uint32_t(cfg->exp_rom_size) << 8;
        feat.at(po) = (feat.at(po) & ~(3u << 26)) | uint32_t(cfg->mgmt_fw_enable & 1) << 26 |
                      uint32_t(cfg->remote_phy & 1) << 27;
        // The mask 0x3A is bits 1, 3, 4 and 5, exactly the bits that fc can set; a new bit in fc
        // must be added to it.
        feat.at(po + 0xC) = (feat.at(po + 0xC) & ~0x3Au) | fc;
      }
      program(feat.w, kFeatInfoOffset, kBlockLength - 4, kPrgCrc);
    }
  }

  if (mask & kAreaVpd) {
    Block vpd;
    if (!read_block(rec, dev, vpd, kVpdOffset)) {
      result = 1;
    } else {
      uint8_t block[kBlockLength];
      // The words are turned into bytes, edited and turned back. Starting from the current block
      // gives set_vpd_info the existing contents to work on.
      vpd_bytes(vpd.w, block);
      set_vpd_info(&cfg->vpd, block);
      for (uint32_t i = 0; i < kBlockLength / 4; ++i) vpd.w[i] = u32_from_array(0, block, 4 * i);
      program(vpd.w, kVpdOffset, kBlockLength, 0);
    }
  }

  // Done once after the last area, so that one file write covers the changes of the whole call.
  if (!g_buf.empty() && dev == 0) write_to_vnvm_file(rec, "");
  return result;
}

}  // namespace nvm3410
