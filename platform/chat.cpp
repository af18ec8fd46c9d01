// The chat view (see chat.h).
#include "platform/chat.h"

#include <ctime>
#include <new>
#include <string>

#include "os/user/controls.h"
#include "os/html/html_view.h"
#include "os/user/menu.h"
#include "os/kernel/paths.h"
#include "os/kernel/text.h"
#include "platform/files.h"
#include "platform/notify.h"

using namespace os;

namespace {

// A bound on the records one replay shows, so a huge history cannot hold the screen.
constexpr int kMaxReplayRecords = 10000;

// Style rules for an instant-message tab, sent one by one when its view is made. In the rows built
// by qxChatViewAppend, x1 is the peer's name cell, x4 the user's own, x2 the time stamp and x3 the
// message.
const char16_t* const kImRules[] = {
    u"BODY { margin-top:1; margin-left:1; border-width:0px; font-size:4.0pt; font-weight:normal; font-style:normal; color:#000080; background:#e0e0ff}",
    u".x1 { font-size:8.0pt; font-weight:bold; font-style:normal; text-align:center; color:#ffff00; background:#000080}",
    u".x2 { font-size:4.0pt; font-weight:normal; font-style:normal; text-align:right; color:#606060; background:#c0c0ff}",
    u".x3 { font-size:8.0pt; font-weight:normal; font-style:normal; text-align:left; color:#000080; background:#e0e0ff}",
    u".x4 { font-size:8.0pt; font-weight:bold; font-style:normal; text-align:center; color:#ffffff; background:#404040}",
};
// The same class names in SMS colours, because the rows are built alike for both kinds of tab. The
// BODY rule must stay first: a tab of another kind receives just that one.
const char16_t* const kSmsRules[] = {
    u"BODY { margin-top:1; margin-left:1; border-width:0px; font-size:4.0pt; font-weight:normal; font-style:normal; color:#000080; background:#ffffc0}",
    u".x1 { font-size:8.0pt; font-weight:bold; font-style:normal; text-align:center; color:#ffff00; background:#404040}",
    u".x2 { font-size:4.0pt; font-weight:normal; font-style:normal; text-align:right; color:#606060; background:#d0d0d0}",
    u".x3 { font-size:8.0pt; font-weight:normal; font-style:normal; text-align:left; color:#000080; background:#ffffc0}",
    u".x4 { font-size:8.0pt; font-weight:bold; font-style:normal; text-align:center; color:#ffffff; background:#404040}",
};

// The table is left open on purpose: later messages append rows to it. Its width of 200 matches
// the two row cells of 110 and 90.
const char16_t kDocumentStart[] =
    u"<html><title></title><body width=205><table width=200 border=0 cellpadding=0 cellspacing=0>";

// The three emoticons: the pair of characters, and the file in the root folder.
struct Emoticon {
  char16_t second;
  const char16_t* file;
};
// These names serve twice: Convert writes them into the markup, and qxChatViewNotify loads a
// picture only when the requested name is in this list.
const Emoticon kEmoticons[] = {{u')', u"happy.bmp"}, {u'(', u"unhappy.bmp"}, {u'D', u"lmao.bmp"}};

// Replay uses this to reject a stored record whose kind is none of the four.
bool IsKind(int kind) {
  return kind == kChatImReceived || kind == kChatImSent || kind == kChatSmsReceived || kind == kChatSmsSent;
}

// The peer's name as a tab keeps it: at most 47 characters.
std::u16string PeerKey(const char16_t* peer) {
  // Lookup and storage both cut the name here, so a longer name still finds its tab. Names that
  // agree in their first 47 characters share one tab.
  std::u16string name(WView(peer));
  if (name.size() > kChatPeerChars - 1) name.resize(kChatPeerChars - 1);
  return name;
}

// Tab numbers start at 1, and a number outside the array gives null. The pointer is good only
// until a tab is added or closed, since both replace the array.
ChatTab* TabOf(ChatView* view, ChatTab** tabs, int number) {
  if (view == nullptr || tabs == nullptr || *tabs == nullptr || number < 1 ||
      static_cast<uint32_t>(number) > view->tab_count)
    return nullptr;
  return &(*tabs)[number - 1];
}

// The two parts are joined as they stand, so history_folder has to bring its own trailing
// separator.
std::u16string HistoryPath(const ChatView* view, const ChatTab* tab) {
  std::u16string path(WView(view->history_folder));
  path += WView(tab->history_file);
  return path;
}

// The tab views lie over one another in the same place, so bringing one to the top is what makes
// its tab visible.
void Raise(ChatTab* tab) {
  if (tab != nullptr && tab->view != nullptr)
    SetWindowPos(tab->view, HWND_TOP, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_SHOWWINDOW);
}

// The message goes to the view's first child window when there is one, otherwise to the view
// itself.
void ScrollToEnd(ChatTab* tab) {
  if (tab == nullptr || tab->view == nullptr) return;
  HWND child = GetWindow(tab->view, GW_CHILD);
  SendMessage(child ? child : tab->view, WM_VSCROLL, 7 /* SB_BOTTOM */, 0);
}

// The message text as markup: escaped, then the emoticon pairs as pictures.
std::u16string Convert(const char16_t* text) {
  // The buffer has room for six characters per text character and a terminator, then shrinks to
  // the length qxHtmlEscape returns. The caller has already cut the text to kChatTextChars.
  std::u16string escaped(kChatTextChars * 6 + 1, u'\0');
  escaped.resize(qxHtmlEscape(text, escaped.data(), escaped.size()));
  std::u16string out;
  for (size_t i = 0; i < escaped.size(); ++i) {
    // Pairs are looked for after escaping, so the image tags added here are not escaped
    // themselves. "a:)" becomes "a" and a picture, while a colon at the very end is copied as it
    // is.
    if (escaped[i] == u':' && i + 1 < escaped.size()) {
      const Emoticon* found = nullptr;
      for (const Emoticon& e : kEmoticons)
        if (escaped[i + 1] == e.second) found = &e;
      if (found != nullptr) {
        out += u"<img src=\"file:///";
        out += found->file;
        out += u"\" width=13 heigth=13 border=0>";
        ++i;
        continue;
      }
    }
    out += escaped[i];
  }
  return out;
}

// Adds one record: a header of fixed size, then the text. In the header the kind is at 0, the
// sender at 4 (80 units), the stamp at 164 (24 units) and the text's byte count at 212. Replay
// reads the same offsets, so both must change together.
void WriteHistory(ChatView* view, ChatTab* tab, int kind, const char16_t* sender, const char16_t* stamp,
                  const char16_t* text) {
  QxFileHandle file = nullptr;
  if (!qxFileOpen(&file, HistoryPath(view, tab).c_str(), 0, 1)) return;
  uint8_t header[kChatRecordHeader] = {};
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) header[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
  };
  auto put_text = [&](size_t at, size_t chars, const char16_t* s) {
    // Stops one unit short of the field; the header starts zeroed, so the text stays terminated.
    for (size_t i = 0; i + 1 < chars && s[i] != 0; ++i) {
      header[at + 2 * i] = static_cast<uint8_t>(s[i]);
      header[at + 2 * i + 1] = static_cast<uint8_t>(s[i] >> 8);
    }
  };
  put32(0, static_cast<uint32_t>(kind));
  put_text(4, 80, sender);
  put_text(164, 24, stamp);
  const size_t length = WStrLen(text);
  // The count includes the terminator: "hi" is stored as (2 + 1) * 2 = 6 bytes.
  const uint32_t bytes = static_cast<uint32_t>((length + 1) * 2);
  put32(212, bytes);
  std::u16string body(text, length + 1);
  std::string raw(bytes, '\0');
  // Units are split low byte first by hand, so the file does not depend on the machine's byte
  // order.
  for (size_t i = 0; i <= length; ++i) {
    raw[2 * i] = static_cast<char>(body[i] & 0xFF);
    raw[2 * i + 1] = static_cast<char>(body[i] >> 8);
  }
  // The text is written only after its header succeeded, since text without a header could not be
  // read back as a record.
  if (qxFileWrite(file, header, kChatRecordHeader)) qxFileWrite(file, raw.data(), bytes);
  qxFileClose(&file, 0);
}

