// Hardware keys of the running phone: the key-hook callback installed at start-up, TALK and
// END pressed as the keyboard presses them (through the window layer's low-level hook)
// reaching the main screen's TALK and END handling; the callback's answers by call state;
// the main window's key messages (direction keys to the slider panel, typed characters to
// the dial box, touch tones on model 135) and the hot keys used when no hook is installed.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "app/camera.h"
#include "app/commands.h"
#include "app/entry.h"
#include "app/hwkeys.h"
#include "app/panels.h"
#include "app/state.h"
#include "app_fixture.h"
#include "os/kernel/core.h"
#include "os/kernel/library.h"
#include "os/user/window.h"
#include "platform/hwkeys.h"
#include "platform/vendor.h"
#include "tests/support/comm_fake.h"

namespace {

constexpr uint32_t VK_F3 = 114, VK_F4 = 115, VK_F6 = 117;

// Commands the main window handles, recorded ahead of its own procedure.
std::vector<std::pair<uint32_t, intptr_t>> g_commands;
os::WNDPROC g_main_proc = nullptr;
os::LRESULT recording_proc(os::HWND w, os::UINT m, os::WPARAM wp, os::LPARAM lp) {
  if (m == os::WM_COMMAND) g_commands.emplace_back(static_cast<uint32_t>(os::LOWORD(wp)), static_cast<intptr_t>(lp));
  return os::CallWindowProc(g_main_proc, w, m, wp, lp);
}
bool handled(uint32_t id, intptr_t lParam) {
  for (auto& c : g_commands)
    if (c.first == id && c.second == lParam) return true;
  return false;
}

// Pumps the phone's messages until cond holds (bounded in time and count).
template <typename Cond>
bool pump_until(Cond cond, uint32_t timeout_ms = 10000) {
  const os::DWORD start = os::GetTickCount();
  for (int i = 0; i < 100000 && !cond(); ++i) {
    if (os::GetTickCount() - start > timeout_ms) return false;
    os::MSG msg;
    if (os::PeekMessage(&msg, nullptr, 0, 0, os::PM_REMOVE)) {
      os::TranslateMessage(&msg);
      os::DispatchMessage(&msg);
    } else {
      os::MsgWaitForMultipleObjectsEx(0, nullptr, 20, 0x7F, 0);
    }
  }
  return cond();
}

// Messages posted to the main window, taken out of its queue: (message, wParam, lParam).
struct Post {
  os::UINT message;
  uintptr_t wParam;
  intptr_t lParam;
  bool operator==(const Post&) const = default;
};
std::vector<Post> drain() {
  std::vector<Post> out;
  os::MSG msg;
  for (os::UINT kind : {os::WM_COMMAND, os::WM_KEYDOWN, os::WM_HOTKEY})
    for (int i = 0; i < 100 && os::PeekMessage(&msg, g_app.main_window, kind, kind, os::PM_REMOVE); ++i)
      out.push_back({msg.message, static_cast<uintptr_t>(msg.wParam), static_cast<intptr_t>(msg.lParam)});
  return out;
}

void call_state(int dialling, int ringing, int connected) {
  g_app.call.dialling = dialling;
  g_app.call.incoming_kind = ringing ? QX_CALL_VOIP : 0;
  g_app.call.connected = connected;
  g_app.call.hanging_up = 0;
  g_app.call_medium = connected || dialling ? QX_CALL_VOIP : 0;
}

// The handheld's audio extension, as far as TALK's output switch uses it: the output devices
// it was asked to select, in order.
std::vector<uint32_t> g_outputs;
uint32_t audio_ok() { return 0; }
uint32_t audio_gain(void*) { return 0; }
uint32_t audio_output(uint32_t device) {
  g_outputs.push_back(device);
  return 0;
}
void audio_extension_install() {
  static const os::FakeExport exports[] = {
      {"AUDIOEX_Open", reinterpret_cast<void*>(&audio_ok)},
      {"AUDIOEX_Close", reinterpret_cast<void*>(&audio_ok)},
      {"AUDIOEX_GetGain", reinterpret_cast<void*>(&audio_gain)},
      {"AUDIOEX_SetGain", reinterpret_cast<void*>(&audio_gain)},
      {"AUDIOEX_StartEchoCancellation", reinterpret_cast<void*>(&audio_ok)},
      {"AUDIOEX_StopEchoCancellation", reinterpret_cast<void*>(&audio_ok)},
      {"AUDIOEX_SetOutputDevice", reinterpret_cast<void*>(&audio_output)},
  };
  os::RegisterFakeLibrary("audexapi.dll", exports, sizeof exports / sizeof exports[0]);
  g_outputs.clear();
}

int32_t hook(uint32_t vk, uint32_t message) {
  uint32_t record[5] = {vk, 0, 0, 0, 0};
  return qxKeyHookProc(g_app.main_window, 0, message, reinterpret_cast<intptr_t>(record));
}

void check_callback_table() {
  const Post end0{os::WM_COMMAND, QXBTN_HANGUP, 0}, end10{os::WM_COMMAND, QXBTN_HANGUP, 10};
  const Post talk0{os::WM_COMMAND, QXBTN_TALK, 0}, talk10{os::WM_COMMAND, QXBTN_TALK, 10};
  struct Case {
    const char* name;
    int dialling, ringing, connected, standby;
    uint32_t vk, message;
    int32_t result;
    std::vector<Post> posted;
  };
  const Case cases[] = {
      {"END idle is swallowed", 0, 0, 0, 0, VK_F4, os::WM_KEYDOWN, 1, {}},
      {"END connected", 0, 0, 1, 0, VK_F4, os::WM_KEYDOWN, 1, {end0}},
      {"END dialling", 1, 0, 0, 0, VK_F4, os::WM_SYSKEYDOWN, 1, {end0}},
      {"END ringing", 0, 1, 0, 0, VK_F4, os::WM_KEYDOWN, 1, {end10}},
      {"END released passes", 0, 0, 1, 0, VK_F4, os::WM_KEYUP, 0, {}},
      {"TALK idle", 0, 0, 0, 0, VK_F3, os::WM_KEYDOWN, 1, {talk0}},
      {"TALK ringing answers", 0, 1, 0, 0, VK_F3, os::WM_KEYDOWN, 1, {talk10}},
      {"TALK connected", 0, 0, 1, 0, VK_F3, os::WM_KEYDOWN, 1, {}},
      {"F6 idle passes", 0, 0, 0, 0, VK_F6, os::WM_KEYDOWN, 0, {}},
      {"F6 in a call is up", 0, 0, 1, 0, VK_F6, os::WM_KEYDOWN, 1, {{os::WM_KEYDOWN, os::VK_UP, 0}}},
      {"F7 ringing is down", 0, 1, 0, 0, 118, os::WM_KEYDOWN, 1, {{os::WM_KEYDOWN, os::VK_DOWN, 0}}},
      {"223 with standby", 0, 0, 0, 1, 223, os::WM_KEYDOWN, 1, {}},
      {"129 without standby", 0, 0, 0, 0, 129, os::WM_KEYDOWN, 0, {}},
      {"a letter while dialling", 1, 0, 0, 0, 'A', os::WM_KEYDOWN, 0, {{os::WM_KEYDOWN, 'A', 0}}},
      {"a letter idle", 0, 0, 0, 0, 'A', os::WM_KEYDOWN, 0, {}},
  };
  // The phone is in front after start-up (so TALK acts at the first press).
  EXPECT_EQ(os::GetForegroundWindow(), g_app.main_window);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    drain();
    call_state(c.dialling, c.ringing, c.connected);
    g_app.settings.bStandbyEna = static_cast<uint32_t>(c.standby);
    EXPECT_EQ(hook(c.vk, c.message), c.result);
    EXPECT_EQ(drain(), c.posted);
  }
  g_app.settings.bStandbyEna = 0;
  // No window or no record: the key passes.
  uint32_t record[5] = {VK_F4};
  EXPECT_EQ(qxKeyHookProc(nullptr, 0, os::WM_KEYDOWN, reinterpret_cast<intptr_t>(record)), 0);
  EXPECT_EQ(qxKeyHookProc(g_app.main_window, 0, os::WM_KEYDOWN, 0), 0);

