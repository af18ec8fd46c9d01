// The keypad, the dial box and the command pre-handler (see keypad.h).
#include "app/keypad.h"

#include <locale.h>
#include <wctype.h>

#include <cwctype>

#include "app/calllog.h"
#include "app/camera.h"
#include "app/chat_panel.h"
#include "app/lcd.h"
#include "app/messages.h"
#include "app/panels.h"
#include "app/screen.h"
#include "app/settings.h"
#include "app/speeddial.h"
#include "app/startup.h"
#include "app/state.h"
#include "os/user/controls.h"
#include "os/user/dialog.h"
#include "os/wave/sound.h"
#include "platform/chat.h"
#include "os/user/menu.h"
#include "platform/cellular.h"
#include "platform/process.h"
#include "platform/tones.h"
#include "platform/worker.h"

namespace {

// Codes typed into the dial box and confirmed with TALK: each sets one setting.
struct ServiceCode {
  const char16_t* code;
  uint32_t AppSettings::*setting;
  uint32_t value;
  const char16_t* status;
};
const ServiceCode kServiceCodes[] = {
    {u"*#kavelon#", &AppSettings::bSIPdebugLog, 1, u"debug on - please restart Duvra"},
    {u"*#kaveloff#", &AppSettings::bSIPdebugLog, 0, u"debug off - please restart Duvra"},
    {u"*#mirexon#", &AppSettings::bStatsEna, 1, u"stats on"},
    {u"*#mirexoff#", &AppSettings::bStatsEna, 0, u"stats off"},
};

// A blind transfer hangs up this long after handing the call over.
constexpr uint32_t kBlindTransferHangupMs = 3000;

bool connected() { return g_app.call.connected != 0; }
bool dialling() { return g_app.call.dialling != 0; }
bool hanging_up() { return g_app.call.hanging_up != 0; }
bool ringing() { return g_app.call.incoming_kind != 0; }
bool voip() { return g_app.call_medium == QX_CALL_VOIP; }

void post(os::HWND window, uint32_t id, os::LPARAM lParam) {
  os::PostMessage(window, os::WM_COMMAND, id, lParam);
}

void repaint(os::HWND window) {
  os::InvalidateRect(window, nullptr, true);
  os::UpdateWindow(window);
}

bool service_code() {
  for (const ServiceCode& c : kServiceCodes) {
    if (!qxTextEqual(g_app.dial_box, c.code)) continue;
    g_app.settings.*c.setting = c.value;
    qxLcdStatusText(c.status);
    qxSettingsSave();
    qxDialBoxClear();
    return true;
  }
  return false;
}

void talk(os::HWND window) {
  // A service code in the dial box is carried out in place of the key's call action.
  if (service_code()) return;
  if (!connected()) {
    if (!dialling() && !hanging_up()) {
      g_app.call.dialling = 1;
      post(window, QXCMD_DIAL, QX_CALL_VOIP);
    } else {
      post(window, QXCMD_HANGUP, QX_CALL_VOIP);
    }
    return;
  }
  qxDialBoxShow();
  post(window, QXCMD_HANGUP, QX_CALL_VOIP);
}

// A touch-tone key: over VoIP a touch tone in the call, otherwise the character goes to
// the cellular line; either way it is appended to the dial box, which gets its number back
// when the call ends.
void tone_key(char16_t character) {
  if (connected() || dialling()) qxDialBoxTonesBegin();
  if (voip()) {
    qxCommLinkDtmf(character, QX_KEY_TONE_MS);
  } else {
    const char16_t text[2] = {character, 0};
    qxCellDigitsSend(text);
  }
  qxDialBoxAppend(character);
}

void hold_key(os::HWND window) {
  if (!connected()) return;
  qxHoldBlinkToggle();
  if (!voip()) {
    qxCellHold(g_app.call.on_hold ? 1 : 0);
    return;
  }
  if (g_app.device_model == 135) repaint(window);
  qxCommLinkHold();
}

void clear_key() {
  if (!g_app.easy_edit) {
    qxDialBoxClear();
    return;
  }
  // easyEdit: one more character of the number taken from the call log.
  char16_t* rest = g_app.easy_edit_text;
  if (rest[0] != 0) {
    const size_t length = qxTextLen(g_app.dial_box, QX_DIALBOX_MAX);
    if (length + 1 < QX_DIALBOX_MAX) {
      g_app.dial_box[length] = rest[0];
      g_app.dial_box[length + 1] = 0;
    }
    const size_t rest_length = qxTextLen(rest, QX_TEXT_MAX);
    for (size_t i = 0; i < rest_length; ++i) rest[i] = rest[i + 1];
  }
  if (rest[0] == 0) qxLcdStatusText(u"easyEdit: ok to call");
  qxDialBoxShow();
}

bool picture_frame_without_keypad() {
  os::HWND picture = qxScreenWindow(QX_WND_PICTURE);
  os::HWND keypad = qxBtnWindowGet(QXBTN_KEYPAD);
  return picture != nullptr && os::IsWindowVisible(picture) && keypad != nullptr && !os::IsWindowEnabled(keypad);
}

void zoom_key(os::HWND window) {
  // Received video at CIF size leaves the video view for the keypad.
  if (qxCameraLinkCif()) os::PostMessage(window, os::WM_COMMAND, QXBTN_KEYPAD, 0);
  if (g_app.picture_view_shown) {
    g_app.picture_view_shown = 0;
    qxCameraLinkZoom(0);
    os::PostMessage(window, QXM_MAIN_RESTORE, 0, 0);
  } else {
    g_app.picture_view_shown = 1;
    qxCameraLinkZoom(1);
  }
}

// With the SMS service open, a message to a peer without a tab goes as the user chooses
// from a menu above the send button: 12 (a sent SMS), 2 (a sent IM) or 0 (no choice).
int sms_or_im() {
  os::HWND send = qxScreenWindow(QX_WND_SEND);
  os::HMENU menu = os::CreatePopupMenu();
  if (send == nullptr || menu == nullptr) {
    if (menu != nullptr) os::DestroyMenu(menu);
    return 0;
  }
  os::AppendMenu(menu, os::MF_STRING, 1, u"Send SMS");
  os::AppendMenu(menu, os::MF_STRING, 2, u"Send IM");
  os::RECT r{};
  os::GetWindowRect(send, &r);
  const int choice = os::TrackPopupMenuEx(menu, os::TPM_RETURNCMD, r.left, r.top - 20, g_app.main_window, nullptr);
  os::DestroyMenu(menu);
  return choice == 1 ? 12 : choice == 2 ? 2 : 0;
}

// The text panel's send button.
void text_send() {
  if (!g_app.settings.bMIMEenableMsgs) return;
  os::HWND edit = qxScreenWindow(QX_WND_MSG_EDIT);
  if (edit == nullptr) return;
  char16_t text[QX_TEXT_MAX] = {};
  os::GetWindowText(edit, text, QX_TEXT_MAX);
  text[QX_TEXT_MAX - 1] = 0;
  if (text[0] == 0) {
    os::MessageBeep(0xFFFFFFFFu);
    return;
  }
  // Without the SMS service every message is an instant message. With it, a peer that has a
  // tab takes that tab's kind; for another the user chooses SMS or IM. A typed peer without a
  // tab gets one; an empty dial box, or a peer that has a tab, takes the peer of the selected
  // tab. A conversation goes by its peer's name (the address up to its last at-sign, as
  // received messages are shown), the message to the whole address: a reply to
  // "1004@10.0.0.1" goes there and stays in the tab "1004".
  constexpr int kInstantMessage = 2;
  constexpr int kSmsReceived = 11, kSmsSent = 12;
  int kind = kInstantMessage;
  char16_t peer[kChatPeerChars] = {};
  if (g_app.dial_box[0] != 0) qxChatPeerName(g_app.dial_box, peer, kChatPeerChars);
  const bool tab_found = g_app.sms_open && peer[0] != 0 && qxChatPanelFind(peer) != 0;
  if (g_app.sms_open && !tab_found) {
    kind = sms_or_im();
    if (kind == 0) return;
  }
  int tab_kind = kind;
  qxChatPanelCurrent(peer, &tab_kind);
  if (tab_found) kind = tab_kind;
  auto named = [&peer](const char16_t* address) {
    char16_t name[kChatPeerChars];
    qxChatPeerName(address, name, kChatPeerChars);
    return address[0] != 0 && qxTextEqual(name, peer);
  };
  char16_t address[QX_DIALBOX_MAX];
  if (peer[0] == 0) {
    qxTextCopy(address, qxLastSender());
    qxChatPeerName(address, peer, kChatPeerChars);
  } else if (named(g_app.dial_box)) {
    qxTextCopy(address, g_app.dial_box);
  } else if (named(qxLastSender())) {
    qxTextCopy(address, qxLastSender());
  } else {
    qxTextCopy(address, peer);
  }
  qxTextCopy(g_app.dial_box, address);
  if (kind != kSmsReceived && kind != kSmsSent) {
    qxTextMessageSend(text);
  } else if (!qxSmsSend(address, text)) {
    // The text stays in the edit for another try.
    qxLcdStatusText(u"SMS: error sending message");
    os::MessageBeep(0xFFFFFFFFu);
    return;
  }
  qxTextPanelPost(peer, text, kind);
  os::SetWindowText(edit, u"");
  os::MessageBeep(os::MB_ICONASTERISK);
  os::SetFocus(edit);
}

// Commands from the LCD's own controls: 1 when the sender was one of them.
int sender_command(os::HWND sender) {
  if (sender == nullptr) return 0;
  for (QxLcdWindow quiet : {QX_WND_DIALBOX, QX_WND_STATUS, QX_WND_PICTURE, QX_WND_MSG_EDIT})
    if (sender == qxScreenWindow(quiet)) return 1;
  if (sender == qxScreenWindow(QX_WND_SEND)) {
    text_send();
    return 1;
  }
  if (sender == qxScreenWindow(QX_WND_PANEL_CLOSE)) {
    if (qxTextPanelOpen()) qxTextPanelToggle();
    return 1;
  }
  return 0;
}

// Letters and digits of any script, as the Unicode character classes say (independent of
// the program's locale; without the UTF-8 classes only ASCII ones count).
bool letter_or_digit(char16_t character) {
  static const locale_t classes = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  const auto wide = static_cast<wint_t>(character);
  if (character < 0x80 || classes == static_cast<locale_t>(nullptr)) return character < 0x80 && std::iswalnum(wide);
  if (character >= 0xD800 && character <= 0xDFFF) return false;  // half of a pair: no class
  return iswalnum_l(wide, classes) != 0;
}

}  // namespace

