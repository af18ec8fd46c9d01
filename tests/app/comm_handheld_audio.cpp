// The facade's handheld audio for the cellular path and the radio. The radio audio path of
// model 36, against a stand-in of the handheld's audio utility library bound by name:
// switching the path on asks the library whether a radio path is present and reads the path
// for the phone (4) and then for the speaker (2); switching it off asks nothing. The cellular
// call's volume from the slider: on model 120 the codec's phone path, written through the
// wave driver's register messages; on other models the cellular line's gain (the line is
// closed here, so no register is written).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "app/comm/comm.h"
#include "media/device_audio.h"
#include "os/kernel/library.h"
#include "os/wave/audio.h"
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

// The codec register writes (message 1034) the wave driver received: register, value.
std::vector<std::pair<uint32_t, uint32_t>> g_writes;
os::MMRESULT register_hook(int, uint32_t message, uintptr_t p1, uintptr_t p2) {
  if (message == 1035) *reinterpret_cast<uint32_t*>(p2) = 0;
  if (message == 1034) g_writes.emplace_back(static_cast<uint32_t>(p1), static_cast<uint32_t>(p2));
  return os::MMSYSERR_NOERROR;
}

TEST(CommCellGain, TheSlidersCellularVolumeGoesToThePhonePathOfModel120Only) {
  // Attenuation in 6 bits, 0 loudest: (65535 - value) * 63 / 65535.
  const auto both = [](uint32_t value) {
    const uint32_t a = (65535 - value) * 63 / 65535;
    return a | a << 8;
  };
  const struct {
    const char* oem;
    int value;
    std::vector<std::pair<uint32_t, uint32_t>> writes;
  } cases[] = {
      {"SAMSUNG SPH-i730", 36724,
       {{12, both(36724)}, {4, both(36724)}, {2, 0x3F3F}, {6, 0}, {4, 0}, {14, 0x2606}, {26, 0x3707}}},
      {"SAMSUNG SPH-i730", 65535, {{12, 0}, {4, 0}, {2, 0x3F3F}, {6, 0}, {4, 0}, {14, 0x2606}, {26, 0x3707}}},
      {"HP iPAQ h6315", 36724, {}},
  };
  os::WaveSetMessageHook(&register_hook);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.oem) + " " + std::to_string(c.value));
    TempRoot root;
    root.SetEnv("DUVRA_DEVICE_OEM", c.oem);
    g_writes.clear();
    qxCommCellGain(c.value);
    EXPECT_EQ(g_writes, c.writes);
  }
  os::WaveSetMessageHook(nullptr);
}

}  // namespace
