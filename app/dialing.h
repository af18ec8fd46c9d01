// Dialing helpers: whether a call can go over VoIP, and the dial request other parts of the
// program use to dial a number. User-interface thread only.
#pragma once

// 1 when a call would go over VoIP: network up, registered (or direct dialling), no
// "service unavailable", and the cellular dialer does not take the call.
int qxDialUseVoip();
// Dials a number given by another part of the program (nothing while a call is connected,
// being set up or hung up): the number (when not empty) becomes the dial box, dialling is
// set and QXCMD_DIAL with the call kind is posted to the main window. With translate set
// the dial box is formatted for the handheld's dialing rules once those are present.
void qxDialRequest(const char16_t* number, int kind, int translate);
