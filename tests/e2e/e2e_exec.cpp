// e2e_exec: runs a program in the test VM as another user and/or timed.
//
//   e2e_exec [--user UID:GID[:GID,...]] [--time FILE] PROGRAM [ARG]...
//
// --user drops to that uid with that primary gid and exactly the listed
// supplementary groups (none when the list is left out). --time writes the
// program's wall time in microseconds to FILE. The exit status is the
// program's (128 + N after signal N, 127 when it could not be started).
#include <grp.h>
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
               "PROGRAM [ARG]...\n",
               stderr);
    return 127;
  }
  std::fflush(nullptr);
  long long start = NowUs();
  pid_t child = fork();
  if (child < 0) {
    std::perror("e2e_exec: fork");
    return 127;
  }
  if (child == 0)
    StartProgram(options);
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) {
      std::perror("e2e_exec: waitpid");
      return 127;
    }
  }
  long long elapsed = NowUs() - start;
  if (options.timePath != nullptr) {
    FILE *file = std::fopen(options.timePath, "w");
    if (file != nullptr) {
      std::fprintf(file, "%lld\n", elapsed);
      std::fclose(file);
    }
  }
  if (WIFEXITED(status))
    return WEXITSTATUS(status);
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : 127;
}
