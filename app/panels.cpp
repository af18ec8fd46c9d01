// Key visibility and enabling by call state.
#include "app/panels.h"

#include "app/screen.h"
#include "app/state.h"

namespace {

void enable(uint32_t id, bool on) {
  if (os::HWND w = qxBtnWindowGet(id)) os::EnableWindow(w, on);
}
void repaint(uint32_t id) {
  if (os::HWND w = qxBtnWindowGet(id)) os::InvalidateRect(w, nullptr, false);
}

bool ringing() { return g_app.call.incoming_kind != 0; }

}  // namespace

bool qxTransferUnderWay() { return false; }

void qxKeysIdleReset() {
  const bool connected = g_app.call.connected != 0;
  for (int row = 0; row < QX_BTN_ROWS; ++row) {
    const BtnRecord& b = g_btn_table[row];
    uint32_t id = static_cast<uint32_t>(b.command_id);
    bool show;
    switch (id) {
      case QXBTN_FLASH:
      case QXBTN_HOLD:
        show = false;  // in a call with the keypad only
        break;
      case QXBTN_CLEAR:
      case QXBTN_BACK:
        show = !connected;
        break;
      case QXBTN_DOT:
        show = false;  // shares the star key's place; the star key is offered
        break;
      default:
        show = b.style == QX_BTN_STYLE_KEYPAD;
        break;
    }
    qxBtnShow(row, show ? 1 : 0);
  }
  enable(QXBTN_CLEAR, !connected);
  enable(QXBTN_BACK, !connected);
  enable(QXBTN_STAR, true);
  enable(QXBTN_HASH, true);
  qxTalkKeysUpdate(1);
}

void qxVideoKeyUpdate(int) {
  int row = qxBtnRowFind(QXBTN_VIDEO);
  const bool connected = g_app.call.connected != 0;
  BtnRecord& b = g_btn_table[row];
  qxTextCopy(b.label, connected ? u"V" : u"L");
  if (b.window != nullptr) os::SetWindowText(b.window, b.label);
  bool busy = g_app.call.dialling != 0 || ringing() || g_app.call.hanging_up != 0;
  enable(QXBTN_VIDEO, connected ? g_app.video_in_call != 0 : !busy);
  repaint(QXBTN_VIDEO);
}

void qxTalkKeysUpdate(int enable_video) {
  const bool connected = g_app.call.connected != 0;
  qxVideoKeyUpdate(connected ? enable_video : 1);
  const bool dialling = g_app.call.dialling != 0, hanging = g_app.call.hanging_up != 0;
  enable(QXBTN_TALK, g_app.call.media_idle != 0 || ((dialling || connected) && !hanging));
  enable(QXBTN_TRANSFER, connected || !(dialling || ringing() || hanging));
  repaint(QXBTN_TALK);
  repaint(QXBTN_TRANSFER);
}

void qxBtnStatesUpdate(int connected) {
  qxTalkKeysUpdate(connected);
  repaint(QXBTN_TALK);
  repaint(QXBTN_TRANSFER);
}

bool qxVideoViewOn() { return false; }
bool qxTextPanelOpen() { return false; }
