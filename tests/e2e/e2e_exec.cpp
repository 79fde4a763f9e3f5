// e2e_exec: runs a program in the test VM as another user and/or timed.
//
//   e2e_exec [--user UID:GID[:GID,...]] [--time FILE] [--limit SECONDS]
//            [--pid FILE] PROGRAM [ARG]...
//
// --user drops to that uid with that primary gid and exactly the listed
// supplementary groups (none when the list is left out). --time writes the
// program's wall time in microseconds to FILE. --limit kills the program
// when it runs longer (status 124), so one hung run cannot eat the VM's
// time. --pid writes the program's process ID to FILE once it runs, for a
// scenario that stops and continues it. The exit status is the program's (128 +
// N after signal N, 127 when it could not be started).
#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

struct ExecOptions {
  bool switchUser = false;
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;
  const char *timePath = nullptr;
  const char *pidPath = nullptr;
  long limitSeconds = 0;
  char **program = nullptr;
};

bool ParseId(const char *text, const char **rest, unsigned long *id) {
  char *end = nullptr;
  errno = 0;
  *id = std::strtoul(text, &end, 10);
  if (end == text || errno != 0 || *id > 0xFFFFFFFEul)
    return false;
  *rest = end;
  return true;
}

bool ParseUser(const char *text, ExecOptions *options) {
  unsigned long id = 0;
  if (!ParseId(text, &text, &id) || *text != ':')
    return false;
  options->uid = static_cast<uid_t>(id);
  if (!ParseId(text + 1, &text, &id))
    return false;
  options->gid = static_cast<gid_t>(id);
  if (*text == '\0')
    return true;
  if (*text != ':')
    return false;
  do {
    if (!ParseId(text + 1, &text, &id))
      return false;
    options->groups.push_back(static_cast<gid_t>(id));
  } while (*text == ',');
  return *text == '\0';
}

bool ParseExecOptions(int argc, char **argv, ExecOptions *options) {
  int i = 1;
  for (; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--user") == 0) {
      if (!ParseUser(argv[i + 1], options))
        return false;
      options->switchUser = true;
    } else if (std::strcmp(argv[i], "--time") == 0) {
      options->timePath = argv[i + 1];
    } else if (std::strcmp(argv[i], "--pid") == 0) {
      options->pidPath = argv[i + 1];
    } else if (std::strcmp(argv[i], "--limit") == 0) {
      char *end = nullptr;
      options->limitSeconds = std::strtol(argv[i + 1], &end, 10);
      if (*end != '\0' || options->limitSeconds <= 0)
        return false;
    } else {
      break;
    }
  }
  if (i >= argc || argv[i][0] == '-')
    return false;
  options->program = argv + i;
  return true;
}

[[noreturn]] void StartProgram(const ExecOptions &options) {
  if (options.switchUser &&
      (setgroups(options.groups.size(), options.groups.data()) != 0 ||
       setgid(options.gid) != 0 || setuid(options.uid) != 0)) {
    std::perror("e2e_exec: switching the user");
    _exit(127);
  }
  execv(options.program[0], options.program);
  std::fprintf(stderr, "e2e_exec: cannot run %s: %s\n", options.program[0],
               std::strerror(errno));
  _exit(127);
}

long long NowUs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000000LL + now.tv_nsec / 1000;
}

} // namespace

int main(int argc, char **argv) {
  ExecOptions options;
  if (!ParseExecOptions(argc, argv, &options)) {
    std::fputs("usage: e2e_exec [--user UID:GID[:GID,...]] [--time FILE] "
               "[--limit SECONDS] [--pid FILE] PROGRAM [ARG]...\n",
               stderr);
    return 127;
  }
  // SIGCHLD stays blocked so that the wait below can have a deadline.
  sigset_t childSignal;
  sigemptyset(&childSignal);
  sigaddset(&childSignal, SIGCHLD);
  sigprocmask(SIG_BLOCK, &childSignal, nullptr);
  std::fflush(nullptr);
  long long start = NowUs();
  pid_t child = fork();
  if (child < 0) {
    std::perror("e2e_exec: fork");
    return 127;
  }
  if (child == 0) {
    sigprocmask(SIG_UNBLOCK, &childSignal, nullptr);
    StartProgram(options);
  }
  if (options.pidPath != nullptr) {
    FILE *file = std::fopen(options.pidPath, "w");
    if (file != nullptr) {
      std::fprintf(file, "%d\n", static_cast<int>(child));
      std::fclose(file);
    }
  }
  int status = 0;
  bool killed = false;
  for (;;) {
    pid_t done = waitpid(child, &status, WNOHANG);
    if (done == child)
      break;
    if (done < 0 && errno != EINTR) {
      std::perror("e2e_exec: waitpid");
      return 127;
    }
    long long left = options.limitSeconds * 1000000LL - (NowUs() - start);
    if (options.limitSeconds > 0 && left <= 0) {
      kill(child, SIGKILL);
      killed = true;
      waitpid(child, &status, 0);
      break;
    }
    timespec wait = {1, 0};
    if (options.limitSeconds > 0 && left < 1000000)
      wait = {0, static_cast<long>(left * 1000)};
    sigtimedwait(&childSignal, nullptr, &wait);
  }
  long long elapsed = NowUs() - start;
  if (options.timePath != nullptr) {
    FILE *file = std::fopen(options.timePath, "w");
    if (file != nullptr) {
      std::fprintf(file, "%lld\n", elapsed);
      std::fclose(file);
    }
  }
  if (killed) {
    std::fprintf(stderr, "e2e_exec: %s ran longer than %ld s; killed\n",
                 options.program[0], options.limitSeconds);
    return 124;
  }
  if (WIFEXITED(status))
    return WEXITSTATUS(status);
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : 127;
}
