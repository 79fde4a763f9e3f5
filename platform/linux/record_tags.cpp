#include "platform/linux/record_tags.h"

// The read may land on a record that was freed (a stale handle): its tag was
// cleared before the free, and the sanitizer is told that this read is meant.
#if defined(__clang__) || defined(__GNUC__)
__attribute__((no_sanitize("address")))
#endif
bool HasLiveTag(const void *record, uint64_t tag) {
  uintptr_t address = reinterpret_cast<uintptr_t>(record);
  if (address == 0 || address == UINTPTR_MAX ||
      address % alignof(uint64_t) != 0) {
    return false;
  }
  // A plain load: a library copy would be checked by the sanitizer anyway.
  return *static_cast<const volatile uint64_t *>(record) == tag;
}
