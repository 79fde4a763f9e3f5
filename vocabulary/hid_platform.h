// The platform's HID vocabulary: every SetupDi, HidD, HidP and kernel-object
// record, constant and operation the program uses, under the published
// Windows names.
// On Windows these are the SDK's own; elsewhere they are declared here and
// implemented by platform/linux (or the simulated platform of the tests).
#pragma once

#include <cstddef>

#if defined(_WIN32)

// In this order: setupapi.h and hidsdi.h need windows.h's types, and hidsdi.h
// has no extern "C" of its own. Separate blocks keep clang-format from
// sorting them.
#include <windows.h>

#include <setupapi.h>

extern "C" {
#include <hidsdi.h>
}

#else

#include <cstdint>
#include <cwchar>

// Fixed-width types keep the Windows sizes: a plain long has 64 bits on 64-bit Linux, but LONG,
// ULONG and DWORD have 32 everywhere.
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef uint32_t DWORD;
typedef uint16_t USHORT;
typedef uint8_t UCHAR;
// One byte, while BOOL below has four. The HidD functions return this one and the SetupDi
// functions the other, so the two must not be mixed in declarations.
typedef UCHAR BOOLEAN;
typedef int32_t BOOL;
typedef char CHAR;
// wchar_t has 4 bytes on Linux and 2 on Windows. Code that turns character counts into byte counts
// has to use sizeof(WCHAR).
typedef wchar_t WCHAR;
typedef void *PVOID;
typedef void *HANDLE;
typedef void *HWND;
// An integer wide enough for a pointer, so records that use it change their size between 32-bit
// and 64-bit builds.
typedef uintptr_t ULONG_PTR;
// Signed, so that a status with its top bit set is negative and can be told by a comparison with
// 0.
typedef LONG NTSTATUS;
typedef USHORT USAGE;
typedef ULONG *PULONG;
typedef USHORT *PUSHORT;
typedef USAGE *PUSAGE;
typedef CHAR *PCHAR;
typedef DWORD *PDWORD;
typedef const WCHAR *LPCWSTR;
typedef const WCHAR *PCWSTR;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

// The members add up to 16 bytes (4 + 2 + 2 + 8) without padding, so two GUIDs can be compared
// bytewise.
typedef struct _GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
} GUID, *LPGUID;

// What CreateFileW and SetupDiGetClassDevsW return on failure, so a test against nullptr misses
// it. The inner cast widens -1 to the size of a pointer first.
#define INVALID_HANDLE_VALUE ((HANDLE)(intptr_t)-1)

// Win32 error codes that this layer reports through GetLastError.
#define ERROR_SUCCESS 0
// The numbers equal those of Windows, so a code means the same in the program's checks and
// messages on both platforms.
#define ERROR_INVALID_FUNCTION 1
#define ERROR_FILE_NOT_FOUND 2
#define ERROR_PATH_NOT_FOUND 3
#define ERROR_ACCESS_DENIED 5
#define ERROR_INVALID_HANDLE 6
#define ERROR_NOT_ENOUGH_MEMORY 8
#define ERROR_INVALID_DATA 13
#define ERROR_GEN_FAILURE 31
#define ERROR_SHARING_VIOLATION 32
#define ERROR_NOT_SUPPORTED 50
#define ERROR_INVALID_PARAMETER 87
#define ERROR_INSUFFICIENT_BUFFER 122
#define ERROR_BUSY 170
#define ERROR_NO_MORE_ITEMS 259
#define ERROR_SEM_TIMEOUT 121
#define ERROR_IO_DEVICE 1117
#define ERROR_DEVICE_NOT_CONNECTED 1167
#define ERROR_INVALID_USER_BUFFER 1784

// Device-setup interface.
typedef PVOID HDEVINFO;

#define DIGCF_PRESENT 0x00000002
#define DIGCF_ALLCLASSES 0x00000004
#define DIGCF_DEVICEINTERFACE 0x00000010

#define SPINT_ACTIVE 0x00000001

