// The contacts application's stand-in: lists the contacts of a vCard file and offers the
// add-in's menu command on the selected one, calling the add-in as the contacts
// application does (its library loaded by name, CePimCommand with the contact's id).
//
//   duvra-contacts [FILE | contacts] [--call N]
// FILE: the vCard file (a path of this machine or a handheld path; default
// "\My Documents\Contacts.vcf"). "contacts", as the phone's Contacts command starts the
// contacts application ("poutlook.exe contacts"), opens the contacts view of the default
// file. --call N: runs the command once on contact N and ends with its result (0 when the
// command completed).
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "os/user/controls.h"
#include "os/kernel/library.h"
#include "os/user/menu.h"
#include "os/kernel/paths.h"
#include "os/shell/pim.h"
#include "os/kernel/text.h"
#include "os/user/window.h"

namespace {

constexpr int kList = 100;
constexpr int kCommand = 101;
constexpr os::UINT kRunOnce = os::WM_APP + 1;

using PimCommand = os::HRESULT (*)(os::HWND, uint32_t, uint32_t, const uint32_t*, void*);

os::HWND g_list = nullptr;
os::HRESULT g_last = os::S_OK;
bool g_call_once = false;

// The add-in's command on contact `oid`, as the contacts application calls it.
os::HRESULT RunCommand(os::HWND owner, uint32_t oid) {
  os::HMODULE module = os::LoadLibrary("DuvraContact.dll");
  if (module == nullptr) {
    std::fprintf(stderr, "duvra-contacts: the add-in DuvraContact is not installed\n");
    return os::E_FAIL;
  }
  auto command = reinterpret_cast<PimCommand>(os::GetProcAddress(module, "CePimCommand"));
  os::HRESULT hr = os::E_FAIL;
  if (command != nullptr) hr = command(owner, 0 /* contact */, 1, &oid, nullptr);
  os::FreeLibrary(module);
  return hr;
}

os::LRESULT WndProc(os::HWND window, os::UINT message, os::WPARAM wParam, os::LPARAM lParam) {
  switch (message) {
    case os::WM_CREATE: {
      os::RECT client{};
      os::GetClientRect(window, &client);
      g_list = os::CreateWindowEx(os::WS_EX_CLIENTEDGE, u"listbox", u"", os::WS_CHILD | os::WS_VISIBLE | os::WS_VSCROLL | os::LBS_NOTIFY,
                                  4, 4, client.right - 8, client.bottom - 40, window,
                                  reinterpret_cast<os::HMENU>(static_cast<uintptr_t>(kList)), nullptr, nullptr);
      os::CreateWindowEx(0, u"button", u"Call with Duvra", os::WS_CHILD | os::WS_VISIBLE, 4, client.bottom - 30,
                         client.right - 8, 26, window, reinterpret_cast<os::HMENU>(static_cast<uintptr_t>(kCommand)),
                         nullptr, nullptr);
      for (size_t oid = 1; oid <= os::PimStoreCount(); ++oid) {
        os::PimContactRecord c;
        os::PimStoreGet(static_cast<int32_t>(oid), &c);
        std::u16string name = c.field[os::PIM_LAST_NAME];
        if (!c.field[os::PIM_FIRST_NAME].empty()) name += (name.empty() ? u"" : u", ") + c.field[os::PIM_FIRST_NAME];
        if (name.empty()) name = c.field[os::PIM_COMPANY_NAME];
        os::SendMessage(g_list, os::LB_ADDSTRING, 0, reinterpret_cast<os::LPARAM>(name.c_str()));
      }
      os::SendMessage(g_list, os::LB_SETCURSEL, 0, 0);
      return 0;
    }
    case os::WM_COMMAND:
      if (os::LOWORD(wParam) == kCommand) {
        const os::LRESULT selected = os::SendMessage(g_list, os::LB_GETCURSEL, 0, 0);
        if (selected >= 0) g_last = RunCommand(window, static_cast<uint32_t>(selected) + 1);
      }
      return 0;
    case kRunOnce:
      g_last = RunCommand(window, static_cast<uint32_t>(wParam));
      os::DestroyWindow(window);
      return 0;
    case os::WM_CLOSE:
      os::DestroyWindow(window);
      return 0;
    case os::WM_DESTROY:
      os::PostQuitMessage(0);
      return 0;
  }
  return os::DefWindowProc(window, message, wParam, lParam);
}

}  // namespace

int main(int argc, char** argv) {
  std::string file = os::MapPath(std::u16string_view(u"\\My Documents\\Contacts.vcf"));
  long call = 0;
  bool view = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--call" && i + 1 < argc) {
      call = std::strtol(argv[++i], nullptr, 10);
      g_call_once = true;
    } else if (arg == "contacts") {
      // The contacts view of the default file.
      view = true;
    } else {
      file = arg[0] == '\\' ? os::MapPath(arg) : arg;
    }
  }
  // The contacts view of a handheld that has no contacts file yet lists no contacts.
  std::error_code missing;
  if (os::PimStoreOpen(file) < 0 && !(view && !std::filesystem::exists(file, missing) && os::PimStoreLoad("") >= 0)) {
    std::fprintf(stderr, "duvra-contacts: cannot read the contacts file %s\n", file.c_str());
    return 2;
  }
  os::ScreenSetupFromEnvironment(!g_call_once);
  os::RegisterWindowClass(u"DuvraContacts", WndProc);
  os::HWND window = os::CreateWindowEx(0, u"DuvraContacts", u"Contacts", os::WS_VISIBLE | os::WS_CAPTION | os::WS_SYSMENU,
                                       os::CW_USEDEFAULT, os::CW_USEDEFAULT, os::CW_USEDEFAULT, os::CW_USEDEFAULT,
                                       nullptr, nullptr, nullptr, nullptr);
  if (window == nullptr) return 2;
  if (g_call_once) os::PostMessage(window, kRunOnce, static_cast<os::WPARAM>(call), 0);
  os::MSG msg{};
  while (os::GetMessage(&msg, nullptr, 0, 0)) {
    os::TranslateMessage(&msg);
    os::DispatchMessage(&msg);
  }
  os::PimStoreClose();
  return os::FAILED(g_last) ? 1 : 0;
}
