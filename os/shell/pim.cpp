// The contacts store over a vCard file, and the object model the add-ins use (see pim.h).
#include "os/shell/pim.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <fstream>
#include <mutex>
#include <new>
#include <string_view>
#include <vector>

#include "os/kernel/text.h"

namespace os {

// vCard text is parsed into contact records in a process-wide store behind a mutex, and the
// records are then served through small heap objects. Loading builds the new list first and swaps
// it in whole. The calls have an order: the store must be open for PimCreateApplication to
// succeed, and PimLogon must precede PimGetItemFromOid, whose item PimItemGet reads. Objects and
// strings handed out belong to the caller, who gives them back through PimRelease and
// SysFreeString.
struct PimApplication {
  bool logged_on = false;
};
// Holds its own copy of the record, so it stays readable after the store is reloaded or closed.
struct PimItem {
  PimContactRecord record;
};

namespace {

struct Store {
  std::mutex lock;
  // Kept apart from the list because a loaded text without contacts still counts as open.
  bool open = false;
  std::vector<PimContactRecord> contacts;
};
Store& S() {
  static Store* store = new Store();
  return *store;
}
std::atomic<HRESULT> g_fail_create{0};
std::atomic<HRESULT> g_fail_logon{0};

std::string Upper(std::string_view text) {
  std::string out(text);
  // The cast to unsigned char matters: toupper is undefined for negative values, which bytes above
  // 0x7F can be.
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// Undoes the vCard escapes of one value component.
std::string Unescape(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      const char next = text[++i];
      // An escaped line break becomes a blank, and any other escaped character stands for itself:
      // "a\,b" gives "a,b". A lone backslash at the end is kept.
      out += next == 'n' || next == 'N' ? ' ' : next;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The components of a structured value, split at ";" not escaped.
std::vector<std::string> Components(std::string_view value) {
  std::vector<std::string> parts;
  std::string current;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\\' && i + 1 < value.size()) {
      // The pair is copied with its backslash, so that an escaped ";" does not split and Unescape
      // still sees the escape. "Doe\;X;Ann" gives "Doe;X" and "Ann".
      current += value[i];
      current += value[++i];
    } else if (value[i] == ';') {
      parts.push_back(Unescape(current));
      current.clear();
    } else {
      current += value[i];
    }
  }
  // Added even when empty, so the result has at least one part and callers may read the first
  // without a check.
  parts.push_back(Unescape(current));
  return parts;
}

std::u16string Field(const std::string& utf8) {
  std::u16string text = Widen(utf8);
  // Control characters never reach a contact's text.
  for (char16_t& c : text)
    if (c < 0x20 || c == 0x7F) c = u' ';
  // Cut after widening, so the limit counts UTF-16 units rather than bytes.
  if (text.size() > kPimMaxText) text.resize(kPimMaxText);
  return text;
}

// The first number in the card wins, the next goes to the second slot, and further ones are
// dropped. PIM_FIELD_COUNT as second means there is no second slot.
void SetIfEmpty(PimContactRecord* r, PimField first, PimField second, const std::u16string& number) {
  if (r->field[first].empty()) r->field[first] = number;
  else if (second != PIM_FIELD_COUNT && r->field[second].empty()) r->field[second] = number;
}

// One TEL property: its types decide the slot; fax lines are not telephone numbers.
void AddTelephone(PimContactRecord* r, const std::string& params, std::string value) {
  // The types are every parameter word, with or without "TYPE=", split at "," and ";".
  std::vector<std::string> types;
  std::string word;
  // The added ";" ends the last word. "type=work,voice" gives WORK and VOICE; quotation marks are
  // dropped.
  for (char c : Upper(params) + ";") {
    if (c == ';' || c == ',') {
      if (word.rfind("TYPE=", 0) == 0) word = word.substr(5);
      if (!word.empty()) types.push_back(word);
      word.clear();
    } else if (c != '"') {
      word += c;
    }
  }
  auto has = [&](const char* t) { return std::find(types.begin(), types.end(), t) != types.end(); };
  if (has("FAX")) return;
  // Strips a URI prefix in either case, so "tel:123" is stored as "123".
  if (value.size() > 4 && Upper(value.substr(0, 4)) == "TEL:") value = value.substr(4);
  const std::u16string number = Field(Unescape(value));
  if (number.empty()) return;
  // The first match decides, so the order matters: a number marked both CELL and WORK becomes the
  // mobile one. One with none of these types counts as a home number.
  if (has("CELL")) SetIfEmpty(r, PIM_MOBILE_TEL, PIM_FIELD_COUNT, number);
  else if (has("PAGER")) SetIfEmpty(r, PIM_PAGER, PIM_FIELD_COUNT, number);
  else if (has("CAR")) SetIfEmpty(r, PIM_CAR_TEL, PIM_FIELD_COUNT, number);
  else if (has("X-RADIO") || has("RADIO")) SetIfEmpty(r, PIM_RADIO_TEL, PIM_FIELD_COUNT, number);
  else if (has("WORK")) SetIfEmpty(r, PIM_BUSINESS_TEL, PIM_BUSINESS2_TEL, number);
  else SetIfEmpty(r, PIM_HOME_TEL, PIM_HOME2_TEL, number);
}

// The caller frees the result with SysFreeString. An empty text gives an empty string; null means
// that memory ran out.
BSTR Copy(std::u16string_view text) {
  BSTR out = new (std::nothrow) char16_t[text.size() + 1];
  if (!out) return nullptr;
  std::copy(text.begin(), text.end(), out);
  out[text.size()] = 0;
  return out;
}

}  // namespace

int PimStoreLoad(std::string_view text) {
  // Unfold: a line break followed by a blank or a tab continues the line.
  std::vector<std::string> lines;
  std::string line;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      // CR LF counts as one break; otherwise the LF would hide the blank that marks a continued
      // line.
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      if (i + 1 < text.size() && (text[i + 1] == ' ' || text[i + 1] == '\t')) {
        // The blank itself is dropped too: "TEL:12", a break and " 34" join to "TEL:1234".
        ++i;
        continue;
      }
      lines.push_back(std::move(line));
      line.clear();
    } else {
      line += c;
    }
  }
  // Keeps a last line that has no line break.
  if (!line.empty()) lines.push_back(std::move(line));

  std::vector<PimContactRecord> contacts;
  PimContactRecord current;
  bool inside = false;
  for (const std::string& l : lines) {
    // The first colon ends the name, so later ones stay in the value. Lines without one, blank
    // lines among them, are skipped.
    const size_t colon = l.find(':');
    if (colon == std::string::npos) continue;
    std::string name = Upper(std::string_view(l).substr(0, colon));
    const std::string value = l.substr(colon + 1);
    std::string params;
    if (const size_t semi = name.find(';'); semi != std::string::npos) {
      // Positions found in the upper-case name fit the original line, as Upper keeps the length.
      // In "TEL;CELL:123" they are 3 and 8, which gives "CELL".
      params = l.substr(semi + 1, colon - semi - 1);
      name.resize(semi);
    }
    // A group prefix is dropped, so "item1.TEL" is read as "TEL".
    if (const size_t dot = name.rfind('.'); dot != std::string::npos) name = name.substr(dot + 1);  // group
    if (name == "BEGIN" && Upper(value) == "VCARD") {
      // Starting afresh discards a card that was not ended.
      current = PimContactRecord();
      inside = true;
    } else if (name == "END" && Upper(value) == "VCARD") {
      // Cards beyond the limit are still parsed but not kept.
      if (inside && contacts.size() < kPimMaxContacts) contacts.push_back(current);
      inside = false;
    } else if (!inside) {
      continue;
    } else if (name == "N") {
      const std::vector<std::string> parts = Components(value);
      current.field[PIM_LAST_NAME] = Field(parts[0]);
      if (parts.size() > 1) current.field[PIM_FIRST_NAME] = Field(parts[1]);
    } else if (name == "ORG") {
      current.field[PIM_COMPANY_NAME] = Field(Components(value)[0]);
    } else if (name == "TEL") {
      AddTelephone(&current, params, value);
    }
  }
  // Taken only after parsing, so readers are not held up and see either the old list or the new
  // one.
  std::lock_guard<std::mutex> lock(S().lock);
  S().contacts = std::move(contacts);
  S().open = true;
  return static_cast<int>(S().contacts.size());
}

