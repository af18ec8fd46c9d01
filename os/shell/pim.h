// The contacts store of the handheld: the contacts application's object model in the shape
// its add-ins use (start, create the application object, log on, fetch an item by its
// object id, read its texts, log off, release), over contacts read from a vCard file.
//
// One store per process: the contacts application opens its file with PimStoreOpen and
// its add-ins, loaded into the same process, reach the contacts through the object
// model. Object ids are the 1-based positions of the contacts in the file. Texts handed
// out are allocated for the caller and freed with SysFreeString.
//
// Bounds: a vCard file of at most kPimMaxFileBytes, at most kPimMaxContacts contacts; each
// text is cut to kPimMaxText characters. Lines are unfolded; the escapes "\\", "\,", "\;"
// and "\n" are undone; a line that cannot be read is skipped, never trusted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "os/user/window.h"

namespace os {

using HRESULT = int32_t;
using BSTR = char16_t*;
inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
inline constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154u);
inline constexpr bool FAILED(HRESULT hr) { return hr < 0; }

inline constexpr size_t kPimMaxFileBytes = 4u << 20;
inline constexpr size_t kPimMaxContacts = 10000;
inline constexpr size_t kPimMaxText = 255;

// The texts of a contact, in the order the add-ins read them.
enum PimField {
  PIM_FIRST_NAME,
  PIM_LAST_NAME,
  PIM_COMPANY_NAME,
  PIM_BUSINESS_TEL,
  PIM_MOBILE_TEL,
  PIM_HOME_TEL,
  PIM_HOME2_TEL,
  PIM_CAR_TEL,
  PIM_BUSINESS2_TEL,
  PIM_RADIO_TEL,
  PIM_PAGER,
  PIM_FIELD_COUNT
};

struct PimContactRecord {
  std::u16string field[PIM_FIELD_COUNT];
};

// Store (the contacts application's side).
// Reads the vCard file (a path of this machine); the number of contacts, or -1 when the
// file cannot be read or is too large (the store is then empty).
int PimStoreOpen(const std::string& path);
// Parses vCard text into the store (tests and the file reader); the count of contacts.
int PimStoreLoad(std::string_view vcard_text);
void PimStoreClose();
size_t PimStoreCount();
// A copy of contact `oid` (1-based); false when there is none.
bool PimStoreGet(int32_t oid, PimContactRecord* out);

// The object model (the add-ins' side).
struct PimApplication;
struct PimItem;
HRESULT CoInitializeEx(void* reserved, DWORD flags);
void CoUninitialize();
// Creating the application object fails (REGDB_E_CLASSNOTREG) while no store is open.
HRESULT PimCreateApplication(PimApplication** out);
HRESULT PimLogon(PimApplication* app, HWND owner);
HRESULT PimLogoff(PimApplication* app);
HRESULT PimGetVersion(PimApplication* app, BSTR* out);
HRESULT PimGetItemFromOid(PimApplication* app, int32_t oid, PimItem** out);
// A text of the contact (an empty text when the contact has none).
HRESULT PimItemGet(PimItem* item, PimField field, BSTR* out);
void PimRelease(PimApplication* app);
void PimRelease(PimItem* item);
void SysFreeString(BSTR text);

// Tests: the next PimCreateApplication or PimLogon fails with `hr` (0 clears).
void PimFailNextCreate(HRESULT hr);
void PimFailNextLogon(HRESULT hr);

}  // namespace os
