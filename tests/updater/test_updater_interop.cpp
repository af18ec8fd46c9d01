// The updater against a local update site: the window runs on the test's thread (the
// worker on its own), the status and progress controls are watched through every text and
// position they are given, a window of the phone's class records the close request, and
// the real installer program unpacks the package into the test's device root.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "os/kernel/core.h"
#include "os/net/http.h"
#include "os/kernel/paths.h"
#include "os/kernel/text.h"
#include "os/user/window.h"
#include "tests/support/held_end.h"
#include "tests/support/temp_root.h"
#include "tests/support/ui_driver.h"
#include "tests/updater/update_site.h"
#include "updater/updater.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

std::vector<std::u16string> g_statuses;
std::vector<unsigned> g_positions;
os::WNDPROC g_status_proc = nullptr;
os::WNDPROC g_progress_proc = nullptr;
int g_phone_closes = 0;

os::LRESULT StatusSpy(os::HWND w, os::UINT m, os::WPARAM wp, os::LPARAM lp) {
  if (m == os::WM_SETTEXT && lp != 0) g_statuses.emplace_back(reinterpret_cast<const char16_t*>(lp));
  return os::CallWindowProc(g_status_proc, w, m, wp, lp);
}
os::LRESULT ProgressSpy(os::HWND w, os::UINT m, os::WPARAM wp, os::LPARAM lp) {
  if (m == os::PBM_SETPOS) g_positions.push_back(static_cast<unsigned>(wp));
  return os::CallWindowProc(g_progress_proc, w, m, wp, lp);
}
// The running phone: it notes the close request and stays (it decides for itself).
os::LRESULT PhoneProc(os::HWND w, os::UINT m, os::WPARAM wp, os::LPARAM lp) {
  if (m == os::WM_CLOSE) {
    ++g_phone_closes;
    return 0;
  }
  return os::DefWindowProc(w, m, wp, lp);
}

bool Contains(const std::vector<std::u16string>& texts, const char16_t* text) {
  for (const auto& t : texts)
    if (t == text) return true;
  return false;
}

class Updater : public ::testing::Test {
 protected:
  void SetUp() override {
    os::ScreenSetup(240, 320, 96, false);
    qxUpdStateReset();
    g_statuses.clear();
    g_positions.clear();
    g_phone_closes = 0;
    temp_.SetEnv("DUVRA_DEVICE_OS_VERSION", "4.21");
    os::RegisterWindowClass(QX_UPD_PHONE_CLASS, PhoneProc);
    phone_ = os::CreateWindow(QX_UPD_PHONE_CLASS, u"Duvra");
    ASSERT_NE(phone_, nullptr);
  }
  void TearDown() override {
    if (g_upd.thread) {
      os::WaitForSingleObject(g_upd.thread, 30000);
      os::CloseHandle(g_upd.thread);
      g_upd.thread = nullptr;
    }
    if (g_upd.window) os::DestroyWindow(g_upd.window);
    if (phone_) os::DestroyWindow(phone_);
    os::UnregisterClass(QX_UPD_CLASS);
    os::UnregisterWindowClass(QX_UPD_PHONE_CLASS);
  }

  void StartSite(bool tls = false) {
    ASSERT_TRUE(site_.Start(temp_.root() + "/..", tls)) << "python3 or openssl missing";
    if (tls) temp_.SetEnv("DUVRA_CA_FILE", site_.ca_file().c_str());
  }
  void Settings(const std::string& url, const std::string& ini = "duvra.ini", const std::string& version = "5") {
    WriteFile(temp_.root() + "/My Documents/QXDuvraUI/qxAppUpdate.ini",
              "[main]\r\nurl=" + url + "\r\nini=" + ini + "\r\nproduct=Duvra\r\nversion=" + version + "\r\n");
  }
  // A package that puts one file into the program folder; its description on the site.
  void Offer(const std::string& version, const std::string& extra_keys = "", bool with_size = true,
             bool with_hash = true) {
    ASSERT_TRUE(site_.PutPackage("duvra.cab", {{"Program Files/Duvra/duvra.txt", "version " + version}}, &package_));
    std::string d = "[Duvra]\r\nversion=" + version + "\r\nfile=duvra.cab\r\n";
    if (with_size) d += "filesize=" + std::to_string(package_.size()) + "\r\n";
    if (with_hash) d += "sha256=" + UpdateSite::Sha256Hex(package_) + "\r\n";
    site_.Put("duvra.ini", d + extra_keys);
  }
  std::string Installed() { return ReadFile(temp_.root() + "/Program Files/Duvra/duvra.txt"); }

