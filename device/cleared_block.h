// Heap blocks that the platform fills for the program.
#pragma once

#include <cstddef>

// Room for `count` records of `recordSize` bytes, every byte 0; null when
// the allocation fails or the size cannot be expressed. A platform may leave
// members of a record unwritten (Wine's value capabilities leave the Range
// view's upper members as they were): those then read as 0, the same on
// every run, instead of as whatever the heap held.
void *AllocateClearedArray(size_t count, size_t recordSize);