  // On a Symbol-group model TALK in a call switches the audio output and keeps the choice:
  // each press selects the other device (1 with the echo canceller, 8 without).
  audio_extension_install();
  ASSERT_EQ(qxAudioExOpen(), 1);
  g_app.symbol_group = 1;
  g_app.settings.bUseAEC = 0;
  call_state(0, 0, 1);
  EXPECT_EQ(hook(VK_F3, os::WM_KEYDOWN), 1);
  EXPECT_EQ(g_app.settings.bUseAEC, 1u);
  EXPECT_EQ(hook(VK_F3, os::WM_KEYDOWN), 1);
  EXPECT_EQ(g_app.settings.bUseAEC, 0u);
  EXPECT_EQ(g_outputs, (std::vector<uint32_t>{1, 8}));
  EXPECT_TRUE(drain().empty());
  g_app.symbol_group = 0;
  call_state(0, 0, 0);
}

void check_keys_through_hook() {
  SCOPED_TRACE("keys through the hook");
  os::HWND main = g_app.main_window;
  EXPECT_EQ(g_app.key_hook_installed, 1);
  drain();
  // END during a connected call: the hook posts the END key, the keypad sets hanging up and
  // asks the main window to hang up.
  call_state(0, 0, 1);
  g_commands.clear();
  os::InjectKey(VK_F4, true);
  os::InjectKey(VK_F4, false);
  EXPECT_TRUE(pump_until([] { return handled(QXCMD_HANGUP, QX_CALL_VOIP); }));
  EXPECT_TRUE(handled(QXBTN_HANGUP, 0));
  EXPECT_EQ(g_app.call.hanging_up.load(), 1u);

  // TALK while the phone is in the background only brings it to the front.
  call_state(0, 0, 0);
  os::ShowWindow(main, os::SW_HIDE);
  g_commands.clear();
  os::InjectKey(VK_F3, true);
  os::InjectKey(VK_F3, false);
  EXPECT_TRUE(pump_until([&] { return os::IsWindowVisible(main) && os::IsQueueIdle(os::GetCurrentThreadId()); }));
  EXPECT_FALSE(handled(QXBTN_TALK, 0));
  EXPECT_EQ(g_app.call.dialling.load(), 0u);
  // The second press dials.
  os::InjectKey(VK_F3, true);
  os::InjectKey(VK_F3, false);
  EXPECT_TRUE(pump_until([] { return handled(QXCMD_DIAL, QX_CALL_VOIP); }));
  EXPECT_TRUE(handled(QXBTN_TALK, 0));
  call_state(0, 0, 0);
  pump_until([] { return os::IsQueueIdle(os::GetCurrentThreadId()); });
}

