// The picture frame's picture, drawn over the frame's own painting.
#include "app/picture_frame.h"

#include "app/lcd.h"
#include "app/screen.h"
#include "app/state.h"
#include "platform/picture.h"

const char16_t QX_PICTURE_REFUSED_TEXT[] = u"picture refused: not readable";
const char16_t QX_PICTURE_NO_DECODER_TEXT[] = u"picture decoder missing";

namespace {

// The window, its original procedure and the texts to draw are kept in one record, so resetting it
// ends the following and forgets the picture together.
struct Frame {
  os::HWND window = nullptr;   // the frame whose painting is followed
  os::WNDPROC base = nullptr;  // its own window procedure
  char16_t path[QX_TEXT_MAX] = {};
  char16_t caption[80] = {};
};
Frame g_frame;

// Stands in for the frame's own window procedure and passes the followed frame's messages on to
// it.
os::LRESULT FrameProc(os::HWND w, os::UINT message, os::WPARAM wp, os::LPARAM lp) {
  os::WNDPROC base = g_frame.base;
  if (w != g_frame.window || base == nullptr) return os::DefWindowProc(w, message, wp, lp);
  // Puts the original procedure back and empties the record, so a later frame starts without a
  // picture. The local copy of base is what still reaches the original procedure after the reset.
  if (message == os::WM_NCDESTROY || message == os::WM_DESTROY) {
    os::SetWindowLongPtr(w, os::GWL_WNDPROC, reinterpret_cast<os::LONG_PTR>(base));
    g_frame = Frame{};
    return os::CallWindowProc(base, w, message, wp, lp);
  }
  // The original procedure paints first; drawn before it, the picture would be painted over.
  os::LRESULT result = os::CallWindowProc(base, w, message, wp, lp);
  if (message == os::WM_PAINT && g_frame.path[0] != 0) qxImageDraw(w, g_frame.path, g_frame.caption);
  return result;
}

// Follows the painting of the screen's current picture frame.
void follow(os::HWND frame) {
  // Following the same window twice would store FrameProc as its own base, and each message would
  // then call itself without end.
  if (frame == nullptr || frame == g_frame.window) return;
  g_frame.window = frame;
  g_frame.base = reinterpret_cast<os::WNDPROC>(os::GetWindowLongPtr(frame, os::GWL_WNDPROC));
  os::SetWindowLongPtr(frame, os::GWL_WNDPROC, reinterpret_cast<os::LONG_PTR>(&FrameProc));
}

}  // namespace

void qxPictureRefusedShow(int decoder_present) {
  char16_t text[QX_TEXT_MAX];
  qxTextCopy(text, decoder_present ? QX_PICTURE_REFUSED_TEXT : QX_PICTURE_NO_DECODER_TEXT);
  qxLcdStatusSet(text);
}

int qxPictureFrameCheck(const char16_t* path) {
  // A path the frame cannot keep whole is refused rather than cut into another file's name.
  int check = path != nullptr && qxTextLen(path, QX_TEXT_MAX) < QX_TEXT_MAX ? qxImageFileCheck(path) : QX_IMAGE_REFUSED;
  if (check == QX_IMAGE_OK) return 1;
  // Only a missing decoder gives the second text; a null or overlong path counts as a refused
  // picture.
  qxPictureRefusedShow(check != QX_IMAGE_NO_DECODER);
  return 0;
}

// Without a frame window the texts are still stored, but nothing is repainted.
void qxPictureFrameSet(const char16_t* path, const char16_t* caption) {
  os::HWND frame = qxScreenWindow(QX_WND_PICTURE);
  follow(frame);
  qxTextCopy(g_frame.path, path);
  qxTextCopy(g_frame.caption, 80, caption != nullptr ? caption : u"");
  if (frame != nullptr) os::InvalidateRect(frame, nullptr, true);
}

// An already empty frame is not repainted. The window stays followed, so the next picture needs no
// new hook.
void qxPictureFrameClear() {
  if (g_frame.path[0] == 0) return;
  g_frame.path[0] = 0;
  g_frame.caption[0] = 0;
  if (g_frame.window != nullptr) os::InvalidateRect(g_frame.window, nullptr, true);
}

const char16_t* qxPictureFramePath() { return g_frame.path; }
