// Handheld-specific audio against fakes bound by name: the vendor libraries of each model
// group, the codec-register and mixer messages of the wave devices and the "WAV1:" driver.
// Without any of them (as on this machine) every path is the "not present" one.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "media/device_audio.h"
#include "os/wave/audio.h"
#include "os/user/dialog.h"
#include "os/kernel/library.h"
#include "os/wave/wave_driver.h"
#include "os/user/window.h"
#include "platform/registry.h"
#include "platform/vendor.h"
#include "tests/support/temp_root.h"
#include "tests/support/ui_driver.h"

namespace {

// ---- A vendor library's words, by function name ----
struct Vendor {
  std::map<std::string, uint32_t> value;  // what each getter reports
  std::vector<std::string> calls;         // "SetX=v" for each set, in order
};
Vendor g_v;

template <const char* Name>
uint32_t Get(uint32_t* v) {
  *v = g_v.value[Name];
  return 0;
}
template <const char* Name>
uint32_t Set(uint32_t* v) {
  g_v.calls.push_back(std::string(Name) + "=" + std::to_string(*v));
  g_v.value[Name] = *v;  // read back as set, as the hardware would
  return 0;
}
template <const char* Name>
uint32_t SetValue(uint32_t v) {
  g_v.calls.push_back(std::string(Name) + "=" + std::to_string(v));
  return 0;
}

constexpr char kIpaqAgc[] = "AutoGain", kIpaqGain[] = "MicGain", kRadioPresent[] = "RadioPresent",
               kRadioPath[] = "RadioPath";
constexpr char kTAgc[] = "Agc", kTVol[] = "MicVolume", kTBoost[] = "MicBoost", kTMode[] = "MicMode";
constexpr char kRecordIn[] = "RecordIn", kLxeGain[] = "Gain", kLxeBoost[] = "Boost";

std::vector<os::FakeExport> ipaq_exports(bool all_required) {
  std::vector<os::FakeExport> e = {
      {"iPAQGetAutoGainStatus", reinterpret_cast<void*>(&Get<kIpaqAgc>)},
      {"iPAQSetAutoGainStatus", reinterpret_cast<void*>(&Set<kIpaqAgc>)},
      {"iPAQGetMicrophoneGainLevel", reinterpret_cast<void*>(&Get<kIpaqGain>)},
      {"iPAQAudioGetRadioPathPresent", reinterpret_cast<void*>(&Get<kRadioPresent>)},
      {"iPAQAudioGetRadioPath", reinterpret_cast<void*>(&SetValue<kRadioPath>)},
  };
  if (all_required) e.push_back({"iPAQSetMicrophoneGainLevel", reinterpret_cast<void*>(&Set<kIpaqGain>)});
  return e;
}

std::vector<os::FakeExport> toshiba_exports(bool wm9705) {
  return {
      {wm9705 ? "WM9705GetAgcStatus" : "NativeGetAgcStatus", reinterpret_cast<void*>(&Get<kTAgc>)},
      {wm9705 ? "WM9705SetAgcStatus" : "NativeSetAgcStatus", reinterpret_cast<void*>(&Set<kTAgc>)},
      {"NativeGetMicVolume", reinterpret_cast<void*>(&Get<kTVol>)},
      {"NativeSetMicVolume", reinterpret_cast<void*>(&Set<kTVol>)},
      {"NativeGetMicBoostStatus", reinterpret_cast<void*>(&Get<kTBoost>)},
      {"NativeSetMicBoostStatus", reinterpret_cast<void*>(&Set<kTBoost>)},
      {"NativeGetMicMode", reinterpret_cast<void*>(&Get<kTMode>)},
      {"NativeSetMicMode", reinterpret_cast<void*>(&Set<kTMode>)},
  };
}

int FakeUuid(char* out) {
  std::snprintf(out, 64, "%s", "0123-4567-89ab");
  return 1;
}
uint32_t Nop(uint32_t*) { return 0; }

std::vector<os::FakeExport> lxe_exports() {
  return {
      {"LXEInfoGetUUID", reinterpret_cast<void*>(&FakeUuid)},
      {"LXEAudioGetRecordIn", reinterpret_cast<void*>(&Get<kRecordIn>)},
      {"LXEAudioSetRecordIn", reinterpret_cast<void*>(&SetValue<kRecordIn>)},
      {"LXEAudioGetGain", reinterpret_cast<void*>(&Get<kLxeGain>)},
      {"LXEAudioSetGain", reinterpret_cast<void*>(&Set<kLxeGain>)},
      {"LXEAudioGetBoost", reinterpret_cast<void*>(&Get<kLxeBoost>)},
      {"LXEAudioSetBoost", reinterpret_cast<void*>(&Set<kLxeBoost>)},
  };
}

// ---- The audio extension ("audexapi.dll"): each call as a text, in order ----
struct AudioEx {
  uint8_t gainA = 9;
  uint32_t gainB = 3;
};
AudioEx g_ax;
uint32_t AxOpen() { return 0; }
uint32_t AxClose() { return 0; }
uint32_t AxGetGain(void* r) {
  auto* rec = static_cast<AudioExGainRecord*>(r);
  rec->gain_a = g_ax.gainA;
  rec->gain_b = g_ax.gainB;
  g_v.calls.push_back("get");
  return 0;
}
uint32_t AxSetGain(void* r) {
  const auto* rec = static_cast<const AudioExGainRecord*>(r);
  g_ax.gainA = rec->gain_a;
  g_ax.gainB = rec->gain_b;
  g_v.calls.push_back("gain " + std::to_string(rec->gain_a) + "," + std::to_string(rec->gain_b));
  return 0;
}
uint32_t AxEchoOn() { g_v.calls.push_back("echo on"); return 0; }
uint32_t AxEchoOff() { g_v.calls.push_back("echo off"); return 0; }
uint32_t AxOutput(uint32_t d) { g_v.calls.push_back("out " + std::to_string(d)); return 0; }
uint32_t AxGetContext() { return 0; }
uint32_t AxSetContext(const char16_t* c) {
  std::string text;
  for (const char16_t* p = c; *p; ++p) text += static_cast<char>(*p);
  g_v.calls.push_back("context " + text);
  return 0;
}
uint32_t AxGetMethod() { return 0; }
uint32_t AxSelectMethod(uint32_t m) { g_v.calls.push_back("method " + std::to_string(m)); return 0; }

void RegisterAudioEx() {
  const os::FakeExport e[] = {
      {"AUDIOEX_Open", reinterpret_cast<void*>(&AxOpen)},
      {"AUDIOEX_Close", reinterpret_cast<void*>(&AxClose)},
      {"AUDIOEX_GetGain", reinterpret_cast<void*>(&AxGetGain)},
      {"AUDIOEX_SetGain", reinterpret_cast<void*>(&AxSetGain)},
      {"AUDIOEX_StartEchoCancellation", reinterpret_cast<void*>(&AxEchoOn)},
      {"AUDIOEX_StopEchoCancellation", reinterpret_cast<void*>(&AxEchoOff)},
      {"AUDIOEX_SetOutputDevice", reinterpret_cast<void*>(&AxOutput)},
      {"AUDIOEX_GetRegistryContext", reinterpret_cast<void*>(&AxGetContext)},
      {"AUDIOEX_SetRegistryContext", reinterpret_cast<void*>(&AxSetContext)},
      {"AUDIOEX_GetEchoCancellationMethod", reinterpret_cast<void*>(&AxGetMethod)},
      {"AUDIOEX_SelectEchoCancellationMethod", reinterpret_cast<void*>(&AxSelectMethod)},
  };
  os::RegisterFakeLibrary("audexapi.dll", e, std::size(e));
}

// ---- Driver messages of the wave devices ----
struct Message {
  int capture;
  uint32_t message, p1, p2;
  bool operator==(const Message&) const = default;
};
std::vector<Message> g_messages;
std::map<uint32_t, uint32_t> g_registers;  // what a read of register (or mixer id) p1 gives
bool g_fail_messages = false;

os::MMRESULT MessageHook(int capture, uint32_t message, uintptr_t p1, uintptr_t p2) {
  const bool read = message == 1 || message == 1035 || message == 260;
  g_messages.push_back({capture, message, static_cast<uint32_t>(p1), read ? 0u : static_cast<uint32_t>(p2)});
  if (g_fail_messages) return os::MMSYSERR_NOTSUPPORTED;
  if (read) *reinterpret_cast<uint32_t*>(p2) = g_registers[static_cast<uint32_t>(p1)];
  return os::MMSYSERR_NOERROR;
}

void PrintTo(const Message& m, std::ostream* os) {
  *os << "{" << m.capture << ", " << m.message << ", " << m.p1 << ", " << m.p2 << "}";
}

// ---- The "WAV1:" driver ----
struct Control {
  uint32_t code;
  uint32_t value;  // the 4-byte input, or a driver message's number and parameter 2
  uint32_t in_size;
  bool operator==(const Control&) const = default;
};
std::vector<Control> g_controls;
std::map<uint32_t, uint32_t> g_driver;  // what a read by code (or driver message) gives

bool DriverHook(const char16_t* device, os::DWORD code, const void* in, os::DWORD in_size, void* out,
                os::DWORD out_size, os::DWORD* returned) {
  EXPECT_EQ(std::u16string(device), u"WAV1:");
  if (code == os::IOCTL_WAV_MESSAGE) {
    const auto* m = static_cast<const os::WaveDriverMessage*>(in);
    EXPECT_EQ(in_size, sizeof(os::WaveDriverMessage));
    if (m->message == 1038) {
      *reinterpret_cast<uint32_t*>(m->param2) = g_driver[1038];
      g_controls.push_back({code, 1038, in_size});
    } else {
      g_controls.push_back({code, m->message * 1000 + static_cast<uint32_t>(m->param2), in_size});
    }
    return true;
  }
  uint32_t value = 0;
  if (in != nullptr) value = *static_cast<const uint32_t*>(in);
  g_controls.push_back({code, value, in_size});
  if (out != nullptr && out_size >= 4) {
    *static_cast<uint32_t*>(out) = g_driver[code];
    if (returned) *returned = 4;
  }
  return true;
}

class DeviceAudio : public ::testing::Test {
 protected:
  void SetUp() override {
    g_v = Vendor{};
    g_messages.clear();
    g_registers.clear();
    g_controls.clear();
    g_driver.clear();
    g_fail_messages = false;
    g_ax = AudioEx{};
    os::WaveSetMessageHook(&MessageHook);
    os::WaveSetDriverHook(&DriverHook);
  }
  void TearDown() override {
    qxDevAudioExit();
    qxAudioExClose();
    qxItcMixerUnload();
    os::WaveSetMessageHook(nullptr);
    os::WaveSetDriverHook(nullptr);
    for (const char* lib : {"iPAQUtil.dll", "soundapi.dll", "wm9705.dll", "externapi.dll", "lxeapi.dll",
                            "audexapi.dll", "itc50.dll"})
      os::UnregisterFakeLibrary(lib);
  }
  void Model(const char* oem) { root_.SetEnv("DUVRA_DEVICE_OEM", oem); }
  TempRoot root_;
};

}  // namespace

