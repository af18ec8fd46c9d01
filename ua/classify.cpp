#include "ua/classify.h"

#include <cstring>

#include "sip/config.h"
#include "sip/random.h"
#include "sip/strings.h"
#include "sip/transport.h"
#include "sip/writer.h"
#include "ua/core.h"
#include "ua/events.h"
#include "ua/neighbours.h"
#include "ua/transaction.h"

namespace {

// The request the classification has answered itself (an in-dialog NOTIFY), so that no
// handler answers it a second time; cleared as each request is classified.
const SipParsedMessage* g_answered = nullptr;

constexpr int kBufferSize = 32768;

// The Allow list of a 405 and of an OPTIONS answer (which adds MESSAGE).
constexpr int32_t kAllow[] = {SIP_METHOD_INVITE, SIP_METHOD_CANCEL, SIP_METHOD_ACK,
                              SIP_METHOD_BYE,    SIP_METHOD_REFER,  SIP_METHOD_OPTIONS,
                              SIP_METHOD_NOTIFY, SIP_METHOD_INFO};

void set_allow(SipMessage* request, bool with_message) {
  int n = 0;
  for (int32_t m : kAllow) request->content.allow[n++] = m;
  if (with_message) request->content.allow[n++] = SIP_METHOD_MESSAGE;
  while (n < SIP_MAX_ALLOW) request->content.allow[n++] = 0;
}

int reply(SipMessage* request, int status, const char* source, uint16_t source_port) {
  if (!request) return 1;
  static char buffer[kBufferSize];
  int length = sip_msg_print_response(buffer, request, nullptr, status, kBufferSize, nullptr, 0);
  if (length <= 0 || !source || !*source) return 1;
  uint16_t port = ua_response_port(request, source_port);
  return sip_send_datagram(source, port, buffer, static_cast<size_t>(length)) < 0 ? 1 : 0;
}

// "user@host", with ":port" when the port is set and not 5060.
void sender_text(const SipUri* uri, char* out, size_t size) {
  char text[24 + 1 + 64 + 8];
  std::memset(text, 0, sizeof text);
  char user[24], host[64];
  sip_copy_field(user, uri->user);
  sip_copy_field(host, uri->host);
  sip_strcpy(text, user);
  sip_strcat(text, "@");
  sip_strcat(text, host);
  if (uri->port > 0 && uri->port != 5060 && uri->port <= 65535) {
    char port[12];
    sip_itoa(uri->port, port);
    sip_strcat(text, ":");
    sip_strcat(text, port);
  }
  sip_copy_field(out, size, text);
}

int content_kind_of(int32_t method) {
  switch (method) {
    case SIP_METHOD_INVITE: return UA_CONTENT_INVITE;
    case SIP_METHOD_NOTIFY: return UA_CONTENT_NOTIFY;
    case SIP_METHOD_INFO: return UA_CONTENT_INFO;
    default: return UA_CONTENT_MESSAGE;
  }
}

// Hands the parts to the application and detaches them; a UaContentTaken.
int hand_over_parts(SipParsedMessage* m, SipMessage* msg, const char* sender, int kind,
                    SipAcceptInfo* accept) {
  int count = m->part_count;
  if (count > SIP_MAX_BODY_PARTS) count = SIP_MAX_BODY_PARTS;
  int taken = ua_deliver_info(m->parts, count, sender, accept, kind);
  msg->parts = nullptr;
  msg->part_count = 0;
  m->part_count = 0;
  return taken;
}

// A target without "@" gets "@" and a server's address: a call the registrar's (the
// proxy's when there is none), a transfer the proxy's, or the registrar's when no proxy is
// configured (a number typed on the keypad is then transferred where it would be dialled,
// instead of being refused for want of a domain).
void complete_target(char* target, size_t size, bool registrar_first) {
  if (std::strchr(target, '@')) return;
  SipConfig cfg;
  sip_config_snapshot(&cfg);
  const char* first = registrar_first ? cfg.registrar_address : cfg.proxy_address;
  const char* second = registrar_first ? cfg.proxy_address : cfg.registrar_address;
  const char* domain = first[0] ? first : second;
  if (!domain[0]) return;
  size_t len = std::strlen(target);
  size_t dlen = ::strnlen(domain, sizeof cfg.proxy_address);
  if (len + 1 + dlen + 1 > size) return;  // would not fit: left as it is
  target[len] = '@';
  std::memcpy(target + len + 1, domain, dlen);
  target[len + 1 + dlen] = '\0';
}

int map_response(int status, int32_t method) {
  // Every final failure of a REFER refuses the transfer, and the transferring side keeps its
  // held call: a 408, 487 or redirection left without an event ran into the REFER's wait
  // and ended the call, and a 422 or 503 (events no transfer state takes) closed the
  // REFER's transaction, so that wait was dropped and the transfer hung for good. A
  // challenge (401, 407) is answered with credentials as for any request.
  if (method == SIP_METHOD_REFER && status >= 300 && status <= 699 && status != 401 &&
      status != 407)
    return SIP_ERROR_FOR_REFER;
  switch (status) {
    case 100: return SIP_TRYING;
    case 180: return SIP_RINGING;
    case 183: return SIP_SESSION_PROGRESS;
    case 401:
    case 407: return EVENT_CHALLENGE_RESPONSE;
    case 422: return EVENT_SESSION_INTERVAL_TOO_SMALL;
    case 503: return EVENT_SERVICE_UNAVAILABLE;
    default: break;
  }
  if (status == 200) {
    switch (method) {
      case SIP_METHOD_BYE: return SIP_RESP_FOR_BYE;
      case SIP_METHOD_CANCEL: return SIP_RESP_FOR_CANCEL;
      case SIP_METHOD_INVITE: return SIP_OK_FOR_INVITE;
      case SIP_METHOD_REFER: return SIP_200_FOR_REFER;
      case SIP_METHOD_NOTIFY: return SIP_OK_FOR_NTFY;
      default: return UNDEFINED_EVENT;
    }
  }
  if (status == 202) return method == SIP_METHOD_REFER ? SIP_OK_FOR_REFER : UNDEFINED_EVENT;
  if (status == 300 || status == 301 || status == 302 || status == 305 || status == 380)
    return method == SIP_METHOD_INVITE ? SIP_REDIRECT_FOR_INVITE : UNDEFINED_EVENT;
  if (status == 408) {
    if (method == SIP_METHOD_INVITE) return EVENT_REQUEST_TIMEOUT;
    if (method == SIP_METHOD_NOTIFY) return SIP_ERROR_RESP_FOR_NTFY;
    return UNDEFINED_EVENT;
  }
  if (status == 487) {
    if (method == SIP_METHOD_INVITE) return SIP_INVITE_CANCELLED;
    if (method == SIP_METHOD_NOTIFY) return SIP_ERROR_RESP_FOR_NTFY;
    return UNDEFINED_EVENT;
  }
  if (status >= 300 && status <= 606) {
    switch (method) {
      case SIP_METHOD_BYE: return SIP_RESP_FOR_BYE;
      case SIP_METHOD_CANCEL: return SIP_RESP_FOR_CANCEL;
      case SIP_METHOD_INVITE: return SIP_ERROR_FOR_INVITE;
      case SIP_METHOD_REFER: return SIP_ERROR_FOR_REFER;
      case SIP_METHOD_NOTIFY: return SIP_ERROR_RESP_FOR_NTFY;
      default: return UNDEFINED_EVENT;
    }
  }
  return UNDEFINED_EVENT;
}

bool invite_with_multipart(const CallRecord* call) {
  return call->last_request.method == SIP_METHOD_INVITE &&
         call->last_request.content.kind == SIP_CONTENT_MULTIPART;
}

// Appends item and a comma to list when there is room.
void append_item(char* list, size_t size, const char* item) {
  size_t len = std::strlen(list);
  size_t ilen = std::strlen(item);
  if (ilen == 0 || len + ilen + 2 > size) return;
  std::memcpy(list + len, item, ilen);
  list[len + ilen] = ',';
  list[len + ilen + 1] = '\0';
}

void drop_last_comma(char* list) {
  size_t len = std::strlen(list);
  if (len > 0 && list[len - 1] == ',') list[len - 1] = '\0';
}

}  // namespace

