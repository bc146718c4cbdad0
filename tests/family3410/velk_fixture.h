// The management API started over a simulated host with family 3410 ports
// behind the velk driver, and the NVM images its tests build.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "sim/family3410/velk_adapter.h"
#include "tests/mgmtapi/nvram_fixture.h"
#include "tests/support/nvm3410_builder.h"

namespace velktest {

using testsupport::Bytes;

// A processor image: its NVM bytes hold the version text at 16 as stored.
inline Bytes processor_image(const std::string& text, uint32_t size = 0x40) {
  Bytes nvm(size, 0);
  memcpy(&nvm[16], text.data(), std::min<size_t>(text.size(), 16));
  return testsupport::file_form(nvm, 0, size);
}

// A configuration block whose first file word carries its version.
inline Bytes config_block(uint32_t version, uint32_t size = 0x40) {
  Bytes b(size, 0);
  testsupport::put_le32(b, 0, version << 24);
  return b;
}

class VelkHost : public nvramtest::NvramHost {
 protected:
  sim::Adapter& add_velk(sim::family3410::VelkPort port) {
    port.mac = mgmttest::unique_mac();
    janitor_.watch_mac(mgmttest::mac_text(port.mac));
    return sim::family3410::add_velk_port(host_, port);
  }
};

}  // namespace velktest
