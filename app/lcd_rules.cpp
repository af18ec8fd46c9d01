// Text cutting, the call-time text and the colour schemes of the LCD panel.
#include <cstdio>

#include "app/lcd.h"
#include "app/state.h"

// Pure text and colour rules that touch no window: cutting a text in place, choosing the visible
// tail of a number, formatting a duration and looking up a scheme. They work on the caller's
// buffers within the given capacity and allocate nothing, so the setters can apply them just
// before writing to a control.
void qxLcdTextCut(char16_t* text, size_t capacity, size_t keep) {
  if (text == nullptr || capacity == 0) return;
  size_t len = qxTextLen(text, capacity);
  if (len <= keep) return;
  size_t at = keep;
  // With capacity 20, keep 18 and a text of 19 characters, the cut moves back to 16, so 16
  // characters, three dots and the terminator fill the buffer exactly. Below a capacity of 4 only
  // as many dots are written as fit.
  if (at + 4 > capacity) at = capacity >= 4 ? capacity - 4 : 0;  // "..." and the terminator fit
  const char16_t dots[] = u"...";
  size_t n = 0;
  while (dots[n] != 0 && at + n + 1 < capacity) {
    text[at + n] = dots[n];
    ++n;
  }
  text[at + n] = 0;
}

void qxLcdAmpersandReplace(char16_t* text) {
  if (text == nullptr) return;
  for (; *text != 0; ++text) {
    if (*text == u'&') *text = u'+';
  }
}

const char16_t* qxDialBoxTail(const char16_t* dial_box) {
  if (dial_box == nullptr) return u"";
  size_t len = qxTextLen(dial_box, QX_DIALBOX_MAX);
  // Points into the caller's buffer: for 20 characters it is the address of the sixth, leaving 15
  // to show.
  return len <= QX_LCD_DIALBOX_SHOWN ? dial_box : dial_box + (len - QX_LCD_DIALBOX_SHOWN);
}

void qxCallTimeFormat(uint32_t start_tick, uint32_t now_tick, char16_t* out, size_t capacity) {
  // Unsigned subtraction survives one wrap of the tick count: from 0xFFFFFC18 to 3000 is 4000 ms,
  // shown as "00:04".
  uint32_t seconds = (now_tick - start_tick) / 1000;
  char narrow[24];
  std::snprintf(narrow, sizeof narrow, "%.2u:%.2u", seconds / 60, seconds % 60);
  size_t n = 0;
  for (; narrow[n] != 0 && n + 1 < capacity; ++n) out[n] = static_cast<char16_t>(narrow[n]);
  if (capacity > 0) out[n] = 0;
}

LcdScheme qxLcdSchemeGet(uint32_t value, int model) {
  using os::RGB;
  // The model matters only for schemes 3, 4, 6 and the default; a model not named there takes the
  // last colours of its case.
  switch (value) {
    case 0:
      return {RGB(255, 255, 0), RGB(0, 0, 0)};
    case 1:
      return {RGB(0, 255, 255), RGB(0, 0, 0)};
    case 2:
      return {RGB(64, 255, 64), RGB(0, 0, 0)};
    case 3:
      if (model == 3 || model == 30) return {RGB(48, 48, 48), RGB(175, 255, 120)};
      if (model == 32) return {RGB(64, 64, 64), RGB(195, 255, 140)};
      if (model == 135) return {RGB(108, 128, 100), RGB(208, 240, 208)};
      return {RGB(68, 86, 64), RGB(167, 212, 156)};
    case 4:
      if (model == 135) return {RGB(0, 0, 144), RGB(128, 255, 255)};
      return {RGB(0, 0, 128), RGB(96, 224, 224)};
    case 6:
      if (model == 36 || model == 100 || model == 101 || model == 102)
        return {RGB(0, 0, 192), RGB(240, 255, 160)};
      return {RGB(0, 0, 192), RGB(224, 255, 160)};
    case 7:
      return {RGB(255, 255, 255), RGB(64, 160, 96)};
    case 8:
      return {RGB(255, 255, 255), RGB(85, 123, 190)};
    default:  // 5 and anything above 8: "Indigo LCD"
      if (model == 3 || model == 30) return {RGB(0, 0, 0), RGB(148, 165, 247)};
      return {RGB(0, 0, 0), RGB(174, 208, 255)};
  }
}
