// Readers for the real-Windows reference data: annotated report descriptors
// and field-by-field dumps of the preparsed data Windows made of them.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tools/hid_caps_dump/annotated_descriptor.h"

// "pp_data->cap[3]->BitSize = 8" becomes fields["cap[3]->BitSize"] = 8.
typedef std::map<std::string, long long> DumpFields;

bool ReadPreparsedDump(const std::string &path, DumpFields *fields);

// A field of the dump; fails the current test when it is missing.
long long DumpField(const DumpFields &fields, const std::string &name);

// The file stems ("046D_C077_0002_0001") in the reference directory.
std::vector<std::string> ListReferenceDevices(const std::string &directory);
