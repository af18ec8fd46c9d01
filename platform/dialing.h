// Dialing location: numbers rewritten into the canonical +country (area) number form and
// translated by the telephony system's dialing location before cellular dialing.
// Numbers are UTF-16 buffers of QX_DIAL_NUMBER characters.
#pragma once

inline constexpr int QX_DIAL_NUMBER = 260;

// Rewrites "(AAA) NNN..." as "+K (AAA) NNN..." with country code K, and "+KAAAN..." (no
// blank among the 2nd to 5th characters) as "+K (AAA) N...", then translates in place.
// A rewrite that would not fit the buffer leaves the number as it was.
void qxDialNumberFormat(void* instance, char16_t* number, int country_code);
// Translates in place; the tone or pulse marker "T"/"P" before the result is dropped.
// Without a translation the number stays unchanged.
void qxDialNumberTranslate(void* instance, char16_t* number);
// Shows the dialing-properties dialog owned by the window (when there is one to show).
void qxDialLocGet(void* instance, void* owner);
