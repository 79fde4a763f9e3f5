#include "tests/common/expected_output.h"

#include "process_runner.h"

#include <gtest/gtest.h>

#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

struct RunResult {
  std::string output;
  int exitCode;
};

// What the child's stdout is: a pipe read to the end; a pipe whose reader
// has gone (every write fails with EPIPE); no descriptor 1 at all; a
// non-blocking pipe that is read only after a pause, so writes meet EAGAIN.
enum class Stdout { Read, ReaderGone, Closed, NonBlockingSlowReader };

// Runs the binary with these arguments under LANG=C and collects stdout.
RunResult RunTorvanel(const std::vector<std::string> &arguments,
                      Stdout stdoutIs = Stdout::Read) {
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0)
    return {"pipe failed", -1};
  if (stdoutIs == Stdout::ReaderGone)
    close(pipeEnds[0]);
  if (stdoutIs == Stdout::NonBlockingSlowReader)
    fcntl(pipeEnds[1], F_SETFL, O_NONBLOCK);
  pid_t child = fork();
  if (child == 0) {
    // The runner may ignore SIGPIPE, and the child would inherit that.
    signal(SIGPIPE, SIG_DFL);
    dup2(pipeEnds[1], STDOUT_FILENO);
    if (stdoutIs != Stdout::ReaderGone)
      close(pipeEnds[0]);
    close(pipeEnds[1]);
    if (stdoutIs == Stdout::Closed)
      close(STDOUT_FILENO);
    std::vector<char *> argv;
    for (const char *const *r = RUNNER_ARGUMENTS; *r != nullptr; ++r)
      argv.push_back(const_cast<char *>(*r));
    argv.push_back(const_cast<char *>(TORVANEL_BINARY));
    for (const std::string &a : arguments)
      argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    char lang[] = "LANG=C";
    char lcAll[] = "LC_ALL=C";
    char *environment[] = {lang, lcAll, nullptr};
    execve(argv[0], argv.data(), environment);
    _exit(127);
  }
  close(pipeEnds[1]);
  RunResult run{"", -1};
  if (stdoutIs != Stdout::ReaderGone) {
    if (stdoutIs == Stdout::NonBlockingSlowReader)
      usleep(300 * 1000);
    char chunk[4096];
    ssize_t n;
    while ((n = read(pipeEnds[0], chunk, sizeof chunk)) > 0)
      run.output.append(chunk, static_cast<size_t>(n));
    close(pipeEnds[0]);
  }
  int status = 0;
  waitpid(child, &status, 0);
  run.exitCode =
      WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

using expected_output::UnknownCommand;
using expected_output::USAGE;
using expected_output::WRONG_SOCKET;

bool MachineHasHidInterfaces() {
  DIR *dir = opendir("/sys/class/hidraw");
  if (dir == nullptr)
    return false;
  bool any = false;
  while (dirent *entry = readdir(dir))
    any = any || entry->d_name[0] != '.';
  closedir(dir);
  return any;
}

struct Case {
  std::vector<std::string> arguments;
  std::string output;
  int exitCode;
};

TEST(Process, CommandLinesThatNeedNoDevice) {
  const Case cases[] = {
      {{}, USAGE, 0},
      {{"-O", "1"}, UnknownCommand("-O"), 0},
      {{"/o", "1"}, UnknownCommand("/o"), 0},
      {{"-o1"}, UnknownCommand("-o1"), 0},
      {{""}, UnknownCommand(""), 0},
      {{"--c"}, UnknownCommand("--c"), 0},
      {{"-q", "9"}, UnknownCommand("-q"), 0},
      {{"-o"}, WRONG_SOCKET, 0},
      {{"-f", "0"}, WRONG_SOCKET, 0},
      {{"-g", "5"}, WRONG_SOCKET, 0},
      {{"-o", "-1"}, WRONG_SOCKET, 0},
      {{"-o", "abc"}, WRONG_SOCKET, 0},
      {{"-o", "4294967297"}, WRONG_SOCKET, 0},
  };
  for (const Case &c : cases) {
    RunResult run = RunTorvanel(c.arguments);
    std::string shown = c.arguments.empty() ? "(none)" : c.arguments[0];
    EXPECT_EQ(run.output, c.output) << shown;
    EXPECT_EQ(run.exitCode, c.exitCode) << shown;
  }
}

