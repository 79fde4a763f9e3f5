// The executable's load configuration, for one setting: the loader takes
// the DLLs that Torvanel.exe imports from the system directory only, never
// from the folder the exe sits in. HID.DLL is not one of Windows' known
// DLLs, and the exe is meant to be unpacked anywhere, a downloads folder
// included: a hid.dll put beside it would otherwise run as the user.
// Windows reads DependentLoadFlags from Windows 10 1607 on; the linker
// points the image's load configuration entry at this symbol by its name.
#include <windows.h>

// mingw-w64's header names DependentLoadFlags Reserved1. The record's
// layout differs between x64 and x86 only where both hold 0.
extern "C" const IMAGE_LOAD_CONFIG_DIRECTORY _load_config_used = {
    sizeof(IMAGE_LOAD_CONFIG_DIRECTORY),
    0, // TimeDateStamp
    0, // MajorVersion
    0, // MinorVersion
    0, // GlobalFlagsClear
    0, // GlobalFlagsSet
    0, // CriticalSectionDefaultTimeout
    0, // DeCommitFreeBlockThreshold
    0, // DeCommitTotalFreeThreshold
    0, // LockPrefixTable
    0, // MaximumAllocationSize
    0, // VirtualMemoryThreshold
    0, // ProcessAffinityMask or ProcessHeapFlags
    0, // ProcessHeapFlags or ProcessAffinityMask
    0, // CSDVersion
    LOAD_LIBRARY_SEARCH_SYSTEM32,
    0, // EditList
    0, // SecurityCookie
    0, // SEHandlerTable
    0, // SEHandlerCount
};
