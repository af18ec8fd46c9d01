// A program for the process tests: writes its arguments, one a line, to $PEER_OUT, then
// sleeps for the milliseconds of "sleep=N" and exits with the code of "exit=N" when its
// command line holds them.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

int main(int argc, char** argv) {
  if (const char* out = std::getenv("PEER_OUT")) {
    if (FILE* f = std::fopen(out, "w")) {
      std::fprintf(f, "%d\n", argc - 1);
      for (int i = 1; i < argc; ++i) std::fprintf(f, "%s\n", argv[i]);
      std::fclose(f);
    }
  }
  long sleep_ms = 0;
  int code = 0;
  for (int i = 1; i < argc; ++i) {
    if (const char* s = std::strstr(argv[i], "sleep=")) sleep_ms = std::strtol(s + 6, nullptr, 10);
    if (const char* e = std::strstr(argv[i], "exit=")) code = static_cast<int>(std::strtol(e + 5, nullptr, 10));
  }
  if (sleep_ms > 0 && sleep_ms < 60000) std::this_thread::sleep_for(std::chrono::milliseconds(sleep_ms));
  return code;
}
