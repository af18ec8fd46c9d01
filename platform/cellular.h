// Cellular telephony, the radio interface and SMS, as the user interface reaches them.
//
// Telephony, the radio interface ("ril.dll") and the SMS library ("sms.dll") are opened by
// no path of the phone program, so these entry points always find the link closed: each
// answers as a closed link and leaves its outputs as the caller set them, except where a
// text output is stated to be emptied. The opening machinery is not built. Two radio
// queries that no path calls reach their services directly. Calls come from the
// user-interface thread; the one flag kept is atomic.
#pragma once

#include <cstdint>

// ---- Telephony ----
// An empty number sets the no-number flag; otherwise no call can be placed (no line).
void qxCellDial(const char16_t* number);
void qxCellAnswer();
void qxCellDrop();
// 0: the request is not accepted.
int qxCellHold(int on);
int qxCellDigitsSend(const char16_t* digits);
void qxCellGainSet(int level, int maximum);
// 0 with *percent untouched.
int qxCellSignalGet(int* percent);
// Empty texts (out[0] = 0); the caller's buffer is otherwise untouched.
void qxCellOperatorGet(char16_t* out);
void qxCellOperatorText(char16_t* out);
void qxCellStop();
// The no-number flag set by a dial with an empty number (cleared by a dial with one).
int qxCellNoNumber();
// Starts "\Windows\ctlpnl.exe" with "cplmain.cpl,20,1" (the phone settings page): 1 when
// the program was started, 0 when it is not there or cannot run.
int qxCtlPanelPhoneOpen();

// ---- Radio interface ----
// 0 with *flag untouched: the radio interface is not open.
int qxRilCallActive(int* flag);
int qxRilAudioSet(int on);
int qxRilSignalGet();
void qxRilClose();
// The radio's power through the system's "\windows\ossvcs.dll" (functions by number 217
// and 218): without `set`, *state receives the 32-bit state read; with it, 1 or 0 (as *state
// is non-zero or not) is passed on. 1 when the library and the function were there, else 0
// with *state untouched.
int qxRadioPower(uint32_t* state, int set);
// Driver message 102 to the wave driver "WAV1:": 1 when the driver answered it, else 0.
int qxRadioWaveQuery();

// ---- SMS ----
// 0 with every output untouched: SMS is not open.
int qxSmsPop(char16_t* sender, char16_t* text, void* receive_time);
int qxSmsSend(const char16_t* number, const char16_t* text);
int qxSmsClose();