// Shows the tab's stored messages; false when the history cannot be opened.
bool Replay(ChatView* view, ChatTab** tabs, int number) {
  // Reads record after record and shows each through qxChatViewAppend, the same path a new message
  // takes. A failed read, such as at the end of the file, ends the loop, and what was shown until
  // then still counts as success.
  ChatTab* tab = TabOf(view, tabs, number);
  if (tab == nullptr) return false;
  QxFileHandle file = nullptr;
  if (!qxFileOpen(&file, HistoryPath(view, tab).c_str(), 1, 0)) return false;
  uint8_t header[kChatRecordHeader];
  std::u16string text;
  for (int record = 0; record < kMaxReplayRecords; ++record) {
    uint32_t count = kChatRecordHeader;
    if (!qxFileRead(file, header, &count)) break;
    auto get32 = [&](size_t at) {
      return static_cast<uint32_t>(header[at]) | (static_cast<uint32_t>(header[at + 1]) << 8) |
             (static_cast<uint32_t>(header[at + 2]) << 16) | (static_cast<uint32_t>(header[at + 3]) << 24);
    };
    const int kind = static_cast<int>(get32(0));
    const uint32_t bytes = get32(212);
    // A record outside its fields ends the replay like one cut short.
    if (!IsKind(kind) || bytes < 2 || bytes > kChatMaxRecordText || bytes % 2 != 0) break;
    // The check above bounds this allocation by kChatMaxRecordText and makes the text at least one
    // unit long, which text.back() below relies on.
    std::string raw(bytes, '\0');
    count = bytes;
    if (!qxFileRead(file, raw.data(), &count)) break;
    text.assign(bytes / 2, u'\0');
    for (size_t i = 0; i < bytes / 2; ++i)
      text[i] = static_cast<char16_t>(static_cast<uint8_t>(raw[2 * i]) | (static_cast<uint8_t>(raw[2 * i + 1]) << 8));
    // The last unit is forced to zero because the text is passed on as a terminated string,
    // whatever the file held.
    text.back() = 0;
    char16_t sender[80] = {};
    for (size_t i = 0; i + 1 < 80; ++i)
      sender[i] = static_cast<char16_t>(header[4 + 2 * i] | (header[4 + 2 * i + 1] << 8));
    sender[79] = 0;
    // The last argument is 0 so that a replayed message is not written to the history a second
    // time. The text is passed writable because the callee may cut it in place.
    qxChatViewAppend(view, tabs, number, sender, text.data(), kind, 0);
    // Appending may not move the array, but re-read the tab for safety.
    tab = TabOf(view, tabs, number);
    if (tab == nullptr) break;
  }
  qxFileClose(&file, 1);
  return true;
}

}  // namespace

