// The runtime seam, apart from the HID vocabulary: the program's heap blocks
// and message output go through here, so that a test platform can fail an
// allocation and see where each message falls between acquires and releases.
// On Windows and Linux they are malloc, free and one formatted write to
// standard output.
#pragma once

#include <cstddef>

void *AllocateBlock(size_t size);
void ReleaseBlock(void *block);
void WriteMessage(const wchar_t *format, ...);