int ua_command_to_event(UaQueueItem* item) {
  if (!item || item->kind != UA_ITEM_COMMAND) return UNDEFINED_EVENT;
  UaCommand* command = &item->u.command.command;
  switch (command->code) {
    case UA_CMD_END_ALL:
    case UA_CMD_SHUTDOWN:
    case UA_CMD_DECLINE:
      return EVENT_CALL_TERMINATED;
    case UA_CMD_CALL:
      command->u.target[sizeof command->u.target - 1] = '\0';
      complete_target(command->u.target, sizeof command->u.target, true);
      ua_call_alloc(0);
      return EVENT_CALL_INITIATED;
    case UA_CMD_ANSWER:
      return EVENT_CALL_ANSWERED;
    case UA_CMD_TRANSFER:
      command->u.target[sizeof command->u.target - 1] = '\0';
      complete_target(command->u.target, sizeof command->u.target, false);
      return EVENT_TRIGGER_XFER;
    case UA_CMD_HOLD:
      return EVENT_CALL_HOLD;
    default:
      return EVENT_UNKNOWN;
  }
}

int ua_message_to_event(UaQueueItem* item, int* slot) {
  if (slot) *slot = -1;
  if (!item || item->kind != UA_ITEM_MESSAGE) return UNDEFINED_EVENT;
  SipParsedMessage* m = &item->u.message;
  if (m->kind == SIP_PARSED_RESPONSE) {
    // Answers to MESSAGE and INFO belong to the pending store (in-dialog ones included),
    // which reports whether the content was delivered.
    int32_t method = m->msg.response.general.cseq.method;
    if (m->status == SIP_PARSE_FAILED || method == SIP_METHOD_MESSAGE ||
        method == SIP_METHOD_INFO)
      return UNDEFINED_EVENT;
    return ua_response_to_event(m, slot);
  }
  if (m->kind != SIP_PARSED_REQUEST) return UNDEFINED_EVENT;
  if (m->status == SIP_PARSE_FAILED) return ua_reject_unparsed(m, slot);
  return ua_check_request(m, slot);
}

