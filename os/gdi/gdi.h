// Drawing: 32-bit surfaces with a logical dpi, device contexts over them, solid brushes
// and pens, fonts, text, fills, edges, blits, stretches, colour-keyed blits, bitmaps from
// BMP files, in-memory DIB sections, and PNG files of a surface.
//
// Threads: a device context is used by one thread at a time (the one drawing); objects
// (brushes, pens, fonts, bitmaps) may be created, selected and deleted from any thread.
// Ownership: a DC made with CreateSurfaceDC draws into a surface it does not own; the
// surface must outlive the DC. An object deleted while selected into a DC is freed when
// the DC lets go of it, so no DC ever draws with freed memory. Stale DC and object
// handles make calls fail instead of touching freed memory.
// Bounds: every drawing call is clipped to its DC's clip rectangle and to the target;
// BMP input is checked against its own size before any pixel is read.
// Coordinates are the platform's: logical units are pixels (MM_TEXT), y grows downward,
// rectangles exclude their right and bottom edges.
#pragma once

#include <cstddef>
#include <cstdint>

#include "os/gdi/gdi_types.h"

namespace os {

// ----- Surfaces ---------------------------------------------------------------------------

// 32-bit pixels 0x00RRGGBB; row y starts at pixels + y * stride (stride in pixels).
struct Surface {
  int width = 0;
  int height = 0;
  int dpi_x = 96;
  int dpi_y = 96;
  int stride = 0;
  uint32_t* pixels = nullptr;
  bool owns_pixels = false;
};

// A surface of width x height black pixels; null when a size is not positive, larger
// than 16384, or the memory is not there. dpi values below 1 become 96.
Surface* CreateSurface(int width, int height, int dpi_x, int dpi_y);
void DestroySurface(Surface* surface);

// A DC drawing into the part `clip` (surface coordinates) of the surface, with logical
// (0, 0) at `origin` on the surface (a window's top-left corner).
HDC CreateSurfaceDC(Surface* surface, const RECT& clip, POINT origin);
void ReleaseSurfaceDC(HDC dc);

// Writes the surface, or the part `area` of it (clipped to the surface), as an 8-bit RGB
// PNG file. False when the area is empty or the file cannot be written.
bool SaveSurfacePng(const Surface* surface, const RECT* area, const char* path);
// Reads a PNG file into a new surface (96 dpi); null when it is not a readable PNG or is
// larger than 16384 pixels a side.
Surface* LoadSurfacePng(const char* path);

// The dpi that DCs without a surface (CreateCompatibleDC(nullptr)) report; the window
// layer sets it to the screen's.
void SetDefaultDpi(int dpi_x, int dpi_y);

// ----- Device contexts --------------------------------------------------------------------

inline constexpr int HORZRES = 8;
inline constexpr int VERTRES = 10;
inline constexpr int BITSPIXEL = 12;
inline constexpr int PLANES = 14;
inline constexpr int LOGPIXELSX = 88;
inline constexpr int LOGPIXELSY = 90;
int GetDeviceCaps(HDC dc, int index);

// A memory DC with the dpi of `dc` (or the default dpi); it draws into the bitmap
// selected into it (a 1 x 1 bitmap until then).
HDC CreateCompatibleDC(HDC dc);
bool DeleteDC(HDC dc);

// Narrows the clip rectangle to the given logical rectangle; returns false for a stale DC.
bool IntersectClipRect(HDC dc, int left, int top, int right, int bottom);
// The clip rectangle in logical coordinates.
bool GetClipBox(HDC dc, RECT* out);
// Moves logical (0, 0) by (dx, dy) device pixels; the previous offset in `previous`.
bool OffsetViewportOrgEx(HDC dc, int dx, int dy, POINT* previous);

// ----- Colours and objects ----------------------------------------------------------------

inline constexpr int TRANSPARENT = 1;
inline constexpr int OPAQUE = 2;
COLORREF SetTextColor(HDC dc, COLORREF colour);  // previous colour
COLORREF GetTextColor(HDC dc);
COLORREF SetBkColor(HDC dc, COLORREF colour);
COLORREF GetBkColor(HDC dc);
int SetBkMode(HDC dc, int mode);  // previous mode, 0 on failure
int GetBkMode(HDC dc);
inline constexpr COLORREF CLR_INVALID = 0xFFFFFFFFu;

// Stock objects: never freed; DeleteObject on them does nothing and reports success.
inline constexpr int WHITE_BRUSH = 0;
inline constexpr int LTGRAY_BRUSH = 1;
inline constexpr int GRAY_BRUSH = 2;
inline constexpr int DKGRAY_BRUSH = 3;
inline constexpr int BLACK_BRUSH = 4;
inline constexpr int NULL_BRUSH = 5;
inline constexpr int HOLLOW_BRUSH = NULL_BRUSH;
inline constexpr int WHITE_PEN = 6;
inline constexpr int BLACK_PEN = 7;
inline constexpr int NULL_PEN = 8;
inline constexpr int SYSTEM_FONT = 13;
inline constexpr int DEFAULT_GUI_FONT = 17;
HGDIOBJ GetStockObject(int index);

// System colours of the user interface (the handheld's classic scheme).
inline constexpr int COLOR_SCROLLBAR = 0;
inline constexpr int COLOR_BACKGROUND = 1;
inline constexpr int COLOR_ACTIVECAPTION = 2;
inline constexpr int COLOR_INACTIVECAPTION = 3;
inline constexpr int COLOR_MENU = 4;
inline constexpr int COLOR_WINDOW = 5;
inline constexpr int COLOR_WINDOWFRAME = 6;
inline constexpr int COLOR_MENUTEXT = 7;
inline constexpr int COLOR_WINDOWTEXT = 8;
inline constexpr int COLOR_CAPTIONTEXT = 9;
inline constexpr int COLOR_ACTIVEBORDER = 10;
inline constexpr int COLOR_INACTIVEBORDER = 11;
inline constexpr int COLOR_APPWORKSPACE = 12;
inline constexpr int COLOR_HIGHLIGHT = 13;
inline constexpr int COLOR_HIGHLIGHTTEXT = 14;
inline constexpr int COLOR_BTNFACE = 15;
inline constexpr int COLOR_BTNSHADOW = 16;
inline constexpr int COLOR_GRAYTEXT = 17;
inline constexpr int COLOR_BTNTEXT = 18;
inline constexpr int COLOR_INACTIVECAPTIONTEXT = 19;
inline constexpr int COLOR_BTNHIGHLIGHT = 20;
inline constexpr int COLOR_3DDKSHADOW = 21;
inline constexpr int COLOR_3DLIGHT = 22;
inline constexpr int COLOR_INFOTEXT = 23;
inline constexpr int COLOR_INFOBK = 24;
inline constexpr int COLOR_STATIC = 25;
inline constexpr int COLOR_STATICTEXT = 26;
inline constexpr int COLOR_3DFACE = COLOR_BTNFACE;
inline constexpr int COLOR_3DSHADOW = COLOR_BTNSHADOW;
inline constexpr int COLOR_3DHIGHLIGHT = COLOR_BTNHIGHLIGHT;
COLORREF GetSysColor(int index);  // 0 for an unknown index
HBRUSH GetSysColorBrush(int index);  // a stock brush of that colour; null when unknown

HBRUSH CreateSolidBrush(COLORREF colour);
inline constexpr int PS_SOLID = 0;
inline constexpr int PS_DASH = 1;
inline constexpr int PS_NULL = 5;
HPEN CreatePen(int style, int width, COLORREF colour);

// Font description; heights are in logical units (pixels): negative = the character
// height (em size), positive = the cell height (ascent + descent), 0 = the default.
inline constexpr int LF_FACESIZE = 32;
struct LOGFONT {
  int32_t lfHeight = 0;
  int32_t lfWidth = 0;
  int32_t lfEscapement = 0;
  int32_t lfOrientation = 0;
  int32_t lfWeight = 0;
  uint8_t lfItalic = 0;
  uint8_t lfUnderline = 0;
  uint8_t lfStrikeOut = 0;
  uint8_t lfCharSet = 0;
  uint8_t lfOutPrecision = 0;
  uint8_t lfClipPrecision = 0;
  uint8_t lfQuality = 0;
  uint8_t lfPitchAndFamily = 0;
  char16_t lfFaceName[LF_FACESIZE] = {};
};
inline constexpr int FW_DONTCARE = 0;
inline constexpr int FW_NORMAL = 400;
inline constexpr int FW_MEDIUM = 500;
inline constexpr int FW_SEMIBOLD = 600;
inline constexpr int FW_BOLD = 700;
inline constexpr int FW_HEAVY = 900;
// Any face stands for the one sans-serif family of this system (DejaVu Sans, opened from
// where the system installs it, else found through fontconfig); faces named like a
// fixed-pitch one ("Courier New", ... "Mono") get DejaVu Sans Mono. Weights from 600 up are bold. Null when no font file can be opened.
HFONT CreateFontIndirect(const LOGFONT* description);

// Selects a brush, pen, font or bitmap and returns the one it replaces (null on failure:
// a stale handle, or a bitmap that is selected into another DC or into a non-memory DC).
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
// Frees the object; one still selected into a DC is freed when the DC lets go of it.
bool DeleteObject(HGDIOBJ object);

// Bitmap description (GetObject); bmBits is null except for DIB sections.
struct BITMAP {
  int32_t bmType = 0;
  int32_t bmWidth = 0;
  int32_t bmHeight = 0;
  int32_t bmWidthBytes = 0;
  uint16_t bmPlanes = 1;
  uint16_t bmBitsPixel = 32;
  void* bmBits = nullptr;
};
// Copies the object's description (BITMAP for bitmaps, LOGFONT for fonts) into out when
// size allows; the number of bytes copied, 0 on failure. With out null: the size needed.
int GetObject(HGDIOBJ object, int size, void* out);
HGDIOBJ GetCurrentObject(HDC dc, int kind);
inline constexpr int OBJ_PEN = 1;
inline constexpr int OBJ_BRUSH = 2;
inline constexpr int OBJ_FONT = 6;
inline constexpr int OBJ_BITMAP = 7;

// ----- Fills, shapes and lines ------------------------------------------------------------

bool FillRect(HDC dc, const RECT* rect, HBRUSH brush);
// A one-pixel frame in the brush's colour.
bool FrameRect(HDC dc, const RECT* rect, HBRUSH brush);
bool InvertRect(HDC dc, const RECT* rect);
// A dotted frame drawn by inverting every other pixel; drawing it twice removes it.
bool DrawFocusRect(HDC dc, const RECT* rect);
// Outline with the selected pen, inside filled with the selected brush.
bool Rectangle(HDC dc, int left, int top, int right, int bottom);
bool Ellipse(HDC dc, int left, int top, int right, int bottom);
bool MoveToEx(HDC dc, int x, int y, POINT* previous);
// A line from the current position up to (not including) (x, y) with the selected pen.
bool LineTo(HDC dc, int x, int y);
bool Polyline(HDC dc, const POINT* points, int count);
COLORREF SetPixel(HDC dc, int x, int y, COLORREF colour);  // CLR_INVALID when clipped
COLORREF GetPixel(HDC dc, int x, int y);                   // CLR_INVALID outside

// Raster operations of the blits.
inline constexpr uint32_t SRCCOPY = 0x00CC0020;
inline constexpr uint32_t SRCPAINT = 0x00EE0086;
inline constexpr uint32_t SRCAND = 0x008800C6;
inline constexpr uint32_t SRCINVERT = 0x00660046;
inline constexpr uint32_t NOTSRCCOPY = 0x00330008;
inline constexpr uint32_t DSTINVERT = 0x00550009;
inline constexpr uint32_t PATCOPY = 0x00F00021;
inline constexpr uint32_t PATINVERT = 0x005A0049;
inline constexpr uint32_t BLACKNESS = 0x00000042;
inline constexpr uint32_t WHITENESS = 0x00FF0062;
// Fills with the selected brush (PATCOPY, PATINVERT), black, white or the inverse.
bool PatBlt(HDC dc, int x, int y, int width, int height, uint32_t rop);

// Edges of DrawEdge.
inline constexpr uint32_t BDR_RAISEDOUTER = 0x0001;
inline constexpr uint32_t BDR_SUNKENOUTER = 0x0002;
inline constexpr uint32_t BDR_RAISEDINNER = 0x0004;
inline constexpr uint32_t BDR_SUNKENINNER = 0x0008;
inline constexpr uint32_t EDGE_RAISED = BDR_RAISEDOUTER | BDR_RAISEDINNER;
inline constexpr uint32_t EDGE_SUNKEN = BDR_SUNKENOUTER | BDR_SUNKENINNER;
inline constexpr uint32_t EDGE_ETCHED = BDR_SUNKENOUTER | BDR_RAISEDINNER;
inline constexpr uint32_t EDGE_BUMP = BDR_RAISEDOUTER | BDR_SUNKENINNER;
inline constexpr uint32_t BF_LEFT = 0x0001;
inline constexpr uint32_t BF_TOP = 0x0002;
inline constexpr uint32_t BF_RIGHT = 0x0004;
inline constexpr uint32_t BF_BOTTOM = 0x0008;
inline constexpr uint32_t BF_TOPLEFT = BF_TOP | BF_LEFT;
inline constexpr uint32_t BF_BOTTOMRIGHT = BF_BOTTOM | BF_RIGHT;
inline constexpr uint32_t BF_RECT = BF_LEFT | BF_TOP | BF_RIGHT | BF_BOTTOM;
inline constexpr uint32_t BF_MIDDLE = 0x0800;
inline constexpr uint32_t BF_SOFT = 0x1000;
inline constexpr uint32_t BF_ADJUST = 0x2000;
inline constexpr uint32_t BF_FLAT = 0x4000;
inline constexpr uint32_t BF_MONO = 0x8000;
// Draws the edge's outer and inner borders on the chosen sides; BF_MIDDLE fills the inside
// with the face colour; BF_ADJUST shrinks *rect by the borders drawn.
bool DrawEdge(HDC dc, RECT* rect, uint32_t edge, uint32_t flags);

// ----- Text -------------------------------------------------------------------------------

inline constexpr uint32_t DT_TOP = 0x00000000;
inline constexpr uint32_t DT_LEFT = 0x00000000;
inline constexpr uint32_t DT_CENTER = 0x00000001;
inline constexpr uint32_t DT_RIGHT = 0x00000002;
inline constexpr uint32_t DT_VCENTER = 0x00000004;
inline constexpr uint32_t DT_BOTTOM = 0x00000008;
inline constexpr uint32_t DT_WORDBREAK = 0x00000010;
inline constexpr uint32_t DT_SINGLELINE = 0x00000020;
inline constexpr uint32_t DT_EXPANDTABS = 0x00000040;
inline constexpr uint32_t DT_NOCLIP = 0x00000100;
inline constexpr uint32_t DT_CALCRECT = 0x00000400;
inline constexpr uint32_t DT_NOPREFIX = 0x00000800;
inline constexpr uint32_t DT_PATH_ELLIPSIS = 0x00004000;
inline constexpr uint32_t DT_END_ELLIPSIS = 0x00008000;
inline constexpr uint32_t DT_WORD_ELLIPSIS = 0x00040000;
inline constexpr uint32_t DT_HIDEPREFIX = 0x00100000;

// Draws text (UTF-16, count characters or -1 up to the terminator) in the rectangle with
// the selected font, text colour and background mode. Lines end at CR, LF or CR LF unless
// DT_SINGLELINE; DT_WORDBREAK wraps between words; DT_VCENTER and DT_BOTTOM act on single
// lines; "&x" underlines x unless DT_NOPREFIX ("&&" draws "&"); the ellipsis flags shorten
// lines that do not fit and add "..."; DT_CALCRECT only measures: the rectangle's right
// and bottom are set to bound the text. Returns the text's height (with DT_VCENTER or
// DT_BOTTOM: the offset from the rectangle's top to the text's bottom), 0 on failure.
int DrawText(HDC dc, const char16_t* text, int count, RECT* rect, uint32_t format);

inline constexpr uint32_t ETO_OPAQUE = 0x0002;
inline constexpr uint32_t ETO_CLIPPED = 0x0004;
// One line with its cell's top-left corner at (x, y); with ETO_OPAQUE the rectangle is
// filled with the background colour first; with ETO_CLIPPED the text is clipped to it.
bool ExtTextOut(HDC dc, int x, int y, uint32_t options, const RECT* rect,
                const char16_t* text, int count, const int* spacing);
bool TextOut(HDC dc, int x, int y, const char16_t* text, int count);
bool GetTextExtentPoint32(HDC dc, const char16_t* text, int count, SIZE* size);
// How many leading characters fit in max_width; with `partial` (count entries) the
// extent after each character.
bool GetTextExtentExPoint(HDC dc, const char16_t* text, int count, int max_width,
                          int* fit, int* partial, SIZE* size);

struct TEXTMETRIC {
  int32_t tmHeight = 0;
  int32_t tmAscent = 0;
  int32_t tmDescent = 0;
  int32_t tmInternalLeading = 0;
  int32_t tmExternalLeading = 0;
  int32_t tmAveCharWidth = 0;
  int32_t tmMaxCharWidth = 0;
  int32_t tmWeight = 0;
  uint8_t tmItalic = 0;
  uint8_t tmUnderlined = 0;
  uint8_t tmStruckOut = 0;
  uint8_t tmPitchAndFamily = 0;
};
bool GetTextMetrics(HDC dc, TEXTMETRIC* metrics);

// ----- Bitmaps and blits ------------------------------------------------------------------

// A 32-bit bitmap with the dpi of dc (or the default), cleared to black.
HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height);

