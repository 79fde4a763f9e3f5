/*
 * Runs hidparser on a descriptor and recasts its result as a ParsedDescriptor. ParseWithOurs fills
 * the collections first and then asks them for their report lengths; ReleaseOurs frees them once
 * the caller has finished. No state is kept between calls, so the context is null and `owner`
 * stays unused.
 */
#include "tools/hid_caps_dump/our_parser.h"

#include "platform/hid_parser/hid_parser.h"

#include <cstdlib>

namespace {

void ReleaseOurs(void *, ParsedDescriptor *parsed) {
  for (PHIDP_PREPARSED_DATA preparsed : parsed->collections)
    hidparser::FreeParsedDescriptor(preparsed);
  parsed->collections.clear();
}

void ParseWithOurs(void *, const std::vector<uint8_t> &descriptor,
                   ParsedDescriptor *parsed) {
  // One walk for every collection.
  PHIDP_PREPARSED_DATA *every = nullptr;
  ULONG count = 0;
  // A failure leaves `accepted` false and no collections, so ReleaseOurs has nothing to free.
  if (hidparser::ParseEveryCollection(descriptor.data(), descriptor.size(),
                                      &every, &count) != ERROR_SUCCESS)
    return;
  parsed->collections.assign(every, every + count);
  std::free(every); // the collections are released one by one
  // Success without a single collection still counts as refused.
  parsed->accepted = count > 0;
  // One list for the whole descriptor, as Windows keeps it; an ID belongs
  // to one top-level collection.
  for (int id = 0; id < 256; ++id) {
    // The first collection with a nonzero length speaks for the ID; an ID with none gets no entry.
    for (PHIDP_PREPARSED_DATA preparsed : parsed->collections) {
      UCHAR reportId = static_cast<UCHAR>(id);
      ReportIdLengths lengths = {
          reportId,
          static_cast<USHORT>(hidparser::GetReportTransferLength(
              preparsed, HidP_Input, reportId)),
          static_cast<USHORT>(hidparser::GetReportTransferLength(
              preparsed, HidP_Output, reportId)),
          static_cast<USHORT>(hidparser::GetReportTransferLength(
              preparsed, HidP_Feature, reportId))};
      if (lengths.input || lengths.output || lengths.feature) {
        parsed->reportIds.push_back(lengths);
        break;
      }
    }
  }
}

} // namespace

const DescriptorParser OUR_PARSER = {nullptr, ParseWithOurs, ReleaseOurs};
