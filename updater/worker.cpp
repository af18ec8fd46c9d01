// One run of the updater: version description, version check, package, checks, phone
// closed, installer.
#include <cstring>

#include "os/user/controls.h"
#include "os/user/dialog.h"
#include "os/shell/installer.h"
#include "os/kernel/paths.h"
#include "os/kernel/process.h"
#include "os/kernel/text.h"
#include "platform/device_model.h"
#include "platform/files.h"
#include "platform/ini.h"
#include "platform/worker.h"
#include "updater/updater.h"

namespace {

constexpr uint32_t kDescriptionMaxMs = 60 * 1000;
constexpr uint32_t kPackageMaxMs = 30 * 60 * 1000;
constexpr uint32_t kWorkerEndWaitMs = 5000;  // a run that has ended its work ends at once

void StatusCallback(os::HINTERNET handle, uintptr_t, os::DWORD status, void*, os::DWORD) {
  if (status != os::INTERNET_STATUS_CONNECTED_TO_SERVER) return;
  os::DWORD size = 0;
  os::DWORD length = sizeof size;
  if (os::InternetQueryOption(handle, os::INTERNET_OPTION_READ_BUFFER_SIZE, &size, &length)) g_upd.chunk = size;
}

os::DWORD RunThread(void*) {
  qxUpdRun();
  return 0;
}

// The package as downloaded against what the description says of it; 0 when it may be
// installed, else the status text of the refusal.
const char16_t* CheckPackage(const std::string& path, bool size_given, uint32_t size, const uint8_t sha[32]) {
  const uint32_t actual = qxFileSize(g_upd.package_path);
  if (actual == 0) return QX_UPD_TEXT_EMPTY;
  if (size_given && actual != size) return QX_UPD_TEXT_BAD_SIZE;
  uint8_t digest[32];
  if (!qxUpdFileSha256(path.c_str(), digest) || std::memcmp(digest, sha, 32) != 0) return QX_UPD_TEXT_BAD_HASH;
  return nullptr;
}

// Runs the installer on the package and waits for it within the bound; true when it
// installed the package.
bool Install(bool pocket_pc_5) {
  char16_t line[2 * QX_UPD_TEXT + 64];
  if (pocket_pc_5)
    os::WFormat(line, std::size(line), u"\"%s\" /delete 1", g_upd.package_path);
  else
    os::WFormat(line, std::size(line), u"/noaskdest /noui /SilentInstall %s", g_upd.package_path);
  os::PROCESS_INFORMATION info{};
  if (!os::CreateProcess(QX_UPD_INSTALLER, line, &info)) {
    qxUpdSetStatus(QX_UPD_TEXT_NO_INSTALLER);
    return false;
  }
  const uint32_t started = os::GetTickCount();
  os::DWORD code = os::STILL_ACTIVE;
  for (;;) {
    qxSleepPump(500);
    if (!os::GetExitCodeProcess(info.hProcess, &code)) code = 1;
    if (code != os::STILL_ACTIVE) break;
    if (os::GetTickCount() - started >= g_upd.install_timeout_ms) break;
  }
  os::CloseHandle(info.hProcess);
  if (info.hThread) os::CloseHandle(info.hThread);
  if (code == os::STILL_ACTIVE) {
    qxUpdSetStatus(QX_UPD_TEXT_INSTALL_STUCK);
    return false;
  }
  if (code != 0) {
    qxUpdSetStatus(QX_UPD_TEXT_INSTALL_FAILED);
    return false;
  }
  return true;
}

// Everything between the session's opening and the end of the run.
void Check() {
  os::WStrCopy(g_upd.ini_path, QX_UPD_TEXT, QX_UPD_SETTINGS_FOLDER);
  os::WStrCat(g_upd.ini_path, QX_UPD_TEXT, g_upd.ini);
  char16_t url[2 * QX_UPD_TEXT + 2];
  os::WFormat(url, std::size(url), u"%s/%s", g_upd.url, g_upd.ini);
  if (qxUpdDownload(url, g_upd.ini_path, 0, QX_UPD_DESCRIPTION_MAX, kDescriptionMaxMs, QX_UPD_TEXT_READING) != 0)
    return;

  char16_t product[QX_INI_VALUE];
  char16_t text[QX_INI_VALUE];
  qxIniReadString(u"main", u"product", u"", product, QX_UPD_SETTINGS);
  qxIniReadString(u"main", u"version", u"", text, QX_UPD_SETTINGS);
  const uint32_t installed = qxUpdParseVersion(text, 0);
  qxIniReadString(product, u"version", u"", text, g_upd.ini_path);
  const uint32_t offered = qxUpdParseVersion(text, 0);
  if (offered <= installed) {
    qxUpdSetStatus(QX_UPD_TEXT_CURRENT);
    qxSleepPump(3000);
    return;
  }

  // The package is named, sized and hashed by the description; nothing unchecked is
  // fetched or installed.
  char16_t file[QX_INI_VALUE];
  qxIniReadString(product, u"file", u"", file, g_upd.ini_path);
  qxIniReadString(product, u"filesize", u"", text, g_upd.ini_path);
  const bool size_given = text[0] != 0;
  g_upd.package_size = qxUpdParseVersion(text, 0);
  qxIniReadString(product, u"sha256", u"", text, g_upd.ini_path);
  uint8_t sha[32];
  if (!qxUpdParseSha256(text, sha)) {
    qxUpdSetStatus(QX_UPD_TEXT_NO_HASH);
    return;
  }
  if (!os::IsSafeFileName(std::u16string_view(file)) || os::WStrLen(file) + 7 >= QX_UPD_TEXT) {
    qxUpdSetStatus(QX_UPD_TEXT_BAD_NAME);
    return;
  }
  os::WStrCopy(g_upd.package_file, QX_UPD_TEXT, file);
  os::WStrCopy(g_upd.package_path, QX_UPD_TEXT, QX_UPD_PACKAGE_FOLDER);
  os::WStrCat(g_upd.package_path, QX_UPD_TEXT, file);
  const std::string package = os::MapPath(std::u16string_view(g_upd.package_path));
  os::MakeDirs(os::MapPath(std::u16string_view(u"\\Temp")));

  // A size beyond the cap is refused before anything is fetched; a smaller one bounds the
  // download further.
  if (size_given && g_upd.package_size > g_upd.package_max_bytes) {
    qxUpdSetStatus(QX_UPD_TEXT_BAD_SIZE);
    return;
  }
  os::WFormat(url, std::size(url), u"%s/%s", g_upd.url, file);
  const uint64_t max_bytes = size_given ? g_upd.package_size : g_upd.package_max_bytes;
  const int fetched = qxUpdDownload(url, g_upd.package_path, g_upd.package_size, max_bytes, kPackageMaxMs,
                                    QX_UPD_TEXT_RETRIEVING);
  if (fetched != 0) {
    if (fetched == 2 && size_given) qxUpdSetStatus(QX_UPD_TEXT_BAD_SIZE);
    return;
  }
  if (const char16_t* refusal = CheckPackage(package, size_given, g_upd.package_size, sha)) {
    qxFileDelete(g_upd.package_path);
    qxUpdSetStatus(refusal);
    return;
  }

  // The phone program is asked to close; the installer replaces its files either way.
  if (os::HWND phone = os::FindWindow(g_upd.close_class, nullptr)) os::PostMessage(phone, os::WM_CLOSE, 0, 0);

  const bool pocket_pc_5 = qxOsIsPocketPC51() || qxOsIsPocketPC52();
  qxUpdSetStatus(pocket_pc_5 ? u"Installing the application.\nRestart it manually."
                             : u"Installing the application.\nClick OK to re-install.");
  if (!Install(pocket_pc_5)) {
    // A package that did not install is not kept (an installer that still runs may hold
    // it; its removal then waits for the next run's fresh download).
    qxFileDelete(g_upd.package_path);
    return;
  }
  qxUpdSetStatus(pocket_pc_5 ? u"Update successful! You may need to install it manually"
                             : u"Update successful! You can now start the application.");
  g_upd.done = 1;
}

}  // namespace

