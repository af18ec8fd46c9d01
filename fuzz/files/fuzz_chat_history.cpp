// Arbitrary bytes as a peer's chat history file, replayed when the peer's tab opens on a
// headless screen: records outside their fields end the replay, nothing crashes, and the
// view keeps working for the next message.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

#include "fuzz/temp_folder.h"
#include "os/gdi/gdi.h"
#include "os/kernel/text.h"
#include "os/user/window.h"
#include "platform/chat.h"

namespace {

struct Host {
  std::string root;
  os::HWND window = nullptr;
};

Host& Setup() {
  static Host host = [] {
    Host h;
    h.root = fuzz_temp::MakeFolder("fuzz_chat_");
    setenv("DUVRA_ROOT", h.root.c_str(), 1);
    const std::string runtime = h.root + "/run";
    mkdir(runtime.c_str(), 0700);
    setenv("DUVRA_RUNTIME", runtime.c_str(), 1);
    mkdir((h.root + "/My Documents").c_str(), 0700);
    mkdir((h.root + "/My Documents/Chat").c_str(), 0700);
    os::ScreenSetup(240, 320, 96, false);
    os::RegisterWindowClass(u"FuzzChatHost", os::DefWindowProc);
    h.window = os::CreateWindowEx(0, u"FuzzChatHost", u"", os::WS_POPUP | os::WS_VISIBLE, 0, 26, 240, 294, nullptr,
                                  nullptr, nullptr, nullptr);
    if (h.window == nullptr) abort();
    return h;
  }();
  return host;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Host& host = Setup();
  {
    std::ofstream out(host.root + "/My Documents/Chat/peer.imh", std::ios::binary);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  ChatView view;
  ChatTab* tabs = nullptr;
  view.control_id = 3071;
  view.width = 240;
  view.height = 200;
  os::WStrCopy(view.history_folder, 260, u"\\My Documents\\Chat\\");
  if (qxChatViewCreate(host.window, nullptr, &view, &tabs) != 1) abort();
  qxChatViewTabAdd(&view, &tabs, u"peer", kChatImReceived);
  char16_t text[] = u"after the replay";
  qxChatViewAppend(&view, &tabs, 1, u"peer", text, kChatImReceived, 0);
  if (view.tab_count != 1 || tabs == nullptr || tabs[0].view == nullptr) __builtin_trap();
  qxChatViewDestroy(&view, &tabs);
  // The window's queue is emptied so the run never grows it.
  os::MSG msg{};
  for (int i = 0; i < 10000 && os::PeekMessage(&msg, nullptr, 0, 0, os::PM_REMOVE); ++i) os::DispatchMessage(&msg);
  return 0;
}
