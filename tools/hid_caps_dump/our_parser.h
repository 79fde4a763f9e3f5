// Our parser (platform/hid_parser) as a DescriptorParser.
#pragma once

#include "tools/hid_caps_dump/dump_entry.h"

extern const DescriptorParser OUR_PARSER;