// Nothing of a vendor is on this machine: the iPAQs fail the start (communication does not
// start), the models whose libraries are optional go on, and no call setting is written.
TEST_F(DeviceAudio, WithoutVendorLibrariesOnlyTheRequiredOnesFail) {
  os::WaveSetMessageHook(nullptr);
  os::WaveSetDriverHook(nullptr);
  const struct {
    const char* oem;
    int result;
  } cases[] = {{"hp iPAQ h5000", 0}, {"HP iPAQ rx3700", 0}, {"MOTOROLA MC55", 1},
               {"LXE_MX7", 1},       {"Palm Treo 700w", 1}, {"NEC MobilePro", 1}};
  for (const auto& c : cases) {
    Model(c.oem);
    EXPECT_EQ(qxDevAudioInit(), c.result) << c.oem;
    int saved = 77;
    qxDevAudioModeSet(0, &saved, 1, 0);
    qxDevAudioModeSet(1, &saved, 0, 0);
    EXPECT_EQ(saved, 77) << c.oem;
    qxDevAudioExit();
  }
  EXPECT_EQ(os::FakeLibraryLoadCount("iPAQUtil.dll"), 0);
}

// A Toshiba without its library says so in a message box and fails; on Pocket PC 3.x it is
// not asked for.
TEST_F(DeviceAudio, ToshibaWithoutItsLibraryShowsTheMessage) {
  os::ScreenSetup(240, 320, 96, false);  // headless: the message box is read through its window
  Model("TOSHIBA e800");
  std::u16string text;
  bool answered = false;
  std::thread driver([&] { answered = ui_driver::AnswerMessageBox(os::IDOK, &text, u"QX", 10000); });
  EXPECT_EQ(qxDevAudioInit(), 0);
  driver.join();
  EXPECT_TRUE(answered);
  EXPECT_EQ(text, u"error loading toshiba sound dll");
  root_.SetEnv("DUVRA_DEVICE_OS_VERSION", "3.0");
  root_.SetEnv("DUVRA_DEVICE_PLATFORM_TYPE", "PocketPC");
  EXPECT_EQ(qxDevAudioInit(), 1);
}