// Device-independent bitmap descriptions (the platform's layouts: BMP files carry them).
inline constexpr uint32_t BI_RGB = 0;
inline constexpr uint32_t BI_BITFIELDS = 3;
struct BITMAPINFOHEADER {
  uint32_t biSize = 40;
  int32_t biWidth = 0;
  int32_t biHeight = 0;  // negative: rows top-down
  uint16_t biPlanes = 1;
  uint16_t biBitCount = 0;
  uint32_t biCompression = BI_RGB;
  uint32_t biSizeImage = 0;
  int32_t biXPelsPerMeter = 0;
  int32_t biYPelsPerMeter = 0;
  uint32_t biClrUsed = 0;
  uint32_t biClrImportant = 0;
};
struct RGBQUAD {
  uint8_t rgbBlue = 0;
  uint8_t rgbGreen = 0;
  uint8_t rgbRed = 0;
  uint8_t rgbReserved = 0;
};
// The header followed by the colour table, or by three 32-bit masks for BI_BITFIELDS.
struct BITMAPINFO {
  BITMAPINFOHEADER bmiHeader;
  RGBQUAD bmiColors[256];
};
inline constexpr uint32_t DIB_RGB_COLORS = 0;
// A bitmap whose pixels the caller writes at *bits in the described layout (16, 24 or
// 32 bits per pixel; rows padded to 4 bytes; bottom-up unless the height is negative).
// 16-bit pixels are 5-5-5 unless BI_BITFIELDS gives the masks (5-6-5).
HBITMAP CreateDIBSection(HDC dc, const BITMAPINFO* info, uint32_t usage, void** bits,
                         void* section, uint32_t offset);