void qxUpdSetStatus(const char16_t* text) {
  os::WStrCopy(g_upd.status_text, QX_UPD_TEXT, text);
  if (g_upd.status) os::SendMessage(g_upd.status, os::WM_SETTEXT, 0, reinterpret_cast<os::LPARAM>(g_upd.status_text));
}

void qxUpdSetProgress(uint32_t percent) {
  if (g_upd.progress) os::SendMessage(g_upd.progress, os::PBM_SETPOS, percent, 0);
}

int qxUpdWorkerEnd(uint32_t milliseconds) {
  os::Handle thread = g_upd.thread;
  if (thread == nullptr) return 1;
  // Its last steps send to this thread's windows: those sends are served while the routine
  // returns; then the system's end of the thread.
  const os::DWORD start = os::GetTickCount();
  for (;;) {
    const os::DWORD spent = os::GetTickCount() - start;
    if (spent >= milliseconds) {
      if (os::WaitForSingleObject(thread, 0) != os::WAIT_OBJECT_0) return 0;
      break;
    }
    const os::DWORD r = os::MsgWaitForMultipleObjectsEx(1, &thread, milliseconds - spent, 0, 0);
    if (r == os::WAIT_OBJECT_0) break;
    if (r == os::WAIT_FAILED) return 0;
  }
  if (!os::WaitForThreadEnd(thread, milliseconds)) return 0;
  os::CloseHandle(thread);
  g_upd.thread = nullptr;
  return 1;
}