void qxDialBoxAppend(char16_t character) {
  const size_t length = qxTextLen(g_app.dial_box, QX_DIALBOX_MAX);
  if (length >= static_cast<size_t>(QX_DIALBOX_KEYS)) return;
  g_app.dial_box[length] = character;
  g_app.dial_box[length + 1] = 0;
  qxDialBoxShow();
}

void qxDialBoxTonesBegin() {
  if (g_app.tones_in_dial_box) return;
  qxTextCopy(g_app.dial_box_before_tones, g_app.dial_box);
  g_app.tones_in_dial_box = 1;
}

void qxDialBoxTonesEnd() {
  if (!g_app.tones_in_dial_box) return;
  g_app.tones_in_dial_box = 0;
  qxTextCopy(g_app.dial_box, g_app.dial_box_before_tones);
  qxDialBoxShow();
}

void qxDialBoxBack() {
  const size_t length = qxTextLen(g_app.dial_box, QX_DIALBOX_MAX);
  if (length == 0) return;
  g_app.dial_box[length - 1] = 0;
  qxDialBoxShow();
}

void qxDialBoxKey(char16_t character) {
  switch (character) {
    case u'#': case u'*': case u'+': case u'-': case u'.': case u'@': case u'_':
      qxDialBoxAppend(character);
      return;
    case 8:
    case 12:
      qxDialBoxBack();
      return;
    case 13:
      if (qxTextPanelOpen() && g_app.main_window != nullptr)
        os::SendMessage(g_app.main_window, os::WM_COMMAND, 0,
                        reinterpret_cast<os::LPARAM>(qxScreenWindow(QX_WND_SEND)));
      return;
    default:
      break;
  }
  if (letter_or_digit(character)) qxDialBoxAppend(character);
}