// The caller sets cbSize to the size of the record before passing it in; the same holds for the
// interface record below.
typedef struct _SP_DEVINFO_DATA {
  DWORD cbSize;
  GUID ClassGuid;
  DWORD DevInst;
  ULONG_PTR Reserved;
} SP_DEVINFO_DATA, *PSP_DEVINFO_DATA;

typedef struct _SP_DEVICE_INTERFACE_DATA {
  DWORD cbSize;
  GUID InterfaceClassGuid;
  DWORD Flags;
  ULONG_PTR Reserved;
} SP_DEVICE_INTERFACE_DATA, *PSP_DEVICE_INTERFACE_DATA;

// A header with the path behind it: DevicePath is declared with one element but runs on to its
// terminator, so the caller allocates more than sizeof. cbSize still holds the fixed size alone,
// which is 8 here with a 4-byte WCHAR.
typedef struct _SP_DEVICE_INTERFACE_DETAIL_DATA_W {
  DWORD cbSize;
  WCHAR DevicePath[1];
} SP_DEVICE_INTERFACE_DETAIL_DATA_W, *PSP_DEVICE_INTERFACE_DETAIL_DATA_W;

// The returned set belongs to the caller, who releases it with SetupDiDestroyDeviceInfoList.
HDEVINFO SetupDiGetClassDevsW(const GUID *ClassGuid, PCWSTR Enumerator,
                              HWND hwndParent, DWORD Flags);
// Called with MemberIndex 0, 1, 2 and so on until it returns FALSE. ERROR_NO_MORE_ITEMS then marks
// the normal end of the list; another code is a real failure.
BOOL SetupDiEnumDeviceInterfaces(HDEVINFO DeviceInfoSet,
                                 PSP_DEVINFO_DATA DeviceInfoData,
                                 const GUID *InterfaceClassGuid,
                                 DWORD MemberIndex,
                                 PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData);
// Usually called twice: first without a buffer, which fails with ERROR_INSUFFICIENT_BUFFER but
// gives the needed size in bytes, then with a buffer of that size.
BOOL SetupDiGetDeviceInterfaceDetailW(
    HDEVINFO DeviceInfoSet, PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData,
    PSP_DEVICE_INTERFACE_DETAIL_DATA_W DeviceInterfaceDetailData,
    DWORD DeviceInterfaceDetailDataSize, PDWORD RequiredSize,
    PSP_DEVINFO_DATA DeviceInfoData);
BOOL SetupDiDestroyDeviceInfoList(HDEVINFO DeviceInfoSet);

// Kernel objects.
#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define FILE_SHARE_READ 0x00000001
#define FILE_SHARE_WRITE 0x00000002
#define CREATE_NEW 1
#define CREATE_ALWAYS 2
#define OPEN_EXISTING 3
#define OPEN_ALWAYS 4
#define TRUNCATE_EXISTING 5

typedef struct _SECURITY_ATTRIBUTES *LPSECURITY_ATTRIBUTES;

// A handle opened here is released with CloseHandle. Desired access may be 0, which is enough to
// query a device without reading or writing it.
HANDLE CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   LPSECURITY_ATTRIBUTES lpSecurityAttributes,
                   DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes,
                   HANDLE hTemplateFile);
BOOL CloseHandle(HANDLE hObject);
// Has to be read right after the failed call, because later calls may overwrite the code.
DWORD GetLastError(void);
void SetLastError(DWORD dwErrCode);

// HID parsing library.
typedef struct _HIDP_PREPARSED_DATA *PHIDP_PREPARSED_DATA;

// The values run 0, 1, 2 in this order, as in the Windows enumeration.
typedef enum _HIDP_REPORT_TYPE {
  HidP_Input,
  HidP_Output,
  HidP_Feature
} HIDP_REPORT_TYPE;

// Puts the severity in the top four bits, the facility 0x11 in the middle and the code at the
// bottom: (0xC, 4) gives 0xC0110004. The shift is done unsigned, as 0xC << 28 does not fit a
// signed int.
#define HIDP_ERROR_CODES(sev, code)                                            \
  ((NTSTATUS)(((ULONG)(sev) << 28) | (0x11u << 16) | (ULONG)(code)))

