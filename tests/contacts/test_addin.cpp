// The contacts add-in loaded by name into this test, which plays the contacts application
// (it owns the store and the owner window) and the running phone (a window of the phone's
// class that reads the number from the hidden window while it handles the request). The
// popup menu and the choice dialog are answered from a second thread while the add-in's
// nested loop serves the test's thread. The host program and a phone started with "-i"
// are real processes.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "os/user/controls.h"
#include "os/kernel/core.h"
#include "os/user/dialog.h"
#include "os/user/ipc.h"
#include "os/kernel/library.h"
#include "os/kernel/paths.h"
#include "os/shell/pim.h"
#include "os/kernel/text.h"
#include "os/user/window.h"
#include "tests/support/temp_root.h"
#include "tests/support/ui_driver.h"
#include "tests/support/x_window.h"
#include "tests/support/xvfb.h"
#include "os/kernel/process.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

using PimCommand = os::HRESULT (*)(os::HWND, uint32_t, uint32_t, const uint32_t*, void*);
constexpr os::UINT kCallRequest = 0xCA3;

struct Request {
  os::WPARAM wParam;
  std::u16string number;
  bool carrier_hidden;
};
std::vector<Request> g_requests;
os::HWND g_last_carrier = nullptr;

os::LRESULT PhoneProc(os::HWND w, os::UINT m, os::WPARAM wp, os::LPARAM lp) {
  if (m == kCallRequest) {
    os::HWND carrier = reinterpret_cast<os::HWND>(lp);
    char16_t text[261] = {};
    os::GetWindowText(carrier, text, 261);
    g_requests.push_back({wp, text, !os::IsWindowVisible(carrier)});
    g_last_carrier = carrier;
    return 0;
  }
  return os::DefWindowProc(w, m, wp, lp);
}
os::LRESULT OwnerProc(os::HWND w, os::UINT m, os::WPARAM wp, os::LPARAM lp) { return os::DefWindowProc(w, m, wp, lp); }

std::string Card(const std::string& body) { return "BEGIN:VCARD\r\nVERSION:3.0\r\n" + body + "END:VCARD\r\n"; }

// A second thread that acts on the add-in's menu or dialog while the test's thread is
// inside the command.
class Helper {
 public:
  explicit Helper(std::function<void()> act) : act_(std::move(act)) {
    thread_ = os::CreateThread(
        [](void* self) -> os::DWORD {
          static_cast<Helper*>(self)->act_();
          return 0;
        },
        this, nullptr);
  }
  // Serves the test's thread while the helper finishes (it may still be settling it).
  ~Helper() {
    ui_driver::WaitUntil([this] { return os::WaitForSingleObject(thread_, 0) == os::WAIT_OBJECT_0; }, 30000);
    os::CloseHandle(thread_);
  }

 private:
  std::function<void()> act_;
  os::Handle thread_;
};

