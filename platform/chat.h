// The chat view: a strip of tabs, one per peer, each over an HTML view in which every
// message is a pair of table rows (sender and time, then the text); optionally every
// message is appended to a per-peer history file that is replayed when the tab opens.
//
// The caller owns the ChatView and the tab array beside it (a heap array of exactly
// tab_count entries, null while there is none) and fills the fields marked "caller"
// before qxChatViewCreate. User-interface thread only.
//
// Bounds and safety: a peer's name is kept to 47 characters; the text of a message to 255;
// a peer's name and text are escaped before they become markup, so only the emoticon
// pictures of the program's three files ever appear; a history file's name is the peer's
// name cleaned of separators, "..", and control characters; replayed records are checked
// against their fields and a text of at most 2048 bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "os/gdi/gdi.h"
#include "os/user/window.h"

inline constexpr int kChatPeerChars = 48;       // with the terminator
inline constexpr int kChatTextChars = 255;      // a message is cut to this
inline constexpr uint32_t kChatRecordHeader = 216;
inline constexpr uint32_t kChatMaxRecordText = 2048;  // bytes of a replayed text

// Message kinds (also a tab's kind).
inline constexpr int kChatImReceived = 1;
inline constexpr int kChatImSent = 2;
inline constexpr int kChatSmsReceived = 11;
inline constexpr int kChatSmsSent = 12;

// Child id of a tab's HTML view: 400 + the tab's number.
inline constexpr int kChatViewIdBase = 400;

struct ChatTab {
  int32_t number = 0;  // 1-based position in the strip
  os::HWND view = nullptr;
  int32_t view_x = 0, view_y = 0, view_width = 0, view_height = 0;
  char16_t history_file[260] = {};
  char16_t peer[kChatPeerChars] = {};
  int32_t kind = 0;
};

struct ChatView {
  os::HWND parent = nullptr;
  os::HINSTANCE module = nullptr;
  os::HWND tab_control = nullptr;
  os::HFONT font = nullptr;
  os::LOGFONT font_description{};
  int32_t control_id = 0;                   // caller
  int32_t x = 0, y = 0, width = 0, height = 0;  // caller
  uint32_t tab_count = 0;
  char16_t history_folder[260] = {};        // caller; empty: no history files
  uint32_t menu_flags = 0;                  // caller: 0x01, 0x02, 0x08, 0x10
  char16_t menu_text[4][32] = {};           // caller
  int32_t last_tap = 0;                     // the selected index seen at the previous tap
};

// Context-menu entries: flag and command of entries 1 to 4.
inline constexpr uint32_t kChatMenuFlags[4] = {0x01, 0x02, 0x08, 0x10};
inline constexpr int kChatMenuCommands[4] = {1, 2, 5, 6};

int qxChatViewCreate(os::HWND parent, os::HINSTANCE module, ChatView* view, ChatTab** tabs);
void qxChatViewDestroy(ChatView* view, ChatTab** tabs);
void qxChatViewLayout(ChatView* view, ChatTab** tabs);
void qxChatViewPost(ChatView* view, ChatTab** tabs, const char16_t* peer, char16_t* text, int kind);
int qxChatViewFind(ChatView* view, ChatTab** tabs, const char16_t* peer);
// peer holds kChatPeerChars characters.
void qxChatViewCurrent(ChatView* view, ChatTab** tabs, char16_t* peer, int* kind);
int qxChatViewTabAdd(ChatView* view, ChatTab** tabs, const char16_t* peer, int kind);
// text is cut to 255 characters in place.
void qxChatViewAppend(ChatView* view, ChatTab** tabs, int number, const char16_t* sender, char16_t* text, int kind,
                      int write_history);
void qxChatViewTabClose(ChatView* view, ChatTab** tabs);
void qxChatViewNotify(ChatView* view, ChatTab** tabs, const os::NMHDR* header);

// The history file name of a peer: the name with separators, ':', wildcards, quotes and
// control characters as '_' and no "..", followed by ".imh"; into out (capacity characters).
void qxChatHistoryName(const char16_t* peer, char16_t* out, size_t capacity);