// Loads a BMP file (1, 4, 8, 16, 24 or 32 bits per pixel, uncompressed or bit fields),
// checking every size and offset against the file. Null for anything else.
HBITMAP LoadBitmapFile(const char* path);
HBITMAP LoadBitmapMemory(const uint8_t* data, size_t size);

// Copies a block; the source is the bitmap selected into src (or src's surface).
bool BitBlt(HDC dst, int x, int y, int width, int height, HDC src, int src_x, int src_y,
            uint32_t rop);
// Copies with scaling, nearest neighbour; negative sizes mirror.
bool StretchBlt(HDC dst, int x, int y, int width, int height, HDC src, int src_x,
                int src_y, int src_width, int src_height, uint32_t rop);
// As StretchBlt with SRCCOPY, but source pixels of the colour `transparent` are skipped
// (skins use magenta, RGB(255, 0, 255)).
bool TransparentBlt(HDC dst, int x, int y, int width, int height, HDC src, int src_x,
                    int src_y, int src_width, int src_height, COLORREF transparent);

// The surface a DC draws into (the selected bitmap's for memory DCs) and the surface of a
// bitmap: for tests, screenshots and the display. Null for stale handles.
const Surface* GetDCSurface(HDC dc);
const Surface* GetBitmapSurface(HBITMAP bitmap);

}  // namespace os