class AddIn : public ::testing::Test {
 protected:
  void SetUp() override {
    os::ScreenSetup(240, 320, 96, false);
    temp_.SetEnv("DUVRA_DEVICE_OS_VERSION", "4.21");  // the dialog form
    // Other processes find this one's windows through the runtime folder of this test.
    os::ipc::StopServer();
    ASSERT_TRUE(os::ipc::StartServer());
    // Never the real phone: should a hand-over miss the phone window, the phone "started"
    // is this script, which notes its arguments.
    args_file_ = temp_.root() + "/../phone-args";
    const std::string program = temp_.root() + "/Program Files/Duvra/duvra";
    fs::create_directories(fs::path(program).parent_path());
    std::ofstream(program) << "#!/bin/sh\nprintf '%s|' \"$@\" > '" + args_file_ + ".tmp'\nmv '" + args_file_ +
                                  ".tmp' '" + args_file_ + "'\n";
    fs::permissions(program, fs::perms::owner_all);
    g_requests.clear();
    g_last_carrier = nullptr;
    module_ = os::LoadLibrary("DuvraContact.dll");
    ASSERT_NE(module_, nullptr) << "libDuvraContact.so not found beside the tests";
    command_ = reinterpret_cast<PimCommand>(os::GetProcAddress(module_, "CePimCommand"));
    ASSERT_NE(command_, nullptr);
    os::RegisterWindowClass(u"ZenvaroDuvra", PhoneProc);
    os::RegisterWindowClass(u"ContactsOwner", OwnerProc);
    owner_ = os::CreateWindowEx(0, u"ContactsOwner", u"Contacts", os::WS_VISIBLE, 0, 0, 240, 320, nullptr, nullptr,
                                nullptr, nullptr);
    phone_ = os::CreateWindow(u"ZenvaroDuvra", u"Duvra");
    os::PimStoreLoad(
        Card("N:Smith;John;;;\r\nTEL;TYPE=CELL:+1 555 0100\r\n") +                                   // 1
        Card("N:Doe;Jane;;;\r\nTEL;TYPE=WORK,VOICE:111\r\nTEL;TYPE=PAGER:999\r\n") +                  // 2
        Card("ORG:Acme Ltd\r\nTEL;TYPE=WORK:222\r\nTEL;TYPE=HOME:333\r\n") +                          // 3
        Card("TEL;TYPE=WORK:444\r\nTEL;TYPE=CAR:555\r\n") +                                           // 4
        Card("N:Nobody;Nina;;;\r\nEMAIL:nina@example.org\r\n") +                                      // 5
        Card("N:Long;Lou;;;\r\nTEL;TYPE=CELL:" + std::string(120, '7') + "\r\n") +                    // 6
        Card("N:" + std::string(100, 'L') + ";" + std::string(30, 'F') + ";;;\r\nTEL:1\r\nTEL:2\r\n"));  // 7
  }
  void TearDown() override {
    if (phone_) os::DestroyWindow(phone_);
    if (owner_) os::DestroyWindow(owner_);
    os::UnregisterWindowClass(u"ZenvaroDuvra");
    os::UnregisterWindowClass(u"ContactsOwner");
    if (module_) os::FreeLibrary(module_);
    os::PimStoreClose();
  }
  os::HRESULT Command(uint32_t oid) { return command_(owner_, 0, 1, &oid, nullptr); }

  TempRoot temp_;
  os::HMODULE module_ = nullptr;
  PimCommand command_ = nullptr;
  os::HWND owner_ = nullptr;
  os::HWND phone_ = nullptr;
  std::string args_file_;
};

// The choice dialog, once it is up: its caption and rows.
struct DialogSeen {
  os::HWND dialog = nullptr;
  std::u16string caption;
  std::vector<std::u16string> rows;
};
bool WaitDialog(DialogSeen* seen) {
  os::HWND list = nullptr;
  ui_driver::WaitUntil(
      [&] {
        os::HWND w = os::GetActiveWindow();
        if (!w || !os::IsWindowVisible(w)) return false;
        list = ui_driver::FindControl(w, 1000);
        if (!list || os::GetFocus() != list) return false;
        seen->dialog = w;
        return true;
      },
      10000);
  if (!seen->dialog) return false;
  // The list box takes the focus as soon as the dialog is shown, which happens before its
  // caption and rows are set. The owner answers a send only between messages, so once the
  // round trip is done the dialog's set-up has run to its end.
  ui_driver::Settle(seen->dialog, 10000);
  seen->caption = ui_driver::Text(seen->dialog);
  const int count = static_cast<int>(os::SendMessage(list, os::LB_GETCOUNT, 0, 0));
  for (int i = 0; i < count; ++i) {
    char16_t row[128] = {};
    os::SendMessage(list, os::LB_GETTEXT, i, reinterpret_cast<os::LPARAM>(row));
    seen->rows.emplace_back(row);
  }
  return true;
}

TEST_F(AddIn, SingleNumberIsHandedToTheRunningPhoneAtOnce) {
  EXPECT_EQ(Command(1), os::S_OK);
  ASSERT_EQ(g_requests.size(), 1u);
  EXPECT_EQ(g_requests[0].wParam, 1u);
  EXPECT_EQ(g_requests[0].number, u"+1 555 0100");
  EXPECT_TRUE(g_requests[0].carrier_hidden);
  EXPECT_FALSE(os::IsWindow(g_last_carrier)) << "the hidden window is destroyed after the phone read it";
}

TEST_F(AddIn, NumberLongerThanItsFieldIsCut) {
  EXPECT_EQ(Command(6), os::S_OK);
  ASSERT_EQ(g_requests.size(), 1u);
  EXPECT_EQ(g_requests[0].number, std::u16string(79, u'7'));
}

