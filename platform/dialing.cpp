// Dialing-location rewrite and translation.
#include "platform/dialing.h"

#include <string>

#include "os/net/telephony.h"
#include "os/kernel/text.h"

// Brings a phone number into canonical form and has the telephony system translate it, all in the
// caller's buffer. Formatting always ends in qxDialNumberTranslate, whether or not a pattern
// matched.
void qxDialNumberFormat(void* instance, char16_t* number, int country_code) {
  if (!number) return;
  const std::u16string n(os::WView(number));
  std::u16string rewritten = n;
  if (n.size() >= 6 && n[0] == u'(' && n[4] == u')' && n[5] == u' ') {
    rewritten = os::WFormatString(u"+%d (", country_code) + n.substr(1, 3) + u") " + n.substr(6);
  } else if (n.size() >= 5 && n[0] == u'+' && n[1] != u' ' && n[2] != u' ' && n[3] != u' ' &&
             n[4] != u' ') {
    // "+12125551234" becomes "+1 (212) 5551234": one digit of country code, three of area code,
    // then the rest.
    rewritten = os::WFormatString(u"+%c (", n[1]) + n.substr(2, 3) + u") " + n.substr(5);
  }
  // Strictly less, so the terminator still fits: at most 259 characters.
  if (rewritten.size() < QX_DIAL_NUMBER) os::WStrCopy(number, QX_DIAL_NUMBER, rewritten);
  qxDialNumberTranslate(instance, number);
}

void qxDialNumberTranslate(void*, char16_t* number) {
  if (!number) return;
  char16_t dialable[QX_DIAL_NUMBER] = {};
  if (!os::TranslateAddress(number, dialable, QX_DIAL_NUMBER)) return;
  dialable[QX_DIAL_NUMBER - 1] = 0;
  const char16_t* from = dialable;
  if (*from == u'T' || *from == u'P') ++from;
  os::WStrCopy(number, QX_DIAL_NUMBER, os::WView(from));
}

void qxDialLocGet(void*, void* owner) { os::ShowTranslateDialog(owner); }