// Model 30: auto gain off and microphone gain 3 at call start; both as before at its end.
// Model 31 takes gain 0, as do the B models; a library without a required function fails.
TEST_F(DeviceAudio, IpaqSwitchesGainForTheCallAndBack) {
  const struct {
    const char* oem;
    int gain;
  } cases[] = {{"hp iPAQ h5000", 3}, {"hp iPAQ h4150", 0}, {"HP iPAQ hx4700", 0}};
  for (const auto& c : cases) {
    const auto e = ipaq_exports(true);
    os::RegisterFakeLibrary("iPAQUtil.dll", e.data(), e.size());
    Model(c.oem);
    g_v = Vendor{};
    g_v.value[kIpaqAgc] = 1;
    g_v.value[kIpaqGain] = 9;
    ASSERT_EQ(qxDevAudioInit(), 1) << c.oem;
    int saved = -1;
    qxDevAudioModeSet(0, &saved, 1, 0);
    EXPECT_EQ(saved, 1);
    EXPECT_EQ(g_v.calls, (std::vector<std::string>{"AutoGain=0", "MicGain=" + std::to_string(c.gain)})) << c.oem;
    g_v.calls.clear();
    qxDevAudioModeSet(1, &saved, 0, 0);
    EXPECT_EQ(g_v.calls, (std::vector<std::string>{"AutoGain=1", "MicGain=9"})) << c.oem;
    qxDevAudioExit();
    EXPECT_EQ(os::FakeLibraryLoadCount("iPAQUtil.dll"), 0);
  }
  const auto partial = ipaq_exports(false);
  os::RegisterFakeLibrary("iPAQUtil.dll", partial.data(), partial.size());
  Model("hp iPAQ h5000");
  EXPECT_EQ(qxDevAudioInit(), 0);
  EXPECT_EQ(os::FakeLibraryLoadCount("iPAQUtil.dll"), 0);
}

