// The parameter catalogue: the enumeration text and its buffer rule, the
// digit check every setter uses, and the records as listed.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "mgmtapi/adv_param.h"
#include "settings/adv_param_table.h"
#include "settings/settings_internal.h"

namespace {

// The length query and the short buffer are shown with every fixed
// enumeration in the management API's tests; here the exact fit.
TEST(Catalogue, ABufferOfExactlyTheNeededLengthEndsInTwoNuls) {
  std::string exact(23, 'x');
  uint32_t len = 23;
  EXPECT_EQ(GetNicParamEnumInfo(EnumMapping_WakeUpCap_default, &exact[0], &len), 0u);
  EXPECT_EQ(len, 23u);
  EXPECT_EQ(exact, std::string("0\0None\0001\0Magic Packet\0\0", 23));
}

TEST(Catalogue, AnEmptyTextCountsAsDigits) {
  struct Case {
    const char* text;
    int digits;
  } cases[] = {{"", 1}, {"0", 1}, {"9000", 1}, {"1a", 0}, {"-1", 0}, {" 1", 0}, {"1.5", 0}};
  for (const Case& c : cases) EXPECT_EQ(IsAllDigitsStr(c.text), c.digits) << '"' << c.text << '"';
}

TEST(Catalogue, TheLyntTransmitRingKeepsItsDefaultAboveItsMaximum) {
  EXPECT_EQ(TransmitBuffer_lynt.default_value, 511u);
  EXPECT_EQ(TransmitBuffer_lynt.max, 255u);
}

TEST(Catalogue, OnlyTheFourthGenerationListOffersRdmaAndFecAndFlumenHasNoWakeOrModeration) {
  auto has = [](const PARAM_INFO* const* list, const char* key) {
    for (; *list; ++list)
      if (strcmp((*list)->key, key) == 0) return true;
    return false;
  };
  for (const char* key : {"RDMAMode", "RDMACurrMTU", "FECMode"}) {
    EXPECT_TRUE(has(ParamInfoList_ardoe, key)) << key;
    for (auto list : {ParamInfoList_lynt, ParamInfoList_velk, ParamInfoList_velkx, ParamInfoList_flumen})
      EXPECT_FALSE(has(list, key)) << key;
  }
  EXPECT_FALSE(has(ParamInfoList_flumen, "WakeUpCapability"));
  EXPECT_FALSE(has(ParamInfoList_flumen, "InterruptModeration"));
}

}  // namespace
