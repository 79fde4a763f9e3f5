// Handles and device information sets are pointers to heap records that
// start with a tag. The tag is cleared before a record is freed, so a
// closed handle passed again is told from a live one and never freed twice.
#pragma once

#include <cstdint>

// True when `record` points at a live record with this tag. Null and
// INVALID_HANDLE_VALUE are never live.
bool HasLiveTag(const void *record, uint64_t tag);
