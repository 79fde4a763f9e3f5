// The descriptor state machine: items -> caps, link nodes and reports of one
// top-level collection, gathered in growable lists before they are packed.
#pragma once

#include "platform/hid_parser/grow_list.h"
#include "platform/hid_parser/preparsed_layout.h"

#include <cstddef>
#include <cstdint>

namespace hidparser {

struct CollectionBuild {
  GrowList<CapRecord> caps[REPORT_TYPES];
  GrowList<NodeRecord> nodes;
  GrowList<ReportRecord> reports;
  uint32_t dataIndices[REPORT_TYPES];
};

void InitializeBuild(CollectionBuild *build);
void ReleaseBuild(CollectionBuild *build);

// Walks the whole descriptor (so that a malformed tail is refused whichever
// collection is wanted), counts its top-level collections and leaves the
// one numbered `wanted` in *kept, and, when `every` is given, each of them
// in order in *every (released with ReleaseBuilds). ERROR_SUCCESS,
// ERROR_INVALID_DATA, ERROR_NOT_SUPPORTED (delimiters) or
// ERROR_NOT_ENOUGH_MEMORY.
DWORD WalkDescriptor(const uint8_t *descriptor, size_t length, uint32_t wanted,
                     CollectionBuild *kept, uint32_t *collections,
                     GrowList<CollectionBuild> *every = nullptr);

void ReleaseBuilds(GrowList<CollectionBuild> *builds);

} // namespace hidparser
