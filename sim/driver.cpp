/*
 * Answers driver-level requests from the fields of the simulated adapter. handle sorts by ioctl
 * number, ethtool then sorts by command word, and virtual hooks supply the answer, so a derived
 * driver replaces one hook and keeps the surrounding checks. Errors are returned as positive errno
 * values. Fixed-size answers are built in local copies and reach the caller's block only on
 * success.
 */
#include "sim/driver.h"

#include <linux/sockios.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "sim/adapter.h"
#include "sim/interface.h"

namespace sim {

// The rest of the field is zeroed, so no old bytes remain behind the text. With a cap of 32, a
// 40-character string keeps 31 characters and a NUL; a cap of 0 writes nothing.
void copy_field(char* dst, size_t cap, const std::string& src) {
  if (cap == 0) return;
  size_t n = std::min(src.size(), cap - 1);
  std::memcpy(dst, src.data(), n);
  std::memset(dst + n, 0, cap - n);
}

int GenericDriver::handle(DriverRequest& rq) {
  switch (rq.request) {
    case SIOCETHTOOL: {
      auto* block = reinterpret_cast<uint8_t*>(rq.ifr.ifr_data);
      if (!block) return EFAULT;
      uint32_t cmd;
      // The command is the first word of every ethtool block; memcpy reads it without assuming
      // alignment.
      std::memcpy(&cmd, block, sizeof cmd);
      return ethtool(rq, cmd, block);
    }
    case SIOCGMIIPHY:
    case SIOCGMIIREG:
    case SIOCSMIIREG: {
      // The MII block lives in the request's union, as the kernel reads it.
      mii_ioctl_data d;
      std::memcpy(&d, &rq.ifr.ifr_ifru, sizeof d);
      int rc = mii(rq, d);
      if (rc == 0) std::memcpy(&rq.ifr.ifr_ifru, &d, sizeof d);
      return rc;
    }
    default:
      // Only sixteen private numbers exist; SIOCDEVPRIVATE + 3 reaches the hook as 3.
      if (rq.request >= SIOCDEVPRIVATE && rq.request <= SIOCDEVPRIVATE + 15)
        return private_request(rq, static_cast<unsigned>(rq.request - SIOCDEVPRIVATE));
      return EOPNOTSUPP;
  }
}

int GenericDriver::ethtool(DriverRequest& rq, uint32_t cmd, uint8_t* block) {
  switch (cmd) {
    case ETHTOOL_GDRVINFO: {
      // get_drvinfo dereferences the adapter unchecked and relies on this test; get_link relies on
      // the same one below.
      if (!rq.adapter) return EOPNOTSUPP;
      ethtool_drvinfo info;
      std::memset(&info, 0, sizeof info);
      info.cmd = cmd;
      int rc = get_drvinfo(rq, info);
      if (rc == 0) std::memcpy(block, &info, sizeof info);
      return rc;
    }
    case ETHTOOL_GLINK: {
      if (!rq.adapter) return EOPNOTSUPP;
      ethtool_value v{};
      v.cmd = cmd;
      int rc = get_link(rq, v);
      if (rc) return rc;
      // The kernel reports no link on an interface that is not up.
      if (!(rq.iface.flags & IFF_UP)) v.data = 0;
      std::memcpy(block, &v, sizeof v);
      return 0;
    }
    case ETHTOOL_GEEPROM:
    case ETHTOOL_SEEPROM:
      return eeprom_transfer(rq, cmd, block);
    default:
      return ethtool_other(rq, cmd, block);
  }
}

// The kernel's own checks before the driver sees an EEPROM request.
int GenericDriver::eeprom_transfer(DriverRequest& rq, uint32_t cmd, uint8_t* block) {
  if (!rq.adapter) return EOPNOTSUPP;
  uint32_t total = eeprom_len(rq);
  if (total == 0) return EOPNOTSUPP;
  ethtool_eeprom hdr;
  std::memcpy(&hdr, block, sizeof hdr);
  // The sum is taken in 64 bits: offset 0xfffffff0 with length 0x20 gives 0x100000010 and is
  // refused, where 32 bits would wrap to 0x10 and pass.
  uint64_t end = static_cast<uint64_t>(hdr.offset) + hdr.len;
  if (hdr.len == 0 || end > 0xffffffffu) return EINVAL;  // zero length or wrap
  if (end > total) return EINVAL;
  // The data follows the header directly, so the caller's block must have room for len bytes
  // beyond it.
  uint8_t* data = block + sizeof hdr;
  int rc = cmd == ETHTOOL_GEEPROM ? get_eeprom(rq, hdr, data) : set_eeprom(rq, hdr, data);
  // The hooks take the header by reference and may change it, so it is copied back. Data bytes
  // need no copy, as the hooks work on the block itself.
  if (rc == 0) std::memcpy(block, &hdr, sizeof hdr);
  return rc;
}

int GenericDriver::get_drvinfo(DriverRequest& rq, ethtool_drvinfo& info) {
  const Adapter& a = *rq.adapter;
  copy_field(info.driver, sizeof info.driver, a.driver_name);
  copy_field(info.version, sizeof info.version, a.driver_version);
  // This case leaves the field full with no terminating NUL, so a reader must bound its read by
  // the field size. The length test keeps the copy from reading past a shorter string.
  if (a.firmware_version_fills_field && a.firmware_version.size() >= sizeof info.fw_version)
    std::memcpy(info.fw_version, a.firmware_version.data(), sizeof info.fw_version);
  else
    copy_field(info.fw_version, sizeof info.fw_version, a.firmware_version);
  copy_field(info.bus_info, sizeof info.bus_info, a.reported_bus_info());
  copy_field(info.erom_version, sizeof info.erom_version, a.erom_version);
  info.n_priv_flags = a.n_priv_flags;
  info.n_stats = a.n_stats;
  info.testinfo_len = a.testinfo_len;
  // The same hook bounds EEPROM transfers, so the reported length and the accepted range agree.
  info.eedump_len = eeprom_len(rq);
  info.regdump_len = a.regdump_len;
  return 0;
}

int GenericDriver::get_link(DriverRequest& rq, ethtool_value& value) {
  value.data = rq.adapter->link_up ? 1 : 0;
  return 0;
}

uint32_t GenericDriver::eeprom_len(DriverRequest& rq) {
  if (!rq.adapter) return 0;
  // The size comes from the NVM owner, which is also where reads and writes go. It is looked up on
  // each request, so contents assigned later count at once.
  return static_cast<uint32_t>(std::min<uint64_t>(rq.adapter->nvm_owner().nvm.size(), 0xffffffffu));
}

int GenericDriver::get_eeprom(DriverRequest& rq, ethtool_eeprom& hdr, uint8_t* data) {
  Adapter& a = *rq.adapter;
  // A limit of 0 means that requests of any length are accepted here.
  if (a.eeprom_request_limit && hdr.len > a.eeprom_request_limit) return EINVAL;
  if (a.nvm_owner().read_nvm(hdr.offset, data, hdr.len) != 0) return EINVAL;
  // The data has already been copied out, so changes this hook makes to the NVM show up only in
  // later reads.
  if (a.after_nvm_read) a.after_nvm_read(a, hdr.offset, hdr.len);
  return 0;
}

int GenericDriver::set_eeprom(DriverRequest& rq, ethtool_eeprom& hdr, const uint8_t* data) {
  Adapter& a = *rq.adapter;
  if (a.eeprom_request_limit && hdr.len > a.eeprom_request_limit) return EINVAL;
  // The magic is compared before the write, so a mismatch leaves the NVM untouched.
  if (hdr.magic != write_magic_) return EINVAL;
  return a.nvm_owner().write_nvm(hdr.offset, data, hdr.len);
}

int GenericDriver::ethtool_other(DriverRequest&, uint32_t, uint8_t*) { return EOPNOTSUPP; }

int GenericDriver::mii(DriverRequest&, mii_ioctl_data&) { return EOPNOTSUPP; }

int GenericDriver::private_request(DriverRequest&, unsigned) { return EOPNOTSUPP; }

}  // namespace sim
