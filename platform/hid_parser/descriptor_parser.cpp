/*
 * Reads a HID report descriptor item by item and turns it into cap, node and report records.
 * WalkDescriptor passes main, global and local items to their handlers, which share one Walk.
 * Globals stay in force until changed or popped, while locals describe only the next main item and
 * are cleared after it. A data item claims bits in its report and then makes caps for its usages;
 * collection items build the node tree. A finished top-level build that is wanted changes owner by
 * struct copy, so the walker's own copy is then emptied without freeing. The first error ends the
 * walk and empties the results.
 */
#include "platform/hid_parser/descriptor_parser.h"

#include "platform/hid_parser/item_reader.h"

namespace hidparser {

namespace {

// A tag has meaning only together with the item type: 0x8 is Input as a main item, Report ID as a
// global one and String Minimum as a local one. That is why each type has its own enum and its own
// handler.
enum MainTag : uint8_t {
  MAIN_INPUT = 0x8,
  MAIN_OUTPUT = 0x9,
  MAIN_COLLECTION = 0xA,
  MAIN_FEATURE = 0xB,
  MAIN_END_COLLECTION = 0xC
};

enum GlobalTag : uint8_t {
  GLOBAL_USAGE_PAGE = 0x0,
  GLOBAL_LOGICAL_MINIMUM = 0x1,
  GLOBAL_LOGICAL_MAXIMUM = 0x2,
  GLOBAL_PHYSICAL_MINIMUM = 0x3,
  GLOBAL_PHYSICAL_MAXIMUM = 0x4,
  GLOBAL_UNIT_EXPONENT = 0x5,
  GLOBAL_UNIT = 0x6,
  GLOBAL_REPORT_SIZE = 0x7,
  GLOBAL_REPORT_ID = 0x8,
  GLOBAL_REPORT_COUNT = 0x9,
  GLOBAL_PUSH = 0xA,
  GLOBAL_POP = 0xB
};

enum LocalTag : uint8_t {
  LOCAL_USAGE = 0x0,
  LOCAL_USAGE_MINIMUM = 0x1,
  LOCAL_USAGE_MAXIMUM = 0x2,
  LOCAL_DESIGNATOR_INDEX = 0x3,
  LOCAL_DESIGNATOR_MINIMUM = 0x4,
  LOCAL_DESIGNATOR_MAXIMUM = 0x5,
  LOCAL_STRING_INDEX = 0x7,
  LOCAL_STRING_MINIMUM = 0x8,
  LOCAL_STRING_MAXIMUM = 0x9,
  LOCAL_DELIMITER = 0xA
};

// Bits of a main item's data. A clear bit has a meaning too: data, array, absolute and no null
// state, in this order.
const uint32_t MAIN_CONSTANT = 0x01;
const uint32_t MAIN_VARIABLE = 0x02;
const uint32_t MAIN_RELATIVE = 0x04;
const uint32_t MAIN_NULL_STATE = 0x40;

// Every count the HidP_ records carry is 16 bits wide, and so is a report's
// byte length (the ID byte included).
const uint32_t USHORT_LIMIT = 0xFFFF;
// 65535 bytes are 524280 bits, so a report's bit count and every start bit within it fit in 32
// bits.
const uint64_t REPORT_BITS_LIMIT = 0xFFFFull * 8;

// Holds plain values only, so Push and Pop can save and restore it by assignment. A reportId of 0
// means that no Report ID is in force.
struct GlobalState {
  uint16_t usagePage;
  int32_t logicalMin, logicalMax;
  int32_t physicalMin, physicalMax;
  uint32_t unitExponent;
  uint32_t unit;
  uint32_t reportSize;
  uint32_t reportCount;
  uint8_t reportId;
};

// One declared usage, or one Usage Minimum/Maximum pair.
struct UsageEntry {
  uint16_t page;
  uint16_t min, max;
  bool isRange;
  bool isExtended; // its page came with it (four data bytes)
};

// Owns the usage list. The has... flags tell a declared 0 from an item that was not there.
struct LocalState {
  GrowList<UsageEntry> usages;
  bool hasMinimum, hasMaximum;
  bool minimumExtended, maximumExtended;
  uint16_t minimumPage, minimum;
  uint16_t maximumPage, maximum;
  bool hasStringIndex, hasStringMinimum, hasStringMaximum;
  uint16_t stringIndex, stringMinimum, stringMaximum;
  bool hasDesignatorIndex, hasDesignatorMinimum, hasDesignatorMaximum;
  uint16_t designatorIndex, designatorMinimum, designatorMaximum;
};

// currentNode is an index into build.nodes and names the innermost open collection; it has that
// meaning only while depth is above 0.
struct Walk {
  GlobalState global;
  GrowList<GlobalState> stack;
  LocalState local;
  uint32_t depth;
  uint32_t collections; // top-level collections opened so far
  uint16_t currentNode;
  CollectionBuild build;
  GrowList<CollectionBuild> *every; // each closed collection, when given
};

// The list's memory is kept for the next main item. Its pointer has to be saved before the struct
// is reset, or the block would leak.
void ClearLocal(LocalState *local) {
  GrowList<UsageEntry> usages = local->usages;
  usages.count = 0;
  *local = LocalState();
  local->usages = usages;
}

// Usage, Usage Minimum and Usage Maximum: four data bytes carry their own
// page; shorter ones take the page in force for now (see
// ApplyLastUsagePage).
void SplitUsage(const DescriptorItem &item, uint16_t currentPage,
                uint16_t *page, uint16_t *usage) {
  // With four bytes, 0x00010006 gives page 0x0001 and usage 0x0006.
  if (item.size == 4) {
    *page = static_cast<uint16_t>(item.value >> 16);
    *usage = static_cast<uint16_t>(item.value & 0xFFFF);
  } else {
    *page = currentPage;
    *usage = static_cast<uint16_t>(item.value);
  }
}

// A completed Usage Minimum/Maximum pair becomes one range entry.
DWORD CloseUsageRange(LocalState *local) {
  // Minimum and maximum may come in either order. The first of them finds the pair incomplete and
  // succeeds without adding an entry.
  if (!local->hasMinimum || !local->hasMaximum)
    return ERROR_SUCCESS;
  // One entry has room for one page only, and CountEntryUsages relies on min not being above max.
  if (local->minimumPage != local->maximumPage ||
      local->minimum > local->maximum)
    return ERROR_INVALID_DATA;
  // One extended end is enough to mark the whole range, which keeps ApplyLastUsagePage from
  // changing its page.
  UsageEntry entry = {local->minimumPage, local->minimum, local->maximum, true,
                      local->minimumExtended || local->maximumExtended};
  // Clearing both flags lets another pair start before the same main item, and keeps this one from
  // being added twice.
  local->hasMinimum = false;
  local->hasMaximum = false;
  return AppendItem(&local->usages, entry) ? ERROR_SUCCESS
                                           : ERROR_NOT_ENOUGH_MEMORY;
}

DWORD HandleLocal(Walk *walk, const DescriptorItem &item) {
  LocalState *local = &walk->local;
  uint16_t page = 0, usage = 0;
  uint16_t value16 = static_cast<uint16_t>(item.value);
  switch (item.tag) {
  case LOCAL_USAGE: {
    // SplitUsage cuts a short value to 16 bits, so a larger one must be refused before it is
    // called.
    if (item.size != 4 && item.value > USHORT_LIMIT)
      return ERROR_INVALID_DATA;
    SplitUsage(item, walk->global.usagePage, &page, &usage);
    UsageEntry entry = {page, usage, usage, false, item.size == 4};
    return AppendItem(&local->usages, entry) ? ERROR_SUCCESS
                                             : ERROR_NOT_ENOUGH_MEMORY;
  }
  case LOCAL_USAGE_MINIMUM:
    if (item.size != 4 && item.value > USHORT_LIMIT)
      return ERROR_INVALID_DATA;
    SplitUsage(item, walk->global.usagePage, &local->minimumPage,
               &local->minimum);
    local->hasMinimum = true;
    local->minimumExtended = item.size == 4;
    return CloseUsageRange(local);
  case LOCAL_USAGE_MAXIMUM:
    if (item.size != 4 && item.value > USHORT_LIMIT)
      return ERROR_INVALID_DATA;
    SplitUsage(item, walk->global.usagePage, &local->maximumPage,
               &local->maximum);
    local->hasMaximum = true;
    local->maximumExtended = item.size == 4;
    return CloseUsageRange(local);
  case LOCAL_DESIGNATOR_INDEX:
    // Designator and string items only store their value, and a repeated one replaces the earlier.
    // BuildItemCap decides later whether the index or the minimum/maximum pair counts.
    local->hasDesignatorIndex = true;
    local->designatorIndex = value16;
    return ERROR_SUCCESS;
  case LOCAL_DESIGNATOR_MINIMUM:
    local->hasDesignatorMinimum = true;
    local->designatorMinimum = value16;
    return ERROR_SUCCESS;
  case LOCAL_DESIGNATOR_MAXIMUM:
    local->hasDesignatorMaximum = true;
    local->designatorMaximum = value16;
    return ERROR_SUCCESS;
  case LOCAL_STRING_INDEX:
    local->hasStringIndex = true;
    local->stringIndex = value16;
    return ERROR_SUCCESS;
  case LOCAL_STRING_MINIMUM:
    local->hasStringMinimum = true;
    local->stringMinimum = value16;
    return ERROR_SUCCESS;
  case LOCAL_STRING_MAXIMUM:
    local->hasStringMaximum = true;
    local->stringMaximum = value16;
    return ERROR_SUCCESS;
  case LOCAL_DELIMITER:
    // Alias sets would need caps that share one field; no device we serve
    // declares them, so refuse rather than misread them.
    return ERROR_NOT_SUPPORTED;
  default:
    return ERROR_SUCCESS; // reserved local tags carry nothing we use
  }
}

DWORD HandleGlobal(Walk *walk, const DescriptorItem &item) {
  GlobalState *global = &walk->global;
  switch (item.tag) {
  case GLOBAL_USAGE_PAGE:
    if (item.value > USHORT_LIMIT)
      return ERROR_INVALID_DATA;
    global->usagePage = static_cast<uint16_t>(item.value);
    return ERROR_SUCCESS;
  case GLOBAL_LOGICAL_MINIMUM:
    // Limits can be negative, so they take the item's signed reading; sizes, counts and IDs take
    // the unsigned one.
    global->logicalMin = item.signedValue;
    return ERROR_SUCCESS;
  case GLOBAL_LOGICAL_MAXIMUM:
    global->logicalMax = item.signedValue;
    return ERROR_SUCCESS;
  case GLOBAL_PHYSICAL_MINIMUM:
    global->physicalMin = item.signedValue;
    return ERROR_SUCCESS;
  case GLOBAL_PHYSICAL_MAXIMUM:
    global->physicalMax = item.signedValue;
    return ERROR_SUCCESS;
  case GLOBAL_UNIT_EXPONENT:
    // The sign survives as a bit pattern: an exponent of -1 is stored as 0xFFFFFFFF.
    global->unitExponent = static_cast<uint32_t>(item.signedValue);
    return ERROR_SUCCESS;
  case GLOBAL_UNIT:
    global->unit = item.value;
    return ERROR_SUCCESS;
  case GLOBAL_REPORT_SIZE:
    // Size and count are stored unchecked. HandleDataItem tests them when a field uses them, so a
    // large value that no field uses does no harm.
    global->reportSize = item.value;
    return ERROR_SUCCESS;
  case GLOBAL_REPORT_ID:
    // 0 is refused because reportId uses it for "no ID", and the ID has to fit in the report's
    // first byte.
    if (item.value == 0 || item.value > 0xFF)
      return ERROR_INVALID_DATA;
    global->reportId = static_cast<uint8_t>(item.value);
    return ERROR_SUCCESS;
  case GLOBAL_REPORT_COUNT:
    global->reportCount = item.value;
    return ERROR_SUCCESS;
  case GLOBAL_PUSH:
    return AppendItem(&walk->stack, *global) ? ERROR_SUCCESS
                                             : ERROR_NOT_ENOUGH_MEMORY;
  case GLOBAL_POP:
    // A Pop needs an earlier Push. The reverse is accepted: states still on the stack at the end
    // are just released.
    if (walk->stack.count == 0)
      return ERROR_INVALID_DATA;
    *global = walk->stack.items[--walk->stack.count];
    return ERROR_SUCCESS;
  default:
    // An unknown global would change how every later item reads.
    return ERROR_INVALID_DATA;
  }
}

// The report a main item appends to. Within one collection either every
// report carries an ID or none does; a mix leaves byte 0 ambiguous.
DWORD FindReport(CollectionBuild *build, uint8_t type, uint8_t id,
                 ReportRecord **report) {
  // The search covers reports of all three types, so an input report without an ID also rules out
  // a feature report with one. The pointer handed back is good only until the next report is
  // appended, as that may move the array.
  for (size_t i = 0; i < build->reports.count; ++i) {
    ReportRecord *r = &build->reports.items[i];
    if ((r->reportId == 0) != (id == 0))
      return ERROR_INVALID_DATA;
    if (r->reportType == type && r->reportId == id) {
      *report = r;
      return ERROR_SUCCESS;
    }
  }
  // A report starts at 8 bits even when no ID is declared, so bit offsets count from the buffer's
  // byte 0 in both cases.
  ReportRecord fresh = {type, id, 8}; // the ID byte comes first
  if (!AppendItem(&build->reports, fresh))
    return ERROR_NOT_ENOUGH_MEMORY;
  *report = &build->reports.items[build->reports.count - 1];
  return ERROR_SUCCESS;
}

// The range 0 to 0xFFFF has 65536 usages, one more than 16 bits can hold, hence the wider result.
uint32_t CountEntryUsages(const UsageEntry &entry) {
  return static_cast<uint32_t>(entry.max - entry.min) + 1;
}

// The cap fields every cap of one main item shares.
CapRecord BuildItemCap(const Walk *walk, uint8_t type, uint32_t flags) {
  const GlobalState &g = walk->global;
  const LocalState &l = walk->local;
  // Starts from zeros, so arrayOffset and arrayBase stay 0 in the caps of variable items.
  CapRecord cap = CapRecord();
  cap.reportType = type;
  cap.reportId = g.reportId;
  cap.isArray = (flags & MAIN_VARIABLE) == 0;
  // An array counts as buttons whatever its field width, a variable item only when its fields are
  // one bit wide.
  cap.isButton = cap.isArray || g.reportSize == 1;
  cap.isAbsolute = (flags & MAIN_RELATIVE) == 0;
  cap.hasNull = (flags & MAIN_NULL_STATE) != 0;
  cap.bitField = static_cast<uint16_t>(flags);
  cap.bitSize = static_cast<uint16_t>(g.reportSize);
  cap.logicalMin = g.logicalMin;
  cap.logicalMax = g.logicalMax;
  cap.physicalMin = g.physicalMin;
  cap.physicalMax = g.physicalMax;
  cap.units = g.unit;
  cap.unitsExp = g.unitExponent;
  cap.linkCollection = walk->currentNode;
  // The node exists because HandleDataItem refuses fields while no collection is open.
  const NodeRecord &node = walk->build.nodes.items[walk->currentNode];
  cap.linkUsage = node.linkUsage;
  cap.linkUsagePage = node.linkUsagePage;
  // A range needs both ends. With only one of them the single index is used, which is 0 if none
  // was declared; designators follow the same rule.
  cap.isStringRange = l.hasStringMinimum && l.hasStringMaximum;
  cap.stringMin = cap.isStringRange ? l.stringMinimum : l.stringIndex;
  cap.stringMax = cap.isStringRange ? l.stringMaximum : l.stringIndex;
  cap.isDesignatorRange = l.hasDesignatorMinimum && l.hasDesignatorMaximum;
  cap.designatorMin =
      cap.isDesignatorRange ? l.designatorMinimum : l.designatorIndex;
  cap.designatorMax =
      cap.isDesignatorRange ? l.designatorMaximum : l.designatorIndex;
  return cap;
}

DWORD AppendCap(Walk *walk, uint8_t type, CapRecord cap, uint32_t firstIndex,
                uint32_t span) {
  GrowList<CapRecord> *caps = &walk->build.caps[type];
  // Keeps the number of caps of one type within the 16-bit counts.
  if (caps->count >= USHORT_LIMIT)
    return ERROR_INVALID_DATA;
  cap.dataIndexMin = static_cast<uint16_t>(firstIndex);
  // The maximum is inclusive: first index 5 with a span of 3 gives 5 to 7. The span must be at
  // least 1.
  cap.dataIndexMax = static_cast<uint16_t>(firstIndex + span - 1);
  return AppendItem(caps, cap) ? ERROR_SUCCESS : ERROR_NOT_ENOUGH_MEMORY;
}

void AssignUsages(CapRecord *cap, const UsageEntry &entry) {
  cap->usagePage = entry.page;
  cap->usageMin = entry.min;
  cap->usageMax = entry.max;
  cap->isRange = entry.isRange;
}

// Variable items: entries take fields in declaration order, the last one
// every field left; caps are listed last entry first, and data indices
// follow that listed order.
DWORD AddVariableCaps(Walk *walk, uint8_t type, const CapRecord &shared,
                      const UsageEntry *entries, size_t entryCount,
                      uint32_t startBit) {
  // Take 8 fields and the usages 1 to 3, 0x30 and 0x31. The first loop places them at fields 0, 3
  // and 4. The second lists 0x31 first with fields 4 to 7, then 0x30 with field 3, then the range
  // with fields 0 to 2. Their data indices, counted from the counter, are 0, 1 and 2 to 4.
  uint32_t fields = walk->global.reportCount;
  size_t assigned = 0;
  uint32_t before = 0; // fields taken by entries before the last assigned
  // Stops when the fields run out, so entries declared beyond that point get no cap.
  for (uint32_t taken = 0; assigned < entryCount && taken < fields;
       ++assigned) {
    before = taken;
    uint32_t span = CountEntryUsages(entries[assigned]);
    // Comparing with what is left keeps taken from passing fields, so a range longer than the rest
    // is cut short.
    taken += span < fields - taken ? span : fields - taken;
  }
  uint32_t *counter = &walk->build.dataIndices[type];
  uint32_t next = fields; // end of the current entry's fields
  for (size_t i = assigned; i-- > 0;) {
    // The last assigned entry already has its start in before. Each earlier one took its full
    // span, so subtracting that span gives its own start.
    if (i + 1 < assigned)
      before -= CountEntryUsages(entries[i]);
    CapRecord cap = shared;
    AssignUsages(&cap, entries[i]);
    cap.fieldCount = static_cast<uint16_t>(next - before);
    // Cannot overflow, since HandleDataItem has already checked that the whole item fits in the
    // report limit.
    cap.startBit = startBit + before * walk->global.reportSize;
    // A range gets one data index per usage, even if it has fewer fields; a single usage gets one
    // index however many fields it covers.
    uint32_t span = entries[i].isRange ? CountEntryUsages(entries[i]) : 1;
    if (*counter + span > USHORT_LIMIT)
      return ERROR_INVALID_DATA;
    DWORD status = AppendCap(walk, type, cap, *counter, span);
    if (status != ERROR_SUCCESS)
      return status;
    *counter += span;
    // The entry declared before this one ends where this one starts.
    next = before;
  }
  return ERROR_SUCCESS;
}

// Field values index the usage list from Logical Minimum on, but 0 is an
// empty slot: with Logical Minimum 0 the first usage would be unreachable,
// so unless it is usage 0 (a keyboard's "no key") Windows counts from 1.
int32_t ChooseArrayBase(const CapRecord &shared, const UsageEntry &first) {
  // Logical Minimum 0 with first usage 4 gives base 1; with first usage 0 it stays 0. A Logical
  // Minimum other than 0 is used as it is.
  return shared.logicalMin == 0 && first.min != 0 ? 1 : shared.logicalMin;
}

// Array items: every entry is a cap over the same fields, listed last entry
// first, with data indices in declaration order.
DWORD AddArrayCaps(Walk *walk, uint8_t type, const CapRecord &shared,
                   const UsageEntry *entries, size_t entryCount,
                   uint32_t startBit) {
  // Take the usages 4 to 6 and then 0x28, with the counter at 10. The total is 4, so 0x28 is
  // listed first with offset 3 and data index 13, followed by the range with offset 0 and indices
  // 10 to 12.
  uint32_t *counter = &walk->build.dataIndices[type];
  // Needs at least one entry; HandleDataItem supplies one when the item declares none. The first
  // declared entry sets the base for all caps of the array.
  const int32_t base = ChooseArrayBase(shared, entries[0]);
  uint64_t total = 0;
  for (size_t i = 0; i < entryCount; ++i)
    total += CountEntryUsages(entries[i]);
  // Checked for the whole array before a cap is added, as the counter moves only after the loop.
  if (*counter + total > USHORT_LIMIT)
    return ERROR_INVALID_DATA;
  uint32_t offset = static_cast<uint32_t>(total);
  for (size_t i = entryCount; i-- > 0;) {
    uint32_t span = CountEntryUsages(entries[i]);
    offset -= span;
    CapRecord cap = shared;
    AssignUsages(&cap, entries[i]);
    cap.fieldCount = static_cast<uint16_t>(walk->global.reportCount);
    cap.startBit = startBit;
    // The position of this entry's first usage in the joined usage list. Together with arrayBase
    // it ties a field value to a usage.
    cap.arrayOffset = offset;
    cap.arrayBase = base;
    DWORD status = AppendCap(walk, type, cap, *counter + offset, span);
    if (status != ERROR_SUCCESS)
      return status;
  }
  *counter += static_cast<uint32_t>(total);
  return ERROR_SUCCESS;
}

// Constant fields make no cap when they name no usage (usage 0 included)
// or form an array: constant array slots can never report a control.
bool IsPadding(uint32_t flags, const UsageEntry *entries, size_t count) {
  if ((flags & MAIN_CONSTANT) == 0)
    return false;
  if ((flags & MAIN_VARIABLE) == 0)
    return true;
  // A range counts as naming controls even if it starts at 0, so constant fields with usages 0 to
  // 3 get a cap while a single usage 0 does not.
  for (size_t i = 0; i < count; ++i)
    if (entries[i].isRange || entries[i].min != 0)
      return false;
  return true;
}

DWORD HandleDataItem(Walk *walk, uint8_t type, uint32_t flags) {
  // A field outside every collection belongs to no collection's reports.
  if (walk->depth == 0)
    return ERROR_INVALID_DATA;
  const GlobalState &g = walk->global;
  // With both at 16 bits or less, the casts to bitSize and fieldCount lose nothing.
  if (g.reportSize > USHORT_LIMIT || g.reportCount > USHORT_LIMIT)
    return ERROR_INVALID_DATA;
  ReportRecord *report = nullptr;
  DWORD status = FindReport(&walk->build, type, g.reportId, &report);
  if (status != ERROR_SUCCESS)
    return status;
  // Has to be read before the report grows: the new fields start where the earlier ones ended.
  uint32_t startBit = report->bits;
  uint64_t bits = static_cast<uint64_t>(g.reportSize) * g.reportCount;
  if (report->bits + bits > REPORT_BITS_LIMIT)
    return ERROR_INVALID_DATA;
  // The bits are claimed before padding is sorted out, because padding moves later fields as well.
  // Three one-bit buttons take a new report from 8 to 11 bits, five constant bits take it to 16,
  // and the next field starts at byte 2.
  report->bits += static_cast<uint32_t>(bits);
  // An item without fields makes no cap, but its report has been created by now and remains with
  // its ID byte.
  if (g.reportCount == 0)
    return ERROR_SUCCESS;

  LocalState *local = &walk->local;
  // Fields without a usage are described as usage 0 on the page in force.
  UsageEntry none = {g.usagePage, 0, 0, false, false};
  const UsageEntry *entries = local->usages.items;
  size_t entryCount = local->usages.count;
  if (entryCount == 0) {
    entries = &none;
    entryCount = 1;
  }
  if (IsPadding(flags, entries, entryCount))
    return ERROR_SUCCESS;

  CapRecord shared = BuildItemCap(walk, type, flags);
  if (shared.isArray)
    return AddArrayCaps(walk, type, shared, entries, entryCount, startBit);
  return AddVariableCaps(walk, type, shared, entries, entryCount, startBit);
}

DWORD OpenCollection(Walk *walk, const DescriptorItem &item) {
  CollectionBuild *build = &walk->build;
  if (walk->depth == 0) {
    // Frees an earlier top-level collection that was not handed over and restarts the data
    // indices. Globals are left alone and carry on into the new collection.
    ReleaseBuild(build);
    InitializeBuild(build);
  }
  // Node indices are 16 bits wide.
  if (build->nodes.count >= USHORT_LIMIT)
    return ERROR_INVALID_DATA;
  NodeRecord node = NodeRecord();
  const LocalState &local = walk->local;
  if (local.usages.count > 0) {
    // A collection has one usage, so only the first entry counts, and of a range only its minimum.
    node.linkUsage = local.usages.items[0].min;
    node.linkUsagePage = local.usages.items[0].page;
  } else if (local.hasMinimum) {
    // Complete pairs and a lone maximum have become entries by now, so only a lone Usage Minimum
    // can get here.
    node.linkUsage = local.minimum;
    node.linkUsagePage = local.minimumPage;
  } else {
    node.linkUsagePage = walk->global.usagePage;
  }
  node.collectionType = static_cast<uint8_t>(item.value);
  uint16_t index = static_cast<uint16_t>(build->nodes.count);
  if (walk->depth > 0) {
    // This pointer must not be used after the append below, which may move the node array.
    NodeRecord *parent = &build->nodes.items[walk->currentNode];
    node.parent = walk->currentNode;
    // New children go to the front of the chain. After children 1 and 2 of node 0, firstChild is
    // 2, node 2 points to 1 and node 1 to 0. The 0 ends the chain, as node 0 is the top-level
    // collection and nobody's sibling.
    node.nextSibling = parent->firstChild;
    parent->firstChild = index;
    parent->numberOfChildren++;
  }
  if (!AppendItem(&build->nodes, node))
    return ERROR_NOT_ENOUGH_MEMORY;
  walk->currentNode = index;
  walk->depth++;
  return ERROR_SUCCESS;
}

DWORD CloseCollection(Walk *walk, uint32_t wanted, CollectionBuild *kept) {
  if (walk->depth == 0)
    return ERROR_INVALID_DATA;
  walk->depth--;
  if (walk->depth > 0) {
    // Fields that follow an inner collection belong to its parent again.
    walk->currentNode = walk->build.nodes.items[walk->currentNode].parent;
    return ERROR_SUCCESS;
  }
  // With `every` given, each finished build goes there and *kept stays empty.
  if (walk->every) {
    if (!AppendItem(walk->every, walk->build))
      return ERROR_NOT_ENOUGH_MEMORY;
    // The copy in the list now owns the memory. Releasing here instead of resetting would leave it
    // with freed pointers.
    InitializeBuild(&walk->build);
  } else if (walk->collections == wanted) {
    *kept = walk->build;
    InitializeBuild(&walk->build);
  }
  // Raised after the comparison, so `wanted` counts from 0.
  walk->collections++;
  walk->currentNode = 0;
  return ERROR_SUCCESS;
}

// Short usages declared before a change of Usage Page take the last page
// declared before the main item, as Windows reads them (HID 6.2.2.8);
// going back from the last usage, the first one already on that page ends
// the change, so "page A, usage, page B, usage" keeps both pages.
void ApplyLastUsagePage(LocalState *local, uint16_t page) {
  for (size_t i = local->usages.count; i-- > 0;) {
    UsageEntry *entry = &local->usages.items[i];
    // Skipped rather than ending the search: an extended usage says nothing about the page of the
    // short ones before it.
    if (entry->isExtended)
      continue;
    if (entry->page == page)
      break;
    // With usages 1 and 2 declared on page A and then a change to page B, both move to B.
    entry->page = page;
  }
}

// The usages a main item names: pairs closed, a lone Usage Maximum counted
// from usage 0, pages settled.
DWORD FinishUsages(Walk *walk) {
  LocalState *local = &walk->local;
  DWORD status = CloseUsageRange(local);
  // A Usage Maximum of 3 alone becomes the range 0 to 3. The maximum's page is copied so that the
  // pair passes the page comparison.
  if (status == ERROR_SUCCESS && local->hasMaximum && !local->hasMinimum) {
    local->hasMinimum = true;
    local->minimumExtended = local->maximumExtended;
    local->minimumPage = local->maximumPage;
    local->minimum = 0;
    status = CloseUsageRange(local);
  }
  if (status == ERROR_SUCCESS)
    ApplyLastUsagePage(local, walk->global.usagePage);
  return status;
}

DWORD HandleMain(Walk *walk, const DescriptorItem &item, uint32_t wanted,
                 CollectionBuild *kept) {
  // Done for every main tag, End Collection included, so a bad usage range is refused there too.
  DWORD status = FinishUsages(walk);
  if (status != ERROR_SUCCESS) {
    ClearLocal(&walk->local);
    return status;
  }
  switch (item.tag) {
  case MAIN_INPUT:
    status = HandleDataItem(walk, HidP_Input, item.value);
    break;
  case MAIN_OUTPUT:
    status = HandleDataItem(walk, HidP_Output, item.value);
    break;
  case MAIN_FEATURE:
    status = HandleDataItem(walk, HidP_Feature, item.value);
    break;
  case MAIN_COLLECTION:
    status = OpenCollection(walk, item);
    break;
  case MAIN_END_COLLECTION:
    status = CloseCollection(walk, wanted, kept);
    break;
  default:
    break; // reserved main tags: no field, no collection
  }
  // Must wait until the handler is done, since fields and collections both read the locals.
  ClearLocal(&walk->local);
  return status;
}

} // namespace

// Overwrites the pointers without freeing them. Use it on new storage, or on a build whose memory
// has another owner or is already freed.
void InitializeBuild(CollectionBuild *build) {
  for (int t = 0; t < REPORT_TYPES; ++t) {
    InitializeList(&build->caps[t]);
    build->dataIndices[t] = 0;
  }
  InitializeList(&build->nodes);
  InitializeList(&build->reports);
}

// Leaves the lists empty, so a second call does no harm. The data index counters keep their values
// until InitializeBuild.
void ReleaseBuild(CollectionBuild *build) {
  for (int t = 0; t < REPORT_TYPES; ++t)
    ReleaseList(&build->caps[t]);
  ReleaseList(&build->nodes);
  ReleaseList(&build->reports);
}

// Frees the memory inside each build before the array that holds them.
void ReleaseBuilds(GrowList<CollectionBuild> *builds) {
  for (size_t i = 0; i < builds->count; ++i)
    ReleaseBuild(&builds->items[i]);
  ReleaseList(builds);
}

DWORD WalkDescriptor(const uint8_t *descriptor, size_t length, uint32_t wanted,
                     CollectionBuild *kept, uint32_t *collections,
                     GrowList<CollectionBuild> *every) {
  Walk walk = Walk();
  walk.every = every;
  InitializeList(&walk.stack);
  InitializeList(&walk.local.usages);
  InitializeBuild(&walk.build);
  // Whatever *kept held before is dropped without being freed, so the caller must pass one that
  // owns nothing. `every` is not set up here and must arrive as an initialized list.
  InitializeBuild(kept);

  DWORD status = ERROR_SUCCESS;
  size_t offset = 0;
  DescriptorItem item;
  for (;;) {
    ItemStatus read = ReadItem(descriptor, length, &offset, &item);
    if (read == ITEM_END)
      break;
    if (read == ITEM_TRUNCATED) {
      status = ERROR_INVALID_DATA;
      break;
    }
    // Items of another type match no branch and are passed over.
    if (item.type == ITEM_MAIN)
      status = HandleMain(&walk, item, wanted, kept);
    else if (item.type == ITEM_GLOBAL)
      status = HandleGlobal(&walk, item);
    else if (item.type == ITEM_LOCAL)
      status = HandleLocal(&walk, item);
    if (status != ERROR_SUCCESS)
      break;
  }
  // If `wanted` is not below the number of collections, the walk still succeeds with *kept empty;
  // the caller can tell from *collections.
  if (status == ERROR_SUCCESS && walk.depth != 0)
    status = ERROR_INVALID_DATA; // a collection left open

  ReleaseList(&walk.stack);
  ReleaseList(&walk.local.usages);
  // Frees only what was not handed over, because a build that changed owner was reset in
  // CloseCollection.
  ReleaseBuild(&walk.build);
  // An error late in the descriptor also discards collections that were already complete, so a
  // caller never gets a partial result.
  if (status != ERROR_SUCCESS) {
    ReleaseBuild(kept);
    InitializeBuild(kept);
    if (every)
      ReleaseBuilds(every);
    *collections = 0;
  } else {
    *collections = walk.collections;
  }
  return status;
}

} // namespace hidparser
