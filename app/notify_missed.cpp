// The missed-call bubble. The shell's notification bubbles are not part of the window layer
// yet, so no bubble is shown and none is reported shown; the count stays in the registry
// ("dwMissed") for the call log to show.
#include "app/notify_missed.h"

#include <cstdio>

#include "app/state.h"

void qxMissedBubbleHtml(uint32_t missed, char16_t* out, size_t capacity) {
  if (out == nullptr || capacity == 0) return;
  char text[400];
  std::snprintf(text, sizeof text,
                "<html><body text=#000080 bgcolor=#ffffff>\tYou have %u missed call(s)!\t<br>\t<br>\t<div "
                "align=right>\t<input type=button name='cmd:%u' value='View'>\t<input type=button "
                "name='cmd:%d' value='Dismiss'>\t</div>\t</body></html>",
                static_cast<unsigned>(missed), static_cast<unsigned>(QXCMD_CALL_LOG), 0);
  size_t i = 0;
  for (; text[i] != 0 && i + 1 < capacity; ++i) out[i] = static_cast<char16_t>(text[i]);
  out[i] = 0;
}

void qxMissedBubbleShow(uint32_t) {}
void qxMissedBubbleRemove() {}
bool qxMissedBubbleShown() { return false; }
