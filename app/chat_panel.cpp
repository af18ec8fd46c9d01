// The text panel's conversation view.
#include "app/chat_panel.h"

#include <deque>

#include "app/screen.h"
#include "os/html_view.h"

namespace {

struct ChatPanel {
  os::HWND view = nullptr;
  std::deque<std::u16string> rows;  // markup of each message
};
ChatPanel g_chat;

constexpr os::WPARAM kScrollBottom = 7;  // SB_BOTTOM
const char16_t kPage[] = u"<html><body bgcolor=#ffffff text=#000000>";

void rebuild() {
  if (g_chat.view == nullptr) return;
  os::SendMessage(g_chat.view, os::DTM_CLEAR, 0, 0);
  os::SendMessage(g_chat.view, os::DTM_ADDTEXTW, 0, reinterpret_cast<os::LPARAM>(kPage));
  for (const std::u16string& row : g_chat.rows)
    os::SendMessage(g_chat.view, os::DTM_ADDTEXTW, 0, reinterpret_cast<os::LPARAM>(row.c_str()));
  os::SendMessage(g_chat.view, os::DTM_ENDOFSOURCE, 0, 0);
  os::SendMessage(g_chat.view, os::WM_VSCROLL, kScrollBottom, 0);
}

}  // namespace

void qxHtmlEscapeAppend(std::u16string& out, const char16_t* text, size_t max_chars) {
  if (text == nullptr) return;
  for (size_t i = 0; i < max_chars && text[i] != 0; ++i) {
    switch (text[i]) {
      case u'&': out += u"&amp;"; break;
      case u'<': out += u"&lt;"; break;
      case u'>': out += u"&gt;"; break;
      case u'"': out += u"&quot;"; break;
      case u'\'': out += u"&#39;"; break;
      case u'\r': break;
      case u'\n': out += u"<br>"; break;
      default: out += text[i]; break;
    }
  }
}

int qxChatPanelCreate(os::HWND parent) {
  if (g_chat.view != nullptr) return 1;
  os::InitHTMLControl(nullptr);
  g_chat.view = os::CreateWindowEx(0, os::DISPLAYCLASS, u"", os::WS_CHILD, 0, 0, 10, 10, parent,
                                   reinterpret_cast<os::HMENU>(static_cast<intptr_t>(QX_ID_CHAT_VIEW)),
                                   nullptr, nullptr);
  g_chat.rows.clear();
  rebuild();
  return g_chat.view != nullptr ? 1 : 0;
}

void qxChatPanelDestroy() {
  if (g_chat.view != nullptr) os::DestroyWindow(g_chat.view);
  g_chat.view = nullptr;
  g_chat.rows.clear();
}

os::HWND qxChatPanelWindow() { return g_chat.view; }

size_t qxChatPanelCount() { return g_chat.rows.size(); }

void qxChatPanelPost(const char16_t* peer, const char16_t* text, int kind) {
  if (g_chat.view == nullptr) return;
  std::u16string row = kind == QX_CHAT_IM_OUT ? u"<div><font color=#000080><b>" : u"<div><font color=#800000><b>";
  qxHtmlEscapeAppend(row, peer, QX_CHAT_PEER_MAX);
  row += u":</b></font> ";
  qxHtmlEscapeAppend(row, text, QX_CHAT_TEXT_MAX);
  row += u"</div>";
  if (g_chat.rows.size() >= QX_CHAT_ROWS_MAX) {
    // Old rows go a quarter at a time, so the view is rebuilt only now and then.
    while (g_chat.rows.size() > QX_CHAT_ROWS_MAX * 3 / 4) g_chat.rows.pop_front();
    g_chat.rows.push_back(std::move(row));
    rebuild();
    return;
  }
  g_chat.rows.push_back(std::move(row));
  os::SendMessage(g_chat.view, os::DTM_ADDTEXTW, 0, reinterpret_cast<os::LPARAM>(g_chat.rows.back().c_str()));
  os::SendMessage(g_chat.view, os::DTM_ENDOFSOURCE, 0, 0);
  os::SendMessage(g_chat.view, os::WM_VSCROLL, kScrollBottom, 0);
}
