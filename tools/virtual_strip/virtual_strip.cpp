// virtual_strip: a virtual USB outlet strip over Linux uhid, for trying the
// tool and scripts without the hardware, and for the end-to-end tests.
#include "tools/virtual_strip/strip_options.h"
#include "tools/virtual_strip/strip_reports.h"
#include "tools/virtual_strip/uhid_device.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

const int NODE_WAIT_MS = 10000;
const int NODE_POLL_MS = 5;
const int VANISH_GRACE_MS = 1000;

struct StripRun {
  StripOptions options;
  StripState state;
  int uhid = -1;
  int signals = -1;
  std::string uniq;
  std::string node; // empty until the hidraw node exists
  bool started = false;
  bool done = false;
  int exitCode = 0;
};

void Saturate(uint32_t *count) {
  if (*count != UINT32_MAX)
    ++*count;
}

long long NowMs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000LL + now.tv_nsec / 1000000;
}

// Replaces the file as a whole so that a reader never sees half of it.
bool WriteFileAtomically(const std::string &path, const std::string &text) {
  std::string temporary = path + ".tmp";
  FILE *file = std::fopen(temporary.c_str(), "we");
  if (file == nullptr)
    return false;
  bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  written = std::fclose(file) == 0 && written;
  if (!written || std::rename(temporary.c_str(), path.c_str()) != 0) {
    std::remove(temporary.c_str());
    return false;
  }
  return true;
}

void SaveCounts(const StripRun &run) {
  if (run.options.countsPath.empty())
    return;
  if (!WriteFileAtomically(run.options.countsPath,
                           FormatStripCounts(run.state)))
    std::fprintf(stderr, "virtual_strip: cannot write %s: %s\n",
                 run.options.countsPath.c_str(), std::strerror(errno));
}

void PrintCounts(const StripRun &run) {
  std::fputs(FormatStripCounts(run.state).c_str(), stdout);
  std::fflush(stdout);
}

void Unplug(StripRun *run, const char *why) {
  DestroyUhidDevice(run->uhid);
  std::printf("virtual_strip: unplugged (%s)\n", why);
  run->done = true;
}

void HandleGetReport(StripRun *run, const uhid_get_report_req &request) {
  uint8_t reply[STRIP_REPLY_CAPACITY];
  size_t size = 0;
  StripAnswer answer =
      AnswerGetReport(run->options, &run->state, request.rnum,
                      request.rtype == UHID_FEATURE_REPORT, reply, &size);
  // Counted before the answer: whoever reads the file after the answer sees
  // this request in it.
  SaveCounts(*run);
  if (answer == StripAnswer::Vanish)
    Unplug(run, "vanished after the read");
  else if (answer != StripAnswer::NoReply &&
           !SendGetReportReply(run->uhid, request.id,
                               answer == StripAnswer::ReplyError, reply, size))
    std::fprintf(stderr, "virtual_strip: cannot answer a read: %s\n",
                 std::strerror(errno));
}

void HandleSetReport(StripRun *run, const uhid_set_report_req &request) {
  size_t size = request.size;
  if (size > sizeof request.data)
    size = sizeof request.data;
  StripAnswer answer =
      AnswerSetReport(run->options, &run->state, request.rnum,
                      request.rtype == UHID_FEATURE_REPORT, request.data, size);
  SaveCounts(*run);
  if (answer == StripAnswer::Vanish)
    Unplug(run, "vanished after the read");
  else if (answer != StripAnswer::NoReply &&
           !SendSetReportReply(run->uhid, request.id,
                               answer == StripAnswer::ReplyError))
    std::fprintf(stderr, "virtual_strip: cannot answer a write: %s\n",
                 std::strerror(errno));
}

void HandleUhidEvent(StripRun *run) {
  uhid_event event;
  if (!ReadUhidEvent(run->uhid, &event)) {
    std::fprintf(stderr, "virtual_strip: reading /dev/uhid: %s\n",
                 std::strerror(errno));
    run->done = true;
    run->exitCode = 1;
    return;
  }
  switch (event.type) {
  case UHID_START:
    run->started = true;
    break;
  case UHID_OPEN:
    Saturate(&run->state.openCount);
    SaveCounts(*run);
    break;
  case UHID_GET_REPORT:
    HandleGetReport(run, event.u.get_report);
    break;
  case UHID_SET_REPORT:
    HandleSetReport(run, event.u.set_report);
    break;
  default: // open, close, output reports (keyboard LEDs), stop
    break;
  }
}

// Handles what the kernel has queued already: whatever a finished client
// did is then in the counts.
void DrainUhidEvents(StripRun *run) {
  pollfd fd = {run->uhid, POLLIN, 0};
  while (!run->done && poll(&fd, 1, 0) > 0 && (fd.revents & POLLIN))
    HandleUhidEvent(run);
}

void HandleSignal(StripRun *run) {
  signalfd_siginfo info;
  if (read(run->signals, &info, sizeof info) != sizeof info)
    return;
  if (info.ssi_signo == SIGUSR1) {
    DrainUhidEvents(run);
    SaveCounts(*run);
    PrintCounts(*run);
  } else if (info.ssi_signo == SIGUSR2) {
    DrainUhidEvents(run);
    RestoreStripReports(run->options, &run->state);
    SaveCounts(*run);
  } else
    Unplug(run, "stopped by a signal");
}