// Turns a peer's name into a file name without separators or wildcards: "a/b..c" gives
// "a_b._c.imh". A null or empty name gives "_.imh".
void qxChatHistoryName(const char16_t* peer, char16_t* out, size_t capacity) {
  if (out == nullptr || capacity == 0) return;
  std::u16string name;
  for (const char16_t* p = peer; p != nullptr && *p != 0; ++p) {
    char16_t c = *p;
    if (c < 0x20 || c == 0x7F || c == u'\\' || c == u'/' || c == u':' || c == u'*' || c == u'?' || c == u'"' ||
        c == u'<' || c == u'>' || c == u'|')
      c = u'_';
    // No "..": a dot that follows a dot becomes '_'.
    if (c == u'.' && !name.empty() && name.back() == u'.') c = u'_';
    name += c;
  }
  if (name.empty()) name += u'_';
  name += u".imh";
  WStrCopy(out, capacity, name);
}

int qxChatViewCreate(HWND parent, HINSTANCE module, ChatView* view, ChatTab** tabs) {
  if (view == nullptr || tabs == nullptr) return 0;
  // An existing control makes a repeated call a success without touching the tabs.
  if (view->tab_control != nullptr) return 1;
  view->parent = parent;
  view->module = module;
  view->tab_control = CreateWindowEx(0, u"SysTabControl32", u"hello", WS_CHILD | WS_BORDER | TCS_MULTILINE | TCS_BOTTOM,
                                     view->x, view->y, view->width, view->height, parent,
                                     reinterpret_cast<HMENU>(static_cast<intptr_t>(view->control_id)), module, nullptr);
  if (view->tab_control == nullptr) return 0;
  view->font_description.lfHeight = 12;
  view->font_description.lfWeight = 500;
  WStrCopy(view->font_description.lfFaceName, LF_FACESIZE, u"Tahoma");
  view->font = CreateFontIndirect(&view->font_description);
  if (view->font != nullptr) SendMessage(view->tab_control, WM_SETFONT, reinterpret_cast<WPARAM>(view->font), 1);
  // The rectangle's four fields are handed over as left, top, right and bottom.
  RECT r{view->x, view->y, view->width, view->height};
  // With a zero wParam the control turns its window rectangle into the display area. The view's
  // four fields hold that result from here on, not the values the control was created with.
  SendMessage(view->tab_control, TCM_ADJUSTRECT, 0, reinterpret_cast<LPARAM>(&r));
  view->x = r.left;
  view->y = r.top;
  view->width = r.right;
  view->height = r.bottom;
  // *tabs must be null or an array from new[] on entry, because it is released here and the view
  // starts with no tabs.
  delete[] *tabs;
  *tabs = nullptr;
  view->tab_count = 0;
  view->last_tap = 0;
  return 1;
}