void qxCallTransferAsk() {
  if (!g_app.settings.bAttendedXfer) {
    if (!qxTransferMode()) {
      qxTransferModeSet(1, 0);
      if (!g_app.call.on_hold) qxHoldBlinkToggle();
      qxDialBoxClear();
      qxLineToneStart(0, nullptr, QX_TONE_DIAL);
      return;
    }
    qxTransferModeSet(0, 0);
    qxLineToneStop();
    if (g_app.call.on_hold) qxHoldBlinkToggle();
    qxCommLinkTransfer(g_app.dial_box, 0);
    qxSleepPump(kBlindTransferHangupMs);
    if (g_app.main_window != nullptr) post(g_app.main_window, QXBTN_TALK, 0);
    return;
  }
  if (!qxTransferMode()) {
    qxTransferModeSet(1, 0);
    if (!g_app.call.on_hold) qxHoldBlinkToggle();
    qxDialBoxClear();
    qxLineToneStart(0, nullptr, QX_TONE_DIAL);
    return;
  }
  if (!qxTransferSecondStep()) {
    qxTransferModeSet(1, 1);
    qxLineToneStop();
    qxCommLinkTransfer(g_app.dial_box, 1);
    return;
  }
  qxTransferModeSet(0, 0);
  if (g_app.call.on_hold) qxHoldBlinkToggle();
  qxCommLinkTransfer(g_app.dial_box, 1);
}

