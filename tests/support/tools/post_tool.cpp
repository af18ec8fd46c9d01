// duvra-post: posts one window message to the running phone of this runtime folder
// ($DUVRA_RUNTIME), as another program of the handheld would, so a test can press keys of a
// phone that runs as a process of its own:
//   duvra-post MESSAGE WPARAM LPARAM      (decimal or 0x hexadecimal numbers)
// Exit status 0 when the message was posted, 1 when no phone window was found within 10 s,
// 2 on bad arguments, 3 when the window was found and refused the message.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "os/user/window.h"

namespace {

bool number(const char* text, long long* out) {
  char* end = nullptr;
  *out = std::strtoll(text, &end, 0);
  return end != text && *end == '\0';
}

}  // namespace

int main(int argc, char** argv) {
  long long message = 0, wparam = 0, lparam = 0;
  if (argc != 4 || !number(argv[1], &message) || !number(argv[2], &wparam) || !number(argv[3], &lparam)) {
    std::fprintf(stderr, "usage: duvra-post MESSAGE WPARAM LPARAM\n");
    return 2;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (int tries = 0; tries < 200; ++tries) {
    if (os::HWND window = os::FindWindow(u"ZenvaroDuvra", nullptr); window != nullptr) {
      if (os::PostMessage(window, static_cast<os::UINT>(message), static_cast<os::WPARAM>(wparam),
                          static_cast<os::LPARAM>(lparam)))
        return 0;
      if (os::IsWindow(window)) {
        std::fprintf(stderr, "duvra-post: refused\n");
        return 3;
      }
    }
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::fprintf(stderr, "duvra-post: no phone window\n");
  return 1;
}
