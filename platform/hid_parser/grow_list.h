// A growable array of plain records on malloc/realloc: the parser's scratch
// storage, with no exceptions and one release.
#pragma once

#include <cstddef>
#include <cstdlib>

namespace hidparser {

template <typename T> struct GrowList {
  T *items;
  size_t count;
  size_t capacity;
};

template <typename T> void InitializeList(GrowList<T> *list) {
  list->items = nullptr;
  list->count = 0;
  list->capacity = 0;
}

// False when memory runs out; the list is then unchanged.
template <typename T> bool AppendItem(GrowList<T> *list, const T &item) {
  if (list->count == list->capacity) {
    size_t capacity = list->capacity ? list->capacity * 2 : 8;
    if (capacity < list->capacity || capacity > ((size_t)-1) / sizeof(T))
      return false;
    void *grown = std::realloc(list->items, capacity * sizeof(T));
    if (!grown)
      return false;
    list->items = static_cast<T *>(grown);
    list->capacity = capacity;
  }
  list->items[list->count++] = item;
  return true;
}

template <typename T> void ReleaseList(GrowList<T> *list) {
  std::free(list->items);
  InitializeList(list);
}

} // namespace hidparser
