#include "tools/hid_caps_dump/corpus_sources.h"

#include "tools/outlet_model/outlet_model.h"

namespace {

std::vector<uint8_t> Bytes(const uint8_t *(*get)(size_t *)) {
  size_t length = 0;
  const uint8_t *bytes = get(&length);
  return std::vector<uint8_t>(bytes, bytes + length);
}

// A feature report buffer of `length` bytes: the ID, then `payload`.
CorpusReport Feature(size_t length, uint8_t id, std::vector<uint8_t> payload) {
  std::vector<uint8_t> bytes(length, 0);
  bytes[0] = id;
  for (size_t i = 0; i < payload.size() && i + 1 < length; ++i)
    bytes[i + 1] = payload[i];
  return CorpusReport{HidP_Feature, bytes};
}

// The buffers the program hands HidP_GetData: FeatureReportByteLength
// bytes with the report ID in byte 0, and a few it must not see.
std::vector<CorpusReport> OutletReports() {
  const size_t length = 27; // the model's longest report, with its ID byte
  return {
      Feature(length, 3, {0x03}),       // socket 1 on
      Feature(length, 12, {0x00}),      // socket 4 off
      Feature(length, 6, {0xFF}),       // socket 2, a value the strip never
                                        // sends
      Feature(length, 1, {1, 2, 3, 4}), // device ID: a value array
      Feature(length, 15, {0x03}),      // no such report
      Feature(2, 3, {0x03}),            // too short
      Feature(length, 0, {0x07}),       // no report ID
  };
}

} // namespace

void AddOutletModelEntries(std::vector<CorpusEntry> *entries) {
  entries->push_back(CorpusEntry{
      "outlet-model", Bytes(outlet_model::ReportDescriptor), OutletReports()});
  entries->push_back(CorpusEntry{"outlet-model-13-caps",
                                 Bytes(outlet_model::ThirteenCapsDescriptor),
                                 OutletReports()});
}
