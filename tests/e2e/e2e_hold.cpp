// e2e_hold: runs a program in the test VM and stops it at one system call
// until the scenario lets it go on, without ptrace.
//
//   e2e_hold open:PATH|lock:N HELD RELEASE PROGRAM [ARG]...
//
// open:PATH holds the program's first open of PATH, lock:N its Nth
// exclusive flock. When the call is reached, e2e_hold creates HELD and
// waits until RELEASE exists (60 s at most); then the call goes on as the
// program made it. The program's other calls go on at once. The exit
// status is the program's (128 + N after signal N, 127 when it could not
// be started).
//
// The program runs under a seccomp filter whose listener e2e_hold keeps
// (SECCOMP_RET_USER_NOTIF): the held call waits in the kernel, with no
// timing guess and nothing else of the program slowed but the calls the
// filter names.
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

struct HoldOptions {
  const char *path = nullptr;   // open:PATH
  unsigned long lockNumber = 0; // lock:N
  const char *heldPath = nullptr;
  const char *releasePath = nullptr;
  char **program = nullptr;
};

const long RELEASE_WAIT_MS = 60000;

bool ParseHoldOptions(int argc, char **argv, HoldOptions *options) {
  if (argc < 5)
    return false;
  const char *what = argv[1];
  if (std::strncmp(what, "open:", 5) == 0 && what[5] == '/') {
    options->path = what + 5;
  } else if (std::strncmp(what, "lock:", 5) == 0) {
    char *end = nullptr;
    options->lockNumber = std::strtoul(what + 5, &end, 10);
    if (end == what + 5 || *end != '\0' || options->lockNumber == 0)
      return false;
  } else {
    return false;
  }
  options->heldPath = argv[2];
  options->releasePath = argv[3];
  options->program = argv + 4;
  return true;
}

// The system calls the filter hands to the listener.
std::vector<unsigned> HeldCalls(const HoldOptions &options) {
  if (options.path == nullptr)
    return {__NR_flock};
#ifdef __NR_open
  return {__NR_openat, __NR_open};
#else
  return {__NR_openat};
#endif
}

// Installs the filter on the calling process; the listener's descriptor,
// or -1.
int InstallFilter(const std::vector<unsigned> &calls) {
  std::vector<sock_filter> code;
  code.push_back(
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
  for (size_t i = 0; i < calls.size(); ++i) {
    unsigned char toNotify = static_cast<unsigned char>(calls.size() - i);
    code.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, calls[i], toNotify, 0));
  }
  code.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  code.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF));
  sock_fprog program = {static_cast<unsigned short>(code.size()), code.data()};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
    return -1;
  return static_cast<int>(syscall(__NR_seccomp, SECCOMP_SET_MODE_FILTER,
                                  SECCOMP_FILTER_FLAG_NEW_LISTENER, &program));
}

bool SendDescriptor(int socket, int fd) {
  char byte = 0;
  iovec data = {&byte, 1};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
  std::memset(control, 0, sizeof(control));
  msghdr message;
  std::memset(&message, 0, sizeof(message));
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof(control);
  cmsghdr *header = CMSG_FIRSTHDR(&message);
  header->cmsg_level = SOL_SOCKET;
  header->cmsg_type = SCM_RIGHTS;
  header->cmsg_len = CMSG_LEN(sizeof(int));
  std::memcpy(CMSG_DATA(header), &fd, sizeof(int));
  return sendmsg(socket, &message, 0) == 1;
}

int ReceiveDescriptor(int socket) {
  char byte = 0;
  iovec data = {&byte, 1};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
  msghdr message;
  std::memset(&message, 0, sizeof(message));
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof(control);
  if (recvmsg(socket, &message, 0) != 1)
    return -1;
  cmsghdr *header = CMSG_FIRSTHDR(&message);
  if (header == nullptr || header->cmsg_type != SCM_RIGHTS)
    return -1;
  int fd = -1;
  std::memcpy(&fd, CMSG_DATA(header), sizeof(int));
  return fd;
}

[[noreturn]] void StartProgram(const HoldOptions &options, int socket) {
  int listener = InstallFilter(HeldCalls(options));
  if (listener < 0 || !SendDescriptor(socket, listener)) {
    std::perror("e2e_hold: installing the filter");
    _exit(127);
  }
  close(listener);
  close(socket);
  execv(options.program[0], options.program);
  std::fprintf(stderr, "e2e_hold: cannot run %s: %s\n", options.program[0],
               std::strerror(errno));
  _exit(127);
}