void check_window_keys() {
  SCOPED_TRACE("window keys");
  os::HWND main = g_app.main_window;
  drain();
  // Typed characters go to the dial box.
  g_app.dial_box[0] = 0;
  for (char16_t c : std::u16string(u"12,@a")) os::SendMessage(main, os::WM_CHAR, c, 0);
  EXPECT_EQ(std::u16string(g_app.dial_box), u"12@a");
  os::SendMessage(main, os::WM_CHAR, 8, 0);
  EXPECT_EQ(std::u16string(g_app.dial_box), u"12@");

  // Model 135 in a call: a digit is a touch-tone key, not an edit.
  const int saved_model = g_app.device_model;
  g_app.device_model = 135;
  call_state(0, 0, 1);
  os::SendMessage(main, os::WM_CHAR, u'5', 0);
  os::SendMessage(main, os::WM_CHAR, u'#', 0);
  os::SendMessage(main, os::WM_CHAR, u'x', 0);
  EXPECT_EQ(drain(), (std::vector<Post>{{os::WM_COMMAND, QXBTN_5, 0}, {os::WM_COMMAND, QXBTN_HASH, 0}}));
  EXPECT_EQ(std::u16string(g_app.dial_box), u"12@");
  g_app.device_model = saved_model;

  // The up key in a call shows the slider panel for a while and raises the volume.
  EXPECT_EQ(qxPanelShownGet(), 0);
  os::SendMessage(main, os::WM_KEYDOWN, os::VK_UP, 0);
  EXPECT_EQ(qxPanelShownGet(), 1);
  // The start key ends the call; idle it is TALK.
  os::SendMessage(main, os::WM_KEYDOWN, 0xC4, 0);
  EXPECT_EQ(drain(), (std::vector<Post>{{os::WM_COMMAND, QXBTN_HANGUP, 0}}));
  call_state(0, 0, 0);
  os::SendMessage(main, os::WM_KEYDOWN, 0xC4, 0);
  EXPECT_EQ(drain(), (std::vector<Post>{{os::WM_COMMAND, QXBTN_TALK, 0}}));
  // With the picture view shown any key returns to the normal view.
  g_app.picture_view_shown = 1;
  os::SendMessage(main, os::WM_KEYDOWN, 0xC4, 0);
  EXPECT_EQ(drain(), (std::vector<Post>{{os::WM_COMMAND, QXBTN_ZOOM, 0}}));
  g_app.picture_view_shown = 0;
  // So does a CIF video picture filling the screen.
  static QxCameraLink cif_display{};
  cif_display.display_is_cif = [] { return 1; };
  qxCameraLinkSet(&cif_display);
  os::SendMessage(main, os::WM_KEYDOWN, 0xC4, 0);
  qxCameraLinkSet(nullptr);
  EXPECT_EQ(drain(), (std::vector<Post>{{os::WM_COMMAND, QXBTN_ZOOM, 0}}));
}