  // Creates the window, watches its status and progress, presses Check (unless automatic)
  // and serves the window thread until the run has ended (deadline 60 s).
  void Run(bool press = true) {
    ASSERT_NE(qxUpdCreateWindow(nullptr), nullptr);
    g_status_proc = reinterpret_cast<os::WNDPROC>(
        os::SetWindowLongPtr(g_upd.status, os::GWL_WNDPROC, reinterpret_cast<os::LONG_PTR>(StatusSpy)));
    g_progress_proc = reinterpret_cast<os::WNDPROC>(
        os::SetWindowLongPtr(g_upd.progress, os::GWL_WNDPROC, reinterpret_cast<os::LONG_PTR>(ProgressSpy)));
    started_ = Clock::now();
    if (press) ui_driver::Click(g_upd.button);
    ASSERT_TRUE(ui_driver::WaitUntil(
        [] { return g_upd.thread != nullptr && os::WaitForSingleObject(g_upd.thread, 0) == os::WAIT_OBJECT_0; },
        60000));
    ui_driver::Settle();
    took_ = Clock::now() - started_;
  }
  // Closes the window of a finished run; the quit request its end posts is taken, so the
  // next run's window starts on an idle queue.
  void EndRun() {
    if (g_upd.window) os::DestroyWindow(g_upd.window);
    os::MSG msg{};
    while (os::PeekMessage(&msg, nullptr, os::WM_QUIT, os::WM_QUIT, os::PM_REMOVE)) {
    }
    if (g_upd.thread) {
      os::WaitForSingleObject(g_upd.thread, 30000);
      os::CloseHandle(g_upd.thread);
    }
    g_upd.thread = nullptr;
  }
  std::u16string Status() { return g_upd.window ? ui_driver::Text(g_upd.status) : g_upd.status_text; }

  TempRoot temp_;
  UpdateSite site_;
  std::string package_;
  os::HWND phone_ = nullptr;
  Clock::time_point started_;
  Clock::duration took_{};
};

TEST_F(Updater, NewerVersionOverHttpsIsFetchedCheckedAndInstalledAfterThePhoneIsAskedToClose) {
  StartSite(true);
  Settings(site_.base());
  Offer("6");
  WriteFile(temp_.root() + "/Program Files/Duvra/duvra.txt", "version 5");
  Run();
  EXPECT_EQ(Status(), u"Update successful! You can now start the application.");
  EXPECT_EQ(Installed(), "version 6");
  EXPECT_EQ(g_phone_closes, 1);
  EXPECT_EQ(g_upd.done, 1);
  EXPECT_EQ(ui_driver::Text(g_upd.button), u"Close");
  EXPECT_TRUE(ui_driver::Enabled(g_upd.button));
  EXPECT_TRUE(Contains(g_statuses, QX_UPD_TEXT_READING));
  EXPECT_TRUE(Contains(g_statuses, QX_UPD_TEXT_RETRIEVING));
  EXPECT_TRUE(Contains(g_statuses, u"Installing the application.\nClick OK to re-install."));
  // The package reached 100 % of its size; the bar is back at 0.
  EXPECT_NE(std::find(g_positions.begin(), g_positions.end(), 100u), g_positions.end());
  EXPECT_EQ(g_positions.back(), 0u);
  // The local copy of the description is removed; the package stays in \Temp.
  EXPECT_FALSE(fs::exists(temp_.root() + "/My Documents/QXDuvraUI/duvra.ini"));
  EXPECT_EQ(ReadFile(temp_.root() + "/Temp/duvra.cab"), package_);
  EXPECT_EQ(site_.Requests(), (std::vector<std::string>{"/duvra.ini", "/duvra.cab"}));
  // Close now ends the program without another run.
  ui_driver::Click(g_upd.button);
  EXPECT_TRUE(ui_driver::WaitUntil([] { return g_upd.window == nullptr; }));
  EXPECT_EQ(site_.Requests().size(), 2u);
}

