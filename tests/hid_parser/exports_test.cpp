// The published HidP_ names reach the parser with their arguments in order.
#include "tests/hid_parser/parser_fixture.h"

namespace {

TEST_F(ParserTest, PublishedNamesForward) {
  Parse(FourteenReportDescriptor());
  HIDP_CAPS caps = {};
  EXPECT_EQ(HidP_GetCaps(pp, &caps), HIDP_STATUS_SUCCESS);
  EXPECT_EQ(caps.NumberFeatureValueCaps, 14);

  HIDP_VALUE_CAPS values[14];
  USHORT length = 14;
  EXPECT_EQ(HidP_GetValueCaps(HidP_Feature, values, &length, pp),
            HIDP_STATUS_SUCCESS);
  EXPECT_EQ(length, 14);
  // The length is the capacity on entry and the number of caps found on return, so it is set again
  // before the next call.
  length = 14;
  // Page 0xFF00, collection 0 and usage 3 are all different, so swapped arguments would not find
  // the one cap of report 3.
  EXPECT_EQ(HidP_GetSpecificValueCaps(HidP_Feature, 0xFF00, 0, 3, values,
                                      &length, pp),
            HIDP_STATUS_SUCCESS);
  EXPECT_EQ(length, 1);
  EXPECT_EQ(values[0].ReportID, 3);

  HIDP_BUTTON_CAPS buttons[1];
  length = 1;
  // The descriptor has no feature buttons. A not-found status therefore shows that the call
  // reached the button query and not the value query, which would succeed.
  EXPECT_EQ(HidP_GetButtonCaps(HidP_Feature, buttons, &length, pp),
            HIDP_STATUS_USAGE_NOT_FOUND);
  length = 1;
  EXPECT_EQ(
      HidP_GetSpecificButtonCaps(HidP_Feature, 0, 0, 0, buttons, &length, pp),
      HIDP_STATUS_USAGE_NOT_FOUND);

  HIDP_LINK_COLLECTION_NODE nodes[1];
  ULONG nodeCount = 1;
  EXPECT_EQ(HidP_GetLinkCollectionNodes(nodes, &nodeCount, pp),
            HIDP_STATUS_SUCCESS);
  EXPECT_EQ(nodes[0].LinkUsagePage, 0xFF00);

  EXPECT_EQ(HidP_MaxDataListLength(HidP_Feature, pp), 14u);

  // Byte 0 selects report 6, whose single value has data index 5 because indices count from 0.
  char report[2] = {6, 0};
  HIDP_DATA data = {};
  data.DataIndex = 5;
  data.RawValue = 3;
  ULONG count = 1;
  EXPECT_EQ(HidP_SetData(HidP_Feature, &data, &count, pp, report, 2),
            HIDP_STATUS_SUCCESS);
  EXPECT_EQ(report[1], 3);
  // Cleared so that the index and value checked below can come only from HidP_GetData.
  data = HIDP_DATA();
  count = 1;
  EXPECT_EQ(HidP_GetData(HidP_Feature, &data, &count, pp, report, 2),
            HIDP_STATUS_SUCCESS);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(data.DataIndex, 5);
  EXPECT_EQ(data.RawValue, 3u);
}

} // namespace
