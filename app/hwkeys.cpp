// Hardware keys, the key-hook callback and the main window's key messages (see hwkeys.h).
#include "app/hwkeys.h"

#include <initializer_list>
#include <span>

#include "app/camera.h"
#include "app/idle.h"
#include "app/keypad.h"
#include "app/menus.h"
#include "app/panels.h"
#include "app/state.h"
#include "keyhook/keyhook.h"
#include "platform/device_model.h"
#include "platform/hwkeys.h"
#include "platform/vendor.h"
#include "platform/widgets.h"

GXKeyList g_gx_keys = {};

namespace {

constexpr uint32_t VK_F3 = 114, VK_F4 = 115, VK_F6 = 117, VK_F7 = 118, VK_F14 = 125, VK_F15 = 126;
constexpr uint32_t VK_APP1 = 0xC1, VK_APP2 = 0xC2, VK_APP3 = 0xC3, VK_APP4 = 0xC4;
constexpr os::UINT MOD_WIN = 8;
constexpr uint32_t kPanelShowMs = 3000;

int model() { return g_app.device_model; }
bool model_in(std::initializer_list<int> models) {
  for (int m : models)
    if (m == model()) return true;
  return false;
}
bool connected() { return g_app.call.connected != 0; }
bool dialling() { return g_app.call.dialling != 0; }
bool ringing() { return g_app.call.incoming_kind != 0; }
bool call_active() { return connected() || dialling() || ringing(); }
bool key_down(uint32_t message) { return message == os::WM_KEYDOWN || message == os::WM_SYSKEYDOWN; }

void post_command(os::HWND window, uint32_t id, os::LPARAM lParam = 0) {
  os::PostMessage(window, os::WM_COMMAND, id, lParam);
}
void post_talk(os::HWND window, os::LPARAM lParam = 0) { post_command(window, QXBTN_TALK, lParam); }
void post_end(os::HWND window, os::LPARAM lParam = 0) { post_command(window, QXBTN_HANGUP, lParam); }

// TALK during a call on Symbol-group models switches the audio output (echo canceller on
// the handset path or the speaker); the choice is kept as bUseAEC with the settings. The
// extension's call takes the flag and selects device 1 when it is set, 8 when it is clear.
void output_switch() {
  g_app.settings.bUseAEC = g_app.settings.bUseAEC ? 0 : 1;
  qxAudioExOutputSet(g_app.settings.bUseAEC ? 1 : 0);
}

bool camera_adjustable() { return qxPreviewAdjustable() != 0; }

// Shows the slider panel for a while (when it is not shown yet) and moves one slider:
// which 0 upper up, 1 upper down, 2 lower down, 3 lower up.
void panel_start(os::HWND window, int in_call) {
  if (g_app_flags.panel_timer.load()) return;
  g_app_flags.panel_timer = 1;
  os::SetTimer(window, QX_TIMER_PANEL, kPanelShowMs, nullptr);
  qxSlidersUpdate(in_call);
  qxSliderPanelShow(1);
}
void panel_step(os::HWND window, int which, int in_call) {
  panel_start(window, in_call);
  qxSliderStep(which, in_call);
}

int direction(uint32_t vk) {
  if (vk == static_cast<uint16_t>(g_gx_keys.vkUp)) return 0;
  if (vk == static_cast<uint16_t>(g_gx_keys.vkDown)) return 1;
  if (vk == static_cast<uint16_t>(g_gx_keys.vkLeft)) return 2;
  if (vk == static_cast<uint16_t>(g_gx_keys.vkRight)) return 3;
  return -1;
}
bool is_c_or_start(uint32_t vk) {
  return vk == static_cast<uint16_t>(g_gx_keys.vkC) || vk == static_cast<uint16_t>(g_gx_keys.vkStart);
}
bool is_a_or_b(uint32_t vk) {
  return vk == static_cast<uint16_t>(g_gx_keys.vkA) || vk == static_cast<uint16_t>(g_gx_keys.vkB);
}

// Keys while no call is dialling or connected.
void idle_keys(os::HWND window, uint32_t vk) {
  if (camera_adjustable()) {
    panel_start(window, 0);
    const int d = direction(vk);
    if (d >= 0) qxSliderStep(d, 0);
    if (model_in({100, 101, 102}) && (vk == VK_F6 || vk == VK_F7)) qxSliderStep(vk == VK_F6 ? 0 : 1, 0);
  }
  if (is_a_or_b(vk)) return;
  if (is_c_or_start(vk)) post_talk(window);
}

void generic_keys(os::HWND window, uint32_t vk) {
  if (model_in({100, 101, 102, 36, 103, 130, 120, 51, 52, 58, 59, 62}) && vk == VK_F4 && call_active()) {
    post_end(window);
    return;
  }
  if (model() == 50 && (vk == VK_F3 || vk == VK_F4)) {
    os::PostMessage(window, os::WM_HOTKEY, vk == VK_F3 ? VK_APP1 : VK_APP4, 0);
    return;
  }
  if (!dialling() && !connected()) {
    idle_keys(window, vk);
    return;
  }
  const int d = direction(vk);
  if (d >= 0) {
    // The arrows adjust the camera's picture while it can be adjusted, else the volumes.
    panel_step(window, d, camera_adjustable() ? 0 : 1);
    return;
  }
  if (is_a_or_b(vk)) return;
  if (is_c_or_start(vk)) {
    post_end(window);
    return;
  }
  if (model_in({100, 101, 102}) && (vk == VK_F6 || vk == VK_F7)) panel_step(window, vk == VK_F6 ? 0 : 1, 0);
}

// Model 135's own keys; false when the generic keys are to run as well.
bool model135_keys(os::HWND window, uint32_t vk, bool* idle_only) {
  *idle_only = false;
  switch (vk) {
    case VK_APP1: qxMainMenuShow(); return true;
    case VK_APP2: qxCallMenuShow(); return true;
    case VK_APP3:
      if (connected() || ringing()) {
        post_end(window);
        return false;
      }
      *idle_only = true;
      return false;
    case VK_APP4:
      if (os::GetForegroundWindow() == window && os::IsWindowVisible(window)) {
        if (!connected() && !dialling()) post_talk(window);
      } else {
        qxWindowToFront(window);
      }
      return false;
    case os::VK_PRIOR:
    case os::VK_NEXT:
      if (connected()) {
        panel_step(window, vk == os::VK_PRIOR ? 0 : 1, 1);
        return false;
      }
      *idle_only = true;
      return false;
    case os::VK_HOME: post_command(window, QXCMD_PREVIEW); return false;
    default:
      if (!connected() && !dialling()) *idle_only = true;
      return false;
  }
}

// The keys the model registers as hot keys when the hook is not there.
std::span<const uint32_t> hot_keys() {
  static const uint32_t kFour[] = {VK_F3, VK_F4, VK_F6, VK_F7};
  if (model_in({100, 101, 102})) return kFour;
  if (model_in({103, 120, 130})) return std::span<const uint32_t>(kFour, 2);
  return {};
}

}  // namespace

