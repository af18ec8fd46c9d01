// Telephony, radio and SMS as the user interface reaches them: every entry point answers
// as a closed link and leaves the caller's outputs as they were.
#include "platform/cellular.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "os/kernel/library.h"
#include "os/wave/wave_driver.h"
#include "tests/support/temp_root.h"

namespace {

TEST(Cellular, EveryReachableEntryPointFindsTheLinkClosed) {
  TempRoot root;
  int percent = 77;
  EXPECT_EQ(qxCellSignalGet(&percent), 0);
  EXPECT_EQ(percent, 77);
  EXPECT_EQ(qxCellHold(1), 0);
  EXPECT_EQ(qxCellHold(0), 0);
  EXPECT_EQ(qxCellDigitsSend(u"123#"), 0);
  qxCellAnswer();
  qxCellDrop();
  qxCellGainSet(3, 5);
  qxCellStop();
  // The operator texts are empty, the rest of the buffer untouched.
  char16_t op[8] = u"ABCDEFG";
  qxCellOperatorGet(op);
  EXPECT_EQ(op[0], 0);
  EXPECT_EQ(op[1], u'B');
  char16_t caller[4] = u"xyz";
  qxCellOperatorText(caller);
  EXPECT_EQ(caller[0], 0);

  int flag = 5;
  EXPECT_EQ(qxRilCallActive(&flag), 0);
  EXPECT_EQ(flag, 5);
  EXPECT_EQ(qxRilAudioSet(1), 0);
  EXPECT_EQ(qxRilSignalGet(), 0);
  qxRilClose();

  char16_t sender[8] = u"sender", text[8] = u"text";
  uint8_t when[16];
  std::memset(when, 0xAB, sizeof when);
  EXPECT_EQ(qxSmsPop(sender, text, when), 0);
  EXPECT_EQ(std::u16string(sender), u"sender");
  EXPECT_EQ(std::u16string(text), u"text");
  EXPECT_EQ(when[0], 0xAB);
  EXPECT_EQ(qxSmsSend(u"+4930123", u"hello"), 0);
  EXPECT_EQ(qxSmsClose(), 0);
}

TEST(Cellular, DialWithoutANumberSetsTheFlag) {
  qxCellDial(u"");
  EXPECT_EQ(qxCellNoNumber(), 1);
  qxCellDial(u"+4930123");
  EXPECT_EQ(qxCellNoNumber(), 0);
  qxCellDial(nullptr);
  EXPECT_EQ(qxCellNoNumber(), 1);
}

TEST(Cellular, PhoneSettingsPageIsNotThere) {
  TempRoot root;
  EXPECT_EQ(qxCtlPanelPhoneOpen(), 0);
}

// The radio power of the system's services library, by function number: read gives the
// state, set passes 1 or 0; without the library or the function nothing changes.
uint32_t g_radio = 0;
std::vector<uint32_t> g_radio_sets;
int RadioGet(uint32_t* state) {
  *state = g_radio;
  return 1;
}
int RadioSet(uint32_t on) {
  g_radio_sets.push_back(on);
  return 1;
}

TEST(Cellular, RadioPowerThroughTheServicesLibrary) {
  uint32_t state = 9;
  EXPECT_EQ(qxRadioPower(&state, 0), 0);  // no library
  EXPECT_EQ(state, 9u);
  const os::FakeExport exports[] = {{"#217", reinterpret_cast<void*>(&RadioGet)},
                                    {"#218", reinterpret_cast<void*>(&RadioSet)}};
  os::RegisterFakeLibrary("ossvcs.dll", exports, 2);
  g_radio = 0x10001;
  EXPECT_EQ(qxRadioPower(&state, 0), 1);
  EXPECT_EQ(state, 0x10001u);
  for (uint32_t v : {0u, 7u, 1u}) {
    state = v;
    EXPECT_EQ(qxRadioPower(&state, 1), 1);
  }
  EXPECT_EQ(g_radio_sets, (std::vector<uint32_t>{0, 1, 1}));
  EXPECT_EQ(os::FakeLibraryLoadCount("ossvcs.dll"), 0);  // freed after each use
  EXPECT_EQ(qxRadioPower(nullptr, 0), 0);
  os::RegisterFakeLibrary("ossvcs.dll", exports, 1);  // only the reading function
  state = 1;
  EXPECT_EQ(qxRadioPower(&state, 1), 0);
  EXPECT_EQ(g_radio_sets.size(), 3u);
  os::UnregisterFakeLibrary("ossvcs.dll");
}

// Driver message 102 to "WAV1:": answered or not.
std::vector<uint32_t> g_wave_messages;
bool g_wave_answers = true;
bool WaveDriver(const char16_t* device, os::DWORD code, const void* in, os::DWORD in_size, void*, os::DWORD,
                os::DWORD*) {
  EXPECT_EQ(std::u16string(device), u"WAV1:");
  EXPECT_EQ(code, os::IOCTL_WAV_MESSAGE);
  EXPECT_EQ(in_size, sizeof(os::WaveDriverMessage));
  const auto* m = static_cast<const os::WaveDriverMessage*>(in);
  EXPECT_EQ(m->device_id, 0u);
  g_wave_messages.push_back(m->message);
  return g_wave_answers;
}

TEST(Cellular, RadioWaveQuery) {
  EXPECT_EQ(qxRadioWaveQuery(), 0);  // no driver
  os::WaveSetDriverHook(&WaveDriver);
  EXPECT_EQ(qxRadioWaveQuery(), 1);
  g_wave_answers = false;
  EXPECT_EQ(qxRadioWaveQuery(), 0);
  os::WaveSetDriverHook(nullptr);
  EXPECT_EQ(g_wave_messages, (std::vector<uint32_t>{102, 102}));
}

}  // namespace
