// The whole control flow of a run: usage, task table, argument checks, the
// one device task, and the exit code.
#pragma once

#include <cwchar>

// argv[0] is never read. Returns the exit code: 0, 1 or 2.
int RunCommandLine(int argc, wchar_t **argv);