// A second call start before the end keeps the settings found before the first, so the end
// puts those back and not the call setting; an end without a start writes nothing.
TEST_F(DeviceAudio, SecondCallStartKeepsTheSettingsFoundFirst) {
  const auto e = ipaq_exports(true);
  os::RegisterFakeLibrary("iPAQUtil.dll", e.data(), e.size());
  Model("hp iPAQ h5000");
  g_v.value[kIpaqAgc] = 1;
  g_v.value[kIpaqGain] = 9;
  ASSERT_EQ(qxDevAudioInit(), 1);
  int saved = -1;
  qxDevAudioModeSet(1, &saved, 0, 0);
  EXPECT_TRUE(g_v.calls.empty());
  EXPECT_EQ(saved, -1);
  qxDevAudioModeSet(0, &saved, 1, 0);
  g_v.calls.clear();
  qxDevAudioModeSet(0, &saved, 1, 0);
  EXPECT_EQ(g_v.calls, (std::vector<std::string>{"AutoGain=1", "MicGain=9", "AutoGain=0", "MicGain=3"}));
  EXPECT_EQ(saved, 1);
  g_v.calls.clear();
  qxDevAudioModeSet(1, &saved, 0, 0);
  EXPECT_EQ(g_v.calls, (std::vector<std::string>{"AutoGain=1", "MicGain=9"}));
  g_v.calls.clear();
  qxDevAudioModeSet(1, &saved, 0, 0);
  EXPECT_TRUE(g_v.calls.empty());
}

TEST_F(DeviceAudio, RadioPathAskedWithFourThenTwo) {
  const auto e = ipaq_exports(true);
  os::RegisterFakeLibrary("iPAQUtil.dll", e.data(), e.size());
  Model("HP iPAQ h6315");
  ASSERT_EQ(qxDevAudioInit(), 1);
  qxDevAudioRadioPathCheck();
  EXPECT_EQ(g_v.calls, (std::vector<std::string>{"RadioPath=4", "RadioPath=2"}));
}

// Toshiba e800: microphone mode 2, automatic gain off and volume 3 for the call; at its end
// the automatic gain, the volume (the gain having been off) and the mode found at the start.
TEST_F(DeviceAudio, ToshibaSwitchesForTheCallAndBack) {
  const auto e = toshiba_exports(false);
  os::RegisterFakeLibrary("externapi.dll", e.data(), e.size());
  Model("TOSHIBA e800");
  g_v.value = {{kTAgc, 0}, {kTVol, 12}, {kTBoost, 1}, {kTMode, 5}};
  ASSERT_EQ(qxDevAudioInit(), 1);
  int saved = -1;
  qxDevAudioModeSet(0, &saved, 1, 0);
  EXPECT_EQ(saved, 0);
  EXPECT_EQ(g_v.calls, (std::vector<std::string>{"MicMode=2", "Agc=0", "MicVolume=3"}));
  g_v.calls.clear();
  g_v.value[kTMode] = 2;  // as the call left it
  qxDevAudioModeSet(1, &saved, 0, 0);
  EXPECT_EQ(g_v.calls, (std::vector<std::string>{"Agc=0", "MicVolume=12", "MicMode=5"}));
  // The e350 (wm9705.dll) has no microphone mode and keeps its volume.
  qxDevAudioExit();
  const auto w = toshiba_exports(true);
  os::RegisterFakeLibrary("wm9705.dll", w.data(), w.size());
  Model("TOSHIBA e350");
  ASSERT_EQ(qxDevAudioInit(), 1);
  g_v.calls.clear();
  g_v.value[kTAgc] = 1;
  qxDevAudioModeSet(0, &saved, 1, 0);
  EXPECT_EQ(g_v.calls, (std::vector<std::string>{"Agc=0"}));
  g_v.calls.clear();
  qxDevAudioModeSet(1, &saved, 0, 0);
  EXPECT_EQ(g_v.calls, (std::vector<std::string>{"Agc=1"}));
}

// The models switched through codec registers and mixer values of the wave devices.
TEST_F(DeviceAudio, RegisterAndMixerModels) {
  g_registers = {{28, 0xABC7}, {14, 0x1235}, {9, 40}, {4, 2}};
  const struct {
    const char* oem;
    const char* platform;
    std::vector<Message> start, end;
  } cases[] = {
      {"NEC MobilePro", "", {{1, 1002, 0, 0}, {1, 1002, 1, 96}}, {}},
      {"Unknown", "FUJITSU i-Pad3", {{1, 1, 28, 0}, {1, 0, 28, 0}}, {{1, 0, 28, 7 * 257}}},
      {"SAMSUNG SPH-i730", "", {{1, 1035, 14, 0}, {1, 1034, 14, 0}}, {{1, 1034, 14, 5 * 257}}},
      {"Intermec CN3", "",
       {{1, 265, 6, 1}, {1, 260, 9, 0}, {1, 260, 4, 0}, {1, 259, 9, 31}, {1, 259, 4, 0}},
       {{1, 265, 6, 0}, {1, 259, 9, 40}, {1, 259, 4, 2}}},
      {"Intermec CK3", "", {{1, 260, 9, 0}, {1, 260, 4, 0}, {1, 259, 9, 23}, {1, 259, 4, 1}},
       {{1, 259, 9, 40}, {1, 259, 4, 2}}},
  };
  for (const auto& c : cases) {
    Model(c.oem);
    if (c.platform[0] != '\0') {
      std::u16string name(c.platform, c.platform + std::strlen(c.platform));
      qxRegSetString(os::HKEY_LOCAL_MACHINE, u"Platform", u"", u"Name", name.c_str());
    }
    g_messages.clear();
    int saved = 0;
    qxDevAudioModeSet(0, &saved, 1, 0);
    EXPECT_EQ(g_messages, c.start) << c.oem;
    g_messages.clear();
    qxDevAudioModeSet(1, &saved, 0, 0);
    EXPECT_EQ(g_messages, c.end) << c.oem;
    qxRegSetString(os::HKEY_LOCAL_MACHINE, u"Platform", u"", u"Name", u"");
  }
}

