// Times whole processes: two command lines run in turns (A B, B A, ...), so
// that drift of the machine's load falls on both alike. Reports the wall
// time of each as median and percentiles, the ratio of the medians, and the
// peak resident set of a run (from the child's rusage).
//
//   process_cost RUNS -- A_PROGRAM [ARGS...] -- B_PROGRAM [ARGS...]
//
// Each child's standard output goes to /dev/null. Output: Markdown.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <vector>

// Passed to posix_spawn so that the children get this process's environment.
extern char **environ;

namespace {

struct Sample {
  double wallMicroseconds;
  double cpuMicroseconds; // user + system
  long maxResidentKiB;
  long minorFaults;
  int exitCode;
};

struct Command {
  // The strings belong to main's argv. ParseArguments adds the closing null only after its
  // emptiness checks, since a null entry would make an empty command look filled.
  std::vector<char *> argv; // null-terminated
  std::string text;
  std::vector<Sample> samples;
};

double ToMicroseconds(const timeval &t) {
  return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_usec);
}

double NowMicroseconds() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) * 1e6 +
         static_cast<double>(t.tv_nsec) / 1e3;
}

// One run from spawn to reaped child; false when it could not be started.
bool RunOnce(const Command &command, Sample *sample) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Applies in the child only, so this process's own standard output stays free for the table.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  // Taken before the spawn, so the cost of creating the process counts as part of the run.
  double start = NowMicroseconds();
  pid_t child;
  // posix_spawn does not search PATH, so the program must be given as a path. It returns the error
  // number instead of setting errno, hence strerror(failed) below.
  int failed = posix_spawn(&child, command.argv[0], &actions, nullptr,
                           command.argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) {
    std::fprintf(stderr, "process_cost: cannot start %s: %s\n", command.argv[0],
                 std::strerror(failed));
    return false;
  }
  int status = 0;
  rusage usage;
  // wait4 gives the usage of this one child; getrusage over all children would mix earlier runs
  // into the peak and the sums. A wait interrupted by a signal is simply repeated.
  while (wait4(child, &status, 0, &usage) < 0) {
    if (errno != EINTR)
      return false;
  }
  sample->wallMicroseconds = NowMicroseconds() - start;
  sample->cpuMicroseconds =
      ToMicroseconds(usage.ru_utime) + ToMicroseconds(usage.ru_stime);
  sample->maxResidentKiB = usage.ru_maxrss;
  sample->minorFaults = usage.ru_minflt;
  // A child ended by a signal is recorded as -1. A non-zero exit code is data for the table, not a
  // failed run.
  sample->exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return true;
}

// Interpolates between the two nearest ranks: for 10, 20, 30, 40 and fraction 0.5 the position is
// 1.5, so the result is 20 * 0.5 + 30 * 0.5 = 25. Sorts its own copy, leaving the caller's order
// alone. `values` must not be empty, because size() - 1 would wrap around; main ensures this with
// at least one run.
double Percentile(std::vector<double> values, double fraction) {
  std::sort(values.begin(), values.end());
  double position = fraction * static_cast<double>(values.size() - 1);
  size_t below = static_cast<size_t>(position);
  // Keeps the upper index inside the list when the position is the last element, as with a single
  // value.
  size_t above = std::min(below + 1, values.size() - 1);
  double weight = position - static_cast<double>(below);
  return values[below] * (1 - weight) + values[above] * weight;
}

std::vector<double> ListWallTimes(const Command &command) {
  std::vector<double> times;
  for (const Sample &s : command.samples)
    times.push_back(s.wallMicroseconds);
  return times;
}

