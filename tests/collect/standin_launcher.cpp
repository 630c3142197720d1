// Stands in for the instrumentation launcher in the collect tests. It records
// what it was started with and then ends the way the test asks:
//   STANDIN_RECORD  file that receives one line per argument ("arg <word>"),
//                   per watched variable ("env <name>=<value>" or
//                   "unset <name>") and the current folder ("cwd <path>")
//   STANDIN_SAY     text written to standard output, followed by "\n"
//   STANDIN_SIGNAL  number of a signal the launcher sends itself
//   STANDIN_EXIT    exit status (0 when not set)
#include <signal.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>

namespace {

void record(const char* file, int argc, char** argv) {
  FILE* out = std::fopen(file, "w");
  if (!out) {
    std::perror(file);
    std::exit(99);
  }
  for (int i = 0; i < argc; ++i) std::fprintf(out, "arg %s\n", argv[i]);
  for (const char* name : {"ORVANE_LIBQELNOTIFY64", "ORVANE_LIBQELNOTIFY32", "PATH"}) {
    const char* value = std::getenv(name);
    if (value) {
      std::fprintf(out, "env %s=%s\n", name, value);
    } else {
      std::fprintf(out, "unset %s\n", name);
    }
  }
  char cwd[PATH_MAX];
  if (getcwd(cwd, sizeof(cwd))) std::fprintf(out, "cwd %s\n", cwd);
  std::fclose(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (const char* file = std::getenv("STANDIN_RECORD")) record(file, argc, argv);
  if (const char* say = std::getenv("STANDIN_SAY")) std::printf("%s\n", say);
  std::fflush(stdout);
  if (const char* signal_number = std::getenv("STANDIN_SIGNAL")) {
    kill(getpid(), std::atoi(signal_number));
    pause();
  }
  const char* status = std::getenv("STANDIN_EXIT");
  return status ? std::atoi(status) : 0;
}