int ua_response_to_event(SipParsedMessage* m, int* slot) {
  if (slot) *slot = -1;
  SipResponse* r = &m->msg.response;
  if (m->part_count > 0) {
    char sender[128];
    sender_text(&r->general.to.uri, sender, sizeof sender);
    int count = m->part_count;
    if (count > SIP_MAX_BODY_PARTS) count = SIP_MAX_BODY_PARTS;
    ua_deliver_info(m->parts, count, sender, nullptr, UA_CONTENT_RESPONSE);
    r->parts = nullptr;
    r->part_count = 0;
    m->part_count = 0;
  }
  int found = -1;
  if (!ua_call_find(r->general.from.tag, r->general.to.tag, r->general.call_id, &found))
    return UNDEFINED_EVENT;
  if (slot) *slot = found;
  CallRecord* call = ua_call(found);
  int status = r->status_code;
  if (call && invite_with_multipart(call)) {
    if (status == 200)
      ua_deliver_content_result(0, nullptr, nullptr, nullptr);
    else if (status >= 400 && status != 401 && status != 407)
      ua_report_accept_lists(r);
  }
  return map_response(status, r->general.cseq.method);
}

int ua_request_answered(const UaQueueItem* item) {
  return item != nullptr && item->kind == UA_ITEM_MESSAGE && &item->u.message == g_answered;
}

int ua_reject_unparsed(SipParsedMessage* m, int* slot) {
  if (slot) *slot = -1;
  SipMessage* req = &m->msg.request;
  if (req->general.to.tag[0] == '\0') sip_random_token(req->general.to.tag, 12);
  if (req->method != SIP_METHOD_ACK) ua_send_response(req, 400, m->source, m->source_port);
  return UNDEFINED_EVENT;
}

