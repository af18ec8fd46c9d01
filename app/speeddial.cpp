// The speed-dial entries and the Speed Dial and Speed Dial Edit dialogs.
#include "app/speeddial.h"

#include <cstdio>
#include <new>

#include "app/dialing.h"
#include "app/idle.h"
#include "app/lcd.h"
#include "app/list_dialog.h"
#include "app/panels.h"
#include "app/settings.h"
#include "app/state.h"
#include "os/user/dialog.h"
#include "os/user/menu.h"
#include "os/shell/shell.h"
#include "platform/display.h"
#include "platform/registry.h"

namespace {

// Keeps the speed-dial entries in one heap array, filled from the registry, and runs two modal
// dialogs over it: a list and, above it, an editor for the selected entry. Opening the list loads
// the array and fills the rows; a command there dials the number, opens the editor or leaves. The
// editor changes the array and the registry together, and its result tells the list whether to
// rebuild its rows. Dialing and leaving both release the array. The two dialog handles are null
// while their dialog is closed, which is how other functions know what is open.
SpeedDialEntry* g_entries = nullptr;
// Entries in use; the array itself is one longer. The count is 0 while g_entries is null, so a
// loop over it needs no null test.
uint32_t g_count = 0;
// Index of the entry in the editor, or -1 if the list gave no usable selection; Apply then stores
// nothing.
int g_editing = -1;

// The handles are set in WM_INITDIALOG. Those of the two dialogs are cleared just before the
// dialog is ended, so code that runs in between already sees it as closed.
struct SdDialogs {
  os::HWND dialog = nullptr;
  os::HWND list = nullptr;
  os::HWND edit = nullptr;
};
SdDialogs g_sd;

const ListDialogMenu kMenu{152,
                           QX_SD_CMD_CALL,
                           u"Call",
                           {QX_SD_CMD_EDIT, QX_SD_CMD_CANCEL, 0, 0},
                           {u"Edit", u"Cancel", nullptr, nullptr},
                           2};

// The copy stops after 31 characters whatever the size of out, so a smaller buffer must be known
// to fit its text. In fill_list, position has 12 places for at most 10 digits and the terminator.
void value_name(char16_t* out, const char* format, uint32_t n) {
  char text[32];
  std::snprintf(text, sizeof text, format, static_cast<unsigned>(n));
  size_t i = 0;
  for (; text[i] != 0 && i + 1 < 32; ++i) out[i] = static_cast<char16_t>(text[i]);
  out[i] = 0;
}

// Passed to qxListDialogDraw; it ignores the index and hands the third text back unchanged.
const char16_t* mark_of(int, const char16_t* third) { return third; }

void fill_list() {
  if (g_sd.list == nullptr) return;
  // The rows are rebuilt from nothing, which loses the selection, so both callers select a row
  // again afterwards.
  os::SendMessage(g_sd.list, os::LVM_DELETEALLITEMS, 0, 0);
  for (uint32_t i = 0; i < g_count; ++i) {
    const SpeedDialEntry& e = g_entries[i];
    // "%s,%s,%d": a blank stands for an empty name or number.
    char16_t text[QX_SD_TEXT * 2 + 16];
    size_t n = 0;
    // Cuts what does not fit and keeps one place for the terminator. Two full texts, two commas
    // and ten digits stay within the buffer.
    auto put = [&](const char16_t* s) {
      for (; *s != 0 && n + 1 < sizeof text / sizeof text[0]; ++s) text[n++] = *s;
    };
    // An entry Desk with number 101 at index 0 becomes "Desk,101,1".
    put(e.name[0] != 0 ? e.name : u" ");
    put(u",");
    put(e.number[0] != 0 ? e.number : u" ");
    put(u",");
    char16_t position[12];
    value_name(position, "%u", i + 1);
    put(position);
    text[n] = 0;
    qxListDialogAdd(g_sd.list, text, static_cast<intptr_t>(i), 0);
  }
  os::ShowWindow(g_sd.list, os::SW_SHOW);
}

void close_dialog(intptr_t result) {
  // Undoes the qxCommIdleEnable(0) made when the list opened, but only if standby is switched on
  // in the settings.
  if (g_app.settings.bStandbyEna) qxCommIdleEnable(1);
  os::HWND dialog = g_sd.dialog;
  g_sd.dialog = nullptr;
  qxListDialogEnd(dialog, &g_sd.list, result);
}

// --- Speed Dial Edit ---

const os::DialogItem kEditItems[] = {
    {u"static", u"Contact", QX_SD_ID_CONTACT, 4, 4, 150, 10, os::WS_VISIBLE, 0},
    {u"static", u"Name:", -1, 4, 20, 40, 10, os::WS_VISIBLE, 0},
    {u"edit", u"", QX_SD_ID_NAME, 46, 18, 110, 12, os::WS_VISIBLE | os::WS_BORDER | os::ES_AUTOHSCROLL, 0},
    {u"static", u"Number:", -1, 4, 36, 40, 10, os::WS_VISIBLE, 0},
    {u"edit", u"", QX_SD_ID_NUMBER, 46, 34, 110, 12, os::WS_VISIBLE | os::WS_BORDER | os::ES_AUTOHSCROLL, 0},
};

// Registers the editor's template and menu bar at the first edit only. The structures are static
// because registration is given their addresses, which must outlast this call.
void edit_resources() {
  static bool done = false;
  if (done) return;
  done = true;
  static os::DialogTemplate t;
  t.style = os::WS_POPUP | os::WS_CAPTION | os::DS_SETFONT;
  t.cx = 160;
  t.cy = 160;
  t.caption = u"Speed Dial Edit";
  t.items = kEditItems;
  t.item_count = static_cast<int>(sizeof kEditItems / sizeof kEditItems[0]);
  os::RegisterDialogTemplate(nullptr, QX_SD_EDIT_TEMPLATE, &t);
  static const os::MenuBarButton buttons[] = {{QX_SD_CMD_APPLY, u"Apply", 0}, {QX_SD_CMD_EDIT_CANCEL, u"Cancel", 0}};
  static const os::MenuBarTemplate bar{buttons, 2};
  os::RegisterMenuBar(nullptr, 151, &bar);
}

os::INT_PTR edit_proc(os::HWND dialog, os::UINT message, os::WPARAM wParam, os::LPARAM) {
  switch (message) {
    case os::WM_INITDIALOG: {
      g_sd.edit = dialog;
      os::SHINITDLGINFO info;
      info.hDlg = dialog;
      info.dwFlags = os::SHIDIF_DONEBUTTON | os::SHIDIF_SIZEDLGFULLSCREEN | os::SHIDIF_SIPDOWN;
      os::SHInitDialog(&info);
      os::SetWindowText(dialog, u"Zenvaro Duvra\u2122 Speed Dial Edit");
      os::SHMENUBARINFO mb;
      mb.hwndParent = dialog;
      mb.nToolBarId = 151;
      os::SHCreateMenuBar(&mb);
      // The entry is fixed here and kept for Apply. An index outside the loaded entries becomes
      // -1, so nothing below reads beyond the array.
      g_editing = static_cast<int>(qxListDialogSelected(g_sd.list));
      if (g_editing < 0 || static_cast<uint32_t>(g_editing) >= g_count) g_editing = -1;
      if (g_editing >= 0) {
        char16_t contact[32];
        // Shown from 1 but stored from 0: the entry titled "Speed dial # 1" is kept in szSDname0
        // and szSDnum0.
        value_name(contact, "Speed dial # %u", static_cast<uint32_t>(g_editing) + 1);
        os::SetDlgItemText(dialog, QX_SD_ID_CONTACT, contact);
        os::SetDlgItemText(dialog, QX_SD_ID_NAME, g_entries[g_editing].name);
        os::SetDlgItemText(dialog, QX_SD_ID_NUMBER, g_entries[g_editing].number);
      }
      return 1;
    }
    case os::WM_COMMAND:
      switch (os::LOWORD(wParam)) {
        case QX_SD_CMD_APPLY: {
          if (g_editing >= 0) {
            SpeedDialEntry& e = g_entries[g_editing];
            // Reads straight into the array, so qxSpeedDialEntry returns the new texts at once.
            // Longer input is cut to QX_SD_TEXT - 1 characters.
            os::GetDlgItemText(dialog, QX_SD_ID_NAME, e.name, QX_SD_TEXT);
            os::GetDlgItemText(dialog, QX_SD_ID_NUMBER, e.number, QX_SD_TEXT);
            e.name[QX_SD_TEXT - 1] = 0;
            e.number[QX_SD_TEXT - 1] = 0;
            char16_t name[32], num[32];
            // These names must match those in qxSpeedDialLoad, or the next load would not find the
            // edit.
            value_name(name, "szSDname%u", static_cast<uint32_t>(g_editing));
            value_name(num, "szSDnum%u", static_cast<uint32_t>(g_editing));
            qxRegWriteString(os::HKEY_CURRENT_USER, QX_SETTINGS_BASE, QX_SETTINGS_SUB, name, e.name);
            qxRegWriteString(os::HKEY_CURRENT_USER, QX_SETTINGS_BASE, QX_SETTINGS_SUB, num, e.number);
          }
          g_sd.edit = nullptr;
          // The result 1 makes on_edit rebuild the list; 0 means that nothing was stored.
          os::EndDialog(dialog, g_editing >= 0 ? 1 : 0);
          return 1;
        }
        case QX_SD_CMD_EDIT_CANCEL:
        // IDOK drops the edit just as Cancel does, and only Apply stores it. qxSpeedDialClose uses
        // this to shut the editor without saving.
        case os::IDOK:
        case os::IDCANCEL:
          g_sd.edit = nullptr;
          os::EndDialog(dialog, 0);
          return 1;
        default:
          return 0;
      }
    default:
      return 0;
  }
}

// --- Speed Dial ---

void on_call() {
  intptr_t index = qxListDialogSelected(g_sd.list);
  const SpeedDialEntry* e = qxSpeedDialEntry(static_cast<int>(index));
  // With no selection or an empty number there is nothing to dial, and the list stays open.
  if (e == nullptr || e->number[0] == 0) return;
  char16_t number[QX_SD_TEXT];
  // The entry lies in the array, so its number is copied out first; closing and dialing then do
  // not depend on the array staying loaded.
  qxTextCopy(number, e->number);
  close_dialog(1);
  qxDialRequest(number, qxDialUseVoip() ? QX_CALL_VOIP : QX_CALL_CELL, 1);
  qxSpeedDialFree();
}

void on_edit() {
  edit_resources();
  intptr_t selected = qxListDialogSelected(g_sd.list);
  if (selected < 0) return;
  // Does not return until the editor has ended, and r is the value the editor gave to EndDialog.
  os::INT_PTR r = os::DialogBoxParam(nullptr, QX_SD_EDIT_TEMPLATE, g_sd.dialog, edit_proc, 0);
  // The null test covers a list that went away while the editor was open. Refilling drops the
  // selection, so the edited row is selected again.
  if (r == 1 && g_sd.list != nullptr) {
    fill_list();
    qxListDialogSelect(g_sd.list, static_cast<int>(selected));
  }
}

void on_done() {
  qxSpeedDialFree();
  close_dialog(0);
}

os::INT_PTR sd_proc(os::HWND dialog, os::UINT message, os::WPARAM wParam, os::LPARAM lParam) {
  switch (message) {
    case os::WM_INITDIALOG:
      g_sd.dialog = dialog;
      qxCommIdleEnable(0);  // no standby while the list is open
      // The order matters: fill_list needs both this list window and the entries from
      // qxSpeedDialLoad, and row 0 can be selected only once it has been added.
      g_sd.list = qxListDialogInit(dialog, u"Speed Dial", kMenu, QX_ID_SPEEDDIAL_LIST);
      qxSpeedDialLoad();
      fill_list();
      qxListDialogSelect(g_sd.list, 0);
      return 1;
    case os::WM_MEASUREITEM:
      return qxListDialogMeasure(lParam);
    case os::WM_DRAWITEM:
      return qxListDialogDraw(lParam, mark_of);
    case os::WM_NOTIFY:
      return qxListDialogNotify(dialog, lParam, QX_ID_SPEEDDIAL_LIST, QX_SD_CMD_CALL, QX_SD_CMD_EDIT, nullptr);
    case os::WM_COMMAND:
      return qxListDialogCommand(os::LOWORD(wParam),
                                 {QX_SD_CMD_CALL, QX_SD_CMD_EDIT, QX_SD_CMD_CANCEL, on_call, on_edit, on_done});
    default:
      return 0;
  }
}

}  // namespace