// The tab windows go first, while the array still holds their handles. Clearing tab_control at the
// end makes a second call do nothing and lets qxChatViewCreate build the control anew.
void qxChatViewDestroy(ChatView* view, ChatTab** tabs) {
  if (view == nullptr || tabs == nullptr || view->tab_control == nullptr) return;
  for (uint32_t i = 0; *tabs != nullptr && i < view->tab_count; ++i)
    if ((*tabs)[i].view != nullptr) DestroyWindow((*tabs)[i].view);
  SendMessage(view->tab_control, TCM_DELETEALLITEMS, 0, 0);
  delete[] *tabs;
  *tabs = nullptr;
  if (view->font != nullptr) DeleteObject(view->font);
  view->font = nullptr;
  DestroyWindow(view->tab_control);
  view->tab_control = nullptr;
  view->tab_count = 0;
}

void qxChatViewLayout(ChatView* view, ChatTab** tabs) {
  if (view == nullptr || tabs == nullptr || view->tab_control == nullptr) return;
  MoveWindow(view->tab_control, view->x, view->y, view->width, view->height, true);
  // Twenty pixels at 96 dpi, scaled with half the divisor added for rounding: 96 dpi gives 1968 /
  // 96 = 20 and 192 dpi gives 3888 / 96 = 40.
  const int strip = (GetScreenDpi() * 20 + 48) / 96;
  for (uint32_t i = 0; *tabs != nullptr && i < view->tab_count; ++i) {
    ChatTab& tab = (*tabs)[i];
    tab.view_x = 0;
    tab.view_y = 0;
    tab.view_width = view->width;
    tab.view_height = view->height - strip;
    if (tab.view != nullptr) MoveWindow(tab.view, 0, 0, tab.view_width, tab.view_height, true);
  }
}

// Returns the tab's number, counted from 1, so that 0 can mean there is none. The comparison is
// exact, upper and lower case included.
int qxChatViewFind(ChatView* view, ChatTab** tabs, const char16_t* peer) {
  if (view == nullptr || tabs == nullptr || *tabs == nullptr || peer == nullptr) return 0;
  const std::u16string key = PeerKey(peer);
  for (uint32_t i = 0; i < view->tab_count; ++i)
    if (key == (*tabs)[i].peer) return static_cast<int>(i) + 1;
  return 0;
}

