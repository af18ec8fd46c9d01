// What the Call Log and Speed Dial dialogs share: the full-screen dialog template 140, its
// owner-drawn list view (rows of a mark on a bevelled square, a bold first text and a smaller
// second text), and the list's taps and keys turned into the dialog's commands.
// User-interface thread only.
#pragma once

#include <cstdint>

#include "os/user/window.h"

constexpr int QX_LIST_DIALOG_TEMPLATE = 140;
constexpr uint32_t QX_ID_CALLLOG_LIST = 3244;
constexpr uint32_t QX_ID_SPEEDDIAL_LIST = 3245;

// A menu-bar soft key and a "Menu" popup of up to four items.
struct ListDialogMenu {
  int bar_id;
  uint32_t soft_command;
  const char16_t* soft_text;
  uint32_t items[4];
  const char16_t* texts[4];
  int item_count;
};

// Registers template 140 and the menu bar of `menu` (once each).
void qxListDialogResources(const ListDialogMenu& menu);
// WM_INITDIALOG work: full screen with the Done button, the caption "<title> <what>", the
// menu bar; returns the list view (hidden) or 0.
os::HWND qxListDialogInit(os::HWND dialog, const char16_t* what, const ListDialogMenu& menu, uint32_t list_id);
// Appends an item (text, item data, image index); the item's position.
int qxListDialogAdd(os::HWND list, const char16_t* text, intptr_t data, int image);
void qxListDialogSelect(os::HWND list, int item);
// The selected item's data, -1 when nothing is selected.
intptr_t qxListDialogSelected(os::HWND list);
// The item's text (at most capacity - 1 characters).
void qxListDialogText(os::HWND list, int item, char16_t* out, int capacity);
// WM_MEASUREITEM and WM_DRAWITEM of the list: the item text is split at "," into the first
// text, the second text and the mark source; `mark_of` turns the item's image index and its
// third part into the mark drawn on the square.
int qxListDialogMeasure(os::LPARAM lParam);
using ListMarkFn = const char16_t* (*)(int image, const char16_t* third);
int qxListDialogDraw(os::LPARAM lParam, ListMarkFn mark_of);
// WM_NOTIFY of the list: Enter or a tap in the leftmost 60 units posts `call`; a double tap
// posts `dbl`. Returns 1 when it was the list's notice.
int qxListDialogNotify(os::HWND dialog, os::LPARAM lParam, uint32_t list_id, uint32_t call, uint32_t dbl,
                       bool* double_tap);
void qxListDialogEnd(os::HWND dialog, os::HWND* list, intptr_t result);
// WM_COMMAND of a list dialog: `call` and `second` (the second soft command) run their
// handlers, `cancel`, OK and Cancel run `close`. Returns 1 when the command was one of them.
struct ListDialogCommands {
  uint32_t call, second, cancel;
  void (*on_call)();
  void (*on_second)();
  void (*on_close)();
};
int qxListDialogCommand(uint32_t command, const ListDialogCommands& commands);