int qxUpdStartWorker() {
  if (g_upd.busy) return 0;
  // The last run has ended its work (busy is clear); its thread is waited for to its end
  // before the next one starts. One that does not end keeps the worker: no start then.
  if (!qxUpdWorkerEnd(kWorkerEndWaitMs)) return 0;
  g_upd.busy = 1;  // set before the thread runs, so a second start is refused at once
  g_upd.event = os::CreateEvent(false, false);
  g_upd.thread = os::CreateThread(RunThread, nullptr, nullptr, "qxUpdater");
  if (g_upd.thread == nullptr) {
    if (g_upd.event) os::CloseHandle(g_upd.event);
    g_upd.event = nullptr;
    g_upd.busy = 0;
    return 0;
  }
  return 1;
}

void qxUpdRun() {
  g_upd.busy = 1;
  g_upd.done = 0;
  g_upd.ini_path[0] = 0;
  qxIniReadString(u"main", u"url", u"", g_upd.url, QX_UPD_SETTINGS);
  qxIniReadString(u"main", u"ini", u"", g_upd.ini, QX_UPD_SETTINGS);
  // The description's name is also its local file's name: a plain file name only.
  if (g_upd.url[0] == 0 || g_upd.ini[0] == 0 || !os::IsSafeFileName(std::u16string_view(g_upd.ini))) {
    os::MessageBox(nullptr, QX_UPD_TEXT_INVALID_SITE, QX_UPD_TITLE, os::MB_OK);
  } else {
    os::INTERNET_VERSION_INFO version{};
    os::DWORD length = sizeof version;
    if (os::InternetQueryOption(nullptr, os::INTERNET_OPTION_VERSION, &version, &length)) {
      g_upd.session = os::InternetOpen(u"ZenvaroUpdater", os::INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
      if (g_upd.session != nullptr) {
        os::InternetSetStatusCallback(g_upd.session, StatusCallback);
        Check();
      }
    }
  }
  if (g_upd.ini_path[0] != 0) qxFileDelete(g_upd.ini_path);
  if (g_upd.session != nullptr) os::InternetCloseHandle(g_upd.session);
  g_upd.session = nullptr;
  if (g_upd.event != nullptr) os::CloseHandle(g_upd.event);
  g_upd.event = nullptr;
  const bool done = g_upd.done != 0;
  g_upd.busy = 0;
  if (done && g_upd.button) os::SendMessage(g_upd.button, os::WM_SETTEXT, 0, reinterpret_cast<os::LPARAM>(u"Close"));
  if (g_upd.button) os::EnableWindow(g_upd.button, true);
  if (g_upd.automatic && g_upd.window) os::PostMessage(g_upd.window, os::WM_CLOSE, 0, 0);
}