// Grows the array by one, adds the strip item, then builds the HTML view and replays the history.
// A return of 0 does not mean that no tab was added: once the array has grown the tab stays, even
// without a view. Callers that need to know compare tab_count.
int qxChatViewTabAdd(ChatView* view, ChatTab** tabs, const char16_t* peer, int kind) {
  if (view == nullptr || tabs == nullptr || view->tab_control == nullptr) return 0;
  const uint32_t count = view->tab_count + 1;
  // The empty parentheses zero the new entries, so a tab whose window cannot be made keeps a null
  // view, which the other functions test for.
  ChatTab* grown = new (std::nothrow) ChatTab[count]();
  if (grown == nullptr) return 0;
  // Copying moves the window handles to the new array; the old one is freed without destroying any
  // window.
  for (uint32_t i = 0; *tabs != nullptr && i < view->tab_count; ++i) grown[i] = (*tabs)[i];
  delete[] *tabs;
  *tabs = grown;
  view->tab_count = count;
  ChatTab& tab = grown[count - 1];
  tab.number = static_cast<int32_t>(count);
  tab.kind = kind;
  tab.view_x = 0;
  tab.view_y = 0;
  tab.view_width = view->width;
  tab.view_height = view->height - 20;
  WStrCopy(tab.peer, kChatPeerChars, PeerKey(peer));
  qxChatHistoryName(tab.peer, tab.history_file, 260);

  TCITEM item;
  item.mask = TCIF_TEXT | TCIF_IMAGE | TCIF_PARAM;
  item.pszText = tab.peer;
  item.iImage = -1;
  item.lParam = tab.number;
  SendMessage(view->tab_control, TCM_INSERTITEMW, static_cast<WPARAM>(tab.number), reinterpret_cast<LPARAM>(&item));

  if (!InitHTMLControl(view->module)) return 0;
  tab.view = CreateWindowEx(0, DISPLAYCLASS, nullptr, WS_CHILD | WS_VISIBLE | WS_BORDER | 0x0180, tab.view_x, tab.view_y,
                            tab.view_width, tab.view_height, view->tab_control,
                            reinterpret_cast<HMENU>(static_cast<intptr_t>(kChatViewIdBase + tab.number)), view->module,
                            nullptr);
  if (tab.view == nullptr) return 0;
  HWND html = tab.view;
  SetFocus(html);
  SendMessage(html, DTM_ENABLECONTEXTMENU, 0, 0);
  SendMessage(html, DTM_ENABLECLEARTYPE, 0, 0);
  SendMessage(html, DTM_ENABLESHRINK, 0, 1);
  SendMessage(html, DTM_SCROLLINTOVIEW, 0, 1);
  SendMessage(html, DTM_CLEAR, 0, 0);
  // The kind the tab is opened with fixes its colours; messages of the other kind appended later
  // are shown in the same style.
  if (kind == kChatImReceived || kind == kChatImSent) {
    for (const char16_t* rule : kImRules) SendMessage(html, DTM_ADDSTYLE, 0, reinterpret_cast<LPARAM>(rule));
  } else if (kind == kChatSmsReceived || kind == kChatSmsSent) {
    for (const char16_t* rule : kSmsRules) SendMessage(html, DTM_ADDSTYLE, 0, reinterpret_cast<LPARAM>(rule));
  } else {
    SendMessage(html, DTM_ADDSTYLE, 0, reinterpret_cast<LPARAM>(kSmsRules[0]));
  }
  // The table has to be open before the replay below, which adds rows to it.
  SendMessage(html, DTM_ADDTEXTW, 0, reinterpret_cast<LPARAM>(kDocumentStart));
  // With a history folder set, the result is that of the replay, so 0 can come back for a tab
  // whose view is complete.
  if (view->history_folder[0] != 0) return Replay(view, tabs, static_cast<int>(count)) ? 1 : 0;
  return 1;
}

