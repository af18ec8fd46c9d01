// Dialing helpers: whether a call can go over VoIP, the handheld's dialing location and its
// default country and area codes, the dial request other parts of the program use, the
// missed-call counter and the unread-voicemail count. User-interface thread only.
#pragma once

#include <cstdint>

// 1 when a call would go over VoIP: network up, registered (or direct dialling), no
// "service unavailable", and the cellular dialer does not take the call.
int qxDialUseVoip();
// Makes the handheld's dialing location ("CurrentLoc") match the path a call would take:
// the VoIP profile, else the first location named "Mobile" (none: nothing changes).
void qxDialLocationSet();
// The address book's default country and area codes as numbers (defaults 1 and 415; an
// empty text counts as 1; the leading digits are read, 0 when there are none).
int qxDialCountryGet();
int qxDialAreaGet();
// Dials a number given by another part of the program (nothing while a call is connected,
// being set up or hung up): the number (when not empty) becomes the dial box, which with
// translate set is formatted for the handheld's dialing rules; then dialling is set and
// QXCMD_DIAL with the call kind is posted to the main window.
void qxDialRequest(const char16_t* number, int kind, int translate);
// The missed-call counter "dwMissed": with write clear only read; with write set store 0
// (reset) or the old value + 1, and return the stored value.
uint32_t qxMissedCount(int write, int reset);
// Unread voicemail messages of the handheld's message store (default 0).
uint32_t qxVoicemailCountGet();
