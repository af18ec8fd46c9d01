// The missed-call bubble: one notification record with the main window as its sink; View
// posts QXCMD_CALL_LOG to it, Dismiss command 0.
#include "app/notify_missed.h"

#include <cstdio>

#include "app/state.h"
#include "platform/notify.h"

namespace {

// {A4E47E65-2E3B-4A30-85EB-448CA169FBE8}
const os::CLSID kMissedClass{0xA4E47E65, 0x2E3B, 0x4A30, {0x85, 0xEB, 0x44, 0x8C, 0xA1, 0x69, 0xFB, 0xE8}};
constexpr uint32_t kMissedId = 3092;
constexpr uint16_t kMissedIcon = 118;

// One record serves the whole run: showing, removing and the shown test all work on it, and its
// shown field decides between adding a bubble and updating it.
ShellNotification g_missed;

}  // namespace

// The text is formatted in narrow characters and then widened one by one, which works because all
// of it is ASCII. The number in each button's name is the command that button stands for.
void qxMissedBubbleHtml(uint32_t missed, char16_t* out, size_t capacity) {
  if (out == nullptr || capacity == 0) return;
  char text[400];
  std::snprintf(text, sizeof text,
                "<html><body text=#000080 bgcolor=#ffffff>\tYou have %u missed call(s)!\t<br>\t<br>\t<div "
                "align=right>\t<input type=button name='cmd:%u' value='View'>\t<input type=button "
                "name='cmd:%d' value='Dismiss'>\t</div>\t</body></html>",
                static_cast<unsigned>(missed), static_cast<unsigned>(QXCMD_CALL_LOG), 0);
  // Copying stops one short of capacity so the end mark fits; a longer text is cut, and a capacity
  // of 1 gives "".
  size_t i = 0;
  for (; text[i] != 0 && i + 1 < capacity; ++i) out[i] = static_cast<char16_t>(text[i]);
  out[i] = 0;
}

void qxMissedBubbleShow(uint32_t missed) {
  char16_t html[400];
  qxMissedBubbleHtml(missed, html, 400);
  // A bubble already up only gets the new text; its other fields still hold what the first showing
  // set.
  if (g_missed.shown) {
    qxNotifyUpdate(&g_missed, html);
    return;
  }
  g_missed.module = reinterpret_cast<os::HINSTANCE>(g_app.instance);
  g_missed.sink = g_app.main_window;
  g_missed.class_id = kMissedClass;
  g_missed.id = kMissedId;
  g_missed.duration = 0;
  g_missed.icon_id = kMissedIcon;
  qxNotifyAdd(&g_missed, u"Zenvaro Duvra\u2122", html);
}

void qxMissedBubbleRemove() { qxNotifyRemove(&g_missed); }

bool qxMissedBubbleShown() { return g_missed.shown != 0; }