void check_hot_keys() {
  SCOPED_TRACE("hot keys");
  os::HWND main = g_app.main_window;
  drain();
  // With the hook installed hot keys do nothing.
  const int saved_model = g_app.device_model;
  os::SendMessage(main, os::WM_HOTKEY, VK_F3, 0);
  EXPECT_TRUE(drain().empty());
  g_app.key_hook_installed = 0;
  // A Symbol-group model: F4 ends a call, F3 dials when idle.
  g_app.symbol_group = 1;
  g_app.device_model = 51;
  call_state(0, 1, 0);
  os::SendMessage(main, os::WM_HOTKEY, VK_F4, 0);
  EXPECT_EQ(drain(), (std::vector<Post>{{os::WM_COMMAND, QXBTN_HANGUP, 0}}));
  call_state(0, 0, 0);
  os::SendMessage(main, os::WM_HOTKEY, VK_F4, 0);
  os::SendMessage(main, os::WM_HOTKEY, VK_F3, 0);
  EXPECT_EQ(drain(), (std::vector<Post>{{os::WM_COMMAND, QXBTN_TALK, 0}}));
  // TALK as a hot key during a connected call switches the output the same way.
  g_outputs.clear();
  g_app.settings.bUseAEC = 1;
  call_state(0, 0, 1);
  os::SendMessage(main, os::WM_HOTKEY, VK_F3, 0);
  EXPECT_EQ(g_app.settings.bUseAEC, 0u);
  EXPECT_EQ(g_outputs, (std::vector<uint32_t>{8}));
  EXPECT_TRUE(drain().empty());
  call_state(0, 0, 0);
  // Releasing F3 without the hook on those models is a hot key.
  os::SendMessage(main, os::WM_KEYUP, VK_F3, 7);
  EXPECT_EQ(drain(), (std::vector<Post>{{os::WM_HOTKEY, VK_F3, 7}}));
  g_app.symbol_group = 0;
  // Other models: the application button the phone took is TALK.
  for (DeviceModel m = 1; m < 200; ++m) {
    uint32_t key_b = 0;
    qxHwKeyGet(m, &key_b);
    if (key_b == 0) continue;
    g_app.device_model = m;
    os::SendMessage(main, os::WM_HOTKEY, key_b, 0);
    os::SendMessage(main, os::WM_HOTKEY, key_b + 1, 0);
    EXPECT_EQ(drain(), (std::vector<Post>{{os::WM_COMMAND, QXBTN_TALK, 0}})) << "model " << m;
    break;
  }
  g_app.device_model = saved_model;
  g_app.key_hook_installed = 1;
  qxAudioExClose();
  os::UnregisterFakeLibrary("audexapi.dll");
}

