/*
 * Turns the first argument into one row of a task table, checks what that task needs, and looks
 * for the device only once the arguments have passed. The row carries both the task, which selects
 * messages and exit code, and the command handed to SwitchSocket. Ending before a device is found
 * returns 0, except a missing device under -c, which returns 2. The handle from FindDevice goes to
 * RunTask, which closes it.
 */
#include "app/command_line.h"

#include "device/outlet.h"
#include "vocabulary/runtime_seam.h"

namespace {

enum Task {
  TASK_SWITCH_ON = 1,
  TASK_SWITCH_OFF = 2,
  TASK_GET_STATUS = 3,
  TASK_CHECK_DEVICE = 4,
  TASK_PRINT_CAPABILITIES = 5
};

struct TaskEntry {
  const wchar_t *argument;
  Task task;
  // Used only for tasks that read a socket argument; RunTask ignores it for -c and -x.
  USHORT switchCommand;
};

// Matched in this order; only tasks 1 to 3 read a socket argument.
const TaskEntry TASK_TABLE[] = {
    {L"-o", TASK_SWITCH_ON, SWITCH_COMMAND_ON},
    {L"-f", TASK_SWITCH_OFF, SWITCH_COMMAND_OFF},
    {L"-g", TASK_GET_STATUS, SWITCH_COMMAND_READ},
    {L"-c", TASK_CHECK_DEVICE, SWITCH_COMMAND_READ},
    {L"-x", TASK_PRINT_CAPABILITIES, SWITCH_COMMAND_READ},
};

void PrintUsage() {
  WriteMessage(
      L"\nTorvanel is used to control a Gembird SIS-PM prower manager.\n");
  WriteMessage(L"Version 0.1, by the Torvanel developers\n");
  WriteMessage(L"\nUsage:\n\n");
  WriteMessage(L"Task 1) Switch on socket:  Torvanel -o <socket>\n");
  WriteMessage(L"Task 2) Switch off socket: Torvanel -f <socket>\n");
  WriteMessage(L"Task 3) Get socket status: Torvanel -g <socket>\n");
  WriteMessage(L"Task 4) Check for device:  Torvanel -c\n");
  WriteMessage(L"Task 5) Print device capabilities: Torvanel -x\n");
  WriteMessage(L"Hint: Sockets are named as 1, 2, 3, or 4.\n");
  WriteMessage(L"\nApplication return values: (see %%ERRORLEVEL%%)\n\n");
  WriteMessage(L"Task 1-3) 0: error, 1: socket is on, 2: socket is off\n");
  WriteMessage(L"Task 4)   0: error, 1: device was found, 2: no device\n");
  WriteMessage(L"Task 5)   0: error, 1: ok\n");
}

const TaskEntry *FindTask(const wchar_t *argument) {
  for (const TaskEntry &entry : TASK_TABLE) {
    // The whole string must match, case included: "-O" and "-o1" both find nothing.
    if (std::wcscmp(argument, entry.argument) == 0)
      return &entry;
  }
  return nullptr;
}

bool ReadsSocketArgument(Task task) {
  return task == TASK_SWITCH_ON || task == TASK_SWITCH_OFF ||
         task == TASK_GET_STATUS;
}

// Numbers out of long's range come back as LONG_MIN or LONG_MAX, which the
// range test rejects like any other wrong number.
bool ReadSocketNumber(const wchar_t *text, USHORT *socketNumber) {
  // Text that does not start with a number converts to 0, which the range test below turns down.
  long value = std::wcstol(text, nullptr, 10);
  if (value < 1 || value > 4)
    return false;
  *socketNumber = static_cast<USHORT>(value);
  return true;
}

void PrintSwitchMessage(Task task, USHORT socketNumber, USHORT socketState) {
  if (task == TASK_SWITCH_ON)
    WriteMessage(L"Socket %d is now switched on.\n", socketNumber);
  else if (task == TASK_SWITCH_OFF)
    WriteMessage(L"Socket %d is now switched off.\n", socketNumber);
  else
    WriteMessage(L"Socket %d has status %d. (1 = on, 2 = off)\n", socketNumber,
                 socketState);
}

// Owns `device` from here on and closes it on its single way out. For socket tasks the state
// itself becomes the exit code, so the SOCKET_STATE values must stay equal to the return values
// that PrintUsage lists.
int RunTask(const TaskEntry &entry, USHORT socketNumber, HANDLE device) {
  int exitCode = 1;
  if (ReadsSocketArgument(entry.task)) {
    USHORT socketState =
        SwitchSocket(socketNumber, device, entry.switchCommand);
    if (socketState != SOCKET_STATE_ERROR)
      PrintSwitchMessage(entry.task, socketNumber, socketState);
    exitCode = socketState;
  } else if (entry.task == TASK_CHECK_DEVICE) {
    WriteMessage(L"Device found!\n");
  } else {
    PrintDeviceCapabilities(device);
  }
  CloseHandle(device);
  return exitCode;
}

} // namespace

int RunCommandLine(int argc, wchar_t **argv) {
  if (argc <= 1) {
    PrintUsage();
    return 0;
  }
  const TaskEntry *entry = FindTask(argv[1]);
  if (entry == nullptr) {
    WriteMessage(L"Unknown command %ls!\nExecute application with no "
                 L"arguments to get help.\n",
                 argv[1]);
    return 0;
  }
  USHORT socketNumber = 0;
  // The argc test comes first so that argv[2] is read only when it exists. For -c and -x
  // socketNumber stays 0 and RunTask does not use it.
  if (ReadsSocketArgument(entry->task) &&
      (argc <= 2 || !ReadSocketNumber(argv[2], &socketNumber))) {
    WriteMessage(L"Missing or wrong socket number! Valid numbers are 1, 2, 3, "
                 L"and 4.\nExecute application with no arguments to get "
                 L"help.\n");
    return 0;
  }
  HANDLE device = FindDevice();
  if (device == INVALID_HANDLE_VALUE) {
    WriteMessage(L"No device found!\n");
    // For -c an absent device is an answer, 2; for the other tasks it is an error, 0.
    return entry->task == TASK_CHECK_DEVICE ? 2 : 0;
  }
  return RunTask(*entry, socketNumber, device);
}