// Models 153 and 200 through the "WAV1:" driver's control requests.
TEST_F(DeviceAudio, WaveDriverModels) {
  Model("Intermec CN50");
  int saved = 0;
  qxDevAudioModeSet(0, &saved, 1, 0);
  qxDevAudioModeSet(1, &saved, 0, 0);
  qxDevAudioModeSet(0, &saved, 0, 0);
  EXPECT_EQ(g_controls, (std::vector<Control>{{0x368007c, 0, 0}, {0x368007c, 6, 0}, {0x368007c, 6, 0}}));
  qxDevAudioExit();  // another device
  g_controls.clear();
  Model("SoMo 650-M");
  g_driver = {{0x40020, 11}, {0x40014, 22}};
  qxDevAudioModeSet(0, &saved, 1, 0);
  qxDevAudioModeSet(1, &saved, 0, 0);
  EXPECT_EQ(g_controls, (std::vector<Control>{{0x40020, 0, 0}, {0x40021, 0, 4}, {0x40014, 0, 0}, {0x40018, 2, 4},
                                              {0x40021, 11, 4}, {0x40018, 22, 4}}));
}

// Model 135: attenuation 0 of 31 reads as the whole range; a volume of 0 is attenuation 31;
// a range of 0 is refused instead of dividing by it; no driver, no volume.
TEST_F(DeviceAudio, Model135Volume) {
  g_driver[1038] = 0;
  int volume = -1;
  ASSERT_EQ(qxWavDrvVolume(&volume, 0xFFFF, 0), 1);
  EXPECT_EQ(volume, 65535);
  g_driver[1038] = 31;
  ASSERT_EQ(qxWavDrvVolume(&volume, 0xFFFF, 0), 1);
  EXPECT_EQ(volume, 0);
  g_controls.clear();
  volume = 0;
  ASSERT_EQ(qxWavDrvVolume(&volume, 0xFFFF, 1), 1);
  EXPECT_EQ(volume, 31);
  ASSERT_EQ(g_controls.size(), 2u);
  EXPECT_EQ(g_controls[1].value, 1037u * 1000 + 31);
  volume = 5;
  EXPECT_EQ(qxWavDrvVolume(&volume, 0, 0), 0);
  EXPECT_EQ(volume, 5);
  os::WaveSetDriverHook(nullptr);
  EXPECT_EQ(qxWavDrvVolume(&volume, 100, 0), 0);
  EXPECT_EQ(volume, 5);
}

// Model 120: half the range of 63 is attenuation 32 in both bytes of the speaker's register,
// the earpiece's fully attenuated; a failing message leaves the volume.
TEST_F(DeviceAudio, Model120Volumes) {
  g_registers = {{4, 0x0A0A}, {2, 0x3F3F}, {12, 0}, {6, 0x8001}};
  int volume = -1;
  ASSERT_EQ(qxI730OutVolume(&volume, 63, 1, 0), 1);
  EXPECT_EQ(volume, 63 - 10);
  g_messages.clear();
  volume = 63 / 2;
  ASSERT_EQ(qxI730OutVolume(&volume, 63, 1, 1), 1);
  EXPECT_EQ(volume, 32);
  EXPECT_EQ(g_messages, (std::vector<Message>{{0, 1035, 4, 0}, {0, 1034, 4, 0x2020}, {0, 1034, 2, 0x3F3F}}));
  g_messages.clear();
  volume = 63;
  ASSERT_EQ(qxI730PhoneVolume(&volume, 63, 1, 1), 1);
  EXPECT_EQ(volume, 0);
  EXPECT_EQ(g_messages, (std::vector<Message>{{0, 1035, 12, 0}, {0, 1034, 12, 0}, {0, 1034, 4, 0},
                                              {0, 1034, 2, 0x3F3F}, {0, 1035, 6, 0}, {0, 1034, 6, 0x0001},
                                              {0, 1035, 4, 0}, {0, 1034, 4, 0x0A0A}, {0, 1034, 14, 0x2606},
                                              {0, 1034, 26, 0x3707}}));
  // A range of 0 is refused instead of dividing by it.
  volume = 7;
  g_messages.clear();
  EXPECT_EQ(qxI730OutVolume(&volume, 0, 1, 1), 0);
  EXPECT_EQ(qxI730OutVolume(&volume, 0, 1, 0), 0);
  EXPECT_EQ(qxI730PhoneVolume(&volume, 0, 1, 1), 0);
  EXPECT_EQ(volume, 7);
  EXPECT_TRUE(g_messages.empty());
  g_fail_messages = true;
  EXPECT_EQ(qxI730OutVolume(&volume, 63, 0, 1), 0);
  EXPECT_EQ(qxI730PhoneVolume(&volume, 63, 0, 0), 0);
  EXPECT_EQ(volume, 7);
}

