// What the parser's tests and fuzzers look at and the program never needs.
#pragma once

#include "vocabulary/hid_platform.h"

namespace hidparser {

// True for a block that carries the tag of ParseReportDescriptor's preparsed
// data. Whether it was released already is for the caller to know.
bool IsParsedDescriptor(PHIDP_PREPARSED_DATA preparsed);

} // namespace hidparser
