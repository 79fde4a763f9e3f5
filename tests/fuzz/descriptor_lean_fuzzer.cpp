// Arbitrary bytes as a report descriptor, parsed once: every top-level
// collection in one walk, then only the answers that need no report. Beside
// the deep target (descriptor_fuzzer.cpp), which runs every HidP_ operation
// over every collection, this one spends its time in the parser itself and
// so goes through many more inputs per second.
#include "platform/hid_parser/hid_parser.h"

#include <cstdlib>

namespace {

void Require(bool promise) {
  if (!promise)
    std::abort();
}

const HIDP_REPORT_TYPE REPORT_TYPES[] = {HidP_Input, HidP_Output, HidP_Feature};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  PHIDP_PREPARSED_DATA *collections = nullptr;
  ULONG count = 0;
  DWORD status =
      hidparser::ParseEveryCollection(data, size, &collections, &count);
  Require(status != ERROR_SUCCESS || count == 0 || collections != nullptr);
  for (ULONG c = 0; c < count; ++c) {
    HIDP_CAPS caps;
    Require(hidparser::GetCaps(collections[c], &caps) == HIDP_STATUS_SUCCESS);
    Require(caps.NumberLinkCollectionNodes >= 1);
    for (HIDP_REPORT_TYPE type : REPORT_TYPES) {
      // A list maximum within what a report of the type can hold.
      ULONG most = hidparser::MaxDataListLength(type, collections[c]);
      USHORT length = type == HidP_Input    ? caps.InputReportByteLength
                      : type == HidP_Output ? caps.OutputReportByteLength
                                            : caps.FeatureReportByteLength;
      Require(most == 0 || length > 0);
      Require(most <= 255ul * 8 * length + 0xFFFFul);
    }
  }
  hidparser::FreeParsedCollections(collections, count);
  return 0;
}