int PimStoreOpen(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string data;
  if (in) {
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    in.seekg(0);
    // The size is checked before memory is taken for it; tellg gives -1 on failure, which the
    // first test catches.
    if (size >= 0 && static_cast<size_t>(size) <= kPimMaxFileBytes) {
      data.resize(static_cast<size_t>(size));
      in.read(data.data(), size);
      // Returns before the lock below, because PimStoreLoad takes it itself. Any failure to open
      // or read falls through, which empties the store and returns -1.
      if (in) return PimStoreLoad(data);
    }
  }
  std::lock_guard<std::mutex> lock(S().lock);
  S().contacts.clear();
  S().open = false;
  return -1;
}

void PimStoreClose() {
  std::lock_guard<std::mutex> lock(S().lock);
  S().contacts.clear();
  S().open = false;
}

size_t PimStoreCount() {
  std::lock_guard<std::mutex> lock(S().lock);
  return S().contacts.size();
}

bool PimStoreGet(int32_t oid, PimContactRecord* out) {
  std::lock_guard<std::mutex> lock(S().lock);
  // Ids start at 1: id 1 is the first contact, and 0 or a negative id is refused. Loading another
  // text may give an id to a different contact.
  if (oid < 1 || static_cast<size_t>(oid) > S().contacts.size() || !out) return false;
  *out = S().contacts[static_cast<size_t>(oid) - 1];
  return true;
}