int ua_check_request(SipParsedMessage* m, int* slot) {
  if (slot) *slot = -1;
  g_answered = nullptr;
  SipMessage* req = &m->msg.request;
  const char* src = m->source;
  uint16_t sport = m->source_port;
  // An ACK is never answered, whatever is wrong with it.
  bool answer = req->method != SIP_METHOD_ACK;
  if (ua_sip_version_differs(req)) {
    if (answer) ua_send_response(req, 505, src, sport);
    return UNDEFINED_EVENT;
  }
  // A request URI of a scheme other than sip (the parser leaves user and host empty).
  if (req->request_uri.host[0] == '\0') {
    if (answer) ua_send_response(req, 416, src, sport);
    return UNDEFINED_EVENT;
  }
  // The CSeq names the request's own method (RFC 3261, 8.1.1.5): one that names another
  // known method is malformed.
  if (req->method >= SIP_METHOD_ACK && req->method <= SIP_METHOD_UPDATE &&
      req->general.cseq.method != req->method) {
    if (answer) ua_send_response(req, 400, src, sport);
    return UNDEFINED_EVENT;
  }
  if (req->general.require[0] != '\0' &&
      (req->method == SIP_METHOD_BYE || req->method == SIP_METHOD_INVITE ||
       req->method == SIP_METHOD_OPTIONS)) {
    ua_send_response(req, 420, src, sport);
    return UNDEFINED_EVENT;
  }
  // A request with a To tag belongs to a dialog and must match all of it (Call-ID and both
  // tags); one that matches none is answered 481 before its body goes anywhere. A CANCEL
  // matches its INVITE's transaction (no To tag), and a request without a To tag is out of
  // any dialog: both are found by the Call-ID and the caller-side tag.
  int found = -1;
  bool tagged = req->general.to.tag[0] != '\0';
  bool in_call;
  if (tagged && req->method != SIP_METHOD_CANCEL) {
    in_call = ua_dialog_find(req->general.to.tag, req->general.from.tag, req->general.call_id,
                             &found) != 0;
    bool dialog_method = req->method == SIP_METHOD_BYE || req->method == SIP_METHOD_INVITE ||
                         req->method == SIP_METHOD_INFO || req->method == SIP_METHOD_MESSAGE ||
                         req->method == SIP_METHOD_REFER || req->method == SIP_METHOD_NOTIFY;
    if (!in_call && dialog_method) {
      ua_send_response(req, 481, src, sport);
      return UNDEFINED_EVENT;
    }
  } else {
    // Only an INVITE (a repeat of the one that set up the call) and a CANCEL reach a call
    // without a To tag; a BYE or REFER without one names no dialog.
    bool transaction_method = req->method == SIP_METHOD_INVITE ||
                              req->method == SIP_METHOD_CANCEL || req->method == SIP_METHOD_ACK;
    in_call = transaction_method &&
              ua_call_find(req->general.to.tag, req->general.from.tag, req->general.call_id,
                           &found) != 0;
  }
  bool has_body = req->content.body_length > 0 || m->part_count > 0;
  if (has_body && answer) {
    if (req->content.handling == SIP_HANDLING_REQUIRED && req->content.disposition[0] != 1) {
      ua_send_response(req, 415, src, sport);
      return UNDEFINED_EVENT;
    }
    if (req->content.encoding == SIP_ENCODING_IDENTITY) {
      ua_send_response(req, 415, src, sport);
      return UNDEFINED_EVENT;
    }
    if (req->method != SIP_METHOD_SUBSCRIBE && req->method != SIP_METHOD_UPDATE &&
        m->part_count > 0) {
      char sender[128];
      sender_text(&req->general.from.uri, sender, sizeof sender);
      SipAcceptInfo accept{};
      const int taken = hand_over_parts(m, req, sender, content_kind_of(req->method), &accept);
      if (taken == UA_CONTENT_BUSY) {
        ua_send_response(req, 486, src, sport);
        return UNDEFINED_EVENT;
      }
      if (taken == UA_CONTENT_REFUSED) {
        ua_send_error_response(req, 415, &accept, src, sport);
        return UNDEFINED_EVENT;
      }
    }
  }
  switch (req->method) {
    case SIP_METHOD_ACK:
      if (!in_call) return UNDEFINED_EVENT;
      if (slot) *slot = found;
      return SIP_ACK;
    case SIP_METHOD_BYE:
    case SIP_METHOD_CANCEL:
    case SIP_METHOD_REFER:
      if (!in_call) {
        ua_send_response(req, 481, src, sport);
        return UNDEFINED_EVENT;
      }
      if (slot) *slot = found;
      return req->method == SIP_METHOD_BYE      ? SIP_BYE
             : req->method == SIP_METHOD_CANCEL ? SIP_CANCEL
                                                : SIP_REFER;
    case SIP_METHOD_INVITE: {
      if (in_call) {
        if (slot) *slot = found;
        return SIP_INVITE;
      }
      // A To tag names an existing dialog; one we do not know is not a new call.
      if (req->general.to.tag[0] != '\0') {
        ua_send_response(req, 481, src, sport);
        return UNDEFINED_EVENT;
      }
      int fresh = ua_call_alloc(1);
      if (fresh < 0) return UNDEFINED_EVENT;  // no free slot: no answer
      if (slot) *slot = fresh;
      return SIP_INVITE;
    }
    case SIP_METHOD_OPTIONS:
      ua_reply_options(req, src, sport);
      return NON_TRIGGER_EVENT;
    case SIP_METHOD_SUBSCRIBE:
    case SIP_METHOD_UPDATE:
    case SIP_METHOD_REGISTER:
      // A phone is no registrar.
      ua_reply_405(req, src, sport);
      return UNDEFINED_EVENT;
    case SIP_METHOD_NOTIFY:
      // Exactly one final answer. Without a To tag the NOTIFY is out of any dialog (an
      // unsolicited notice): its body went to the application above and it is taken.
      if (!tagged) {
        ua_reply_notify(req, src, sport);
        return NON_TRIGGER_EVENT;
      }
      // The call's CSeq check answers an older NOTIFY 500 and drops a repeated one; only a
      // NOTIFY that passes it is answered 200 here, so each gets one final answer.
      if (static_cast<uint32_t>(req->general.cseq.number) > ua_call(found)->remote_cseq) {
        ua_reply_notify(req, src, sport);
        g_answered = m;
      }
      if (slot) *slot = found;
      return SIP_NTFY;
    case SIP_METHOD_INFO:
      ua_reply_info(req, src, sport);
      return NON_TRIGGER_EVENT;
    case SIP_METHOD_MESSAGE:
      ua_reply_message(req, src, sport);
      return NON_TRIGGER_EVENT;
    case SIP_METHOD_NONE:
      // A method this agent does not know at all.
      ua_send_response(req, 501, src, sport);
      return UNDEFINED_EVENT;
    default:
      return UNDEFINED_EVENT;
  }
}