// This is 0x00110000 and not 0, so a result has to be compared with this constant; a test for zero
// would take success for a failure.
#define HIDP_STATUS_SUCCESS HIDP_ERROR_CODES(0x0, 0)
// Severity 8 also sets the top bit, so this status is negative like the errors, although it only
// says that the value lies outside its logical range.
#define HIDP_STATUS_NULL HIDP_ERROR_CODES(0x8, 1)
#define HIDP_STATUS_INVALID_PREPARSED_DATA HIDP_ERROR_CODES(0xC, 1)
#define HIDP_STATUS_INVALID_REPORT_TYPE HIDP_ERROR_CODES(0xC, 2)
#define HIDP_STATUS_INVALID_REPORT_LENGTH HIDP_ERROR_CODES(0xC, 3)
#define HIDP_STATUS_USAGE_NOT_FOUND HIDP_ERROR_CODES(0xC, 4)
#define HIDP_STATUS_VALUE_OUT_OF_RANGE HIDP_ERROR_CODES(0xC, 5)
#define HIDP_STATUS_BAD_LOG_PHY_VALUES HIDP_ERROR_CODES(0xC, 6)
#define HIDP_STATUS_BUFFER_TOO_SMALL HIDP_ERROR_CODES(0xC, 7)
#define HIDP_STATUS_INTERNAL_ERROR HIDP_ERROR_CODES(0xC, 8)
#define HIDP_STATUS_INCOMPATIBLE_REPORT_ID HIDP_ERROR_CODES(0xC, 0xA)
#define HIDP_STATUS_NOT_VALUE_ARRAY HIDP_ERROR_CODES(0xC, 0xB)
#define HIDP_STATUS_IS_VALUE_ARRAY HIDP_ERROR_CODES(0xC, 0xC)
#define HIDP_STATUS_DATA_INDEX_NOT_FOUND HIDP_ERROR_CODES(0xC, 0xD)
#define HIDP_STATUS_DATA_INDEX_OUT_OF_RANGE HIDP_ERROR_CODES(0xC, 0xE)
#define HIDP_STATUS_BUTTON_NOT_PRESSED HIDP_ERROR_CODES(0xC, 0xF)
#define HIDP_STATUS_REPORT_DOES_NOT_EXIST HIDP_ERROR_CODES(0xC, 0x10)
#define HIDP_STATUS_NOT_IMPLEMENTED HIDP_ERROR_CODES(0xC, 0x20)

// Becomes 0xFFFF. The root needs a number of its own because 0, its index in the node array,
// already means any collection in a search.
#define HIDP_LINK_COLLECTION_ROOT ((USHORT)-1)
#define HIDP_LINK_COLLECTION_UNSPECIFIED ((USHORT)0)

// The three report lengths are in bytes and include the leading report ID byte, which is there
// even when the device uses no IDs. A length of 0 means that there is no report of that type.
typedef struct _HIDP_CAPS {
  USAGE Usage;
  USAGE UsagePage;
  USHORT InputReportByteLength;
  USHORT OutputReportByteLength;
  USHORT FeatureReportByteLength;
  USHORT Reserved[17];
  // From here on these are element counts: they give the array sizes for the calls that fetch the
  // nodes and the capabilities.
  USHORT NumberLinkCollectionNodes;
  USHORT NumberInputButtonCaps;
  USHORT NumberInputValueCaps;
  USHORT NumberInputDataIndices;
  USHORT NumberOutputButtonCaps;
  USHORT NumberOutputValueCaps;
  USHORT NumberOutputDataIndices;
  USHORT NumberFeatureButtonCaps;
  USHORT NumberFeatureValueCaps;
  USHORT NumberFeatureDataIndices;
} HIDP_CAPS, *PHIDP_CAPS;