void PrintRow(const Command &command) {
  std::vector<double> wall = ListWallTimes(command);
  std::vector<double> cpu;
  std::vector<double> resident;
  std::vector<double> faults;
  long peak = 0;
  std::vector<int> codes;
  for (const Sample &s : command.samples) {
    cpu.push_back(s.cpuMicroseconds);
    resident.push_back(static_cast<double>(s.maxResidentKiB));
    faults.push_back(static_cast<double>(s.minorFaults));
    peak = std::max(peak, s.maxResidentKiB);
    // Each distinct code is kept once, in order of first appearance, so a command whose runs
    // disagree shows up as, say, "1, 0".
    if (std::find(codes.begin(), codes.end(), s.exitCode) == codes.end())
      codes.push_back(s.exitCode);
  }
  std::string exitCodes;
  for (int code : codes)
    exitCodes += (exitCodes.empty() ? "" : ", ") + std::to_string(code);
  std::printf(
      "| `%s` | %zu | %.0f | %.0f | %.0f | %.0f | %.0f / %ld | %.0f | %s |\n",
      command.text.c_str(), command.samples.size(), Percentile(wall, 0.5),
      Percentile(wall, 0.1), Percentile(wall, 0.9), Percentile(cpu, 0.5),
      Percentile(resident, 0.5), peak, Percentile(faults, 0.5),
      exitCodes.c_str());
}

// Splits "RUNS -- A... -- B..." into the two commands.
bool ParseArguments(int argc, char **argv, long *runs, Command *a, Command *b) {
  // Six is the shortest valid line: this program, RUNS, "--", A, "--", B.
  if (argc < 6 || std::strcmp(argv[2], "--") != 0)
    return false;
  char *end = nullptr;
  *runs = std::strtol(argv[1], &end, 10);
  // Refuses trailing characters such as "10x"; an empty RUNS converts to 0 and fails the second
  // test.
  if (*end != '\0' || *runs < 1)
    return false;
  Command *filling = a;
  for (int i = 3; i < argc; ++i) {
    // Only the first "--" after A's words separates; a later one is passed on to B as an ordinary
    // argument.
    if (std::strcmp(argv[i], "--") == 0 && filling == a) {
      filling = b;
      continue;
    }
    filling->argv.push_back(argv[i]);
    filling->text += (filling->text.empty() ? "" : " ") + std::string(argv[i]);
  }
  // B is empty when the second "--" is missing or ends the line, A when the two separators stand
  // next to each other.
  if (a->argv.empty() || b->argv.empty())
    return false;
  a->argv.push_back(nullptr);
  b->argv.push_back(nullptr);
  return true;
}

} // namespace

int main(int argc, char **argv) {
  long runs = 0;
  Command a, b;
  if (!ParseArguments(argc, argv, &runs, &a, &b)) {
    std::fprintf(stderr, "usage: process_cost RUNS -- A_PROGRAM [ARGS...] -- "
                         "B_PROGRAM [ARGS...]\n");
    return 2;
  }
  // Warm the page cache and the binaries' pages; not counted.
  Sample ignored;
  for (int i = 0; i < 20; ++i) {
    if (!RunOnce(a, &ignored) || !RunOnce(b, &ignored))
      return 1;
  }
  std::vector<double> pairRatios;
  for (long i = 0; i < runs; ++i) {
    Sample sa, sb;
    // Even rounds run A first, odd rounds B first. Whichever goes first, sa is A's sample and sb
    // is B's, so the ratio below is B/A in both cases.
    bool aFirst = i % 2 == 0;
    bool ok = aFirst ? RunOnce(a, &sa) && RunOnce(b, &sb)
                     : RunOnce(b, &sb) && RunOnce(a, &sa);
    if (!ok)
      return 1;
    a.samples.push_back(sa);
    b.samples.push_back(sb);
    pairRatios.push_back(sb.wallMicroseconds / sa.wallMicroseconds);
  }
  std::printf("| command | runs | median wall µs | p10 | p90 | median CPU µs "
              "(user+sys) | peak RSS KiB, median / largest | median minor page "
              "faults | exit codes |\n");
  std::printf("|---|---|---|---|---|---|---|---|---|\n");
  PrintRow(a);
  PrintRow(b);
  // The two figures can differ. With A at 100, 200, 300 and B at 110, 400, 330 the medians are 200
  // and 330, ratio 1.65, while the pairs give 1.1, 2.0 and 1.1, median 1.1.
  double ratio =
      Percentile(ListWallTimes(b), 0.5) / Percentile(ListWallTimes(a), 0.5);
  std::printf("\nRatio of medians (B/A): **%.3f**; median of the paired "
              "ratios: %.3f.\n",
              ratio, Percentile(pairRatios, 0.5));
  return 0;
}
