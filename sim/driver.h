// Simulated kernel drivers. The host does what the kernel's own layers do
// (name lookup, privilege checks, recording, injected faults) and hands the
// driver-level requests of an interface to its driver: SIOCETHTOOL, the MII
// requests and SIOCDEVPRIVATE + n.
//
// Family drivers derive from GenericDriver (in sim/<family>/) and override
// the per-command hooks; the kernel's generic checks stay in GenericDriver.
#pragma once

#include <net/if.h>
#include <linux/ethtool.h>
#include <linux/mii.h>

#include <cstdint>
#include <string>

namespace sim {

class Host;
class Adapter;
struct Interface;

// One request as the driver sees it. ifr is the caller's own request block.
struct DriverRequest {
  Host& host;
  Interface& iface;
  Adapter* adapter;  // null for an interface without a PCI function
  unsigned long request;
  ifreq& ifr;
};

class Driver {
 public:
  virtual ~Driver() = default;
  // Returns 0 or the errno the driver gives.
  virtual int handle(DriverRequest& rq) = 0;
};

class GenericDriver : public Driver {
 public:
  // write_magic: the word ETHTOOL_SEEPROM must carry in its magic field.
  explicit GenericDriver(uint32_t write_magic) : write_magic_(write_magic) {}

  uint32_t write_magic() const { return write_magic_; }
  void set_write_magic(uint32_t m) { write_magic_ = m; }

  int handle(DriverRequest& rq) override;

 protected:
  // SIOCETHTOOL with the command word already read; block is ifr_data.
  virtual int ethtool(DriverRequest& rq, uint32_t cmd, uint8_t* block);

  // ETHTOOL_GDRVINFO: info arrives zeroed with cmd set.
  virtual int get_drvinfo(DriverRequest& rq, ethtool_drvinfo& info);
  // ETHTOOL_GLINK.
  virtual int get_link(DriverRequest& rq, ethtool_value& value);
  // Bytes of EEPROM the driver exposes (eedump_len); 0: no EEPROM access.
  virtual uint32_t eeprom_len(DriverRequest& rq);
  // Called after the kernel's checks (length not zero, no wrap, within
  // eeprom_len). data holds hdr.len bytes.
  virtual int get_eeprom(DriverRequest& rq, ethtool_eeprom& hdr, uint8_t* data);
  virtual int set_eeprom(DriverRequest& rq, ethtool_eeprom& hdr, const uint8_t* data);
  // Every other ethtool command.
  virtual int ethtool_other(DriverRequest& rq, uint32_t cmd, uint8_t* block);

  // SIOCGMIIPHY, SIOCGMIIREG, SIOCSMIIREG on the request's MII block.
  virtual int mii(DriverRequest& rq, mii_ioctl_data& data);
  // SIOCDEVPRIVATE + n (n = 0..15); the data area of rq.ifr is the record.
  virtual int private_request(DriverRequest& rq, unsigned n);

 private:
  int eeprom_transfer(DriverRequest& rq, uint32_t cmd, uint8_t* block);

  uint32_t write_magic_;
};

// Copies text into a fixed driver field, cut to fit with a terminating NUL.
void copy_field(char* dst, size_t cap, const std::string& src);

}  // namespace sim