int qxCmdPreHandle(uintptr_t, os::HWND window, os::WPARAM wParam, os::LPARAM lParam) {
  if (sender_command(reinterpret_cast<os::HWND>(lParam))) return 1;
  const unsigned id = os::LOWORD(wParam);
  if (id >= QXBTN_0 && id <= QXBTN_9) {
    const char16_t digit = static_cast<char16_t>(u'0' + (id - QXBTN_0));
    if (qxTransferMode()) {
      // The digits name the transfer target: no touch tones.
      qxLineToneStop();
      qxDialBoxAppend(digit);
    } else {
      tone_key(digit);
    }
    return 1;
  }
  switch (id) {
    case QXBTN_STAR: tone_key(u'*'); return 1;
    case QXBTN_HASH: tone_key(u'#'); return 1;
    case QXBTN_DOT:
      qxDialBoxAppend(u'.');
      hold_key(window);
      return 1;
    case QXBTN_HOLD: hold_key(window); return 1;
    case QXBTN_BACK:
      if (g_app.easy_edit && qxTextLen(g_app.dial_box, QX_DIALBOX_MAX) < 2) return 1;
      qxDialBoxBack();
      return 1;
    case QXBTN_CLEAR: clear_key(); return 1;
    case QXBTN_TALK: talk(window); return 1;
    case QXBTN_HANGUP:
      if (!picture_frame_without_keypad()) g_app.call.hanging_up = 1;
      talk(window);
      return 1;
    case QXBTN_END:
      if (g_app.dial_box[0] == 0 && !connected()) qxLcdStatusText(u"no number to dial");
      else qxTextPanelToggle();
      return 1;
    case QXBTN_VIDEO:
      if (connected() || dialling()) {
        g_app.video_in_call = 1;
        qxVideoKeyUpdate(1);
        qxVideoViewSet(1);
      } else if (!ringing() && !hanging_up()) {
        post(window, QXCMD_CALL_LOG, 0);
      }
      return 1;
    case QXBTN_TRANSFER:
      if (connected()) {
        if (g_app.device_model == 135) repaint(window);
        qxCallTransferAsk();
      } else if (!dialling() && !ringing() && !hanging_up()) {
        qxSpeedDialShow();
      }
      return 1;
    case QXBTN_KEYPAD:
      qxVideoKeyUpdate(1);
      qxVideoViewSet(0);
      if (connected() && !g_app.video_in_call && qxCaptureRunning()) post(window, QXCMD_PREVIEW, 0);
      return 1;
    case QXBTN_ZOOM: zoom_key(window); return 1;
    case QXBTN_FLASH:
      if (connected()) tone_key(u'!');
      return 1;
    case QXBTN_CONTACTS: qxProcessRun(u"poutlook.exe", u"contacts", 0, 0); return 1;
    case QXBTN_IGNORE:
      g_app.call.hanging_up = 1;
      post(window, QXBTN_TALK, 0);
      return 1;
    case QXCMD_CALL_LOG:
      if (!qxCaptureRunning()) qxCallLogShow();
      return 1;
    default: return 0;
  }
}