int ua_reg_response_to_event(SipParsedMessage* m) {
  if (!m) return EVENT_REG_INVALID_EVENT;
  if (m->kind == SIP_PARSED_REQUEST) {
    ua_reply_405(&m->msg.request, m->source, m->source_port);
    return EVENT_REG_INVALID_EVENT;
  }
  const SipResponse* r = &m->msg.response;
  LineRecord* line = ua_line(0);
  if (line && std::strncmp(r->general.call_id, line->reg_call_id, sizeof line->reg_call_id) == 0 &&
      r->general.cseq.number == line->reg_cseq) {
    switch (r->status_code) {
      case 100: return EVENT_REG_100TRYING_RESPONSE;
      case 200: return EVENT_REG_OK_RESPONSE;
      case 401:
      case 407: return EVENT_REG_CHALLENGE_RESPONSE;
      case 503: return EVENT_REG_SERVICE_UNAVAILABLE_RESPONSE;
      default: return EVENT_REG_ERROR_RESPONSE;
    }
  }
  if (r->general.cseq.method == SIP_METHOD_PING)
    return r->status_code == 200 ? EVENT_PING_OK_RESPONSE : EVENT_REG_ERROR_RESPONSE;
  return EVENT_REG_INVALID_EVENT;
}

int ua_reg_timer_to_event(UaTimerPayload* payload) {
  if (!payload) return EVENT_REG_INVALID_EVENT;
  payload->status = payload->kind;
  switch (payload->kind) {
    case REG_INIT_TIMER: return EVENT_REG_INIT_TIMEOUT;
    case REG_EXPIRY_TIMER: return EVENT_REG_EXPIRY_TIMEOUT;
    case REG_PING_TIMER: return EVENT_REG_PING_TIMEOUT;
    case REG_SERVICE_UNAVAILABLE_TIMER: return EVENT_REG_SERVICE_UNAVAILABLE_TIMEOUT;
    default: return EVENT_REG_INVALID_EVENT;
  }
}

