// The missed-call bubble. The shell's notification bubbles are not part of the window layer
// yet, so no bubble is shown and none is reported shown; the count stays in the registry
// ("dwMissed") for the call log to show.
#include "app/notify_missed.h"

void qxMissedBubbleShow(uint32_t) {}
void qxMissedBubbleRemove() {}
bool qxMissedBubbleShown() { return false; }