// Has the same layout as the view below, eight 16-bit fields, so that UsageMin and Usage share
// their storage, and so do DataIndexMin and DataIndex.
struct HIDP_RANGE_VIEW {
  USAGE UsageMin, UsageMax;
  USHORT StringMin, StringMax;
  USHORT DesignatorMin, DesignatorMax;
  USHORT DataIndexMin, DataIndexMax;
};

struct HIDP_NOT_RANGE_VIEW {
  USAGE Usage, Reserved1;
  USHORT StringIndex, Reserved2;
  USHORT DesignatorIndex, Reserved3;
  USHORT DataIndex, Reserved4;
};

typedef struct _HIDP_BUTTON_CAPS {
  USAGE UsagePage;
  UCHAR ReportID;
  BOOLEAN IsAlias;
  USHORT BitField;
  USHORT LinkCollection;
  USAGE LinkUsage;
  USAGE LinkUsagePage;
  // Selects the member of the union to read: Range when it is set, NotRange otherwise.
  BOOLEAN IsRange;
  BOOLEAN IsStringRange;
  BOOLEAN IsDesignatorRange;
  BOOLEAN IsAbsolute;
  ULONG Reserved[10];
  union {
    HIDP_RANGE_VIEW Range;
    HIDP_NOT_RANGE_VIEW NotRange;
  };
} HIDP_BUTTON_CAPS, *PHIDP_BUTTON_CAPS;

typedef struct _HIDP_VALUE_CAPS {
  USAGE UsagePage;
  UCHAR ReportID;
  BOOLEAN IsAlias;
  USHORT BitField;
  USHORT LinkCollection;
  USAGE LinkUsage;
  USAGE LinkUsagePage;
  BOOLEAN IsRange;
  BOOLEAN IsStringRange;
  BOOLEAN IsDesignatorRange;
  BOOLEAN IsAbsolute;
  BOOLEAN HasNull;
  UCHAR Reserved;
  // BitSize is the width of one field and ReportCount the number of such fields. A count above 1
  // without a usage range is a value array.
  USHORT BitSize;
  USHORT ReportCount;
  USHORT Reserved2[5];
  ULONG UnitsExp;
  ULONG Units;
  // Signed, so that a range such as -127 to 127 can be expressed. The raw value in a report is not
  // sign-extended and has to be widened from BitSize before it is compared with these.
  LONG LogicalMin, LogicalMax;
  LONG PhysicalMin, PhysicalMax;
  union {
    HIDP_RANGE_VIEW Range;
    HIDP_NOT_RANGE_VIEW NotRange;
  };
} HIDP_VALUE_CAPS, *PHIDP_VALUE_CAPS;

// The collections form a tree inside one array: Parent, NextSibling and FirstChild are indexes
// into it. The root is element 0, so a 0 in the sibling or child field ends the chain.
typedef struct _HIDP_LINK_COLLECTION_NODE {
  USAGE LinkUsage;
  USAGE LinkUsagePage;
  USHORT Parent;
  USHORT NumberOfChildren;
  USHORT NextSibling;
  USHORT FirstChild;
  // The three bit fields add up to 32 bits and share one ULONG.
  ULONG CollectionType : 8;
  ULONG IsAlias : 1;
  ULONG Reserved : 23;
  PVOID UserContext;
} HIDP_LINK_COLLECTION_NODE, *PHIDP_LINK_COLLECTION_NODE;

// DataIndex refers to the data indexes in the capabilities. A button uses On and a value uses
// RawValue; On covers a single byte of the union, so the other three are not set by writing it.
typedef struct _HIDP_DATA {
  USHORT DataIndex;
  USHORT Reserved;
  union {
    ULONG RawValue;
    BOOLEAN On;
  };
} HIDP_DATA, *PHIDP_DATA;

NTSTATUS HidP_GetCaps(PHIDP_PREPARSED_DATA PreparsedData,
                      PHIDP_CAPS Capabilities);
// ValueCapsLength is the capacity of the array in elements on entry and the number filled in on
// return, so it has to be set before each call.
NTSTATUS HidP_GetValueCaps(HIDP_REPORT_TYPE ReportType,
                           PHIDP_VALUE_CAPS ValueCaps, PUSHORT ValueCapsLength,
                           PHIDP_PREPARSED_DATA PreparsedData);