TEST_F(AddIn, DialogOffersTheRowsInOrderAndDialsTheSelectedOne) {
  DialogSeen seen;
  bool still_open_without_selection = false;
  {
    Helper helper([&] {
      if (!WaitDialog(&seen)) return;
      ui_driver::Click(ui_driver::FindControl(seen.dialog, os::IDOK));  // nothing selected yet
      still_open_without_selection = os::IsWindow(seen.dialog);
      os::SendMessage(ui_driver::FindControl(seen.dialog, 1000), os::LB_SETCURSEL, 1, 0);
      ui_driver::Click(ui_driver::FindControl(seen.dialog, os::IDOK));
    });
    EXPECT_EQ(Command(2), os::S_OK);
  }
  EXPECT_EQ(seen.caption, u"Duvra\u2122: calling Jane Doe");
  EXPECT_EQ(seen.rows, (std::vector<std::u16string>{u" work: 111", u" pager: 999"}));
  EXPECT_TRUE(still_open_without_selection);
  ASSERT_EQ(g_requests.size(), 1u);
  EXPECT_EQ(g_requests[0].number, u"999");
}

TEST_F(AddIn, CancelHandsNothingOverAlsoAfterAnEarlierChoice) {
  {
    Helper helper([&] {
      DialogSeen seen;
      if (!WaitDialog(&seen)) return;
      os::SendMessage(ui_driver::FindControl(seen.dialog, 1000), os::LB_SETCURSEL, 0, 0);
      ui_driver::Click(ui_driver::FindControl(seen.dialog, os::IDOK));
    });
    EXPECT_EQ(Command(3), os::S_OK);
  }
  ASSERT_EQ(g_requests.size(), 1u);
  EXPECT_EQ(g_requests[0].number, u"222");
  for (uint32_t oid : {3u, 4u}) {
    Helper helper([&] {
      DialogSeen seen;
      if (!WaitDialog(&seen)) return;
      ui_driver::Click(ui_driver::FindControl(seen.dialog, os::IDCANCEL));
    });
    EXPECT_EQ(Command(oid), os::S_OK);
  }
  EXPECT_EQ(g_requests.size(), 1u);
}

TEST_F(AddIn, CaptionNamesTheCompanyOrContactWhenThereIsNoName) {
  struct Case {
    uint32_t oid;
    const char16_t* caption;
  } cases[] = {{3, u"Duvra\u2122: calling Acme Ltd"}, {4, u"Duvra\u2122: calling contact"},
               {7, u"Duvra\u2122: calling FFFFFFFFFFFFFFFF "  // first name cut to 16, last to 80
                   u"LLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLL"}};
  for (const Case& c : cases) {
    DialogSeen seen;
    {
      Helper helper([&] {
        if (!WaitDialog(&seen)) return;
        ui_driver::Click(ui_driver::FindControl(seen.dialog, os::IDCANCEL));
      });
      EXPECT_EQ(Command(c.oid), os::S_OK);
    }
    EXPECT_EQ(seen.caption, c.caption);
  }
  EXPECT_TRUE(g_requests.empty());
}

TEST_F(AddIn, PopupMenuOnPocketPc5OffersGreyedCaptionAndNumbers) {
  temp_.SetEnv("DUVRA_DEVICE_OS_VERSION", "5.1");
  bool caption_choosable = true;
  {
    Helper helper([&] {
      caption_choosable = ui_driver::ChooseMenuItem(u"Duvra\u2122: calling Jane Doe", 10000);
      ui_driver::ChooseMenuItem(u" pager: 999", 10000);
    });
    EXPECT_EQ(Command(2), os::S_OK);
  }
  EXPECT_FALSE(caption_choosable) << "the caption item is greyed";
  ASSERT_EQ(g_requests.size(), 1u);
  EXPECT_EQ(g_requests[0].number, u"999");
  // Dismissed on a second use: nothing more is handed over.
  {
    Helper helper([] { ui_driver::DismissMenu(10000); });
    EXPECT_EQ(Command(2), os::S_OK);
  }
  EXPECT_EQ(g_requests.size(), 1u);
}

TEST_F(AddIn, NoNumbersOrNoContactShowTheBoxAndHandNothingOver) {
  // The second command's contact cannot be fetched: after a contact with numbers it still
  // counts as none (the count is reset before each fetch).
  for (uint32_t oid : {5u, 1u, 999u}) {
    SCOPED_TRACE(oid);
    std::u16string text;
    bool answered = false;
    {
      Helper helper([&] {
        if (oid != 1) answered = ui_driver::AnswerMessageBox(os::IDOK, &text, u"Zenvaro Duvra\u2122", 10000);
      });
      EXPECT_EQ(Command(oid), os::S_OK);
    }
    if (oid != 1) {
      EXPECT_TRUE(answered);
      EXPECT_EQ(text, u"No numbers to call!");
    }
  }
  EXPECT_EQ(g_requests.size(), 1u);
}