int ua_call_timer_to_event(UaTimerPayload* payload, int* slot) {
  if (slot) *slot = -1;
  if (!payload) return UNDEFINED_EVENT;
  payload->status = payload->kind;
  int event;
  switch (payload->kind) {
    case ACK_WAIT_TIMER: event = EVENT_ACK_WAIT_TIMEOUT; break;
    case OK_FOR_INVITE_WAIT_TIMER: event = EVENT_OK_FOR_INVITE_WAIT_TIMEOUT; break;
    case RESP_FOR_CANCEL_WAIT_TIMER: event = EVENT_RESP_FOR_CANCEL_WAIT_TIMEOUT; break;
    case RESP_FOR_INVITE_IN_CALL_CANCEL_WAIT_TIMER:
      event = EVENT_RESP_FOR_INVITE_IN_CALL_CANCEL_WAIT_TIMEOUT;
      break;
    case SERVICE_UNAVAILABLE_TIMER: event = EVENT_SERVICE_UNAVAILABLE_TIMER; break;
    case RESP_FOR_REFER_WAIT_TIMER: event = EVENT_RESP_FOR_REFER_WAIT_TIMEOUT; break;
    case BYE_WAIT_TIMER: event = EVENT_BYE_WAIT_TIMEOUT; break;
    case RESP_FOR_BYE_IN_CALL_CLEAR_WAIT_TIMER: event = EVENT_RESP_FOR_BYE_WAIT_TIMEOUT; break;
    case EXPIRES_VAL_SENT_TIMER: event = EVENT_EXPIRES_SENT_VAL_TIMEOUT; break;
    case EXPIRES_VAL_RECEIVED_TIMER: event = EVENT_EXPIRES_RECEIVED_VAL_TIMEOUT; break;
    case RESP_FOR_NTFY_WAIT_TIMER: event = EVENT_RESP_FOR_NTFY_WAIT_TIMEOUT; break;
    case NTFY_WAIT_TIMER: event = EVENT_NTFY_WAIT_TIMEOUT; break;
    case SESSION_EXPIRES_VAL_SENT_TIMER: event = SESSION_EVENT_EXPIRES_SENT_VAL_TIMEOUT; break;
    case SESSION_EXPIRES_VAL_RECEIVED_TIMER:
      event = SESSION_EVENT_EXPIRES_RECEIVED_VAL_TIMEOUT;
      break;
    default:
      return UNDEFINED_EVENT;  // pending-request and other kinds go to the pending store
  }
  int found = -1;
  if (!ua_call_find(payload->local_tag, payload->remote_tag, payload->call_id, &found))
    return UNDEFINED_EVENT;
  if (slot) *slot = found;
  if (payload->kind == OK_FOR_INVITE_WAIT_TIMER) {
    CallRecord* call = ua_call(found);
    if (call && invite_with_multipart(call))
      ua_deliver_content_result(1, nullptr, nullptr, nullptr);
  }
  return event;
}

int ua_internal_to_event(const UaInternalEvent* event, int* slot) {
  if (slot) *slot = -1;
  if (!event) return UNDEFINED_EVENT;
  int e = event->event;
  if (e == EVTFRMSM_XFER_DST_ANSWER_CALL) {
    if (slot) *slot = event->to_slot;
    return EVENT_CALL_ANSWERED;
  }
  if (e == EVTFRMSM_XFER_SRC_BEGINSM2 || e == EVTFRMSM_AXFERRER_BEGINSM2) {
    int fresh = ua_call_alloc(0);
    if (slot) *slot = fresh;
    return fresh < 0 ? UNDEFINED_EVENT : EVENT_CALL_INITIATED;
  }
  if (e >= EVTFRMSM_XFER_SRC_SUCCESS && e <= UA_INTERNAL_EVENT_LAST) {
    if (slot) *slot = event->to_slot;
    return e;
  }
  return UNDEFINED_EVENT;
}

int ua_reply_405(SipMessage* request, const char* source, uint16_t source_port) {
  if (!request) return 1;
  set_allow(request, false);
  return reply(request, 405, source, source_port);
}