// A 0 for the usage page, the usage or the link collection leaves that criterion out of the
// search.
NTSTATUS HidP_GetSpecificValueCaps(HIDP_REPORT_TYPE ReportType, USAGE UsagePage,
                                   USHORT LinkCollection, USAGE Usage,
                                   PHIDP_VALUE_CAPS ValueCaps,
                                   PUSHORT ValueCapsLength,
                                   PHIDP_PREPARSED_DATA PreparsedData);
NTSTATUS HidP_GetButtonCaps(HIDP_REPORT_TYPE ReportType,
                            PHIDP_BUTTON_CAPS ButtonCaps,
                            PUSHORT ButtonCapsLength,
                            PHIDP_PREPARSED_DATA PreparsedData);
NTSTATUS HidP_GetSpecificButtonCaps(HIDP_REPORT_TYPE ReportType,
                                    USAGE UsagePage, USHORT LinkCollection,
                                    USAGE Usage, PHIDP_BUTTON_CAPS ButtonCaps,
                                    PUSHORT ButtonCapsLength,
                                    PHIDP_PREPARSED_DATA PreparsedData);
// The length counts nodes, not bytes, and is a ULONG here where the capability calls take a
// USHORT.
NTSTATUS
HidP_GetLinkCollectionNodes(PHIDP_LINK_COLLECTION_NODE LinkCollectionNodes,
                            PULONG LinkCollectionNodesLength,
                            PHIDP_PREPARSED_DATA PreparsedData);
// The largest number of entries HidP_GetData can return for a report of this type; it serves to
// size the list beforehand.
ULONG HidP_MaxDataListLength(HIDP_REPORT_TYPE ReportType,
                             PHIDP_PREPARSED_DATA PreparsedData);
// Lists the buttons that are on and all values of the report, so a button missing from the list is
// off. DataLength goes in as capacity and comes back as the count.
NTSTATUS HidP_GetData(HIDP_REPORT_TYPE ReportType, PHIDP_DATA DataList,
                      PULONG DataLength, PHIDP_PREPARSED_DATA PreparsedData,
                      PCHAR Report, ULONG ReportLength);
// Changes the report in place and leaves the fields that are not listed as they were, so the
// buffer should hold a valid starting report.
NTSTATUS HidP_SetData(HIDP_REPORT_TYPE ReportType, PHIDP_DATA DataList,
                      PULONG DataLength, PHIDP_PREPARSED_DATA PreparsedData,
                      PCHAR Report, ULONG ReportLength);

// HID class driver interface.
typedef struct _HIDD_ATTRIBUTES {
  // Set by the caller to the size of the record before the call.
  ULONG Size;
  USHORT VendorID;
  USHORT ProductID;
  USHORT VersionNumber;
} HIDD_ATTRIBUTES, *PHIDD_ATTRIBUTES;

void HidD_GetHidGuid(LPGUID HidGuid);
BOOLEAN HidD_GetAttributes(HANDLE HidDeviceObject, PHIDD_ATTRIBUTES Attributes);
// The data is allocated for the caller and has to be released with HidD_FreePreparsedData; the
// HidP calls need it until then.
BOOLEAN HidD_GetPreparsedData(HANDLE HidDeviceObject,
                              PHIDP_PREPARSED_DATA *PreparsedData);
BOOLEAN HidD_FreePreparsedData(PHIDP_PREPARSED_DATA PreparsedData);
// The first byte of the buffer holds the report ID before the call, 0 if the device uses none, and
// the length counts that byte.
BOOLEAN HidD_GetFeature(HANDLE HidDeviceObject, PVOID ReportBuffer,
                        ULONG ReportBufferLength);
// Uses the same buffer layout as the read above, with the ID first and the data behind it.
BOOLEAN HidD_SetFeature(HANDLE HidDeviceObject, PVOID ReportBuffer,
                        ULONG ReportBufferLength);

#endif