// Drops the old array first, so a reload makes earlier pointers from qxSpeedDialEntry invalid.
// Returns 0 with no entries if memory runs out, otherwise 1.
int qxSpeedDialLoad() {
  qxSpeedDialFree();
  uint32_t count = g_app.settings.dwNumSDentries;
  if (count > QX_SD_MAX_ENTRIES) count = QX_SD_MAX_ENTRIES;
  // The empty parentheses zero the entries, so all texts start empty. Because of nothrow, a
  // failure gives null, and the count is still 0 from qxSpeedDialFree.
  g_entries = new (std::nothrow) SpeedDialEntry[count + 1]();
  if (g_entries == nullptr) return 0;
  g_count = count;
  for (uint32_t i = 0; i < count; ++i) {
    char16_t name[32], num[32];
    value_name(name, "szSDname%u", i);
    value_name(num, "szSDnum%u", i);
    char16_t text[QX_TEXT_MAX];
    qxRegReadString(os::HKEY_CURRENT_USER, QX_SETTINGS_BASE, QX_SETTINGS_SUB, name, u"", text, sizeof text);
    qxTextCopy(g_entries[i].name, text);
    qxRegReadString(os::HKEY_CURRENT_USER, QX_SETTINGS_BASE, QX_SETTINGS_SUB, num, u"", text, sizeof text);
    qxTextCopy(g_entries[i].number, text);
  }
  return 1;
}

