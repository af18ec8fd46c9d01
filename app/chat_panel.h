// The text panel's conversation view: one HTML view (control id 3071) under the message edit,
// in which every message is a row of its sender and its text, newest at the bottom.
//
// Peer texts are escaped before they become markup, so a sender name or a message can add no
// tag, link, button or picture to the view. A message is cut to QX_CHAT_TEXT_MAX characters,
// a sender to QX_CHAT_PEER_MAX, and the view keeps at most QX_CHAT_ROWS_MAX messages (the oldest quarter goes when
// it is full).
// User-interface thread only.
#pragma once

#include <cstddef>
#include <string>

#include "os/window.h"

constexpr size_t QX_CHAT_PEER_MAX = 47;
constexpr size_t QX_CHAT_TEXT_MAX = 1023;
constexpr size_t QX_CHAT_ROWS_MAX = 200;

// Message kinds: 1 received instant message, 2 sent instant message.
constexpr int QX_CHAT_IM_IN = 1;
constexpr int QX_CHAT_IM_OUT = 2;

// Creates the (hidden) view as a child of the main window; 1 when it exists afterwards.
int qxChatPanelCreate(os::HWND parent);
void qxChatPanelDestroy();
os::HWND qxChatPanelWindow();
void qxChatPanelPost(const char16_t* peer, const char16_t* text, int kind);
// Messages the view holds (at most QX_CHAT_ROWS_MAX).
size_t qxChatPanelCount();
// Appends `text` to `out` with &, <, >, " and ' written as character references.
void qxHtmlEscapeAppend(std::u16string& out, const char16_t* text, size_t max_chars);
