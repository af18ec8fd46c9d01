// A test with a device root and a runtime folder of its own (tests/support/temp_root.h).
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "app/entry.h"
#include "os/user/window.h"
#include "tests/support/temp_root.h"

class AppRootTest : public ::testing::Test {
 protected:
  TempRoot temp_;
  // A folder for the test's own files (screenshots), inside the temporary root.
  std::string dir_ = temp_.root() + "/..";

  // A configured account with registration off, stored before the phone starts: start-up
  // then opens no Options dialog for a first setup, and nothing is sent to a registrar.
  void AccountPreset() {
    const char16_t* key = u"SOFTWARE\\Zenvaro\\Duvra";
    for (const char16_t* name : {u"szUserName", u"szUserAlias1"}) os::RegSetString(os::HKEY_CURRENT_USER, key, name, u"1003");
    for (const char16_t* name : {u"SIPproxy1", u"SIPreg1"}) os::RegSetString(os::HKEY_CURRENT_USER, key, name, u"127.0.0.1");
    os::RegSetDword(os::HKEY_CURRENT_USER, key, u"dwSIPproxyAddrNum", 1);
    os::RegSetDword(os::HKEY_CURRENT_USER, key, u"dwSIPproxyRegNum", 1);
    os::RegSetDword(os::HKEY_CURRENT_USER, key, u"bSIPregEna", 0);
    os::RegFlush();
  }

  // Runs the phone's entry on this thread on a 240x320 headless screen, with `tick` called
  // every 20 ms on the window's thread (where a test drives the phone and finally closes
  // it); the entry's exit code.
  int RunEntryWithTicks(os::TIMERPROC tick) {
    os::ScreenSetup(240, 320, 96, false);
    uintptr_t timer = os::SetTimer(nullptr, 0, 20, tick);
    int code = qxWinMain(0, u"", 1);
    os::KillTimer(nullptr, timer);
    return code;
  }
};