// Deleting null does nothing, so this may be called twice or before any load.
void qxSpeedDialFree() {
  delete[] g_entries;
  g_entries = nullptr;
  g_count = 0;
}

int qxSpeedDialCount() { return static_cast<int>(g_count); }

// The pointer leads into the array and lasts only until the next load or free. Null answers a
// negative index, one past the last entry and an array not loaded.
const SpeedDialEntry* qxSpeedDialEntry(int index) {
  if (g_entries == nullptr || index < 0 || static_cast<uint32_t>(index) >= g_count) return nullptr;
  return &g_entries[index];
}

void qxSpeedDialShow() {
  if (qxTextPanelOpen()) qxTextPanelToggle();
  qxLcdVisibilitySet();
  // A second call while the list is open goes no further, as another dialog would overwrite the
  // handles in g_sd.
  if (g_sd.dialog != nullptr) return;
  qxListDialogResources(kMenu);
  // Modal, so qxSpeedDialShow returns only after the list has closed.
  os::DialogBoxParam(nullptr, QX_LIST_DIALOG_TEMPLATE, g_app.main_window, sd_proc, 0);
}

void qxSpeedDialClose() {
  // The editor runs modally above the list, so it is told to close first. on_edit then receives 0
  // and leaves the rows alone.
  if (g_sd.edit != nullptr) os::SendMessage(g_sd.edit, os::WM_COMMAND, os::IDOK, 0);
  if (g_sd.dialog != nullptr) os::SendMessage(g_sd.dialog, os::WM_COMMAND, os::IDOK, 0);
}

os::HWND qxSpeedDialDialog() { return g_sd.dialog; }
os::HWND qxSpeedDialEditDialog() { return g_sd.edit; }
