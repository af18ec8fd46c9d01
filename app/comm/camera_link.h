// The camera as communication sees it: the start-up probe, the camera opened for a call that
// sends video, and the main window's camera link (app/camera.h) over the media engine's
// capture front end (media/video_capture.h).
//
// The probe runs on the stage worker, the call's open on the call-start thread, device
// changes on the user-interface thread; each takes the configuration record it is given as
// its caller holds it.
#pragma once

#include "app/comm/comm.h"

// Start-up: probes the camera into config->camera (the kind, 0 none); a camera found gets
// its start parameters (0, 1, brightness and contrast 0x8000) and is closed again.
void qxCommCameraProbe(CommConfig* config);

// Call start: with video send on, a camera found and a model other than 106, opens the
// camera in the configured picture size and allocates its capture buffers. A camera that
// does not open clears video send; buffers that cannot be had close it again and clear
// video send and the camera. The video option: 1 when the camera is ready, else 0.
int qxCommCameraCallOpen(CommConfig* config);

// Hang-up: the own picture drawn in place of the received one stops, and the camera's
// overlay goes back on the video rectangle.
void qxCommCameraHangup(const CommConfig* config);

// Call end: the own picture is no longer drawn in place of the received one, so the next
// call shows what it receives; a camera the call opened for sending is closed and its
// capture buffers freed.
void qxCommCameraCallEnded(const CommConfig* config);

// The video enlarged (on) or back at its normal size: on model 106 the camera's overlay
// while its preview runs, on the others QCIF pictures stretched over the CIF area.
void qxVideoZoom(const CommConfig* config, int on);

// The local preview on or off (nothing, result 0, without a camera found). During a VoIP
// call it switches the drawing of the own picture in place of the received one; out of a
// call it opens the video display on the configuration's video rectangle with the capture
// buffers and runs the preview thread, or stops it and closes both again. *result is 1 when
// the preview (or the own picture) is on afterwards. Starting dispatches the calling thread's
// messages until the preview runs, for a bounded time; a preview that does not come up is
// taken down again and reported off. User-interface thread.
void qxVideoToggle(const CommConfig* config, int* result);

// Puts the capture front end behind the main window's camera link.
void qxCameraLinkInstall();
