// The contacts add-in's command: the contact's numbers, the choice, the hand-over.
#include "contacts/contact.h"

#include <iterator>

#include "os/user/controls.h"
#include "os/user/dialog.h"
#include "os/gdi/gdi.h"
#include "os/user/menu.h"
#include "os/kernel/process.h"
#include "os/kernel/text.h"
#include "platform/device_model.h"

namespace {

// Turns a command on one contact into a call. CePimCommand opens a contacts session, copies the
// name and the non-empty numbers out of the contact, and lets the user pick through a popup menu
// or the dialog run by ChoiceProc; a single number skips the picking. HandOver then passes the
// picked number to the phone program. The steps share g_add and g_rows: offers are numbered from
// 1, and a choice of 0 means nothing was picked. Both outlast a command, so each one clears them
// before reading a contact.
ContactAddInState g_add;
// Pairs by index with kRowFields, so the two tables must keep the same order. An order of 0 marks
// a row that is not on offer. With only mobile and car filled in, mobile gets order 1 and car
// order 2.
ContactNumberEntry g_rows[QX_CONTACT_ROWS] = {
    {0, u"work", {}},  {0, u"mobile", {}}, {0, u"home", {}},  {0, u"home2", {}},
    {0, u"car", {}},   {0, u"work2", {}},  {0, u"radio", {}}, {0, u"pager", {}},
};
// The contact's texts read for the rows, in row order.
const os::PimField kRowFields[QX_CONTACT_ROWS] = {
    os::PIM_BUSINESS_TEL, os::PIM_MOBILE_TEL,    os::PIM_HOME_TEL,  os::PIM_HOME2_TEL,
    os::PIM_CAR_TEL,      os::PIM_BUSINESS2_TEL, os::PIM_RADIO_TEL, os::PIM_PAGER,
};

// Where the phone program may be installed, tried in order when it is not running.
const char16_t* const kPhonePrograms[8] = {
    u"\\Program Files\\Duvra\\duvra.exe",
    u"\\Windows\\Start Menu\\Programs\\Duvra.exe",
    u"\\Windows\\Start Menu\\Duvra.exe",
    u"\\Program Files\\Zenvaro\\Duvra\\duvra.exe",
    u"\\Program Files\\Zenvaro Duvra\\duvra.exe",
    u"\\Program Files\\Duvra Pro\\duvra.exe",
    u"\\Program Files\\DuvraPro\\duvra.exe",
    u"\\Program Files\\Zenvaro\\duvra.exe",
};

// The library entry: keeps the module's instance handle for the windows it makes.
int g_module_marker;
// Only the marker's address matters: it gives the module a unique non-null handle, set at load
// before any command can use it.
__attribute__((constructor)) void LibraryEntry() { g_add.instance = &g_module_marker; }

// Reads one text of the contact into out (cut to capacity); empty when it cannot be read.
void ReadText(os::PimItem* item, os::PimField field, char16_t* out, size_t capacity) {
  // Callers take an empty string to mean there is no such text, so a failed read must not leave
  // old content behind.
  out[0] = 0;
  os::BSTR text = nullptr;
  if (!os::FAILED(os::PimItemGet(item, field, &text)) && text) os::WStrCopy(out, capacity, text);
  // The string belongs to this function once it is returned, so it is freed after the copy.
  if (text) os::SysFreeString(text);
}

void CaptionText(char16_t* out, size_t capacity) {
  os::WFormat(out, capacity, u"Duvra\u2122: calling %s", g_add.display_name[0] ? g_add.display_name : u"contact");
}

const os::DialogItem kChoiceItems[] = {
    {u"listbox", nullptr, QX_CONTACT_LIST, 5, 5, 120, 70, os::WS_VISIBLE | os::WS_BORDER | os::WS_VSCROLL | os::WS_TABSTOP | os::LBS_NOTIFY, 0},
    {u"button", u"Dial", os::IDOK, 10, 80, 50, 14, os::WS_VISIBLE | os::WS_TABSTOP | os::BS_DEFPUSHBUTTON, 0},
    {u"button", u"Cancel", os::IDCANCEL, 70, 80, 50, 14, os::WS_VISIBLE | os::WS_TABSTOP, 0},
};
// The title stays empty here because it holds the contact's name, which ChoiceProc fills in when
// the dialog opens.
const os::DialogTemplate kChoiceDialog = {
    os::WS_POPUP | os::WS_CAPTION | os::DS_SETFONT, 0, 0, 0, 131, 99, u"", u"Tahoma", 9,
    kChoiceItems, static_cast<int>(std::size(kChoiceItems)),
};

// Leaves its result in g_add.choice and ends the dialog with IDOK or IDCANCEL. Handled commands
// return 1, the colour messages return a brush, and everything else returns 0 for default
// handling.
os::INT_PTR ChoiceProc(os::HWND dialog, os::UINT message, os::WPARAM wParam, os::LPARAM lParam) {
  switch (message) {
    case os::WM_INITDIALOG: {
      os::RECT client{};
      os::GetClientRect(dialog, &client);
      const int x = (os::GetSystemMetrics(os::SM_CXSCREEN) - (client.right - client.left)) / 2;
      const int y = (os::GetSystemMetrics(os::SM_CYSCREEN) - (client.bottom - client.top)) / 2;
      // SWP_NOSIZE makes the two zeros for width and height ignored, so only the position changes.
      os::SetWindowPos(dialog, os::HWND_TOPMOST, x, y, 0, 0, os::SWP_NOSIZE | os::SWP_SHOWWINDOW);
      char16_t caption[QX_CONTACT_NAME + 32];
      CaptionText(caption, std::size(caption));
      os::SetWindowText(dialog, caption);
      os::HWND list = os::GetDlgItem(dialog, QX_CONTACT_LIST);
      g_add.dialog_rows = 0;
      // Offers start at index 1 while list rows start at 0, and the list has no sort style, so row
      // 0 shows offers[1]. The order of adding must stay as it is for the selection to map back.
      for (int order = 1; order <= g_add.offer_count; ++order) {
        os::SendMessage(list, os::LB_ADDSTRING, 0, reinterpret_cast<os::LPARAM>(g_add.offers[order]));
        ++g_add.dialog_rows;
      }
      os::SetFocus(list);
      // Returning 0 keeps the focus just given to the list; 1 would let the dialog manager set its
      // own.
      return 0;
    }
    case os::WM_COMMAND:
      if (os::LOWORD(wParam) == os::IDOK) {
        const os::LRESULT selected = os::SendMessage(os::GetDlgItem(dialog, QX_CONTACT_LIST), os::LB_GETCURSEL, 0, 0);
        if (selected == os::LB_ERR || selected < 0) {
          g_add.choice = 0;  // nothing chosen yet: the dialog stays
        } else {
          // Turns the list row back into an offer order: selecting the third row gives 2, so the
          // choice is 3.
          g_add.choice = static_cast<int>(selected) + 1;
          os::EndDialog(dialog, os::IDOK);
        }
        return 1;
      }
      if (os::LOWORD(wParam) == os::IDCANCEL) {
        g_add.choice = 0;
        os::EndDialog(dialog, os::IDCANCEL);
        return 1;
      }
      return 0;
    case os::WM_CTLCOLORDLG: {
      os::HDC dc = reinterpret_cast<os::HDC>(wParam);
      os::SetBkColor(dc, os::RGB(0, 255, 0));
      os::SetTextColor(dc, os::RGB(255, 0, 0));
      // A stock brush is owned by the system, so nobody has to delete it.
      return reinterpret_cast<os::INT_PTR>(os::GetStockObject(os::DKGRAY_BRUSH));
    }
    case os::WM_CTLCOLORLISTBOX: {
      os::HDC dc = reinterpret_cast<os::HDC>(wParam);
      os::SetBkMode(dc, os::TRANSPARENT);
      os::SetTextColor(dc, os::RGB(0, 0, 128));
      return reinterpret_cast<os::INT_PTR>(os::GetStockObject(os::WHITE_BRUSH));
    }
  }
  (void)lParam;
  return 0;
}

// Hands the number to the running phone, or starts the phone with it.
void HandOver(const char16_t* number) {
  if (os::HWND phone = os::FindWindow(QX_CONTACT_PHONE_CLASS, nullptr)) {
    // The phone reads the number from this window's text while it handles the message.
    os::HWND carrier = os::CreateWindowEx(0, u"static", number, os::WS_POPUP | os::WS_CAPTION, 0, 0, 0, 0, nullptr,
                                          nullptr, g_add.instance, nullptr);
    if (carrier == nullptr) return;
    // Must be a send and not a post: it returns only after the phone has handled the message, so
    // the carrier window still exists while its text is read.
    os::SendMessage(phone, QX_CONTACT_CALL_REQUEST, 1, reinterpret_cast<os::LPARAM>(carrier));
    os::DestroyWindow(carrier);
    return;
  }
  // The extra 8 units leave room for "-i " and the terminator.
  char16_t line[QX_CONTACT_NUMBER + 8];
  os::WFormat(line, std::size(line), u"-i %s", number);
  for (const char16_t* program : kPhonePrograms) {
    os::PROCESS_INFORMATION info{};
    if (!os::CreateProcess(program, line, &info)) continue;
    // Closing the handles only drops this side's references; the started phone keeps running.
    if (info.hProcess) os::CloseHandle(info.hProcess);
    if (info.hThread) os::CloseHandle(info.hThread);
    return;
  }
}

}  // namespace