TEST_F(AddIn, ObjectModelFailuresAreReturnedAndNothingIsShown) {
  os::PimFailNextCreate(os::E_FAIL);
  EXPECT_EQ(Command(1), os::E_FAIL);
  os::PimFailNextLogon(static_cast<os::HRESULT>(0x80070005u));
  EXPECT_EQ(Command(1), static_cast<os::HRESULT>(0x80070005u));
  os::PimStoreClose();
  EXPECT_EQ(Command(1), os::REGDB_E_CLASSNOTREG);
  EXPECT_TRUE(g_requests.empty());
  EXPECT_EQ(command_(owner_, 0, 0, nullptr, nullptr), os::REGDB_E_CLASSNOTREG);
}

TEST_F(AddIn, PhoneNotRunningIsStartedWithTheNumber) {
  os::DestroyWindow(phone_);
  phone_ = nullptr;
  EXPECT_EQ(Command(1), os::S_OK);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!fs::exists(args_file_) && std::chrono::steady_clock::now() < deadline) os::Sleep(20);
  std::ifstream in(args_file_);
  std::stringstream s;
  s << in.rdbuf();
  EXPECT_EQ(s.str(), "-i +1 555 0100|") << "one argument: the whole command line";
}

// The host program in its own process hands the number to this process's phone window.
TEST_F(AddIn, HostProgramHandsTheNumberToThePhoneInAnotherProcess) {
  const std::string file = temp_.root() + "/../contacts.vcf";
  std::ofstream(file) << "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Smith;John\r\nTEL;WORK;VOICE:+44 20 7946 0000\r\n"
                         "END:VCARD\r\n";
  std::string program = std::string(DUVRA_BINARY_DIR) + "/bin/duvra-contacts";
  std::vector<std::string> args{program, file, "--call", "1"};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ), 0);
  int status = -1;
  const bool ended = ui_driver::WaitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 30000);
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  ASSERT_TRUE(ended);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_EQ(g_requests.size(), 1u);
  EXPECT_EQ(g_requests[0].wParam, 1u);
  EXPECT_EQ(g_requests[0].number, u"+44 20 7946 0000");
  EXPECT_FALSE(fs::exists(args_file_)) << "no phone was started";
}

}  // namespace

// The phone's Contacts command starts the contacts application by its system name with
// "contacts": the stand-in installed under that name opens its window on the default
// contacts file, and on a handheld with no contacts file yet an empty list. The test's own
// X server shows nothing else: a visible screen window there (the window layer names it
// "Duvra") is the contacts program's, which a program that could not open its file ends
// without showing.
TEST(ContactsApplication, ThePhonesContactsCommandOpensItsWindow) {
  for (const bool with_file : {true, false}) {
    SCOPED_TRACE(with_file ? "with a contacts file" : "without a contacts file");
    TempRoot temp;
    const std::string file = os::MapPath(std::u16string_view(u"\\My Documents\\Contacts.vcf"));
    ASSERT_FALSE(file.empty());
    if (with_file) {
      std::filesystem::create_directories(std::filesystem::path(file).parent_path());
      std::ofstream(file) << "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Smith;John;;;\r\nTEL;TYPE=CELL:100\r\nEND:VCARD\r\n";
    }
    duvra_test::Xvfb server(240, 320);
    ASSERT_TRUE(server.ok()) << "Xvfb did not start";
    server.Export();
    os::PROCESS_INFORMATION info{};
    ASSERT_TRUE(os::CreateProcess(u"poutlook.exe", u"contacts", &info)) << "no contacts application beside the tests";
    // Waited for up to two minutes: a sanitized program starting on a machine at a load of 60.
    duvra_test::XProgramWindow window(server.display(), "^Duvra$");
    const bool appeared = window.Wait(120000);
    os::DWORD code = 0;
    const bool ended = os::GetExitCodeProcess(info.hProcess, &code) && code != os::STILL_ACTIVE;
    ::kill(static_cast<pid_t>(info.dwProcessId), SIGTERM);
    os::WaitForSingleObject(info.hProcess, 10000);
    os::CloseHandle(info.hProcess);
    EXPECT_TRUE(appeared) << "the contacts window never appeared"
                                 << (ended ? " (the program ended with " + std::to_string(code) + ")" : "");
  }
}