int ua_reply_options(SipMessage* request, const char* source, uint16_t source_port) {
  if (!request) return 1;
  set_allow(request, true);
  LineRecord* line = ua_line(0);
  int active = line ? line->active_calls.load() : 0;
  return reply(request, active <= 0 ? 200 : 486, source, source_port);
}

int ua_reply_message(SipMessage* request, const char* source, uint16_t source_port) {
  return reply(request, 200, source, source_port);
}

int ua_reply_notify(SipMessage* request, const char* source, uint16_t source_port) {
  return reply(request, 200, source, source_port);
}

int ua_reply_info(SipMessage* request, const char* source, uint16_t source_port) {
  return reply(request, 200, source, source_port);
}

int ua_sip_version_differs(const SipMessage* request) {
  if (!request) return 1;
  SipConfig cfg;
  sip_config_snapshot(&cfg);
  char version[sizeof request->version + 1];
  std::memcpy(version, request->version, sizeof request->version);
  version[sizeof request->version] = '\0';
  return std::strncmp(version, cfg.sip_version, sizeof cfg.sip_version) != 0 ? 1 : 0;
}

int ua_app_busy() { return qxPhoneBusy() != 0 ? 1 : 0; }

void ua_report_accept_lists(const SipResponse* r) {
  if (!r) return;
  SipConfig cfg;
  sip_config_snapshot(&cfg);
  char types[255] = "", languages[255] = "", encodings[255] = "";
  for (int i = 0; i < SIP_MAX_ACCEPT; ++i) {
    const SipAcceptKind* a = &r->general.accept[i];
    char text[sizeof a->text + 1];
    std::memcpy(text, a->text, sizeof a->text);
    text[sizeof a->text] = '\0';
    switch (a->kind) {
      case SIP_CONTENT_NONE: break;
      case SIP_CONTENT_SDP: append_item(types, sizeof types, "application/sdp"); break;
      case SIP_CONTENT_TEXT:
        append_item(types, sizeof types, cfg.im_mode ? "nt-im-1.0" : "text/plain");
        break;
      case SIP_CONTENT_VENDOR_IM:
        if (cfg.im_mode) append_item(types, sizeof types, "nt-im-1.0");
        break;
      case SIP_CONTENT_SIPFRAG: append_item(types, sizeof types, "message/sipfrag"); break;
      default: append_item(types, sizeof types, text); break;
    }
  }
  for (int i = 0; i < SIP_MAX_ACCEPT_LANGUAGE; ++i) {
    const SipAcceptLanguage* l = &r->general.accept_language[i];
    char lang[sizeof l->language + 1], q[sizeof l->q + 1];
    std::memcpy(lang, l->language, sizeof l->language);
    lang[sizeof l->language] = '\0';
    std::memcpy(q, l->q, sizeof l->q);
    q[sizeof l->q] = '\0';
    if (!lang[0]) continue;
    char item[sizeof lang + sizeof q + 2];
    sip_strcpy(item, lang);
    if (q[0]) {
      sip_strcat(item, ";");
      sip_strcat(item, q);
    }
    append_item(languages, sizeof languages, item);
  }
  for (int i = 0; i < SIP_MAX_ACCEPT_ENCODING; ++i) {
    const SipAcceptEncoding* e = &r->general.accept_encoding[i];
    char text[sizeof e->text + 1];
    std::memcpy(text, e->text, sizeof e->text);
    text[sizeof e->text] = '\0';
    switch (e->code) {
      case SIP_ENCODING_IDENTITY: append_item(encodings, sizeof encodings, "identity"); break;
      case SIP_ENCODING_GZIP: append_item(encodings, sizeof encodings, "gzip"); break;
      case SIP_ENCODING_COMPRESS: append_item(encodings, sizeof encodings, "compress"); break;
      case SIP_ENCODING_OTHER: append_item(encodings, sizeof encodings, text); break;
      default: break;
    }
  }
  drop_last_comma(types);
  drop_last_comma(languages);
  drop_last_comma(encodings);
  if (types[0] || languages[0] || encodings[0])
    ua_deliver_content_result(1, types, languages, encodings);
  else
    ua_deliver_content_result(1, nullptr, nullptr, nullptr);
}