// Returns the error code when the session cannot be set up, and S_OK for every later outcome,
// including no numbers and a cancelled choice. Only the first of the item ids is used.
extern "C" os::HRESULT CePimCommand(os::HWND owner, uint32_t, uint32_t, const uint32_t* item_ids, void*) {
  os::HRESULT hr = os::CoInitializeEx(nullptr, 0);
  if (os::FAILED(hr)) return hr;
  os::PimApplication* app = nullptr;
  hr = os::PimCreateApplication(&app);
  if (os::FAILED(hr)) {
    os::CoUninitialize();
    return hr;
  }
  hr = os::PimLogon(app, owner);
  // Each failure undoes just what has succeeded so far, so there is no logoff here.
  if (os::FAILED(hr)) {
    os::PimRelease(app);
    os::CoUninitialize();
    return hr;
  }
  os::BSTR version = nullptr;
  if (!os::FAILED(os::PimGetVersion(app, &version)) && version) os::SysFreeString(version);

  g_add.popup_form = qxOsIsPocketPC51() || qxOsIsPocketPC52();
  // Later steps test the menu itself and not popup_form, so if the menu cannot be created the
  // dialog takes over.
  os::HMENU menu = g_add.popup_form ? os::CreatePopupMenu() : nullptr;

  // Nothing of an earlier command survives: no offers, no choice, before the fetch.
  g_add.offer_count = 0;
  g_add.choice = 0;
  g_add.display_name[0] = 0;
  // A leftover order could match the new choice in the final loop and dial a number of the
  // previous contact.
  for (ContactNumberEntry& row : g_rows) {
    row.order = 0;
    row.number[0] = 0;
  }

  os::PimItem* contact = nullptr;
  const bool fetched = item_ids != nullptr && !os::FAILED(os::PimGetItemFromOid(app, static_cast<int32_t>(item_ids[0]), &contact)) && contact;
  if (fetched) {
    char16_t first[QX_CONTACT_FIRST_NAME + 1];
    char16_t last[QX_CONTACT_LAST_NAME + 1];
    ReadText(contact, os::PIM_FIRST_NAME, first, std::size(first));
    ReadText(contact, os::PIM_LAST_NAME, last, std::size(last));
    os::WStrCopy(g_add.display_name, QX_CONTACT_NAME, first);
    // The space is added only after a first name: "Ann" and "Lee" give "Ann Lee", while "Lee"
    // alone gets no leading space.
    if (first[0]) os::WStrCat(g_add.display_name, QX_CONTACT_NAME, u" ");
    os::WStrCat(g_add.display_name, QX_CONTACT_NAME, last);
    if (first[0] == 0 && last[0] == 0) ReadText(contact, os::PIM_COMPANY_NAME, g_add.display_name, QX_CONTACT_LAST_NAME + 1);
    if (menu) {
      char16_t caption[QX_CONTACT_NAME + 32];
      CaptionText(caption, std::size(caption));
      // The greyed line serves as a title; its id 0 is also the value for no choice.
      os::AppendMenu(menu, os::MF_STRING | os::MF_GRAYED, 0, caption);
    }
    for (int i = 0; i < QX_CONTACT_ROWS; ++i) {
      ContactNumberEntry& row = g_rows[i];
      ReadText(contact, kRowFields[i], row.number, QX_CONTACT_NUMBER);
      if (row.number[0] == 0) continue;
      // Counting up before assigning makes orders start at 1 and run without gaps, however many
      // rows were skipped.
      row.order = ++g_add.offer_count;
      char16_t text[QX_CONTACT_NUMBER];
      // This labelled text is for display only; the call uses row.number.
      os::WFormat(text, std::size(text), u" %s: %s", row.label, row.number);
      if (menu) os::AppendMenu(menu, os::MF_STRING, static_cast<uintptr_t>(row.order), text);
      else os::WStrCopy(g_add.offers[row.order], QX_CONTACT_NUMBER, text);
    }
    os::PimRelease(contact);
  }

  // Also reached when the contact could not be fetched, since the count is then still 0.
  if (g_add.offer_count == 0) {
    if (menu) os::DestroyMenu(menu);
    os::MessageBox(owner, u"No numbers to call!", u"Zenvaro Duvra\u2122", os::MB_OK | os::MB_ICONEXCLAMATION);
    os::PimLogoff(app);
    os::PimRelease(app);
    os::CoUninitialize();
    return os::S_OK;
  }

  if (g_add.offer_count == 1) {
    g_add.choice = 1;
  } else if (menu) {
    // With TPM_RETURNCMD the call returns the picked item's id, which is the row's order, or 0
    // when the menu is dismissed.
    g_add.choice = os::TrackPopupMenuEx(menu, os::TPM_RETURNCMD | os::TPM_CENTERALIGN | os::TPM_VCENTERALIGN,
                                        os::GetSystemMetrics(os::SM_CXSCREEN) / 2,
                                        os::GetSystemMetrics(os::SM_CYSCREEN) / 2, owner, nullptr);
  } else {
    // Anything but IDOK, a dialog that failed to open included, counts as no choice.
    if (os::DialogBoxIndirectParam(g_add.instance, &kChoiceDialog, owner, ChoiceProc, 0) != os::IDOK) g_add.choice = 0;
  }
  if (menu) os::DestroyMenu(menu);
  // The session can end before the call is placed because the numbers were copied into g_rows.
  os::PimLogoff(app);
  os::PimRelease(app);
  os::CoUninitialize();

  if (g_add.choice <= 0 || g_add.choice > g_add.offer_count) return os::S_OK;
  // Orders are unique among offered rows, so the first match is the only one.
  for (const ContactNumberEntry& row : g_rows)
    if (row.order == g_add.choice) {
      HandOver(row.number);
      break;
    }
  return os::S_OK;
}
