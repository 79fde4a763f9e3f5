// One collection's preparsed data as the HidP_ operations report it, in a
// plain line format ("tag Key=Value ..."), the same from Windows' (or
// Wine's) hid.dll and from our parser. Uses the published HidP_ names only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/hid_caps_dump/corpus.h"
#include "vocabulary/hid_platform.h"

// Appends the collection's caps, value caps, button caps, link collection
// nodes, MaxDataListLength, and HidP_GetData over `reports` plus buffers
// made for each report ID that the caps name (all zeros, all ones, and a
// pattern drawn from `seed`).
void PrintCollection(PHIDP_PREPARSED_DATA preparsed,
                     const std::vector<CorpusReport> &reports, uint32_t seed,
                     std::string *out);

// "SUCCESS", "USAGE_NOT_FOUND", ... or the status in hex.
std::string StatusName(NTSTATUS status);
