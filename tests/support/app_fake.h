// Test stand-in for the application's notice functions (ua/neighbours.h). Each window command
// a notice would post to the main window is recorded, with copies of its data, in the order
// posted; a notice that posts nothing (the tone stop) is recorded with command 0. Tests read
// the record and wait for a command with a bound; a listener sees each entry as it is made.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ua/records.h"

struct AppNotice {
  std::string notice;   // the notice function, e.g. "qxPhoneRegState"
  int command = 0;      // window command posted (QXCMD_*), 0 when none
  long value = 0;       // the posted word (state, code, digit, seconds, jitter)
  long value2 = 0;      // second word (RTCP lost packets, transfer state record's state)
  std::u16string text_a;  // first text (URI, reason, transfer text, message sender)
  std::u16string text_b;  // second text (display name)
  SipStatusInfo info{};
  int end_reason = -1;
  // Received message record (QXCMD_MESSAGE_RECEIVED).
  int kind = -1;
  std::string body, content_type, encoding, language, disposition;
  std::string accept, accept_language, accept_encoding;  // a refusal of a sent message
};

void app_fake_reset();
std::vector<AppNotice> app_fake_notices();
// Waits up to timeout_ms for a notice with the command at an index >= from; true with a copy
// in out (may be null). Every wait is bounded.
bool app_fake_wait(int command, int timeout_ms, AppNotice* out = nullptr, size_t from = 0);
size_t app_fake_count();
// Called with each notice after it was recorded, on the thread that raised it.
void app_fake_set_listener(void (*listener)(const AppNotice& notice));
// Called when a media time-out asks the application to hang up (the phone core's hang-up).
void app_fake_set_hangup(void (*hangup)());
// Refuses every received message body (as a busy application would); off after reset.
void app_fake_refuse_messages(bool on);
// Reports the application busy to the user agent (qxPhoneBusy); off after reset.
void app_fake_set_busy(bool on);
// UTF-16 to UTF-8, for printing.
std::string app_fake_narrow(const std::u16string& text);