TEST_F(Updater, OnPocketPc5TheInstallerDeletesThePackageAndTheUserIsToldToRestart) {
  temp_.SetEnv("DUVRA_DEVICE_OS_VERSION", "5.1");
  StartSite();
  Settings(site_.base());
  Offer("6");
  Run();
  EXPECT_EQ(Status(), u"Update successful! You may need to install it manually");
  EXPECT_TRUE(Contains(g_statuses, u"Installing the application.\nRestart it manually."));
  EXPECT_EQ(Installed(), "version 6");
  EXPECT_FALSE(fs::exists(temp_.root() + "/Temp/duvra.cab"));
}

TEST_F(Updater, SlowSiteShowsTheProgressOfThePackage) {
  StartSite();
  Settings(site_.base() + "/slow");
  Offer("6");
  Run();
  EXPECT_EQ(Installed(), "version 6");
  int between = 0;
  for (unsigned p : g_positions) between += p > 0 && p < 100;
  EXPECT_GE(between, 3) << "the bar moved in steps while the package arrived";
  for (size_t i = 1; i < g_positions.size(); ++i)
    if (g_positions[i] != 0) {
      EXPECT_GE(g_positions[i], g_positions[i - 1]);
    }
}

TEST_F(Updater, EqualOrOlderVersionsFetchNoPackageAndShowTheCurrentVersionForThreeSeconds) {
  StartSite();
  struct Case {
    const char* installed;
    const char* offered;
  } cases[] = {{"5", "5"}, {"6", "5"}, {"4294967295", "2147483648"}, {"4294967295", "4294967295"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.installed) + " vs " + c.offered);
    Settings(site_.base(), "duvra.ini", c.installed);
    Offer(c.offered);
    const size_t before = site_.Requests().size();
    Run();
    EXPECT_EQ(Status(), QX_UPD_TEXT_CURRENT);
    EXPECT_GE(took_, std::chrono::milliseconds(3000));
    EXPECT_EQ(ui_driver::Text(g_upd.button), u"Check");
    EXPECT_EQ(g_upd.done, 0);
    EXPECT_EQ(g_phone_closes, 0);
    EXPECT_EQ(site_.Requests().size(), before + 1) << "only the description was fetched";
    EndRun();
  }
}

TEST_F(Updater, VersionsCompareUnsigned) {
  StartSite();
  Settings(site_.base(), "duvra.ini", "5");
  Offer("2147483648");
  Run();
  EXPECT_EQ(Status(), u"Update successful! You can now start the application.");
  EXPECT_EQ(Installed(), "version 2147483648");
}

