// Key states of the main screen and its three panels: which keys are shown and enabled in
// each call state, the slider panel (volume and picture settings over the LCD), the video
// view (the in-call row and the picture frame in place of the keypad) and the text panel
// (the chat view with its edit and buttons in place of the keys).
//
// User-interface thread only. The panel flags are module state, all 0 at start; the keys are
// the rows of the main screen's table (app/screen.h), found by their command ids.
#pragma once

#include <cstddef>
#include <cstdint>

// Slider range and step.
constexpr uint32_t QX_SLIDER_MAX = 65535;
constexpr uint32_t QX_SLIDER_STEP = 3276;

// Clears the panel flags (creation of the main controls).
void qxPanelsReset();
// Shows the keypad of a screen without the video view (digit keys, star, hash, "<", "C",
// TALK, TEXT, "L", "S"), hides the in-call row, the sliders, "F", "H" and the dot key.
void qxKeysIdleReset();
// The main update after every call-state change.
void qxBtnStatesUpdate(int connected);
// Enables the video, TALK and transfer keys for the call state.
void qxTalkKeysUpdate(int enable_video);
// Label and enabled state of the video key (from the call state alone).
void qxVideoKeyUpdate(int enable);
// The four keys that change with the call: "F", "H", "C" and "<".
void qxCallKeysUpdate(int connected, int keypad_shown);
// Switches the video view.
void qxVideoViewSet(int on);
// The video-drawing mirror: on only while the video view is on.
void qxVideoDrawEnable(int on);
int qxVideoDrawing();
// Shows a picture file in the picture frame with its caption; nothing when the file cannot
// be opened.
void qxPictureViewShow(const char16_t* file);
// The caption of the picture frame for the current call (at most 79 characters).
void qxPictureCaptionGet(char16_t* out, size_t capacity);
// Repaints the main screen after a full-screen view.
void qxMainScreenRestore();
// 0: the star key in the dot key's place (star and hash enabled); 1: the dot key instead.
void qxDotKeyModeSet(int dot_mode);

// Slider panel.
void qxSlidersUpdate(int in_call);
void qxSliderStep(int which, int in_call);
void qxSliderPanelShow(int show);
// The two captions for the current call state and camera kind (buffers of 64 characters).
void qxSliderCaptionsGet(char16_t* upper, char16_t* lower);
// The captions of one camera kind ("N/A" for a kind without adjustable picture settings).
void qxSliderCaptionsFor(int camera_kind, const char16_t** upper, const char16_t** lower);
// The camera kind of the capture front end, 0 when no camera was found.
int qxCameraKind();
// Whether the camera's capture runs (the local preview or a video call's sending side).
int qxCaptureRunning();
// Whether the camera's preview picture can be adjusted now.
int qxPreviewAdjustable();

// Text panel.
void qxTextPanelToggle();
void qxTextPanelPost(const char16_t* peer, const char16_t* text, int kind);
// Closes the Call Log and Speed Dial dialogs and the text panel.
void qxMainListsClose();

// Hold indicator.
void qxHoldBlinkToggle();

// Transfer mode and its second press (the transfer itself belongs to the keypad).
void qxTransferModeSet(int mode, int second_press);
int qxTransferMode();
// Non-zero while an attended transfer waits for its completing press.
int qxTransferSecondStep();
// True while an attended transfer is under way (shown on model 135's soft key).
bool qxTransferUnderWay();

bool qxVideoViewOn();
bool qxTextPanelOpen();
