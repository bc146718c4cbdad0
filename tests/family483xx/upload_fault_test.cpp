// Fault plan of the upload road: storing nvm_cfg1 through the MCP with the
// nth step failing, for every step of one run. The failure is reported, and
// the image the directory points at is the old one or the new one, whole.
#include <gtest/gtest.h>
#include <linux/ethtool.h>
#include <linux/sockios.h>

#include <functional>

#include "family483xx/family483xx.h"
#include "family483xx/nvm_cfg1.h"
#include "family483xx/nvm_dir.h"
#include "family483xx/secure_nvm.h"
#include "formats/reg_dump.h"
#include "platform/platform.h"
#include "sim/family483xx/w8_adapter.h"
#include "tests/support/write_faults.h"

namespace {

struct Outcome {
  uint32_t rc = 0;
  std::vector<uint8_t> image;  // NVM_CFG1 as the directory points at it afterwards
  uint64_t requests = 0, commands = 0, nvm_writes = 0;
};

// One store of new_image on a fresh host, with the fault the hook installs.
Outcome store_once(const std::vector<uint8_t>& new_image,
                   const std::function<void(sim::Host&, sim::w8::W8Function&)>& fault) {
  sim::Host host;
  platform::ScopedPlatform use(host);
  gDrvNvmAccess = -1;
  sim::w8::W8Function fn = sim::w8::add_w8_function(host, sim::w8::Setup{});
  uint64_t writes_before = fn.adapter->nvm_writes();
  if (fault) fault(host, fn);
  Outcome o;
  o.rc = nvm_store_cfg("eth0", "-cfg", new_image.data(), nvm_cfg1::kImageSize);
  o.requests = host.net_requests().size();
  o.commands = fn.mcp->command_count();
  o.nvm_writes = fn.adapter->nvm_writes() - writes_before;
  // What the MCP now runs with, as it reads its own directory.
  for (const sim::w8::DirEntry& e : fn.mcp->directory())
    if (e.type == w8dir::kTypeNvmCfg1 && uint64_t{e.offset} + nvm_cfg1::kImageSize <= fn.adapter->nvm.size()) {
      o.image.assign(fn.adapter->nvm.begin() + e.offset,
                     fn.adapter->nvm.begin() + e.offset + nvm_cfg1::kImageSize);
      break;
    }
  gDrvNvmAccess = -1;
  return o;
}

class UploadFaultPlan : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = sim::w8::default_nvm_cfg1(sim::w8::Setup{});
    new_ = old_;
    nvm_cfg1::set(new_.data(), nvm_cfg1::port_offset(0), nvm_cfg1::port::kRocePriority, 6);
    clean_ = store_once(new_, nullptr);
    ASSERT_EQ(clean_.rc, 0u);
    ASSERT_EQ(clean_.image, new_);
    ASSERT_EQ(clean_.nvm_writes, 2u) << "the image, then the directory";
  }
  void check(const Outcome& o, const std::string& what) {
    SCOPED_TRACE(what);
    // A failure may come after the MCP committed (a response lost on the
    // way back): the new image then serves, whole.
    ASSERT_TRUE(o.image == old_ || o.image == new_) << "a mixed image";
    if (o.rc == 0) {
      EXPECT_EQ(o.image, new_) << "success means the new image";
    }
  }
  std::vector<uint8_t> old_, new_;
  Outcome clean_;
};

TEST_F(UploadFaultPlan, EveryNvmWriteOfTheMcpFailingWholeOrHalfWay) {
  for (const testsupport::WriteFault& f : testsupport::kWriteFaults) {
    for (unsigned n = 1; n <= clean_.nvm_writes; ++n) {
      const size_t partial = f.partial;
      Outcome o = store_once(new_, [n, partial](sim::Host&, sim::w8::W8Function& fn) {
        fn.adapter->fail_nvm_write(n, EIO, partial);
      });
      EXPECT_NE(o.rc, 0u) << f.name << " write " << n;
      check(o, std::string(f.name) + " nvm write " + std::to_string(n));
    }
  }
}

TEST_F(UploadFaultPlan, EveryMcpCommandAnsweringFailure) {
  unsigned failed = 0;
  for (unsigned n = 1; n <= clean_.commands; ++n) {
    Outcome o = store_once(new_, [n](sim::Host&, sim::w8::W8Function& fn) {
      fn.mcp->fail_command(n);
    });
    failed += o.rc != 0;
    check(o, "command " + std::to_string(n));
  }
  // A refused begin is sent again over the EEPROM-magic transport and
  // opens the upload; a refused header or body ends it.
  EXPECT_EQ(failed, clean_.commands - 1);
}

TEST_F(UploadFaultPlan, EveryDriverRequestFailing) {
  unsigned failed = 0;
  for (unsigned n = 1; n <= clean_.requests; ++n) {
    Outcome o = store_once(new_, [n](sim::Host& host, sim::w8::W8Function&) {
      host.add_request_fault({"eth0", SIOCETHTOOL, std::nullopt, EIO, n - 1, 1});
    });
    failed += o.rc != 0;
    check(o, "request " + std::to_string(n));
  }
  EXPECT_GT(failed, 0u);
}

TEST_F(UploadFaultPlan, EveryFlashFileFailingToBeWritten) {
  for (unsigned n = 0; n < 3; ++n) {
    Outcome o = store_once(new_, [n](sim::Host& host, sim::w8::W8Function&) {
      const w8nvm::FileCounters& c = w8nvm::file_counters();
      std::string name = n == 0 ? w8nvm::upload_name("nvm_putfile", c.begin)
                                : w8nvm::upload_name("nvm_write", c.data + n - 1);
      host.fault_file("/lib/firmware/" + name, sim::FileFault{0, {}, ENOSPC});
    });
    EXPECT_EQ(o.rc, 0u) << "the EEPROM-magic transport carries the step";
    check(o, "file " + std::to_string(n));
  }
}

}  // namespace
