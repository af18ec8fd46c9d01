#include "ua/events.h"

#include <cstring>

#include "ua/command.h"
#include "ua/core.h"
#include "ua/neighbours.h"

void ua_text_to_wide(const char* text, char16_t* out, size_t out_units) {
  if (!out || out_units == 0) return;
  out[0] = 0;
  if (!text) return;
  size_t limit = out_units - 1;
  if (limit > UA_WIDE_TEXT_MAX) limit = UA_WIDE_TEXT_MAX;
  size_t i = 0;
  for (; i < limit && text[i] != '\0'; ++i) out[i] = static_cast<unsigned char>(text[i]);
  out[i] = 0;
}

namespace {

// Widens a bounded record field (it may lack its terminator when filled carelessly).
template <size_t N>
void widen_field(const char (&field)[N], char16_t* out) {
  char copy[N + 1];
  std::memcpy(copy, field, N);
  copy[N] = '\0';
  ua_text_to_wide(copy, out);
}

void end_every_call(int32_t newest) {
  UaCommand command{};
  command.code = UA_CMD_END_AFTER_CALL;
  command.u.value = newest;
  ua_command(&command, nullptr, 0);
}

}  // namespace

void ua_deliver_event(const UaEvent* event) {
  if (!event) return;
  char16_t a[UA_WIDE_TEXT_MAX + 1] = {0};
  char16_t b[UA_WIDE_TEXT_MAX + 1] = {0};
  SipStatusInfo info{event->source_kind, event->method, event->status};
  // The calls there are as the event arrives (taken before the application is told).
  const int32_t newest = ua_call_newest_number();
  switch (event->code) {
    case UA_EVENT_INCOMING_CALL:
      widen_field(event->remote_uri, a);
      widen_field(event->display_name, b);
      qxPhoneIncomingCall(a, b);
      break;
    case UA_EVENT_CONNECTED:
    case UA_EVENT_INCOMING_ESTABLISHED:
      widen_field(event->remote_uri, a);
      widen_field(event->display_name, b);
      qxPhoneConnected(a, b);
      break;
    case UA_EVENT_REMOTE_RINGING:
      widen_field(event->remote_uri, a);
      qxPhoneRemoteRinging(a);
      break;
    case UA_EVENT_PROGRESS:
      widen_field(event->display_name, b);
      qxPhoneToneStop(b, event->progress[0], event->progress[1]);
      break;
    case UA_EVENT_CALL_ENDED:
    case UA_EVENT_REMOTE_BYE:
      // The application hears of the end first, then the other calls of this moment end: the
      // command names the newest call now, so a call the application places in answer (a
      // newer one) is not ended by it.
      qxPhoneCallEndStatus(&info, QX_END_FAILED);
      end_every_call(newest);
      break;
    case UA_EVENT_INCOMING_WITHDRAWN:
      qxPhoneCallEndStatus(&info, QX_END_DECLINED);
      break;
    case UA_EVENT_REG_STATE:
      widen_field(event->reason_text, a);
      qxPhoneRegState(event->reg_state, a, &info);
      break;
    case UA_EVENT_XFER_STATUS:
      qxPhoneXferState(10, &info, b);
      break;
    case UA_EVENT_HELD:
      qxPhoneHeld();
      break;
    case UA_EVENT_REMOTE_VIDEO_ONLY:
    case UA_EVENT_REMOTE_AUDIO_ONLY:
    case UA_EVENT_REMOTE_NO_MEDIA:
      qxPhoneRemoteMedia(event->code);
      break;
    case UA_EVENT_STATUS_17:
    case UA_EVENT_ERROR_ANSWERED:
      qxPhoneStatusPost(&info);
      break;
    case UA_EVENT_BUSY_REFUSED:
      qxPhoneCallEndStatus(&info, QX_END_BUSY);
      break;
    case UA_EVENT_XFER_CALLED:
    case UA_EVENT_XFER_FAILED:
    case UA_EVENT_XFER_TRANSFERRING:
    case UA_EVENT_XFER_TRANSFERRED:
      widen_field(event->xfer_text, b);
      qxPhoneXferState(event->code, nullptr, b);
      break;
    case UA_EVENT_AUTH_FAILED:
      widen_field(event->reason_text, a);
      qxPhoneAuthFailed(&info, a, QX_END_FAILED);
      end_every_call(newest);
      break;
    case UA_EVENT_SERVICE_UNAVAILABLE:
      qxPhoneCallEndStatus(&info, QX_END_UNAVAILABLE);
      break;
    case UA_EVENT_SESSION_INTERVAL: {
      char interval[sizeof event->interval_text + 1];
      std::memcpy(interval, event->interval_text, sizeof event->interval_text);
      interval[sizeof event->interval_text] = '\0';
      qxPhoneSessionTimerPost(interval);
      break;
    }
    default:
      break;  // 1, 12, 16 and unknown codes: nothing
  }
}

void ua_post_event(const UaEvent* event) {
  if (ua_is_running()) ua_deliver_event(event);
}

int ua_deliver_info(const SipBodyPart* parts, int count, const char* sender,
                    SipAcceptInfo* accept, int kind) {
  SipBodyPart table[UA_BODY_PARTS] = {};
  if (count < 0) count = 0;
  if (count > UA_BODY_PARTS) count = UA_BODY_PARTS;
  if (!parts) count = 0;
  for (int i = 0; i < count; ++i) table[i] = parts[i];
  if (count > 0 && table[0].content_type &&
      std::strcmp(table[0].content_type, "application/dtmf-relay") == 0) {
    // "Signal=5" or "Signal= 5": the digit is the character after the first "=", skipping
    // one blank. The body is not terminated, so stay within its length.
    const char* body = table[0].body;
    int length = body ? table[0].length : 0;
    int eq = -1;
    for (int i = 0; i < length; ++i) {
      if (body[i] == '=') {
        eq = i;
        break;
      }
    }
    char digit = 0;
    if (eq >= 0 && eq + 1 < length) {
      digit = body[eq + 1];
      if (digit == ' ' && eq + 2 < length) digit = body[eq + 2];
      if (digit == ' ') digit = 0;
    }
    // A relay body without a digit is taken and shows nothing (it names no content the
    // application could accept instead).
    if (digit != 0) qxPhoneDigitIn(digit);
    return 1;
  }
  char16_t wide_sender[UA_WIDE_TEXT_MAX + 1];
  ua_text_to_wide(sender, wide_sender);
  SipAcceptInfo scratch{};
  SipAcceptInfo* out = accept ? accept : &scratch;
  int taken = qxPhoneMessageIn(table, count, wide_sender, out->types, out->encodings,
                               out->languages, kind);
  out->types[sizeof out->types - 1] = '\0';
  out->encodings[sizeof out->encodings - 1] = '\0';
  out->languages[sizeof out->languages - 1] = '\0';
  if (taken == UA_CONTENT_BUSY) return UA_CONTENT_BUSY;
  return taken ? UA_CONTENT_TAKEN : UA_CONTENT_REFUSED;
}

void ua_deliver_content_result(int result, const char* accept, const char* accept_language,
                               const char* accept_encoding) {
  qxPhoneContentRefused(result, accept, accept_language, accept_encoding);
}

void ua_deliver_peer_text_a(const char* text) {
  char16_t wide[UA_WIDE_TEXT_MAX + 1];
  ua_text_to_wide(text, wide);
  qxPhonePeerTextAPost(wide);
}

void ua_deliver_peer_text_b(const char* text) {
  char16_t wide[UA_WIDE_TEXT_MAX + 1];
  ua_text_to_wide(text, wide);
  qxPhonePeerTextBPost(wide);
}
