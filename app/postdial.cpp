// Post-dial digits.
#include "app/postdial.h"

#include "app/dialing.h"
#include "app/startup.h"
#include "app/state.h"
#include "os/wave/sound.h"
#include "platform/cellular.h"

namespace {

bool contains(const char16_t* text, char16_t c) {
  for (; *text != 0; ++text)
    if (*text == c) return true;
  return false;
}

// The loop runs to i == n so that the terminator moves too: "p12" becomes "12".
void drop_first(char16_t* text) {
  size_t n = qxTextLen(text, QX_TEXT_MAX);
  if (n == 0) return;
  for (size_t i = 1; i <= n; ++i) text[i - 1] = text[i];
}

bool letter_or_digit(char16_t c) {
  return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

void timer_set(uint32_t ms) {
  os::KillTimer(g_app.main_window, QX_TIMER_POSTDIAL);
  os::SetTimer(g_app.main_window, QX_TIMER_POSTDIAL, ms, nullptr);
}

}  // namespace

// A "p" anywhere wins over an earlier "x": "12x3p4" leaves "12x3" in the box and "p4" as post-dial
// text.
void qxPostDialSplit() {
  char16_t* box = g_app.dial_box;
  if (box[0] == 0) return;
  char16_t* at = nullptr;
  for (char16_t* p = box; *p != 0 && at == nullptr; ++p)
    if (*p == u'p') at = p;
  for (char16_t* p = box; *p != 0 && at == nullptr; ++p)
    if (*p == u'x') at = p;
  if (at == nullptr) return;
  // The tail must be copied before the box is cut, because it lies in the same buffer.
  qxTextCopy(g_app.post_dial, at);
  *at = 0;
  g_app.post_dial_pending = 1;
}

void qxPostDialStart() {
  if (!g_app.post_dial_pending) return;
  // The split puts any "p" first, so finding one means the text starts with it.
  uint32_t delay = contains(g_app.post_dial, u'p') ? QX_POSTDIAL_PAUSE_P_MS : QX_POSTDIAL_PAUSE_X_MS;
  // The first pause is used up here; left in place, the tick would wait it a second time.
  drop_first(g_app.post_dial);
  timer_set(delay);
  g_app.post_dial_pending = 0;
}

// For "p12" the start waits 3000 ms, two ticks send "1" and "2" 600 ms apart, and a last tick
// finds the text empty and stops the timer.
void qxPostDialTick() {
  if (g_app.post_dial[0] == 0 || g_app.call.hanging_up || !g_app.call.connected ||
      (g_app.call.media_idle && qxDialUseVoip())) {
    os::KillTimer(g_app.main_window, QX_TIMER_POSTDIAL);
    return;
  }
  const char16_t c = g_app.post_dial[0];
  uint32_t next;
  // Both pause letters are tested before letter_or_digit, which would otherwise send them as
  // tones.
  if (c == u'p') {
    next = QX_POSTDIAL_PAUSE_P_MS;
  } else if (c == u'x') {
    next = QX_POSTDIAL_PAUSE_X_MS;
  } else if (letter_or_digit(c) || c == u'*' || c == u'#') {
    os::PlaySound(u"Hwandsw", nullptr, os::SND_FILENAME | os::SND_SYNC | os::SND_NODEFAULT);
    if (g_app.call_medium == QX_CALL_CELL) {
      const char16_t one[2] = {c, 0};
      qxCellDigitsSend(one);
    } else {
      qxCommLinkDtmf(c, QX_POSTDIAL_TONE_MS);
    }
    next = QX_POSTDIAL_DIGIT_MS;
  } else {
    next = QX_POSTDIAL_SKIP_MS;
  }
  drop_first(g_app.post_dial);
  timer_set(next);
}
