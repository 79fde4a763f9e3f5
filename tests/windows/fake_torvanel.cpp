// Stands in for Torvanel.exe in the batch adapter's test, as
// tests/adapter/fake_torvanel does for the POSIX one: appends its command
// line to %FAKE_TORVANEL_LOG% and answers an option -X with
// %FAKE_TORVANEL_X%, given as "STATUS MESSAGE" with \n for a line break.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void LogCommandLine(int argc, char **argv) {
  const char *logPath = std::getenv("FAKE_TORVANEL_LOG");
  if (logPath == nullptr)
    return;
  std::FILE *log = std::fopen(logPath, "ab");
  if (log == nullptr)
    return;
  for (int i = 1; i < argc; ++i)
    std::fprintf(log, "%s%s", i > 1 ? " " : "", argv[i]);
  std::fputs("\n", log);
  std::fclose(log);
}

const char *FindReply(const char *option) {
  if (std::strlen(option) != 2 || option[0] != '-')
    return nullptr;
  char name[] = "FAKE_TORVANEL_?";
  name[sizeof name - 2] =
      static_cast<char>(std::toupper(static_cast<unsigned char>(option[1])));
  return std::getenv(name);
}

} // namespace

int main(int argc, char **argv) {
  LogCommandLine(argc, argv);
  const char *reply = argc > 1 ? FindReply(argv[1]) : nullptr;
  if (reply == nullptr || *reply == '\0') {
    std::printf("Unknown command %s!\nExecute application with no arguments "
                "to get help.\n",
                argc > 1 ? argv[1] : "");
    return 0;
  }
  int status = std::atoi(reply);
  const char *message = std::strchr(reply, ' ');
  for (const char *c = message ? message + 1 : ""; *c != '\0'; ++c) {
    if (c[0] == '\\' && c[1] == 'n') {
      std::putchar('\n');
      ++c;
    } else {
      std::putchar(*c);
    }
  }
  return status;
}