// Selects and raises the tab, adds the message as two table rows, and stores it if asked. The text
// must be writable: one longer than kChatTextChars is cut in the caller's buffer.
void qxChatViewAppend(ChatView* view, ChatTab** tabs, int number, const char16_t* sender, char16_t* text, int kind,
                      int write_history) {
  ChatTab* tab = TabOf(view, tabs, number);
  if (tab == nullptr || text == nullptr) return;
  // The strip counts from 0, the tabs from 1. Selecting by message sends no TCN_SELCHANGE, so the
  // view is raised by hand below.
  SendMessage(view->tab_control, TCM_SETCURSEL, static_cast<WPARAM>(number - 1), 0);
  SendMessage(view->tab_control, TCM_SETCURFOCUS, static_cast<WPARAM>(number - 1), 0);
  Raise(tab);
  if (WStrLen(text) > kChatTextChars) text[kChatTextChars] = 0;

  const bool mine = kind == kChatImSent || kind == kChatSmsSent;
  const char16_t* shown_sender = mine ? u"[me]" : (sender != nullptr ? sender : u"");
  const char16_t* cell_class = mine ? u"x4" : u"x1";

  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char16_t stamp[24];
  // Gives for example "03/09/25 [14:05:07]", 19 characters, which fits the 24 units of the stamp
  // in the history record. Months count from 0 in tm, hence the added one.
  WFormat(stamp, 24, u"%.2d/%.2d/%.2d [%.2d:%.2d:%.2d]", local.tm_mon + 1, local.tm_mday,
          (local.tm_year + 1900 - 2000) % 100, local.tm_hour, local.tm_min, local.tm_sec);

  char16_t escaped_sender[kChatPeerChars * 6 + 1];
  qxHtmlEscape(shown_sender, escaped_sender, sizeof escaped_sender / sizeof escaped_sender[0]);
  const std::u16string converted = Convert(text);
  // The formatted part ends inside an open cell; the message follows and the cell is closed after
  // it.
  std::u16string row = WFormatString(
      u"<tr><td width=110 class=%s>%s</td><td nowrap width=90 class=x2>%s</td></tr><tr><td class=x3 colspan=2>",
      cell_class, escaped_sender, stamp);
  row += converted;
  row += u"</td></tr>";
  if (tab->view != nullptr && !row.empty()) {
    SendMessage(tab->view, DTM_ADDTEXTW, 0, reinterpret_cast<LPARAM>(row.c_str()));
    // The tab is looked up again after the message instead of keeping the old pointer, and the
    // result may be null, which the history step tests.
    tab = TabOf(view, tabs, number);
    ScrollToEnd(tab);
  }
  // The history keeps the text before escaping, because a replay comes through this function and
  // escapes it then.
  if (write_history && view->history_folder[0] != 0 && tab != nullptr) {
    char16_t record_sender[80] = {};
    WStrCopy(record_sender, 80, WView(mine ? u"[me]" : shown_sender));
    WriteHistory(view, tab, kind, record_sender, stamp, text);
  }
}

// Finds or makes the peer's tab, then appends and stores the message. A new tab replays its
// history before this message is written, so the message is not shown twice.
void qxChatViewPost(ChatView* view, ChatTab** tabs, const char16_t* peer, char16_t* text, int kind) {
  if (view == nullptr || tabs == nullptr || view->tab_control == nullptr || peer == nullptr) return;
  int number = qxChatViewFind(view, tabs, peer);
  if (number == 0) {
    const uint32_t before = view->tab_count;
    // The return value is ignored because 0 may still leave a new tab; the count tells whether one
    // was added.
    qxChatViewTabAdd(view, tabs, peer, kind);
    if (view->tab_count == before) return;  // no room for the tab: not shown elsewhere
    number = static_cast<int>(view->tab_count);
  }
  ChatTab* tab = TabOf(view, tabs, number);
  if (tab == nullptr) return;
  qxChatViewAppend(view, tabs, number, tab->peer, text, kind, 1);
}

