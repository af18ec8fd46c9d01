// The text panel's conversation view: the chat view of the helper library (a strip of tabs,
// one per peer, each over an HTML view), created as the main window's child with control id
// 3071, no history folder (the phone writes no history files) and one context-menu entry,
// "Delete tab".
//
// The chat view escapes peer texts before they become markup and cleans a peer's name before
// it could become a file name. Bounds against a peer that floods: at most QX_CHAT_TABS_MAX
// tabs (a new peer then closes the oldest tab) and QX_CHAT_ROWS_MAX messages in one tab (the
// tab then starts afresh with the new message).
// User-interface thread only.
#pragma once

#include <cstddef>

#include "os/user/window.h"

constexpr size_t QX_CHAT_TABS_MAX = 8;
constexpr size_t QX_CHAT_ROWS_MAX = 200;

// Message kinds: 1 received instant message, 2 sent instant message.
constexpr int QX_CHAT_IM_IN = 1;
constexpr int QX_CHAT_IM_OUT = 2;

// Creates the (hidden) view as a child of the main window; 1 when it exists afterwards.
int qxChatPanelCreate(os::HWND parent);
void qxChatPanelDestroy();
// The chat view's tab control (what the text panel shows and hides).
os::HWND qxChatPanelWindow();
// Lays the tabs' views out again after the tab control was moved.
void qxChatPanelLayout();
// Shows a message in its peer's tab, opening the tab when the peer has none.
void qxChatPanelPost(const char16_t* peer, const char16_t* text, int kind);
// WM_NOTIFY of the main window: the tab control's and the views' notifications.
void qxChatPanelNotify(const os::NMHDR* header);
// The number of the peer's tab (0 when it has none), and the HTML view of that tab.
int qxChatPanelFind(const char16_t* peer);
os::HWND qxChatPanelView(const char16_t* peer);
// For the send command: a typed peer without a tab gets one with `kind`; otherwise peer
// (48 characters) and kind become those of the selected tab.
void qxChatPanelCurrent(char16_t* peer, int* kind);
// Tabs open, and messages shown in all tabs.
size_t qxChatPanelTabCount();
size_t qxChatPanelCount();
