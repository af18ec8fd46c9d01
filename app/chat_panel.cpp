// The text panel's conversation view over the helper library's chat view.
#include "app/chat_panel.h"

#include <map>
#include <string>

#include "app/screen.h"
#include "app/state.h"
#include "os/user/controls.h"
#include "platform/chat.h"

namespace {

struct ChatPanel {
  ChatView view;
  ChatTab* tabs = nullptr;
  std::map<std::u16string, size_t> rows;  // messages shown, by the tab's peer name
};
ChatPanel g_chat;

const ChatTab* tab_of(int number) {
  if (g_chat.tabs == nullptr || number < 1 || static_cast<uint32_t>(number) > g_chat.view.tab_count) return nullptr;
  return &g_chat.tabs[number - 1];
}

// Rows of tabs that are gone ("Delete tab") are forgotten.
void rows_prune() {
  for (auto it = g_chat.rows.begin(); it != g_chat.rows.end();)
    it = qxChatViewFind(&g_chat.view, &g_chat.tabs, it->first.c_str()) == 0 ? g_chat.rows.erase(it) : std::next(it);
}

void tab_close(int number) {
  const ChatTab* tab = tab_of(number);
  if (tab == nullptr) return;
  g_chat.rows.erase(tab->peer);
  os::SendMessage(g_chat.view.tab_control, os::TCM_SETCURSEL, static_cast<os::WPARAM>(number - 1), 0);
  qxChatViewTabClose(&g_chat.view, &g_chat.tabs);
}

}  // namespace

int qxChatPanelCreate(os::HWND parent) {
  if (g_chat.view.tab_control != nullptr) return 1;
  g_chat.view = ChatView{};
  g_chat.view.control_id = QX_ID_CHAT_VIEW;
  g_chat.view.x = 10;
  g_chat.view.y = 80;
  g_chat.view.width = 220;
  g_chat.view.height = 50;
  g_chat.view.menu_flags = 0x10;
  const char16_t* texts[4] = {u"Send SMS", u"Send IM", u"History", u"Delete tab"};
  for (int i = 0; i < 4; ++i) qxTextCopy(g_chat.view.menu_text[i], 32, texts[i]);
  g_chat.rows.clear();
  return qxChatViewCreate(parent, nullptr, &g_chat.view, &g_chat.tabs);
}

void qxChatPanelDestroy() {
  qxChatViewDestroy(&g_chat.view, &g_chat.tabs);
  g_chat.rows.clear();
}

os::HWND qxChatPanelWindow() { return g_chat.view.tab_control; }

void qxChatPanelLayout() {
  os::HWND control = g_chat.view.tab_control;
  if (control == nullptr) return;
  os::RECT r{};
  os::GetWindowRect(control, &r);
  os::POINT corners[2] = {{r.left, r.top}, {r.right, r.bottom}};
  os::MapWindowPoints(nullptr, os::GetParent(control), corners, 2);
  g_chat.view.x = corners[0].x;
  g_chat.view.y = corners[0].y;
  g_chat.view.width = corners[1].x - corners[0].x;
  g_chat.view.height = corners[1].y - corners[0].y;
  qxChatViewLayout(&g_chat.view, &g_chat.tabs);
}

void qxChatPanelPost(const char16_t* peer, const char16_t* text, int kind) {
  if (g_chat.view.tab_control == nullptr || text == nullptr) return;
  if (peer == nullptr) peer = u"";
  rows_prune();
  int number = qxChatViewFind(&g_chat.view, &g_chat.tabs, peer);
  if (number == 0) {
    // A new peer while every tab is taken: the oldest conversation makes room.
    if (g_chat.view.tab_count >= QX_CHAT_TABS_MAX) tab_close(1);
  } else if (const ChatTab* tab = tab_of(number); tab != nullptr && g_chat.rows[tab->peer] >= QX_CHAT_ROWS_MAX) {
    // A full conversation starts afresh, in a new tab at the end of the strip.
    tab_close(number);
  }
  // The chat view cuts the text in place: it gets a copy.
  char16_t copy[kChatTextChars + 1];
  qxTextCopy(copy, text);
  qxChatViewPost(&g_chat.view, &g_chat.tabs, peer, copy, kind);
  number = qxChatViewFind(&g_chat.view, &g_chat.tabs, peer);
  if (const ChatTab* tab = tab_of(number)) ++g_chat.rows[tab->peer];
}

void qxChatPanelNotify(const os::NMHDR* header) {
  qxChatViewNotify(&g_chat.view, &g_chat.tabs, header);
  rows_prune();
}

int qxChatPanelFind(const char16_t* peer) { return qxChatViewFind(&g_chat.view, &g_chat.tabs, peer); }

os::HWND qxChatPanelView(const char16_t* peer) {
  const ChatTab* tab = tab_of(qxChatPanelFind(peer));
  return tab != nullptr ? tab->view : nullptr;
}

void qxChatPanelCurrent(char16_t* peer, int* kind) { qxChatViewCurrent(&g_chat.view, &g_chat.tabs, peer, kind); }

size_t qxChatPanelTabCount() { return g_chat.view.tab_count; }

size_t qxChatPanelCount() {
  rows_prune();
  size_t n = 0;
  for (const auto& [peer, rows] : g_chat.rows) n += rows;
  return n;
}