// LXE: the record input is 1 while the library is loaded and as it was after; the UUID
// comes without its dashes.
TEST_F(DeviceAudio, LxeRecordInputAndUuid) {
  char16_t id[70] = u"unchanged";
  EXPECT_EQ(qxLxeDeviceUuidGet(id), nullptr);
  EXPECT_EQ(qxLxeLoad(), 0);
  const auto e = lxe_exports();
  os::RegisterFakeLibrary("lxeapi.dll", e.data(), e.size());
  Model("LXE_MX7");
  g_v.value[kRecordIn] = 3;
  ASSERT_EQ(qxDevAudioInit(), 1);
  EXPECT_EQ(g_v.calls, (std::vector<std::string>{"RecordIn=1"}));
  char16_t* end = qxLxeDeviceUuidGet(id);
  ASSERT_NE(end, nullptr);
  EXPECT_EQ(std::u16string(id), u"0123456789ab");
  EXPECT_EQ(end - id, 12);
  qxDevAudioExit();
  EXPECT_EQ(g_v.calls, (std::vector<std::string>{"RecordIn=1", "RecordIn=3"}));
  EXPECT_EQ(os::FakeLibraryLoadCount("lxeapi.dll"), 0);
}

// A model without a branch passes every call unchanged.
TEST_F(DeviceAudio, ModelWithoutBranchChangesNothing) {
  Model("Palm Treo 700w");
  EXPECT_EQ(qxDevAudioInit(), 1);
  int saved = 42;
  qxDevAudioModeSet(0, &saved, 1, 1);
  qxDevAudioModeSet(1, &saved, 0, 0);
  EXPECT_EQ(saved, 42);
  EXPECT_TRUE(g_messages.empty());
  EXPECT_TRUE(g_controls.empty());
}

TEST_F(DeviceAudio, FirstRunDefaults) {
  Model("NEC MobilePro");
  qxDevModelDefaultsWrite(u"Software\\Zenvaro\\");
  EXPECT_EQ(qxRegReadDword(os::HKEY_LOCAL_MACHINE, u"Drivers\\BuiltIn\\", u"WaveDev", u"Priority256", 9), 0u);
  Model("Qelva Q1");
  qxDevModelDefaultsWrite(u"Software\\Zenvaro\\");
  char16_t text[64];
  for (const auto& [name, want] : {std::pair{u"SIPproxy1", kModel135DefaultServer},
                                   std::pair{u"SIPreg1", kModel135DefaultServer},
                                   std::pair{u"SIPproxy2", u"192.168.0.1"}, std::pair{u"SIPreg2", u"192.168.0.1"}}) {
    qxRegGetString(os::HKEY_CURRENT_USER, u"Software\\Zenvaro\\", u"Duvra", name, u"", text, sizeof text);
    EXPECT_EQ(std::u16string(text), std::u16string(want));
  }
}

// The audio-extension models: at call start the gains found are kept and the call's gains
// written, then the MC55 and MC75 switch to the voice profile (echo-cancellation method 4)
// before routing the output, the others route the output and start the echo cancelling; at
// call end all of it goes back. The VC5090 and WT4090 do not open the library at
// communication start, so their calls change nothing until something else opened it.
TEST_F(DeviceAudio, AudioExtensionModelsSwitchForTheCallAndBack) {
  RegisterAudioEx();
  const std::vector<std::string> profile_start = {"context \\VOIP", "method 4"};
  const std::vector<std::string> profile_end = {"context \\Default", "method 0"};
  const struct {
    const char* oem;
    int model;
    bool opened_at_init;
    bool profile;    // MC55 and MC75: the registry context instead of echo cancelling
    int gainA, gainB;  // the call's gains (not loud)
  } cases[] = {
      {"SYMBOL MC50", 50, true, false, 4, 1},   {"SYMBOL MC70", 51, true, false, 7, 0},
      {"SYMBOL MC909", 52, true, false, 4, 1},  {"SYMBOL MC300", 53, true, false, 4, 1},
      {"SYMBOL VC5090", 56, false, false, 4, 1}, {"SYMBOL WT4090c50", 57, false, false, 4, 1},
      {"MOTOROLA MC55", 58, true, true, 7, 0},  {"MOTOROLA MC75", 59, true, true, 4, 1},
      {"MOTOROLA MC70", 62, true, false, 4, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.oem);
    Model(c.oem);
    ASSERT_EQ(qxDevModelGet(), c.model);
    g_ax = AudioEx{};
    g_v.calls.clear();
    EXPECT_EQ(qxDevAudioInit(), 1);
    EXPECT_EQ(os::FakeLibraryLoadCount("audexapi.dll"), c.opened_at_init ? 1 : 0);
    int saved = 5;
    if (!c.opened_at_init) {
      qxDevAudioModeSet(0, &saved, 1, 0);
      qxDevAudioModeSet(1, &saved, 0, 0);
      EXPECT_TRUE(g_v.calls.empty());
      ASSERT_EQ(qxAudioExOpen(), 1);  // bound by someone else: the branch runs
    }
    qxDevAudioModeSet(0, &saved, 1, 0);
    std::vector<std::string> start = {"get", "get", "gain " + std::to_string(c.gainA) + "," + std::to_string(c.gainB)};
    if (c.profile) {
      start.insert(start.end(), profile_start.begin(), profile_start.end());
      start.push_back("out 1");
    } else {
      start.insert(start.end(), {"out 1", "echo on"});
    }
    EXPECT_EQ(g_v.calls, start);
    g_v.calls.clear();
    qxDevAudioModeSet(1, &saved, 0, 0);
    std::vector<std::string> end = c.profile ? profile_end : std::vector<std::string>{"echo off"};
    end.insert(end.end(), {"out 8", "get", "gain 9,3"});
    EXPECT_EQ(g_v.calls, end);
    EXPECT_EQ(saved, 5);  // the caller's word is the automatic gain's, untouched here
    qxDevAudioExit();
    qxAudioExClose();
    EXPECT_EQ(os::FakeLibraryLoadCount("audexapi.dll"), 0);
  }
}

