// The contacts add-in: a menu command of the contacts application that hands a contact's
// telephone number to the phone program, by QXM_CALL_REQUEST to its running main window or
// by starting it with "-i <number>".
//
// Runs on the contacts application's thread, from start to end of each command. The
// module state lives while the library is loaded; every command rebuilds the offer list
// from nothing before it fetches the contact, so nothing of an earlier command is handed
// over. Every text taken from the contact is cut to its field.
#pragma once

#include <cstdint>

#include "os/shell/pim.h"
#include "os/user/window.h"

inline constexpr int QX_CONTACT_ROWS = 8;
inline constexpr int QX_CONTACT_LABEL = 10;   // 9 characters and the terminator
inline constexpr int QX_CONTACT_NUMBER = 80;  // 79 characters and the terminator
inline constexpr int QX_CONTACT_FIRST_NAME = 16;
inline constexpr int QX_CONTACT_LAST_NAME = 80;
inline constexpr int QX_CONTACT_NAME = QX_CONTACT_FIRST_NAME + 1 + QX_CONTACT_LAST_NAME + 1;
inline constexpr os::UINT QX_CONTACT_CALL_REQUEST = 0xCA3;  // the phone's QXM_CALL_REQUEST
inline constexpr char16_t QX_CONTACT_PHONE_CLASS[] = u"ZenvaroDuvra";

// Dialog 101: the choice among several numbers where the popup-menu form is not used.
inline constexpr int QX_CONTACT_DIALOG = 101;
inline constexpr int QX_CONTACT_LIST = 1000;

struct ContactNumberEntry {
  int order;  // 0: not offered; else the 1-based position in the offer list
  char16_t label[QX_CONTACT_LABEL];
  char16_t number[QX_CONTACT_NUMBER];
};

struct ContactAddInState {
  os::HINSTANCE instance = nullptr;
  int offer_count = 0;
  char16_t display_name[QX_CONTACT_NAME] = {};
  int popup_form = 0;
  int dialog_rows = 0;
  int choice = 0;
  char16_t offers[QX_CONTACT_ROWS + 1][QX_CONTACT_NUMBER] = {};  // indexed by order number
};

extern "C" {
// The contacts application's command entry: (owner window, item type, item count, item
// ids, reserved). Only the first id is used. A failure to reach the contacts is returned;
// otherwise S_OK.
__attribute__((visibility("default"))) os::HRESULT CePimCommand(os::HWND owner, uint32_t item_type,
                                                                uint32_t item_count, const uint32_t* item_ids,
                                                                void* reserved);
}
