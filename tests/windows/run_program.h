// Runs a program as Windows starts one from a batch file: a command line
// built from separate arguments, standard output and error on pipes, and the
// exit code.
#pragma once

#include <string>
#include <vector>

struct ProgramRun {
  std::string output;       // the bytes written to standard output
  std::string errors;       // the bytes written to standard error
  long exitCode;            // -1 when the program could not be started
  unsigned long startError; // CreateProcessW's last error, 0 once started
  int starts;               // attempts it took to start the program
};

// The argument as CommandLineToArgvW (and the CRT's wmain) reads it back.
std::wstring QuoteArgument(const std::wstring &argument);

ProgramRun RunProgram(const std::wstring &program,
                      const std::vector<std::wstring> &arguments);

// The UTF-8 text as wide characters, for paths handed to the tests.
std::wstring WidenUtf8(const char *text);