// Looks for our own hidraw node and announces it once it is there.
void WatchForNode(StripRun *run) {
  std::string node;
  if (!FindHidrawNode(run->uniq, &node) ||
      access(("/dev/" + node).c_str(), F_OK) != 0)
    return;
  run->node = node;
  std::printf("virtual_strip: ready as /dev/%s (%04X:%04X, serial %s)\n",
              node.c_str(), run->options.vendorId, run->options.productId,
              run->uniq.c_str());
  std::fflush(stdout);
  if (!run->options.readyPath.empty() &&
      !WriteFileAtomically(run->options.readyPath, node + "\n"))
    std::fprintf(stderr, "virtual_strip: cannot write %s: %s\n",
                 run->options.readyPath.c_str(), std::strerror(errno));
}

int BlockSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  sigaddset(&set, SIGUSR1);
  sigaddset(&set, SIGUSR2);
  if (sigprocmask(SIG_BLOCK, &set, nullptr) != 0)
    return -1;
  return signalfd(-1, &set, SFD_CLOEXEC);
}

int Serve(StripRun *run) {
  long long start = NowMs();
  long long end = run->options.lifetimeSeconds > 0
                      ? start + run->options.lifetimeSeconds * 1000LL
                      : -1;
  long long vanishBy = -1;
  while (!run->done) {
    long long now = NowMs();
    if (run->node.empty()) {
      WatchForNode(run);
      if (run->node.empty() && now - start > NODE_WAIT_MS) {
        std::fprintf(stderr,
                     "virtual_strip: no hidraw node after %d s (%s); is "
                     "hid-generic loaded?\n",
                     NODE_WAIT_MS / 1000,
                     run->started ? "the device was started"
                                  : "no driver started the device");
        DestroyUhidDevice(run->uhid);
        return 1;
      }
    }
    if (run->state.vanishArmed && vanishBy < 0)
      vanishBy = now + VANISH_GRACE_MS;
    if (vanishBy >= 0 && now >= vanishBy) {
      Unplug(run, "vanished after the read");
      break;
    }
    if (end >= 0 && now >= end) {
      Unplug(run, "lifetime over");
      break;
    }
    long long wait = -1;
    if (run->node.empty())
      wait = NODE_POLL_MS;
    for (long long deadline : {end, vanishBy})
      if (deadline >= 0 && (wait < 0 || deadline - now < wait))
        wait = deadline - now;
    pollfd fds[2] = {{run->uhid, POLLIN, 0}, {run->signals, POLLIN, 0}};
    int ready = poll(fds, 2, static_cast<int>(wait));
    if (ready < 0 && errno != EINTR) {
      std::perror("virtual_strip: poll");
      DestroyUhidDevice(run->uhid);
      return 1;
    }
    if (ready > 0 && (fds[1].revents & POLLIN))
      HandleSignal(run);
    if (ready > 0 && !run->done && (fds[0].revents & (POLLIN | POLLERR)))
      HandleUhidEvent(run);
  }
  return run->exitCode;
}

int RunStrip(StripRun *run) {
  InitializeStrip(run->options, &run->state);
  run->uniq = run->options.serial.empty() ? "VSTRIP-" + std::to_string(getpid())
                                          : run->options.serial;
  std::string phys = "virtual_strip/" + std::to_string(getpid());
  UhidIdentity identity = {run->options.vendorId, run->options.productId,
                           run->options.model == StripModel::Keyboard
                               ? "Virtual keyboard (virtual_strip)"
                               : "Virtual outlet strip (virtual_strip)",
                           phys.c_str(), run->uniq.c_str()};
  std::vector<uint8_t> descriptor = StripDescriptor(run->options);
  if (!CreateUhidDevice(run->uhid, identity, descriptor.data(),
                        descriptor.size())) {
    std::fprintf(stderr, "virtual_strip: cannot create the device: %s\n",
                 std::strerror(errno));
    return 1;
  }
  SaveCounts(*run);
  int exitCode = Serve(run);
  PrintCounts(*run);
  return exitCode;
}

} // namespace

int main(int argc, char **argv) {
  StripRun run;
  std::string error;
  switch (ParseStripOptions(argc, argv, &run.options, &error)) {
  case StripParse::Help:
    std::fputs(StripUsageText(), stdout);
    return 0;
  case StripParse::Error:
    std::fprintf(stderr, "virtual_strip: %s\nTry 'virtual_strip --help'.\n",
                 error.c_str());
    return 2;
  case StripParse::Run:
    break;
  }
  run.signals = BlockSignals();
  if (run.signals < 0) {
    std::perror("virtual_strip: signals");
    return 1;
  }
  run.uhid = OpenUhid();
  if (run.uhid < 0) {
    std::fprintf(stderr,
                 "virtual_strip: cannot open /dev/uhid: %s (root and the "
                 "uhid module are needed)\n",
                 std::strerror(errno));
    close(run.signals);
    return 1;
  }
  int exitCode = RunStrip(&run);
  close(run.uhid);
  close(run.signals);
  return exitCode;
}
