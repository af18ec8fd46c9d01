// The document engine of the HTML view (os/html/html_view.h): the small pages the system
// writes (notification bubbles, the About page, the chat rows) parsed by gumbo-parser,
// laid out at a width and painted into a DC. The view window drives it; tests, the
// fuzzer and the benchmark use it directly.
//
// Tags laid out: html, body (text, bgcolor), title (not shown), b/strong, i/em, u, font
// (color, size), span, a (href), br, p, div, center (align), hr, table/tr/td/th (width,
// border, cellpadding, cellspacing, colspan, nowrap, class), img (src, width, height, also
// spelt "heigth") and input type=button (name, value). Style rules (AddStyle) apply to
// BODY and to ".class" selectors: font-size, font-weight, font-style, text-align, color,
// background, margin-top and margin-left. Other elements show their text content;
// script and style elements show nothing.
//
// Commands: a link whose href is "cmd:N" or a button whose name is "cmd:N" carries
// command N (0 to 65535); HtmlCommandAt finds it under a point.
// Pictures: the document never opens a file or URL. Only an <img> whose src is
// "file:///NAME", NAME a plain file name (letters, digits, '_', '-', '.', not starting
// with '.'), becomes a request for its owner to answer; any other src shows no picture.
// Bounds: the source is cut at kHtmlMaxSource characters and parsed up to its
// kHtmlMaxTags-th tag, elements nested deeper than
// kHtmlMaxDepth are left out, and at most kHtmlMaxItems words, pictures and buttons are
// laid out, so any input costs bounded time and memory.
// Threads: a document belongs to one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "os/gdi/gdi.h"

namespace os {

inline constexpr size_t kHtmlMaxSource = 1 << 20;
inline constexpr int kHtmlMaxDepth = 48;
inline constexpr size_t kHtmlMaxItems = 100000;
inline constexpr size_t kHtmlMaxTags = 4000;

struct HtmlDocument;

// A document for a screen of the given dpi (font sizes in points become pixels by it).
HtmlDocument* HtmlCreate(int dpi);
void HtmlDestroy(HtmlDocument* doc);
// Drops the source and the pictures; the style rules stay.
void HtmlClear(HtmlDocument* doc);
// Appends UTF-16 markup (length characters, or up to the terminator when length is -1).
void HtmlAddText(HtmlDocument* doc, const char16_t* text, ptrdiff_t length);
// Adds one rule: "SELECTOR { property: value; ... }".
void HtmlAddStyle(HtmlDocument* doc, const char16_t* rule);
// Lays the document out at the given width in pixels; returns the content's height.
int HtmlLayout(HtmlDocument* doc, int width);
int HtmlContentHeight(const HtmlDocument* doc);
// Paints the laid-out document at logical (0, -scroll_y) of the DC, over the page
// background, which fills the DC's clip box.
void HtmlPaint(HtmlDocument* doc, HDC dc, int scroll_y);
// The command of the link or button under a document point; -1 when none.
int HtmlCommandAt(const HtmlDocument* doc, POINT point);
// The next picture to ask the owner for, each handed out once: its cookie and target
// (the src as written; valid until the document changes). False when none is waiting.
bool HtmlNextImageRequest(HtmlDocument* doc, uintptr_t* cookie, const char16_t** target);
// The owner's answer: the document keeps the bitmap (deleting it later when `own`).
// Unknown cookies are ignored (an owned bitmap is then deleted at once).
void HtmlSetImage(HtmlDocument* doc, uintptr_t cookie, HBITMAP bitmap, bool own);
void HtmlImageFailed(HtmlDocument* doc, uintptr_t cookie);
// The shown text: words of a line joined by blanks, lines ended by '\n', table cells
// separated by '\t'. At most capacity - 1 characters and a terminator; the full length.
size_t HtmlGetText(const HtmlDocument* doc, char16_t* out, size_t capacity);

}  // namespace os
