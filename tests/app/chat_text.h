// The shown text of a peer's conversation in the text panel, without blanks and line breaks
// (the layout may break long words anywhere), for tests that compare what a peer sent.
#pragma once

#include <string>
#include <vector>

#include "app/chat_panel.h"
#include "os/html/html_view.h"

inline std::string chat_text(const char16_t* peer) {
  os::HtmlDocument* doc = os::HtmlViewDocument(qxChatPanelView(peer));
  if (doc == nullptr) return "";
  os::HtmlLayout(doc, 2000);
  std::vector<char16_t> text(20000);
  os::HtmlGetText(doc, text.data(), text.size());
  std::string out;
  for (char16_t* p = text.data(); *p != 0; ++p)
    if (*p != u'\n' && *p != u'\t' && *p != u' ') out += static_cast<char>(*p);
  return out;
}

// The command of the first link or button found in the peer's conversation (-1 for none).
inline int chat_command(const char16_t* peer, int width) {
  os::HtmlDocument* doc = os::HtmlViewDocument(qxChatPanelView(peer));
  const int height = doc != nullptr ? os::HtmlLayout(doc, width) : 0;
  for (int y = 0; y < height; y += 3)
    for (int x = 0; x < width; x += 5)
      if (int command = os::HtmlCommandAt(doc, os::POINT{x, y}); command != -1) return command;
  return -1;
}
