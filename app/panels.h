// Key states of the main screen: which keys are shown and enabled in each call state.
// User-interface thread only. The slider panel, the video view and the text panel come
// with the calls and the text messages; this module holds the idle screen and the key
// updates the start-up needs.
#pragma once

#include <cstdint>

// Shows the keypad of a screen without the video view (digit keys, star, hash, "<", "C",
// TALK, TEXT, "L", "S"), hides the in-call row, the sliders, "F", "H" and the dot key.
void qxKeysIdleReset();
// Enables the video, TALK and transfer keys for the call state.
void qxTalkKeysUpdate(int enable_video);
// Label and enabled state of the video key.
void qxVideoKeyUpdate(int enable);
// The main update after a call-state change.
void qxBtnStatesUpdate(int connected);
// True while an attended transfer is under way (shown on model 135's soft key).
bool qxTransferUnderWay();
// The video view (the in-call row replaces the keypad) and the text panel; both off until
// the calls and the text messages switch them.
bool qxVideoViewOn();
bool qxTextPanelOpen();
