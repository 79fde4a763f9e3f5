// What the built executable writes to standard output, byte for byte with
// "\n" line ends, for the process-level tests of every platform.
#pragma once

#include <string>

namespace expected_output {

const char USAGE[] =
    "\nTorvanel is used to control a Gembird SIS-PM prower manager.\n"
    "Version 0.1, by the Torvanel developers\n"
    "\nUsage:\n\n"
    "Task 1) Switch on socket:  Torvanel -o <socket>\n"
    "Task 2) Switch off socket: Torvanel -f <socket>\n"
    "Task 3) Get socket status: Torvanel -g <socket>\n"
    "Task 4) Check for device:  Torvanel -c\n"
    "Task 5) Print device capabilities: Torvanel -x\n"
    "Hint: Sockets are named as 1, 2, 3, or 4.\n"
    "\nApplication return values: (see %ERRORLEVEL%)\n\n"
    "Task 1-3) 0: error, 1: socket is on, 2: socket is off\n"
    "Task 4)   0: error, 1: device was found, 2: no device\n"
    "Task 5)   0: error, 1: ok\n";

const char WRONG_SOCKET[] = "Missing or wrong socket number! Valid numbers are "
                            "1, 2, 3, and 4.\nExecute application with no "
                            "arguments to get help.\n";

const char NO_DEVICE[] = "No device found!\n";

// `echoed` is the task argument as it appears in the output's bytes.
inline std::string UnknownCommand(const std::string &echoed) {
  return "Unknown command " + echoed +
         "!\nExecute application with no arguments to get help.\n";
}

} // namespace expected_output
