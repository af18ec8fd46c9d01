// Drawing and layout helpers that adapt pictures and dialogs to the screen: resizing a
// grid of equal bitmap cells, redrawing an icon at another size, and laying a dialog's
// controls out again from its template after the screen changed. User-interface thread.
#pragma once

#include "os/gdi/gdi.h"
#include "os/user/window.h"

// Resizes a bitmap of columns x rows equal cells so each cell is width x height (a width
// or height of 0 keeps the cell's aspect, rounded). 1 when the bitmap now has that size or
// already had it (the same bitmap kept), 0 when nothing was done.
int qxBitmapResize(os::HBITMAP* bitmap, int width, int height, int columns, int rows);
// Replaces the icon by one drawn at width x height; non-zero when replaced.
int qxIconScale(os::HICON* icon, int width, int height);
// Moves and sizes the dialog's controls to what its template gives at the screen's dpi,
// and refreshes their texts, images and list selections.
void qxDialogFit(os::HINSTANCE module, os::HWND dialog, int template_id);