// A non-empty peer without a tab gets a new one, and the caller's values stay as they are.
// Otherwise peer and *kind are overwritten with those of the selected tab, even if peer named
// another open tab. The buffer needs kChatPeerChars units.
void qxChatViewCurrent(ChatView* view, ChatTab** tabs, char16_t* peer, int* kind) {
  if (view == nullptr || tabs == nullptr || peer == nullptr || kind == nullptr || view->tab_control == nullptr) return;
  if (peer[0] != 0 && qxChatViewFind(view, tabs, peer) == 0) {
    qxChatViewTabAdd(view, tabs, peer, *kind);
    return;
  }
  // No selection is reported as -1, which becomes tab number 0 and so finds no tab.
  const LRESULT selected = SendMessage(view->tab_control, TCM_GETCURSEL, 0, 0);
  ChatTab* tab = TabOf(view, tabs, static_cast<int>(selected) + 1);
  if (selected < 0 || tab == nullptr) return;
  WStrCopy(peer, kChatPeerChars, WView(tab->peer));
  *kind = tab->kind;
}

// Closes the selected tab: its window, its strip item and then its array entry, with the later
// tabs moving down by one.
void qxChatViewTabClose(ChatView* view, ChatTab** tabs) {
  if (view == nullptr || tabs == nullptr || view->tab_control == nullptr || *tabs == nullptr) return;
  const LRESULT selected = SendMessage(view->tab_control, TCM_GETCURSEL, 0, 0);
  if (selected < 0 || static_cast<uint32_t>(selected) >= view->tab_count) return;
  ChatTab& gone = (*tabs)[selected];
  if (gone.view != nullptr) DestroyWindow(gone.view);
  // Cleared at once so that no later step uses the destroyed window, also when the smaller array
  // cannot be allocated.
  gone.view = nullptr;
  SendMessage(view->tab_control, TCM_DELETEITEM, static_cast<WPARAM>(selected), 0);
  if (view->tab_count == 1) {
    delete[] *tabs;
    *tabs = nullptr;
    view->tab_count = 0;
    return;
  }
  ChatTab* rest = new (std::nothrow) ChatTab[view->tab_count - 1]();
  if (rest == nullptr) {
    // Keep the array; the closed entry stays without a view, as a tab whose view failed.
    return;
  }
  uint32_t n = 0;
  for (uint32_t i = 0; i < view->tab_count; ++i) {
    if (i == static_cast<uint32_t>(selected)) continue;
    rest[n] = (*tabs)[i];
    // Numbers must stay equal to the position plus one, as TabOf assumes: after closing tab 2 of
    // 3, the old tab 3 becomes 2.
    rest[n].number = static_cast<int32_t>(n + 1);
    ++n;
  }
  delete[] *tabs;
  *tabs = rest;
  view->tab_count = n;
  // The strip shows the tab now selected in front.
  const LRESULT now = SendMessage(view->tab_control, TCM_GETCURSEL, 0, 0);
  // If the strip reports no selection, -1 becomes number 0, TabOf gives null and Raise does
  // nothing.
  Raise(TabOf(view, tabs, static_cast<int>(now) + 1));
}

