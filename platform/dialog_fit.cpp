// Dialog re-layout from a template (see dialog_fit.h).
#include "platform/dialog_fit.h"

#include <vector>

#include "os/controls.h"
#include "os/dialog.h"

namespace {

bool class_is(os::HWND window, const char16_t* name) {
  char16_t cls[32] = {};
  os::GetClassName(window, cls, 32);
  int i = 0;
  for (; name[i] != 0 && cls[i] != 0; ++i) {
    char16_t a = cls[i] >= u'A' && cls[i] <= u'Z' ? char16_t(cls[i] + 32) : cls[i];
    if (a != name[i]) return false;
  }
  return name[i] == 0 && cls[i] == 0;
}

// Selects the selected entry again (so it is scrolled into view). Without a selection
// nothing is done: selecting "none" would clear what was typed into an editable combo box.
void reselect(os::HWND control, os::UINT get, os::UINT set) {
  os::LRESULT selected = os::SendMessage(control, get, 0, 0);
  if (selected >= 0) os::SendMessage(control, set, static_cast<os::WPARAM>(selected), 0);
}

}  // namespace

void qxDialogFit(uintptr_t instance, os::HWND dialog, int template_id) {
  const os::DialogTemplate* t = os::FindDialogTemplate(reinterpret_cast<os::HINSTANCE>(instance), template_id);
  if (t == nullptr || !os::IsWindow(dialog)) return;
  struct Move {
    os::HWND control;
    os::RECT rect;
  };
  std::vector<Move> moves;
  for (int i = 0; i < t->item_count && t->items != nullptr; ++i) {
    const os::DialogItem& item = t->items[i];
    os::HWND control = os::GetDlgItem(dialog, item.id);
    if (control == nullptr) continue;
    // Place and size converted apart, as the dialog was made: the width does not depend on
    // where the control starts.
    os::RECT place{item.x, item.y, item.x, item.y};
    os::RECT size{0, 0, item.cx, item.cy};
    if (!os::MapDialogRect(dialog, &place) || !os::MapDialogRect(dialog, &size)) continue;
    moves.push_back({control, os::RECT{place.left, place.top, place.left + size.right, place.top + size.bottom}});
  }
  for (const Move& m : moves) {
    // A combo box's template height is the room for its list; the closed box keeps its own.
    int height = m.rect.bottom - m.rect.top;
    if (class_is(m.control, u"combobox")) {
      os::RECT now{};
      os::GetWindowRect(m.control, &now);
      height = now.bottom - now.top;
    }
    os::SetWindowPos(m.control, nullptr, m.rect.left, m.rect.top, m.rect.right - m.rect.left, height,
                     os::SWP_NOZORDER | os::SWP_NOACTIVATE);
    const int id = os::GetDlgCtrlID(m.control);
    for (int i = 0; i < t->item_count; ++i) {
      const os::DialogItem& item = t->items[i];
      if (item.id != id) continue;
      const bool has_text = item.text != nullptr && item.text[0] != 0;
      if (has_text && (class_is(m.control, u"button") || class_is(m.control, u"static")))
        os::SetWindowText(m.control, item.text);
      else if (class_is(m.control, u"listbox"))
        reselect(m.control, os::LB_GETCURSEL, os::LB_SETCURSEL);
      else if (class_is(m.control, u"combobox"))
        reselect(m.control, os::CB_GETCURSEL, os::CB_SETCURSEL);
      break;
    }
  }
}
