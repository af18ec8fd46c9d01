// The missed-call bubble: "You have %d missed call(s)!" with View (opens the call log) and
// Dismiss. User-interface thread only.
#pragma once

#include <cstddef>
#include <cstdint>

void qxMissedBubbleShow(uint32_t missed);
void qxMissedBubbleRemove();
// Whether the bubble is up, for tests.
bool qxMissedBubbleShown();
// The bubble's HTML for a count.
void qxMissedBubbleHtml(uint32_t missed, char16_t* out, size_t capacity);