// Handles two sources: picture requests from the tab views, and selection changes and taps from
// the strip. Both are matched by window handle, and other senders are ignored.
void qxChatViewNotify(ChatView* view, ChatTab** tabs, const NMHDR* header) {
  if (view == nullptr || tabs == nullptr || header == nullptr || view->tab_control == nullptr) return;
  // A picture asked for by one of the tab views: only the three emoticon files.
  if (header->code == NM_INLINE_IMAGE) {
    int asking = 0;
    for (uint32_t i = 0; *tabs != nullptr && i < view->tab_count; ++i)
      if ((*tabs)[i].view != nullptr && (*tabs)[i].view == header->hwndFrom) asking = static_cast<int>(i) + 1;
    if (asking == 0) return;
    const auto* request = reinterpret_cast<const NM_HTMLVIEW*>(header);
    std::u16string_view target = WView(request->szTarget);
    HBITMAP bitmap = nullptr;
    const size_t colon = target.find(u':');
    if (colon != std::u16string_view::npos && target.size() > colon + 4) {
      std::u16string_view name = target.substr(colon + 4);
      for (const Emoticon& e : kEmoticons) {
        // The whole remainder must equal a listed name, so a target with a folder in it does not
        // match.
        if (target.substr(0, colon + 4) == u"file:///" && name == e.file) {
          std::u16string path = u"\\";
          path += name;
          bitmap = LoadBitmapFile(MapPath(path).c_str());
        }
      }
    }
    if (bitmap == nullptr) {
      // The cookie tells the view which request is being answered; failure is reported under it
      // just as a picture would be.
      SendMessage(header->hwndFrom, DTM_IMAGEFAIL, 0, static_cast<LPARAM>(request->dwCookie));
      return;
    }
    BITMAP bm;
    GetObject(bitmap, sizeof bm, &bm);
    INLINEIMAGEINFO info;
    info.dwCookie = request->dwCookie;
    // A bitmap stored top-down can report a negative height, while the view needs the plain size.
    info.iOrigHeight = bm.bmHeight < 0 ? -bm.bmHeight : bm.bmHeight;
    info.iOrigWidth = bm.bmWidth;
    info.hbm = bitmap;
    // The view takes over the bitmap and frees it, so it must not be deleted here.
    info.bOwnBitmap = true;
    SendMessage(header->hwndFrom, DTM_SETIMAGE, 0, reinterpret_cast<LPARAM>(&info));
    return;
  }
  if (header->hwndFrom != view->tab_control) return;
  const LRESULT selected = SendMessage(view->tab_control, TCM_GETCURSEL, 0, 0);
  // A notification from the strip scrolls the selected tab to its newest message, whichever code
  // it carries.
  ScrollToEnd(TabOf(view, tabs, static_cast<int>(selected) + 1));
  if (header->code == TCN_SELCHANGE) {
    Raise(TabOf(view, tabs, static_cast<int>(selected) + 1));
  } else if (header->code == NM_CLICK) {
    // The first tap on a tab is only remembered; a further tap on the same tab opens the menu,
    // provided one of its flags is set.
    if (selected == view->last_tap && (view->menu_flags & 0x1B) != 0) {
      HMENU menu = CreatePopupMenu();
      int lines = 0;
      for (int i = 0; i < 4; ++i) {
        // The separator comes before the third entry, and only when both groups have flags set, so
        // it does not stand at an edge of the menu.
        if (i == 2 && (view->menu_flags & 0x03) && (view->menu_flags & 0x18)) {
          AppendMenu(menu, MF_SEPARATOR, 0, nullptr);
          ++lines;
        }
        if (view->menu_flags & kChatMenuFlags[i]) {
          char16_t text[32];
          WStrCopy(text, 32, WView(view->menu_text[i]));
          AppendMenu(menu, MF_STRING, static_cast<uintptr_t>(kChatMenuCommands[i]), text);
          ++lines;
        }
      }
      RECT item{};
      SendMessage(view->tab_control, TCM_GETITEMRECT, static_cast<WPARAM>(selected), reinterpret_cast<LPARAM>(&item));
      // Each line counts as 20 pixels, so the menu's lower end stays in about the same place: five
      // lines start at the item's top, two lines start 60 lower.
      POINT at{70, item.top + (5 - lines) * 20};
      ClientToScreen(view->tab_control, &at);
      // TPM_RETURNCMD makes the call return the chosen command instead of posting it, with 0 when
      // the menu is dismissed. Command 6 closes the tab; other commands have no effect here.
      const int command = TrackPopupMenuEx(menu, TPM_RETURNCMD, at.x, at.y, view->parent, nullptr);
      DestroyMenu(menu);
      if (command == 6) qxChatViewTabClose(view, tabs);
    } else {
      view->last_tap = static_cast<int32_t>(selected);
    }
  }
}
