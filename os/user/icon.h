// Icons: a colour image and a mask (black where the image is drawn, white where what lies
// beneath shows through), drawn at any size. Icon resources are BMP files of our own in the
// program's resource folder: resource N is "icon-N.bmp", whose magenta pixels
// (RGB(255, 0, 255)) are transparent.
//
// Threads: icons may be made, drawn and destroyed from any thread. Stale or null handles
// make every call fail instead of touching freed memory.
#pragma once

#include <cstdint>
#include <string>

#include "os/gdi/gdi.h"
#include "os/user/window.h"

namespace os {

struct ICONINFO {
  bool fIcon = true;
  DWORD xHotspot = 0;
  DWORD yHotspot = 0;
  HBITMAP hbmMask = nullptr;
  HBITMAP hbmColor = nullptr;
};

// DrawIconEx parts.
inline constexpr UINT DI_MASK = 0x0001;
inline constexpr UINT DI_IMAGE = 0x0002;
inline constexpr UINT DI_NORMAL = 0x0003;

// The folder of the program's resources: $DUVRA_RES when set, else share/duvra/res beside
// the program's folder.
std::string ResourceDir();

// An icon made from copies of the two bitmaps (the caller keeps its own); the mask may be
// null (the whole image is drawn). Null when the colour bitmap is missing or the sizes differ.
HICON CreateIconIndirect(const ICONINFO* info);
// Loads icon resource `id` of the module (see above); null when it is missing or unreadable.
HICON LoadIcon(HINSTANCE instance, int id);
// Loads an icon from a BMP file with magenta as the transparent colour.
HICON LoadIconFile(const char* path);
bool DestroyIcon(HICON icon);
// Copies of the icon's bitmaps, which the caller deletes.
bool GetIconInfo(HICON icon, ICONINFO* out);
// The icon's size in pixels.
bool GetIconSize(HICON icon, int* width, int* height);
// Draws the icon (DI_NORMAL), its mask alone (DI_MASK) or its image alone (DI_IMAGE),
// stretched to width x height (0 = the icon's own size).
bool DrawIconEx(HDC dc, int x, int y, HICON icon, int width, int height, UINT step,
                HBRUSH flicker_free, UINT flags);
bool DrawIcon(HDC dc, int x, int y, HICON icon);

}  // namespace os
