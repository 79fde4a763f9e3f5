// Windows start-up: the CRT hands wmain the command line as wide strings
// (-municode), and wmain's result is the exit code.
#include "app/command_line.h"

int wmain(int argc, wchar_t **argv) { return RunCommandLine(argc, argv); }