void qxGxKeysLoad() {
  g_gx_keys = {};
  g_gx_keys.vkUp = os::VK_UP;
  g_gx_keys.vkDown = os::VK_DOWN;
  g_gx_keys.vkLeft = os::VK_LEFT;
  g_gx_keys.vkRight = os::VK_RIGHT;
  g_gx_keys.vkA = VK_APP1;
  g_gx_keys.vkB = VK_APP2;
  g_gx_keys.vkC = VK_APP3;
  g_gx_keys.vkStart = VK_APP4;
}

int32_t qxKeyHookProc(void* user, int32_t, uint32_t message, intptr_t record) {
  auto window = static_cast<os::HWND>(user);
  if (window == nullptr || record == 0) return 0;
  if (message != os::WM_KEYUP && message != os::WM_SYSKEYUP) qxCommIdleTouch();
  const uint32_t vk = *reinterpret_cast<const uint32_t*>(record);
  const bool models_58_59 = model_in({58, 59});
  if (vk == 223 || vk == 129) return g_app.settings.bStandbyEna ? 1 : 0;
  if ((vk == VK_F3 || (models_58_59 && vk == VK_F14)) && key_down(message)) {
    // The first press only raises the phone.
    if (qxWindowToFront(window)) return 1;
    if (!connected() && !dialling()) post_talk(window, static_cast<os::LPARAM>(g_app.call.incoming_kind.load()));
    else if (g_app.symbol_group) output_switch();
    return 1;
  }
  if ((vk == VK_F4 || (models_58_59 && vk == VK_F15)) && key_down(message)) {
    if (call_active()) post_end(window, static_cast<os::LPARAM>(g_app.call.incoming_kind.load()));
    return 1;
  }
  if ((vk == VK_F6 || vk == VK_F7) && key_down(message)) {
    if (!call_active()) return 0;
    const int16_t to = vk == VK_F6 ? g_gx_keys.vkUp : g_gx_keys.vkDown;
    os::PostMessage(window, os::WM_KEYDOWN, static_cast<uint16_t>(to), 0);
    return 1;
  }
  if (dialling() && message == os::WM_KEYDOWN) {
    qxCommIdleTouch();
    os::PostMessage(window, os::WM_KEYDOWN, vk, 0);
  }
  return 0;
}