TEST(Process, NoDeviceOnThisMachine) {
  if (MachineHasHidInterfaces())
    GTEST_SKIP() << "this machine has HID interfaces; the no-device runs "
                    "need a machine without any";
  const Case cases[] = {
      {{"-c"}, "No device found!\n", 2},
      {{"-c", "junk"}, "No device found!\n", 2},
      {{"-x"}, "No device found!\n", 0},
      {{"-o", "1"}, "No device found!\n", 0},
      {{"-f", " +02x"}, "No device found!\n", 0},
      {{"-g", "4", "extra"}, "No device found!\n", 0},
  };
  for (const Case &c : cases) {
    RunResult run = RunTorvanel(c.arguments);
    EXPECT_EQ(run.output, c.output) << c.arguments[0];
    EXPECT_EQ(run.exitCode, c.exitCode) << c.arguments[0];
  }
}

TEST(Process, ArgumentsAreEchoedByteForByteUnderTheCLocale) {
  const std::string arguments[] = {
      "-\xC3\xBC",              // a UTF-8 letter
      "-\xFF\xFE\x80 \xC3(",    // bytes that are not UTF-8
      std::string(100000, 'x'), // a long argument
      "%s%n%d%ls%%%x%9999999d", // looks like a format string
  };
  for (const std::string &argument : arguments) {
    RunResult run = RunTorvanel({argument, "1"});
    EXPECT_EQ(run.output, UnknownCommand(argument)) << argument.substr(0, 20);
    EXPECT_EQ(run.exitCode, 0);
  }
}

// Whatever becomes of stdout, the exit code is the task's own: a script that
// reads it must not take a switched socket for a crash (status 141).
TEST(Process, ExitCodeDoesNotDependOnStdout) {
  std::vector<Case> cases = {
      {{}, USAGE, 0},
      {{"-q", "9"}, UnknownCommand("-q"), 0},
      {{"-o"}, WRONG_SOCKET, 0},
      {{"-g", "5"}, WRONG_SOCKET, 0},
  };
  if (!MachineHasHidInterfaces()) {
    cases.push_back({{"-o", "1"}, "No device found!\n", 0});
    cases.push_back({{"-f", "2"}, "No device found!\n", 0});
    cases.push_back({{"-g", "3"}, "No device found!\n", 0});
    cases.push_back({{"-c"}, "No device found!\n", 2});
    cases.push_back({{"-x"}, "No device found!\n", 0});
  }
  for (Stdout stdoutIs : {Stdout::ReaderGone, Stdout::Closed}) {
    for (const Case &c : cases) {
      RunResult run = RunTorvanel(c.arguments, stdoutIs);
      EXPECT_EQ(run.exitCode, c.exitCode)
          << (c.arguments.empty() ? "(none)" : c.arguments[0]) << ", stdout "
          << (stdoutIs == Stdout::Closed ? "closed" : "a pipe without reader");
    }
  }
}

// A message far longer than a pipe holds, into a non-blocking pipe that is
// full for a while: it arrives whole.
TEST(Process, NonBlockingStdoutGetsTheWholeMessage) {
  const std::string argument(100000, 'x');
  RunResult run = RunTorvanel({argument, "1"}, Stdout::NonBlockingSlowReader);
  EXPECT_EQ(run.output.size(), UnknownCommand(argument).size());
  EXPECT_TRUE(run.output == UnknownCommand(argument));
  EXPECT_EQ(run.exitCode, 0);
}

} // namespace
