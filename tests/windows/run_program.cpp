#include "tests/windows/run_program.h"

#include "vocabulary/hid_platform.h"

namespace {

// Reads the pipe to its end.
std::string ReadAll(HANDLE pipe) {
  std::string bytes;
  char chunk[4096];
  DWORD count = 0;
  while (ReadFile(pipe, chunk, sizeof chunk, &count, nullptr) && count > 0)
    bytes.append(chunk, count);
  return bytes;
}

struct Pipe {
  HANDLE read;
  HANDLE write;
};

bool CreateInheritedPipe(Pipe *pipe) {
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  if (!CreatePipe(&pipe->read, &pipe->write, &inherit, 0))
    return false;
  // Only the child's end is inherited.
  SetHandleInformation(pipe->read, HANDLE_FLAG_INHERIT, 0);
  return true;
}

} // namespace

std::wstring QuoteArgument(const std::wstring &argument) {
  if (!argument.empty() &&
      argument.find_first_of(L" \t\n\v\"") == std::wstring::npos)
    return argument;
  // Backslashes are literal except before a quote, where they pair up.
  std::wstring quoted = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"')
      quoted.append(backslashes * 2 + 1, L'\\');
    else
      quoted.append(backslashes, L'\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(backslashes * 2, L'\\');
  quoted += L'"';
  return quoted;
}

namespace {

// One attempt; false when the program could not be started.
bool TryRunProgram(const std::wstring &program, std::wstring commandLine,
                   ProgramRun *run) {
  Pipe output, errors;
  if (!CreateInheritedPipe(&output)) {
    run->startError = GetLastError();
    return false;
  }
  if (!CreateInheritedPipe(&errors)) {
    run->startError = GetLastError();
    CloseHandle(output.read);
    CloseHandle(output.write);
    return false;
  }
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = INVALID_HANDLE_VALUE;
  startup.hStdOutput = output.write;
  startup.hStdError = errors.write;
  PROCESS_INFORMATION process = {};
  BOOL started =
      CreateProcessW(program.c_str(), &commandLine[0], nullptr, nullptr, TRUE,
                     0, nullptr, nullptr, &startup, &process);
  run->startError = started ? 0 : GetLastError();
  CloseHandle(output.write);
  CloseHandle(errors.write);
  if (started) {
    // The program writes a few lines to each; the pipes hold them all.
    run->output = ReadAll(output.read);
    run->errors = ReadAll(errors.read);
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD exitCode = 0;
    if (GetExitCodeProcess(process.hProcess, &exitCode))
      run->exitCode = static_cast<long>(exitCode);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
  CloseHandle(output.read);
  CloseHandle(errors.read);
  return started != FALSE;
}

} // namespace

ProgramRun RunProgram(const std::wstring &program,
                      const std::vector<std::wstring> &arguments) {
  std::wstring commandLine = QuoteArgument(program);
  for (const std::wstring &argument : arguments)
    commandLine += L" " + QuoteArgument(argument);

  // Wine on a loaded machine now and then fails to start a process at all
  // (seen once on a two-core CI machine). The program has not run then, so
  // starting it again tests the same thing.
  ProgramRun run = {"", "", -1, 0, 0};
  const int attempts = 3;
  while (run.starts < attempts) {
    ++run.starts;
    if (TryRunProgram(program, commandLine, &run))
      break;
    Sleep(200);
  }
  return run;
}

std::wstring WidenUtf8(const char *text) {
  int length = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
  if (length <= 0)
    return std::wstring();
  std::wstring wide(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text, -1, &wide[0], length);
  wide.resize(static_cast<size_t>(length - 1));
  return wide;
}