void qxKeyInputInstall(os::HWND window) {
  g_app.key_hook_installed = qxKeyHookAdd(qxKeyHookProc, window);
  if (g_app.key_hook_installed) return;
  qxHwKeyTake(nullptr, window, 1);
  for (uint32_t vk : hot_keys()) {
    qxHotKeyFree(vk);
    os::RegisterHotKey(window, static_cast<int>(vk), MOD_WIN, vk);
  }
}

void qxKeyInputRemove(os::HWND window) {
  if (g_app.key_hook_installed) {
    qxKeyHookRemove(qxKeyHookProc, window);
    g_app.key_hook_installed = 0;
  } else {
    for (uint32_t vk : hot_keys()) {
      qxHotKeyFree(vk);
      os::UnregisterHotKey(window, static_cast<int>(vk));
    }
  }
  uint32_t key_b = 0;
  qxHwKeyGet(static_cast<DeviceModel>(model()), &key_b);
  if (key_b != 0) os::UnregisterHotKey(window, static_cast<int>(key_b));
}

void qxMainKeyDown(os::HWND window, os::WPARAM wParam) {
  const auto vk = static_cast<uint32_t>(wParam);
  qxCommIdleTouch();
  // Any key brings the normal view back from the picture view or a CIF video picture.
  if (g_app.picture_view_shown || qxCameraLinkCif()) {
    post_command(window, QXBTN_ZOOM);
    return;
  }
  if (model() == 135) {
    if (dialling() || g_app.call.hanging_up) return;
    bool idle_only = false;
    if (model135_keys(window, vk, &idle_only)) return;
    if (idle_only) {
      idle_keys(window, vk);
      return;
    }
  }
  generic_keys(window, vk);
}

void qxMainKeyUp(os::HWND window, os::WPARAM wParam, os::LPARAM lParam) {
  if (g_app.key_hook_installed || !model_in({51, 52, 58, 59, 62})) return;
  if (wParam == VK_F3) os::PostMessage(window, os::WM_HOTKEY, VK_F3, lParam);
}

void qxMainChar(os::HWND window, os::WPARAM wParam) {
  qxCommIdleTouch();
  const auto c = static_cast<char16_t>(wParam);
  if (connected() && model() == 135) {
    // The keys send touch tones in the call instead of editing the number.
    if (c == 0x0C) qxDialBoxKey(c);
    else if (c == u'#') post_command(window, QXBTN_HASH);
    else if (c == u'*') post_command(window, QXBTN_STAR);
    else if (c >= u'0' && c <= u'9') post_command(window, QXBTN_0 + (c - u'0'));
    return;
  }
  qxDialBoxKey(c);
}

void qxMainHotKey(os::HWND window, os::WPARAM wParam) {
  if (g_app.key_hook_installed) return;
  qxCommIdleTouch();
  uint32_t key_b = 0;
  qxHwKeyGet(static_cast<DeviceModel>(model()), &key_b);
  const auto key = static_cast<uint32_t>(wParam);
  if (!g_app.symbol_group) {
    if (key_b != 0 && key == key_b) post_talk(window);
    return;
  }
  uint32_t end_key = 0, talk_key = 0;
  if (model() == 50) {
    end_key = VK_APP4;
    talk_key = VK_APP1;
  } else if (model_in({51, 52, 58, 59, 62})) {
    end_key = VK_F4;
    talk_key = VK_F3;
  }
  if (end_key != 0 && key == end_key) {
    if (call_active()) post_end(window);
  } else if (talk_key != 0 && key == talk_key) {
    if (!connected() && !dialling()) post_talk(window);
    else if (connected()) output_switch();
  }
}
