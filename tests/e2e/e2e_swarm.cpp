// e2e_swarm: starts many runs of a program at once in the test VM and
// reports how each ended, for the load scenarios and their benchmark.
//
//   e2e_swarm DIR COUNT PROGRAM ARG... [-- ARG...]...
//
// Run I (0 to COUNT-1) gets the argument list I modulo the number of lists,
// so "-- -o 1 -- -f 1" alternates the two. Every run is forked and waits at
// one gate until all are there, then they start together. Run I's standard
// output and error go to DIR/I.out and DIR/I.err. Once all have ended (or
// after 120 s, when the rest are killed and count as 124), one line per run
// in order, "I LIST CODE US OWN_US" (CODE as a shell's $?, US the
// microseconds from the gate's opening to its end, OWN_US from the moment
// it went on from the gate, which on a busy CPU comes later), then "total
// US". Exit status 0, or 1 when the runs could not be started.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const long LIMIT_US = 120000000;

struct SwarmRun {
  pid_t pid = -1;
  size_t list = 0;
  int code = -1;
  long long us = -1;
  long long startedUs = -1; // after the gate, as the run told
};

// What a run sends up the start pipe once it has gone through the gate.
struct StartNote {
  size_t index;
  long long at;
};

long long NowUs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000000LL + now.tv_nsec / 1000;
}

// The argument lists after PROGRAM, each with PROGRAM first.
std::vector<std::vector<char *>> SplitLists(char *program, int argc,
                                            char **argv) {
  std::vector<std::vector<char *>> lists(1, {program});
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--") == 0)
      lists.push_back({program});
    else
      lists.back().push_back(argv[i]);
  }
  for (std::vector<char *> &list : lists)
    list.push_back(nullptr);
  return lists;
}

bool RedirectTo(const std::string &path, int fd) {
  int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (file < 0)
    return false;
  bool done = dup2(file, fd) == fd;
  close(file);
  return done;
}

// The child's side: waits at the gate, then becomes the run.
[[noreturn]] void StartRun(const std::string &dir, size_t index, int gate,
                           int starts, std::vector<char *> &list) {
  std::string base = dir + "/" + std::to_string(index);
  if (!RedirectTo(base + ".out", 1) || !RedirectTo(base + ".err", 2))
    _exit(127);
  char byte;
  while (read(gate, &byte, 1) > 0) {
  }
  close(gate);
  // Smaller than PIPE_BUF: the notes of many runs never mix.
  StartNote note = {index, NowUs()};
  if (write(starts, &note, sizeof note) != sizeof note)
    _exit(127);
  close(starts);
  execv(list[0], list.data());
  std::perror(list[0]);
  _exit(127);
}

int ExitCodeOf(int status) {
  if (WIFEXITED(status))
    return WEXITSTATUS(status);
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : 127;
}

// Reaps every run that has ended, stamping it with the time.
size_t ReapEnded(std::vector<SwarmRun> *runs, long long started) {
  size_t reaped = 0;
  int status = 0;
  pid_t pid;
  while ((pid = waitpid(-1, &status, WNOHANG)) > 0) {
    long long at = NowUs() - started;
    for (SwarmRun &run : *runs)
      if (run.pid == pid) {
        run.code = ExitCodeOf(status);
        run.us = at;
        ++reaped;
      }
  }
  return reaped;
}

} // namespace

int main(int argc, char **argv) {
  long count = argc >= 4 ? std::strtol(argv[2], nullptr, 10) : 0;
  // The start notes of all runs fit in a pipe, read once all have ended.
  if (argc < 4 || count <= 0 || count > 2000) {
    std::fputs("usage: e2e_swarm DIR COUNT PROGRAM ARG... [-- ARG...]...\n",
               stderr);
    return 1;
  }
  std::string dir = argv[1];
  std::vector<std::vector<char *>> lists =
      SplitLists(argv[3], argc - 4, argv + 4);
  sigset_t childEnded;
  sigemptyset(&childEnded);
  sigaddset(&childEnded, SIGCHLD);
  sigprocmask(SIG_BLOCK, &childEnded, nullptr);
  int gate[2];
  int starts[2];
  if (pipe(gate) != 0 || pipe(starts) != 0 ||
      fcntl(starts[0], F_SETFL, O_NONBLOCK) != 0) {
    std::perror("e2e_swarm: pipe");
    return 1;
  }
  std::fflush(nullptr);
  std::vector<SwarmRun> runs(static_cast<size_t>(count));
  for (size_t i = 0; i < runs.size(); ++i) {
    runs[i].list = i % lists.size();
    runs[i].pid = fork();
    if (runs[i].pid == 0) {
      close(gate[1]);
      close(starts[0]);
      sigprocmask(SIG_UNBLOCK, &childEnded, nullptr);
      StartRun(dir, i, gate[0], starts[1], lists[runs[i].list]);
    }
    if (runs[i].pid < 0) {
      std::perror("e2e_swarm: fork");
      for (size_t j = 0; j < i; ++j)
        kill(runs[j].pid, SIGKILL);
      return 1;
    }
  }
  close(gate[0]);
  close(starts[1]);
  long long started = NowUs();
  close(gate[1]); // the gate opens for all at once
  size_t ended = 0;
  while (ended < runs.size()) {
    long long left = LIMIT_US - (NowUs() - started);
    if (left <= 0)
      break;
    timespec wait = {static_cast<time_t>(left / 1000000),
                     static_cast<long>(left % 1000000) * 1000};
    sigtimedwait(&childEnded, nullptr, &wait);
    ended += ReapEnded(&runs, started);
  }
  StartNote note;
  while (read(starts[0], &note, sizeof note) == sizeof note)
    if (note.index < runs.size())
      runs[note.index].startedUs = note.at - started;
  close(starts[0]);
  for (SwarmRun &run : runs)
    if (run.code < 0) {
      kill(run.pid, SIGKILL);
      waitpid(run.pid, nullptr, 0);
      run.code = 124;
      run.us = NowUs() - started;
    }
  long long total = 0;
  for (size_t i = 0; i < runs.size(); ++i) {
    long long own =
        runs[i].startedUs < 0 ? runs[i].us : runs[i].us - runs[i].startedUs;
    std::printf("%zu %zu %d %lld %lld\n", i, runs[i].list, runs[i].code,
                runs[i].us, own);
    if (runs[i].us > total)
      total = runs[i].us;
  }
  std::printf("total %lld\n", total);
  return 0;
}
