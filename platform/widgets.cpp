// Level bar, window-to-front and the short-screen test.
#include "platform/widgets.h"

#include "os/gdi/gdi.h"
#include "os/user/cursor.h"

int qxLevelBarDraw(os::HWND window, unsigned value, unsigned base, unsigned t1, unsigned t2,
                   int vertical) {
  if (base == 0) return 0;
  os::HDC dc = os::GetDC(window);
  if (dc == nullptr) return 0;
  // Raising value to at least base keeps the unsigned subtraction from wrapping, so readings below
  // base give 0. With base 50, value 80 gives 60, and a value of twice the base fills the bar.
  unsigned p = ((value > base ? value : base) - base) * 100u / base;
  os::RECT client{};
  os::GetClientRect(window, &client);
  os::HBRUSH red = os::CreateSolidBrush(0x0000FF);
  os::HBRUSH yellow = os::CreateSolidBrush(0x00FFFA);
  os::HBRUSH green = os::CreateSolidBrush(0x00FF00);
  os::FillRect(dc, &client, static_cast<os::HBRUSH>(os::GetStockObject(os::BLACK_BRUSH)));
  const int extent = vertical ? client.bottom : client.right;
  auto edge = [&](unsigned q) { return static_cast<int>(static_cast<long long>(extent) * q / 100); };
  // Zones as [from, to) along the bar, in percent.
  struct Zone {
    unsigned from, to;
    os::HBRUSH brush;
  } zones[3] = {{0, p < t1 ? p : t1, red}, {t1, p < t2 ? p : t2, yellow}, {t2, p, green}};
  // Counts the zones that p reaches. With p 60, t1 30 and t2 50, red covers 0 to 30, yellow 30 to
  // 50 and green 50 to 60.
  int count = p < t1 ? 1 : p < t2 ? 2 : 3;
  for (int i = 0; i < count; ++i) {
    if (zones[i].to <= zones[i].from && i > 0) continue;
    os::RECT r{};
    if (vertical) {
      // Client y grows downward, so subtracting from the bottom makes the bar rise.
      r = {0, client.bottom - edge(zones[i].to), client.right, client.bottom - edge(zones[i].from)};
    } else {
      r = {edge(zones[i].from), 0, edge(zones[i].to), client.bottom};
    }
    os::FillRect(dc, &r, zones[i].brush);
  }
  // Only the created brushes are deleted; the black one is a stock object.
  os::DeleteObject(red);
  os::DeleteObject(yellow);
  os::DeleteObject(green);
  os::ReleaseDC(window, dc);
  return 1;
}

int qxWindowToFront(os::HWND window) {
  if (os::IsWindowVisible(window) && os::GetForegroundWindow() == window) return 0;
  os::ShowWindow(window, os::SW_SHOW);
  os::SetForegroundWindow(window);
  os::SetActiveWindow(window);
  return 1;
}

bool qxScreenIsShort() {
  int dpi = os::GetScreenDpi();
  // Adding 48, half of 96, rounds the scaled limit to the nearest pixel: 320 at 96 dpi, 640 at
  // 192. A screen exactly that high is not short.
  return os::GetSystemMetrics(os::SM_CYSCREEN) < (dpi * 320 + 48) / 96;
}

void qxCursorWait(int on) { os::SetCursor(os::LoadCursor(nullptr, on ? os::IDC_WAIT : os::IDC_ARROW)); }
