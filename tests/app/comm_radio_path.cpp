// The facade's radio audio path of model 36 against a stand-in of the handheld's audio
// utility library bound by name: switching the path on asks the library whether a radio
// path is present and reads the path for the phone (4) and then for the speaker (2);
// switching it off asks nothing.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "app/comm/comm.h"
#include "media/device_audio.h"
#include "os/kernel/library.h"
#include "tests/support/temp_root.h"

namespace {

std::vector<std::string> g_calls;

uint32_t Get(uint32_t* v) {
  *v = 0;
  return 0;
}
uint32_t Set(uint32_t*) { return 0; }
uint32_t PathPresent(uint32_t* v) {
  g_calls.push_back("present");
  *v = 1;
  return 0;
}
uint32_t Path(uint32_t which) {
  g_calls.push_back("path " + std::to_string(which));
  return 0;
}

const os::FakeExport kUtility[] = {
    {"iPAQGetAutoGainStatus", reinterpret_cast<void*>(&Get)},
    {"iPAQSetAutoGainStatus", reinterpret_cast<void*>(&Set)},
    {"iPAQGetMicrophoneGainLevel", reinterpret_cast<void*>(&Get)},
    {"iPAQSetMicrophoneGainLevel", reinterpret_cast<void*>(&Set)},
    {"iPAQAudioGetRadioPathPresent", reinterpret_cast<void*>(&PathPresent)},
    {"iPAQAudioGetRadioPath", reinterpret_cast<void*>(&Path)},
};

TEST(CommRadioPath, OnAsksThePathsOfTheAudioUtilityAndOffAsksNothing) {
  TempRoot root;
  root.SetEnv("DUVRA_DEVICE_OEM", "HP iPAQ h6315");
  os::RegisterFakeLibrary("iPAQUtil.dll", kUtility, std::size(kUtility));
  ASSERT_EQ(qxDevAudioInit(), 1);
  const struct {
    int on;
    std::vector<std::string> calls;
  } cases[] = {
      {1, {"present", "path 4", "path 2"}},
      {0, {}},
      {1, {"present", "path 4", "path 2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.on);
    g_calls.clear();
    qxCommRadioPath(c.on);
    EXPECT_EQ(g_calls, c.calls);
  }
  qxDevAudioExit();
  os::UnregisterFakeLibrary("iPAQUtil.dll");
}

}  // namespace