bool g_done = false;

void on_tick(os::HWND, os::UINT, uintptr_t, os::DWORD) {
  if (g_done || g_app.stage != QX_STAGE_FINAL || g_app.main_window == nullptr) return;
  g_done = true;
  g_main_proc = reinterpret_cast<os::WNDPROC>(os::GetWindowLongPtr(g_app.main_window, os::GWL_WNDPROC));
  os::SetWindowLongPtr(g_app.main_window, os::GWL_WNDPROC, reinterpret_cast<os::LONG_PTR>(recording_proc));
  check_callback_table();
  check_keys_through_hook();
  check_window_keys();
  check_hot_keys();
  call_state(0, 0, 0);
  os::PostMessage(g_app.main_window, os::WM_CLOSE, 0, 0);
}

class HwKeys : public AppRootTest {};

// Start-up's end (or its failure): the Game API's key list as it is then.
bool g_list_seen = false;
GXKeyList g_list_at_end{};
void list_tick(os::HWND, os::UINT, uintptr_t, os::DWORD) {
  if (g_list_seen || g_app.main_window == nullptr) return;
  if (g_app.stage != QX_STAGE_FINAL && g_app.stage != QX_STAGE_FAILED) return;
  g_list_seen = true;
  g_list_at_end = g_gx_keys;
  os::PostMessage(g_app.main_window, os::WM_CLOSE, 0, 0);
}

// The handheld's key list is taken when communication has started in the first start-up
// stage: the direction keys and the four application buttons. When communication does not
// start the list stays empty.
TEST_F(HwKeys, TheKeyListIsTakenOnceCommunicationStarts) {
  const struct {
    int comm_starts;
    int16_t up, down, left, right, a, b, c, start;
  } cases[] = {
      {1, os::VK_UP, os::VK_DOWN, os::VK_LEFT, os::VK_RIGHT, 0xC1, 0xC2, 0xC3, 0xC4},
      {0, 0, 0, 0, 0, 0, 0, 0, 0},
  };
  AccountPreset();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.comm_starts);
    comm_fake_install(c.comm_starts);
    g_gx_keys = {};
    g_list_seen = false;
    EXPECT_EQ(RunEntryWithTicks(list_tick), 0);
    ASSERT_TRUE(g_list_seen);
    const GXKeyList& k = g_list_at_end;
    EXPECT_EQ(std::vector<int16_t>({k.vkUp, k.vkDown, k.vkLeft, k.vkRight, k.vkA, k.vkB, k.vkC, k.vkStart}),
              std::vector<int16_t>({c.up, c.down, c.left, c.right, c.a, c.b, c.c, c.start}));
  }
}

TEST_F(HwKeys, KeysReachTheCallHandlers) {
  AccountPreset();
  g_done = false;
  comm_fake_install();
  EXPECT_EQ(RunEntryWithTicks(on_tick), 0);
  EXPECT_TRUE(g_done);
}

}  // namespace