// A loud call takes gain A 15, with gain B 0 on the MC70 and MC55 and 1 on the others.
TEST_F(DeviceAudio, AudioExtensionLoudGains) {
  RegisterAudioEx();
  const struct {
    int model;
    const char* gains;
  } cases[] = {{50, "gain 15,1"}, {51, "gain 15,0"}, {56, "gain 15,1"}, {58, "gain 15,0"}, {62, "gain 15,1"}};
  ASSERT_EQ(qxAudioExOpen(), 1);
  for (const auto& c : cases) {
    g_v.calls.clear();
    int saved = 0;
    qxDevAudioModelSwitch(c.model, 0, &saved, 0, 1);
    ASSERT_GE(g_v.calls.size(), 3u);
    EXPECT_EQ(g_v.calls[2], c.gains) << c.model;
    EXPECT_EQ(std::count(g_v.calls.begin(), g_v.calls.end(), "out 8"), 1) << c.model;  // audio mode 0
  }
}

// Model 190, which no OEM text yields: registers 32, 14 and 28 keep their low four bits
// and are cleared for the call, and get them back in both bytes at its end.
TEST_F(DeviceAudio, Model190CodecRegisters) {
  g_registers = {{32, 0x1234}, {14, 0xFFF9}, {28, 0x0050}};
  int saved = 0;
  qxDevAudioModelSwitch(190, 0, &saved, 1, 0);
  EXPECT_EQ(g_messages, (std::vector<Message>{{1, 1035, 32, 0}, {1, 1034, 32, 0}, {1, 1035, 14, 0},
                                              {1, 1034, 14, 0}, {1, 1035, 28, 0}, {1, 1034, 28, 0}}));
  g_messages.clear();
  qxDevAudioModelSwitch(190, 1, &saved, 0, 0);
  EXPECT_EQ(g_messages,
            (std::vector<Message>{{1, 1034, 32, 4 * 257}, {1, 1034, 14, 9 * 257}, {1, 1034, 28, 0}}));
}

TEST_F(DeviceAudio, HooksGiveBackTheirArgument) {
  for (int v : {0, 1, -1, 12345, INT32_MIN, INT32_MAX}) {
    EXPECT_EQ(qxDevAudioHookA(v), v);
    EXPECT_EQ(qxDevAudioHookB(v), v);
    EXPECT_EQ(qxDevAudioHookC(v), v);
  }
}

// Driver messages 1058 and 1056 go to "WAV1:" with their parameter; no other message is
// sent; without a driver the sender says so.
TEST_F(DeviceAudio, WaveDriverMessageSender) {
  EXPECT_EQ(qxWavDrvMessageSend(1058, 7), 1);
  EXPECT_EQ(qxWavDrvMessageSend(1056, 0), 1);
  EXPECT_EQ(qxWavDrvMessageSend(1037, 3), 0);
  EXPECT_EQ(g_controls, (std::vector<Control>{{os::IOCTL_WAV_MESSAGE, 1058 * 1000 + 7, sizeof(os::WaveDriverMessage)},
                                              {os::IOCTL_WAV_MESSAGE, 1056 * 1000, sizeof(os::WaveDriverMessage)}}));
  os::WaveSetDriverHook(nullptr);
  EXPECT_EQ(qxWavDrvMessageSend(1058, 7), 0);
}

