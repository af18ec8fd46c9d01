// The main screen's picture frame: the picture the picture view shows is drawn again, with
// its caption band, whenever the frame paints (the frame's own painting comes first), until
// another picture is set or the frame is cleared. A picture is checked with the picture
// decoder's limits before it is shown; a refused one is named on the status line.
// User-interface thread only.
#pragma once

// Checks the picture file with the decoder's limits: 1 when it can be drawn; otherwise the
// status line names the refusal and 0 is returned.
int qxPictureFrameCheck(const char16_t* path);
// Makes the (checked) picture file the frame's picture and repaints the frame.
void qxPictureFrameSet(const char16_t* path, const char16_t* caption);
// The frame shows no picture any more (the video view takes it, or it is hidden).
void qxPictureFrameClear();
// The picture file the frame draws ("" for none).
const char16_t* qxPictureFramePath();
// The status line after a refused picture: 1 from a picture check, or 0 when the decoder
// is missing.
void qxPictureRefusedShow(int decoder_present);

// Status texts.
extern const char16_t QX_PICTURE_REFUSED_TEXT[];
extern const char16_t QX_PICTURE_NO_DECODER_TEXT[];