// Each way a site can fail or lie: the run ends with its status text, the phone is not
// asked to close and nothing is installed.
TEST_F(Updater, RefusedDescriptionsAndPackagesInstallNothing) {
  StartSite();
  struct Case {
    const char* name;
    const char* url_suffix;  // route of the site
    std::string keys;        // description lines after version
    const char16_t* status;
  };
  ASSERT_TRUE(site_.PutPackage("duvra.cab", {{"Program Files/Duvra/duvra.txt", "version 6"}}, &package_));
  const std::string size = std::to_string(package_.size());
  const std::string sha = UpdateSite::Sha256Hex(package_);
  const std::string other_sha = UpdateSite::Sha256Hex(package_ + "x");
  const std::string empty_sha = UpdateSite::Sha256Hex("");
  site_.Put("empty.cab", "");
  const Case cases[] = {
      {"no sha256", "", "file=duvra.cab\r\nfilesize=" + size + "\r\n", QX_UPD_TEXT_NO_HASH},
      {"sha256 not hex", "", "file=duvra.cab\r\nsha256=" + sha.substr(1) + "g\r\n", QX_UPD_TEXT_NO_HASH},
      {"sha256 differs", "", "file=duvra.cab\r\nsha256=" + other_sha + "\r\n", QX_UPD_TEXT_BAD_HASH},
      {"smaller than said", "", "file=duvra.cab\r\nfilesize=" + std::to_string(package_.size() + 1) +
                                    "\r\nsha256=" + sha + "\r\n", QX_UPD_TEXT_BAD_SIZE},
      {"larger than said", "", "file=duvra.cab\r\nfilesize=" + std::to_string(package_.size() - 1) +
                                   "\r\nsha256=" + sha + "\r\n", QX_UPD_TEXT_BAD_SIZE},
      {"name with a folder", "", "file=../duvra.cab\r\nsha256=" + sha + "\r\n", QX_UPD_TEXT_BAD_NAME},
      {"name with a backslash", "", "file=x\\duvra.cab\r\nsha256=" + sha + "\r\n", QX_UPD_TEXT_BAD_NAME},
      {"name ..", "", "file=..\r\nsha256=" + sha + "\r\n", QX_UPD_TEXT_BAD_NAME},
      {"no name", "", "sha256=" + sha + "\r\n", QX_UPD_TEXT_BAD_NAME},
      {"package missing (404)", "", "file=gone.cab\r\nsha256=" + sha + "\r\n", QX_UPD_TEXT_ERROR},
      {"empty package", "", "file=empty.cab\r\nsha256=" + empty_sha + "\r\n", QX_UPD_TEXT_EMPTY},
      {"package truncated", "/truncated", "file=duvra.cab\r\nsha256=" + sha + "\r\n", QX_UPD_TEXT_ERROR},
      {"package cut, no length", "/short", "file=duvra.cab\r\nsha256=" + sha + "\r\n", QX_UPD_TEXT_BAD_HASH},
      {"package endless", "/endless", "file=duvra.cab\r\nfilesize=" + size + "\r\nsha256=" + sha + "\r\n",
       QX_UPD_TEXT_BAD_SIZE},
      {"description missing (404)", "", "", QX_UPD_TEXT_ERROR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qxUpdStateReset();
    g_statuses.clear();
    fs::remove_all(temp_.root() + "/Temp");
    fs::remove(temp_.root() + "/Program Files/Duvra/duvra.txt");
    const bool no_description = c.keys.empty();
    Settings(site_.base() + c.url_suffix, no_description ? "nothing.ini" : "duvra.ini");
    site_.Put("duvra.ini", "[Duvra]\r\nversion=6\r\n" + c.keys);
    Run();
    EXPECT_EQ(Status(), c.status);
    EXPECT_EQ(g_upd.done, 0);
    EXPECT_EQ(ui_driver::Text(g_upd.button), u"Check");
    EXPECT_EQ(g_phone_closes, 0);
    EXPECT_FALSE(fs::exists(temp_.root() + "/Program Files/Duvra/duvra.txt"));
    // Nothing downloaded is left behind: no partial or refused package, no description.
    EXPECT_TRUE(!fs::exists(temp_.root() + "/Temp") || fs::is_empty(temp_.root() + "/Temp"));
    EXPECT_FALSE(fs::exists(temp_.root() + "/My Documents/QXDuvraUI/duvra.ini"));
    EXPECT_FALSE(fs::exists(temp_.root() + "/duvra.cab"));
    EndRun();
  }
}

// The cap on a package holds whatever its description says: a size beyond it is refused
// before the package is asked for, and a site that sends more than the cap (with a size at
// the cap, or with none) is cut off there. Nothing is left in \Temp and nothing installed.
TEST_F(Updater, ThePackageCapHoldsWhateverTheDescriptionSays) {
  StartSite();
  ASSERT_TRUE(site_.PutPackage("duvra.cab", {{"Program Files/Duvra/duvra.txt", "version 6"}}, &package_));
  const std::string sha = UpdateSite::Sha256Hex(package_);
  constexpr uint64_t kSmallCap = 1u << 20;
  struct Case {
    const char* name;
    uint64_t cap;  // 0: the updater's own
    std::string size_line;
    bool fetched;  // the package is asked for
    const char16_t* status;
  };
  const Case cases[] = {
      {"size of 4 GB", 0, "filesize=4294967295\r\n", false, QX_UPD_TEXT_BAD_SIZE},
      {"size beyond the cap", kSmallCap, "filesize=" + std::to_string(kSmallCap + 1) + "\r\n", false,
       QX_UPD_TEXT_BAD_SIZE},
      {"size at the cap, more sent", kSmallCap, "filesize=" + std::to_string(kSmallCap) + "\r\n", true,
       QX_UPD_TEXT_BAD_SIZE},
      {"no size, more sent", kSmallCap, "", true, QX_UPD_TEXT_ERROR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qxUpdStateReset();
    EXPECT_EQ(g_upd.package_max_bytes, os::kInstallMaxBytes);
    if (c.cap != 0) g_upd.package_max_bytes = c.cap;
    g_statuses.clear();
    fs::remove_all(temp_.root() + "/Temp");
    const size_t before = site_.Requests().size();
    Settings(site_.base() + "/endless");
    site_.Put("duvra.ini", "[Duvra]\r\nversion=6\r\nfile=duvra.cab\r\n" + c.size_line + "sha256=" + sha + "\r\n");
    Run();
    EXPECT_EQ(Status(), c.status);
    EXPECT_LT(took_, std::chrono::seconds(30));
    EXPECT_EQ(g_upd.done, 0);
    EXPECT_EQ(g_phone_closes, 0);
    EXPECT_EQ(Installed(), "");
    EXPECT_TRUE(!fs::exists(temp_.root() + "/Temp") || fs::is_empty(temp_.root() + "/Temp"));
    const std::vector<std::string> requests = site_.Requests();
    bool asked = false;
    for (size_t i = before; i < requests.size(); ++i) asked = asked || requests[i].find("duvra.cab") != std::string::npos;
    EXPECT_EQ(asked, c.fetched);
    EndRun();
  }
}

TEST_F(Updater, EndlessOrMissingDescriptionIsAnError) {
  StartSite();
  site_.Put("duvra.ini", "[Duvra]\r\nversion=6\r\n");
  for (const char* route : {"/ini-endless", "/ini-truncated"}) {
    SCOPED_TRACE(route);
    qxUpdStateReset();
    Settings(site_.base() + route);
    Run();
    EXPECT_EQ(Status(), QX_UPD_TEXT_ERROR);
    EXPECT_FALSE(fs::exists(temp_.root() + "/My Documents/QXDuvraUI/duvra.ini"));
    EndRun();
  }
}

TEST_F(Updater, TrickledDownloadFailsAtItsTimeBound) {
  StartSite();
  const std::string package(2000, 'p');
  site_.Put("duvra.cab", package);
  g_upd.session = os::InternetOpen(u"ZenvaroUpdater", os::INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
  ASSERT_NE(g_upd.session, nullptr);
  const char16_t* target = u"\\Temp\\duvra.cab";
  const std::string stored = temp_.root() + "/Temp/duvra.cab";
  ASSERT_TRUE(os::MakeDirs(temp_.root() + "/Temp"));
  // The body a byte a second; the headers themselves a byte a second.
  for (const char* mode : {"/trickle", "/head-trickle"}) {
    SCOPED_TRACE(mode);
    std::u16string url = os::Widen(site_.base() + mode + "/duvra.cab");
    auto start = Clock::now();
    EXPECT_EQ(qxUpdDownload(url.c_str(), target, 2000, 1u << 20, 2000, QX_UPD_TEXT_RETRIEVING), 1);
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    EXPECT_GE(took, 1900) << "ended after " << took << " ms";
    EXPECT_LT(took, 20000) << "ended after " << took << " ms";
    EXPECT_EQ(std::u16string(g_upd.status_text), QX_UPD_TEXT_ERROR);
    EXPECT_FALSE(fs::exists(stored));
  }
  // The same bound lets a prompt reply through.
  std::u16string url = os::Widen(site_.base() + "/duvra.cab");
  EXPECT_EQ(qxUpdDownload(url.c_str(), target, 2000, 1u << 20, 2000, QX_UPD_TEXT_RETRIEVING), 0);
  EXPECT_TRUE(ReadFile(stored) == package);
  os::InternetCloseHandle(g_upd.session);
  g_upd.session = nullptr;
}

TEST_F(Updater, UntrustedCertificateIsAnError) {
  StartSite(true);
  temp_.SetEnv("DUVRA_CA_FILE", nullptr);  // the site's certificate is not trusted now
  Settings(site_.base());
  Offer("6");
  Run();
  EXPECT_EQ(Status(), QX_UPD_TEXT_ERROR);
  EXPECT_TRUE(site_.Requests().empty());
  EXPECT_EQ(Installed(), "");
}

TEST_F(Updater, InstallerFailureIsAnErrorNotSuccess) {
  StartSite();
  Settings(site_.base());
  // A package the installer refuses (a name leaving the device root), correctly described.
  std::string bad;
  ASSERT_TRUE(site_.PutRawPackage("duvra.cab", {{"..\\escape.txt", "x"}}, &bad));
  site_.Put("duvra.ini", "[Duvra]\r\nversion=6\r\nfile=duvra.cab\r\nsha256=" + UpdateSite::Sha256Hex(bad) + "\r\n");
  Run();
  EXPECT_EQ(Status(), QX_UPD_TEXT_INSTALL_FAILED);
  EXPECT_EQ(g_upd.done, 0);
  EXPECT_EQ(ui_driver::Text(g_upd.button), u"Check");
  EXPECT_EQ(g_phone_closes, 1) << "the phone was asked to close before the installer ran";
  EXPECT_FALSE(fs::exists(temp_.root() + "/../escape.txt"));
  // The package that did not install is removed.
  EXPECT_FALSE(fs::exists(temp_.root() + "/Temp/duvra.cab"));
}

TEST_F(Updater, StuckInstallerEndsTheWaitWithAnError) {
  StartSite();
  Settings(site_.base());
  Offer("6");
  // An installer that never finishes, found in the device's \Windows before ours.
  const std::string pid_file = temp_.root() + "/../installer.pid";
  WriteFile(temp_.root() + "/Windows/wceload", "#!/bin/sh\necho $$ > '" + pid_file + "'\nexec sleep 60\n");
  fs::permissions(temp_.root() + "/Windows/wceload", fs::perms::owner_all);
  g_upd.install_timeout_ms = 1500;
  Run();
  EXPECT_EQ(Status(), QX_UPD_TEXT_INSTALL_STUCK);
  EXPECT_EQ(g_upd.done, 0);
  EXPECT_LT(took_, std::chrono::seconds(30));
  const int pid = std::atoi(ReadFile(pid_file).c_str());
  if (pid > 0) kill(pid, SIGKILL);
}

TEST_F(Updater, InvalidSiteShowsTheMessageBoxAndAutomaticModeClosesTheWindow) {
  StartSite();
  for (const char* settings : {"[main]\r\nini=duvra.ini\r\n", "[main]\r\nurl=http://127.0.0.1:9\r\n",
                               "[main]\r\nurl=http://127.0.0.1:9\r\nini=../x.ini\r\n"}) {
    SCOPED_TRACE(settings);
    qxUpdStateReset();
    g_upd.automatic = 1;
    WriteFile(temp_.root() + "/My Documents/QXDuvraUI/qxAppUpdate.ini", settings);
    ASSERT_NE(qxUpdCreateWindow(nullptr), nullptr);
    // The worker shows the box; the window thread keeps serving meanwhile.
    static bool answered;
    static std::u16string text;
    answered = false;
    text.clear();
    os::Handle answer = os::CreateThread(
        [](void*) -> os::DWORD {
          answered = ui_driver::AnswerMessageBox(os::IDOK, &text, QX_UPD_TITLE, 20000);
          return 0;
        },
        nullptr, nullptr);
    ASSERT_TRUE(ui_driver::WaitUntil([] { return g_upd.window == nullptr; }, 30000)) << "the window closed itself";
    os::WaitForSingleObject(answer, 30000);
    os::CloseHandle(answer);
    EXPECT_TRUE(answered);
    EXPECT_EQ(text, QX_UPD_TEXT_INVALID_SITE);
    EXPECT_TRUE(site_.Requests().empty());
    EndRun();
  }
}

// Whoever ends the worker's thread (the program's end, or the next run once the last one has
// ended its work) returns only once the thread has ended for the system: its end is held by
// its name, and the wait must still be going on when it is let go.
TEST_F(Updater, TheProgramsEndAndTheNextRunWaitForTheWorkersRealEnd) {
  StartSite();
  site_.Put("duvra.ini", "[Duvra]\r\nversion=6\r\n");
  struct Case {
    const char* ender;
    std::function<void()> end;
  };
  const Case cases[] = {
      {"the program's end", [] { EXPECT_EQ(qxUpdWorkerEnd(5000), 1); }},
      {"the next run", [] { EXPECT_EQ(qxUpdStartWorker(), 1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ender);
    qxUpdStateReset();
    Settings(site_.base() + "/ini-truncated");
    duvra_test::HeldStop r = duvra_test::StopWithHeldEnd("qxUpdater", [&] { Run(); }, c.end);
    EXPECT_TRUE(r.thread_seen) << "no thread named qxUpdater ended";
    EXPECT_TRUE(r.waited) << "the wait returned before the thread ended";
    EXPECT_TRUE(r.returned);
    EXPECT_TRUE(r.ended_at_return) << "the wait returned before the thread ended";
    // A run the next-run case started ends as any run does, its window served meanwhile.
    ASSERT_TRUE(ui_driver::WaitUntil(
        [] { return g_upd.thread == nullptr || os::WaitForSingleObject(g_upd.thread, 0) == os::WAIT_OBJECT_0; },
        60000));
    ui_driver::Settle();
    EXPECT_EQ(Status(), QX_UPD_TEXT_ERROR);
    EndRun();
  }
}

TEST_F(Updater, CloseDuringARunIsIgnoredAndTakenAfterIt) {
  StartSite();
  Settings(site_.base() + "/slow");
  Offer("6");
  ASSERT_NE(qxUpdCreateWindow(nullptr), nullptr);
  os::HWND window = g_upd.window;
  ui_driver::Click(g_upd.button);
  EXPECT_FALSE(ui_driver::Enabled(g_upd.button));
  ASSERT_TRUE(ui_driver::WaitUntil([] { return g_upd.busy != 0; }));
  os::SendMessage(window, os::WM_CLOSE, 0, 0);
  EXPECT_TRUE(os::IsWindow(window));
  // A second press while busy starts nothing.
  os::SendMessage(window, os::WM_COMMAND, QX_UPD_ID_CHECK, 0);
  ASSERT_TRUE(ui_driver::WaitUntil([] { return g_upd.busy == 0; }, 60000));
  ui_driver::Settle();
  EXPECT_EQ(site_.Requests().size(), 2u);
  os::SendMessage(window, os::WM_CLOSE, 0, 0);
  EXPECT_FALSE(os::IsWindow(window));
}

TEST(UpdaterCommandLine, OptionsAndTheClassToClose) {
  struct Case {
    const char16_t* line;
    int automatic;
    const char16_t* close_class;
  } cases[] = {
      {u"", 0, u"ZenvaroDuvra"},
      {u"-a -c ZenvaroDuvra", 1, u"ZenvaroDuvra"},
      {u"-c ZenvaroDuvra", 0, u"ZenvaroDuvra"},
      {u"/A /C OtherClass", 1, u"OtherClass"},
      {u"-c OtherClass -a", 1, u"OtherClass"},
      {u"-x -c Last", 0, u"Last"},
      {u"-c", 0, u"ZenvaroDuvra"},
      {u"-c ", 0, u"ZenvaroDuvra"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(os::Narrow(c.line));
    qxUpdStateReset();
    qxUpdParseCommandLine(c.line);
    EXPECT_EQ(g_upd.automatic, c.automatic);
    EXPECT_EQ(std::u16string(g_upd.close_class), c.close_class);
  }
  // A class longer than the field is cut to it.
  qxUpdStateReset();
  const std::u16string long_line = u"-c " + std::u16string(400, u'k');
  qxUpdParseCommandLine(long_line.c_str());
  EXPECT_EQ(std::u16string(g_upd.close_class), std::u16string(QX_UPD_TEXT - 1, u'k'));
}

TEST(UpdaterVersions, ParsedAsUnsigned32BitNumbers) {
  EXPECT_EQ(qxUpdParseVersion(u"2147483648", 0), 2147483648u);
  EXPECT_EQ(qxUpdParseVersion(u"4294967295", 0), 4294967295u);
  EXPECT_EQ(qxUpdParseVersion(u"99999999999", 0), 4294967295u);
  EXPECT_EQ(qxUpdParseVersion(u" 12x", 0), 12u);
  EXPECT_EQ(qxUpdParseVersion(u"", 7), 7u);
  EXPECT_EQ(qxUpdParseVersion(u"-5", 7), 7u);
}

}  // namespace