HRESULT CoInitializeEx(void*, DWORD) { return S_OK; }
void CoUninitialize() {}

HRESULT PimCreateApplication(PimApplication** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // Reads and clears the planned failure in one step, so it hits a single call. A null out
  // returned earlier does not use it up.
  if (const HRESULT hr = g_fail_create.exchange(0); hr != 0) return hr;
  {
    std::lock_guard<std::mutex> lock(S().lock);
    // Without an open store the caller gets the answer for a class that is not registered.
    if (!S().open) return REGDB_E_CLASSNOTREG;
  }
  *out = new (std::nothrow) PimApplication();
  return *out ? S_OK : E_FAIL;
}

HRESULT PimLogon(PimApplication* app, HWND) {
  if (!app) return E_POINTER;
  if (const HRESULT hr = g_fail_logon.exchange(0); hr != 0) return hr;
  app->logged_on = true;
  return S_OK;
}

HRESULT PimLogoff(PimApplication* app) {
  if (!app) return E_POINTER;
  app->logged_on = false;
  return S_OK;
}

HRESULT PimGetVersion(PimApplication* app, BSTR* out) {
  if (!app || !out) return E_POINTER;
  *out = Copy(u"2.0");
  return *out ? S_OK : E_FAIL;
}

HRESULT PimGetItemFromOid(PimApplication* app, int32_t oid, PimItem** out) {
  if (!app || !out) return E_POINTER;
  *out = nullptr;
  // *out is already null here, so a failed call leaves no stale pointer with the caller.
  if (!app->logged_on) return E_FAIL;
  PimContactRecord record;
  if (!PimStoreGet(oid, &record)) return E_INVALIDARG;
  *out = new (std::nothrow) PimItem{std::move(record)};
  return *out ? S_OK : E_FAIL;
}

// Each call makes a fresh copy for the caller to free. A field the card did not fill gives an
// empty string, not null.
HRESULT PimItemGet(PimItem* item, PimField field, BSTR* out) {
  if (!item || !out) return E_POINTER;
  *out = nullptr;
  if (field < 0 || field >= PIM_FIELD_COUNT) return E_INVALIDARG;
  *out = Copy(item->record.field[field]);
  return *out ? S_OK : E_FAIL;
}

void PimRelease(PimApplication* app) { delete app; }
// Items keep no link to their application, so the two may be released in either order; null is
// accepted.
void PimRelease(PimItem* item) { delete item; }
void SysFreeString(BSTR text) { delete[] text; }

// Stays set until the next PimCreateApplication with a non-null out; passing 0 cancels it.
void PimFailNextCreate(HRESULT hr) { g_fail_create = hr; }
void PimFailNextLogon(HRESULT hr) { g_fail_logon = hr; }

}  // namespace os