// The dump holds the 24 even registers 0-46 in the driver's words; a failing read is 0.
TEST_F(DeviceAudio, RegisterDumpFile) {
  for (uint32_t r = 0; r <= 46; r += 2) g_registers[r] = 0xA0000000u + r * 3;
  ASSERT_EQ(qxDevAudioRegisterDump(), 1);
  auto read_file = [&] {
    std::ifstream in(root_.root() + "/i730regs.log", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  };
  std::string want;
  for (uint32_t r = 0; r <= 46; r += 2) {
    char line[48];
    std::snprintf(line, sizeof line, "reg 0x%.2x value = 0x%.8x\r\n", r, 0xA0000000u + r * 3);
    want += line;
  }
  EXPECT_EQ(read_file(), want);
  EXPECT_EQ(g_messages.size(), 24u);
  EXPECT_EQ(g_messages.front(), (Message{0, 1035, 0, 0}));
  EXPECT_EQ(g_messages.back(), (Message{0, 1035, 46, 0}));
  g_fail_messages = true;
  ASSERT_EQ(qxDevAudioRegisterDump(), 1);
  const std::string zeros = read_file();
  EXPECT_EQ(zeros.substr(0, 29), "reg 0x00 value = 0x00000000\r\n");
  EXPECT_EQ(zeros.size(), want.size());
  EXPECT_EQ(zeros.find("0xa"), std::string::npos);
}

// The microphone settings of each model family are saved and written back; a write-back
// without a save, or a model without a branch, writes nothing.
TEST_F(DeviceAudio, MicrophoneSettingsSavedAndRestored) {
  const auto ipaq = ipaq_exports(true);
  os::RegisterFakeLibrary("iPAQUtil.dll", ipaq.data(), ipaq.size());
  const auto toshiba = toshiba_exports(false);
  os::RegisterFakeLibrary("externapi.dll", toshiba.data(), toshiba.size());
  const auto lxe = lxe_exports();
  os::RegisterFakeLibrary("lxeapi.dll", lxe.data(), lxe.size());
  RegisterAudioEx();
  const struct {
    const char* oem;
    std::vector<std::string> restored;
  } cases[] = {
      {"hp iPAQ h5000", {"MicGain=6"}},
      {"TOSHIBA e800", {"MicVolume=11", "MicBoost=1"}},
      {"SYMBOL MC50", {"get", "gain 9,3"}},
      {"LXE_MX7", {"Gain=4", "Boost=1"}},
      {"Palm Treo 700w", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.oem);
    Model(c.oem);
    g_v = Vendor{};
    g_v.value = {{kIpaqGain, 6}, {kTVol, 11}, {kTBoost, 1}, {kLxeGain, 4}, {kLxeBoost, 1}};
    g_ax = AudioEx{};
    ASSERT_EQ(qxDevAudioInit(), 1);
    g_v.calls.clear();  // the LXE record input set at load
    qxDevMicSettings(1);
    EXPECT_TRUE(g_v.calls.empty());
    qxDevMicSettings(0);
    g_v.value = {{kIpaqGain, 0}, {kTVol, 0}, {kTBoost, 0}, {kLxeGain, 0}, {kLxeBoost, 0}};
    g_ax.gainA = 1;
    g_ax.gainB = 1;
    g_v.calls.clear();
    qxDevMicSettings(1);
    EXPECT_EQ(g_v.calls, c.restored);
    g_v.calls.clear();
    qxDevMicSettings(1);  // once only
    EXPECT_TRUE(g_v.calls.empty());
    qxDevAudioExit();
  }
}

// LXE gain and boost reach the library while it is loaded, and nothing before.
TEST_F(DeviceAudio, LxeGainAndBoost) {
  uint32_t value = 77;
  EXPECT_EQ(qxLxeGainGet(&value), 0);
  EXPECT_EQ(qxLxeBoostSet(1), 0);
  EXPECT_EQ(value, 77u);
  const auto e = lxe_exports();
  os::RegisterFakeLibrary("lxeapi.dll", e.data(), e.size());
  ASSERT_EQ(qxLxeLoad(), 1);
  g_v.value[kLxeGain] = 21;
  g_v.value[kLxeBoost] = 0;
  EXPECT_EQ(qxLxeGainGet(&value), 1);
  EXPECT_EQ(value, 21u);
  EXPECT_EQ(qxLxeGainSet(30), 1);
  EXPECT_EQ(qxLxeBoostSet(1), 1);
  EXPECT_EQ(qxLxeBoostGet(&value), 1);
  EXPECT_EQ(value, 1u);
  EXPECT_EQ(qxLxeGainGet(&value), 1);
  EXPECT_EQ(value, 30u);
  qxLxeUnload();
  EXPECT_EQ(qxLxeGainSet(5), 0);
}

// "itc50.dll" binds only with all nine functions; unload frees it.
TEST_F(DeviceAudio, ItcMixerBinding) {
  EXPECT_EQ(qxItcMixerLoad(), 0);
  const char* names[] = {"ITCMixerInit",        "ITCMixerGetOutputGain", "ITCMixerSetOutputGain",
                         "ITCMixerGetMicBoost", "ITCMixerSetMicBoost",   "ITCMixerGetInputGain",
                         "ITCMixerSetInputGain", "ITCMixerGetMute",      "ITCMixerSetMute"};
  std::vector<os::FakeExport> e;
  for (const char* n : names) e.push_back({n, reinterpret_cast<void*>(&Nop)});
  for (size_t missing = 0; missing < e.size(); ++missing) {
    std::vector<os::FakeExport> partial = e;
    partial.erase(partial.begin() + static_cast<long>(missing));
    os::RegisterFakeLibrary("itc50.dll", partial.data(), partial.size());
    EXPECT_EQ(qxItcMixerLoad(), 0) << names[missing];
    EXPECT_EQ(qxItcMixerLoaded(), 0);
    EXPECT_EQ(os::FakeLibraryLoadCount("itc50.dll"), 0);
  }
  os::RegisterFakeLibrary("itc50.dll", e.data(), e.size());
  EXPECT_EQ(qxItcMixerLoad(), 1);
  EXPECT_EQ(qxItcMixerLoad(), 1);
  EXPECT_EQ(os::FakeLibraryLoadCount("itc50.dll"), 1);
  qxItcMixerUnload();
  EXPECT_EQ(qxItcMixerLoaded(), 0);
  EXPECT_EQ(os::FakeLibraryLoadCount("itc50.dll"), 0);
}