// The string at ADDRESS in the process, read a page at a time so that the
// read never runs into a page the string does not reach.
bool ReadRemoteString(pid_t pid, unsigned long long address, char *text,
                      size_t size) {
  char name[64];
  std::snprintf(name, sizeof(name), "/proc/%d/mem", static_cast<int>(pid));
  int memory = open(name, O_RDONLY | O_CLOEXEC);
  if (memory < 0)
    return false;
  const unsigned long long page = 4096;
  size_t have = 0;
  bool ended = false;
  while (!ended && have + 1 < size) {
    size_t chunk = static_cast<size_t>(page - (address + have) % page);
    if (chunk > size - 1 - have)
      chunk = size - 1 - have;
    ssize_t got =
        pread(memory, text + have, chunk, static_cast<off_t>(address + have));
    if (got <= 0)
      break;
    ended = std::memchr(text + have, '\0', static_cast<size_t>(got)) != nullptr;
    have += static_cast<size_t>(got);
  }
  close(memory);
  text[have] = '\0';
  return ended;
}

// The call the options name: the path of an open, or the lock's count.
bool IsHeldCall(const HoldOptions &options, int listener,
                const seccomp_notif &call, unsigned long *locks) {
  if (options.path == nullptr) {
    if ((call.data.args[1] & LOCK_EX) == 0)
      return false;
    return ++*locks == options.lockNumber;
  }
  unsigned long long address = call.data.args[1];
#ifdef __NR_open
  if (call.data.nr == __NR_open)
    address = call.data.args[0];
#endif
  char path[PATH_MAX];
  if (!ReadRemoteString(call.pid, address, path, sizeof(path)))
    return false;
  // The process may have gone and its ID been reused while the path was
  // read.
  __u64 id = call.id;
  if (ioctl(listener, SECCOMP_IOCTL_NOTIF_ID_VALID, &id) != 0)
    return false;
  return std::strcmp(path, options.path) == 0;
}

void Pause(long ms) {
  timespec pause = {ms / 1000, (ms % 1000) * 1000000};
  nanosleep(&pause, nullptr);
}

void HoldUntilReleased(const HoldOptions &options) {
  FILE *held = std::fopen(options.heldPath, "w");
  if (held != nullptr)
    std::fclose(held);
  long waited = 0;
  while (access(options.releasePath, F_OK) != 0) {
    if (waited >= RELEASE_WAIT_MS) {
      std::fprintf(stderr, "e2e_hold: %s did not appear within %ld s\n",
                   options.releasePath, RELEASE_WAIT_MS / 1000);
      return;
    }
    Pause(1);
    ++waited;
  }
}

// Answers the filter's calls until the program has ended; its wait status.
int ServeCalls(const HoldOptions &options, int listener, pid_t child) {
  bool holding = true;
  unsigned long locks = 0;
  int status = 0;
  for (;;) {
    pid_t done = waitpid(child, &status, WNOHANG);
    if (done == child)
      return status;
    pollfd ready = {listener, POLLIN, 0};
    if (poll(&ready, 1, 10) <= 0 || (ready.revents & POLLIN) == 0) {
      // The filter's last process ended: nothing more to answer.
      if ((ready.revents & POLLHUP) != 0)
        Pause(1);
      continue;
    }
    seccomp_notif call;
    std::memset(&call, 0, sizeof(call));
    if (ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, &call) != 0)
      continue; // gone before it was received
    if (holding && IsHeldCall(options, listener, call, &locks)) {
      holding = false;
      HoldUntilReleased(options);
    }
    seccomp_notif_resp answer;
    std::memset(&answer, 0, sizeof(answer));
    answer.id = call.id;
    answer.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
    ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, &answer);
  }
}

} // namespace

int main(int argc, char **argv) {
  HoldOptions options;
  if (!ParseHoldOptions(argc, argv, &options)) {
    std::fputs("usage: e2e_hold open:PATH|lock:N HELD RELEASE PROGRAM "
               "[ARG]...\n",
               stderr);
    return 127;
  }
  int sockets[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0) {
    std::perror("e2e_hold: socketpair");
    return 127;
  }
  std::fflush(nullptr);
  pid_t child = fork();
  if (child < 0) {
    std::perror("e2e_hold: fork");
    return 127;
  }
  if (child == 0) {
    close(sockets[0]);
    StartProgram(options, sockets[1]);
  }
  close(sockets[1]);
  int listener = ReceiveDescriptor(sockets[0]);
  close(sockets[0]);
  int status = 0;
  if (listener < 0) {
    waitpid(child, &status, 0);
  } else {
    status = ServeCalls(options, listener, child);
    close(listener);
  }
  if (WIFEXITED(status))
    return WEXITSTATUS(status);
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : 127;
}
