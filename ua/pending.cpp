/*
 * Remembers BYE, NOTIFY, INFO and MESSAGE requests until a final answer or a time-out.
 * ua_pending_add copies a request into a free slot and starts its timer; ua_pending_dispatch later
 * matches a response or an expired timer to the slot by CSeq number, method and Call-ID and runs
 * the slot's handler. A 401 or 407 sends the kept request again with credentials under the next
 * CSeq number, which the slot then waits for. A slot is taken while its free word is 0, and it
 * needs a timer then, since the expiry frees it when no answer comes.
 */
#include "ua/receiver.h"

#include <atomic>
#include <cstring>

#include "sip/strings.h"
#include "sip/timer.h"
#include "sip/transport.h"
#include "sip/writer.h"
#include "ua/classify.h"
#include "ua/core.h"
#include "ua/digest.h"
#include "ua/events.h"
#include "ua/receiver.h"
#include "ua/timers.h"

namespace {

// ---------------------------------------------------------------------------------------------
// Pending store helpers

PendingRequest* pending_slot(int slot) {
  LineRecord* line = ua_line(0);
  if (!line || slot < 0 || slot >= UA_PENDING) return nullptr;
  return &line->pending[slot];
}

// The free word is polled by the shutdown sequence on another thread.
void set_free(PendingRequest* p, int32_t value) { std::atomic_ref<int32_t>(p->free).store(value); }
int32_t get_free(PendingRequest* p) { return std::atomic_ref<int32_t>(p->free).load(); }

void pending_release(PendingRequest* p) {
  p->timer.kind = UNDEFINED_TIMER_TYPE;
  p->timer.free = 1;
  p->timer.handle = 0;
  // The free word goes last: whoever reads 1 may take the slot, and its timer words must be reset
  // by then.
  set_free(p, 1);
}

// Copies the request into the slot with its part texts and bodies moved into the slot's area.
void pending_keep_request(PendingRequest* p, const SipMessage* request) {
  // The plain copy still points at the caller's parts, description and body text. The parts are
  // rebuilt in the slot's area and the other two pointers cleared, so none of these reaches into
  // the caller's memory.
  p->request = *request;
  std::memset(p->area, 0, sizeof p->area);
  std::memset(p->parts, 0, sizeof p->parts);
  int count = request->parts ? request->part_count : 0;
  if (count < 0) count = 0;
  if (count > UA_BODY_PARTS) count = UA_BODY_PARTS;
  size_t used = 0;
  auto keep = [&](const char* text) -> const char* {
    if (!text || !*text) return nullptr;
    size_t n = std::strlen(text) + 1;
    // A text that does not fit is left out whole, not cut, because a shortened header value would
    // say something else.
    if (used + n > sizeof p->area) return nullptr;
    std::memcpy(p->area + used, text, n);
    const char* at = p->area + used;
    used += n;
    return at;
  };
  for (int i = 0; i < count; ++i) {
    const SipBodyPart* src = &request->parts[i];
    SipBodyPart* dst = &p->parts[i];
    dst->disposition = keep(src->disposition);
    dst->encoding = keep(src->encoding);
    dst->language = keep(src->language);
    dst->content_type = keep(src->content_type);
    dst->mime_version = keep(src->mime_version);
    dst->body = nullptr;
    dst->length = 0;
    // Bodies get no terminator, so dst->length is the only end mark. A body too long for the rest
    // of the area is dropped with length 0, while shorter texts of later parts may still fit.
    if (src->body && src->length > 0 && used + static_cast<size_t>(src->length) <= sizeof p->area) {
      std::memcpy(p->area + used, src->body, static_cast<size_t>(src->length));
      dst->body = p->area + used;
      dst->length = src->length;
      used += static_cast<size_t>(src->length);
    }
  }
  p->request.parts = count > 0 ? p->parts : nullptr;
  p->request.part_count = count;
  // The kept request has no description or sipfrag of its own to point at.
  p->request.sdp = nullptr;
  p->request.body_text = nullptr;
}

int response_status(const UaQueueItem* item) {
  return item->u.message.msg.response.status_code;
}

bool is_response(const UaQueueItem* item) {
  return item->kind == UA_ITEM_MESSAGE && item->u.message.kind == SIP_PARSED_RESPONSE;
}

// Final answer: stops the timer and frees the slot; 1 when the timer has already fired (the
// slot then stays as it is and the expiry frees it).
int pending_finish(PendingRequest* p) {
  if (p->timer.free == 0 && sip_timer_stop(p->timer.handle) != 0) return 1;
  pending_release(p);
  return 0;
}

// After 401 or 407: resend with credentials and take the slot again for the new CSeq.
// The slot is taken again before the resend goes out, so nobody sees it free while the
// request with credentials is in flight.
void pending_retry(int slot, PendingRequest* p, const UaQueueItem* item, int kind) {
  set_free(p, 0);
  // A challenge that cannot be taken in means that nothing was sent, so the slot is given up.
  if (ua_pending_challenge(slot, item) != 0) {
    pending_release(p);
    return;
  }
  // ua_pending_resend raised the CSeq number in the kept request, for example from 7 to 8. The
  // slot must look for 8 now, or the answer to the second request would match nothing.
  p->cseq = p->request.general.cseq.number;
  p->method = p->request.general.cseq.method;
  if (ua_pending_timer_start(p->cseq, p->method, p->call_id, kind, UA_PENDING_WAIT_SECONDS,
                             &p->timer) != 0)
    pending_release(p);  // no timer: nothing would ever free the slot
}

// report says whether the outcome is delivered. A 401 or 407 that leads to a retry delivers
// nothing yet, as the answer to the new request will decide.
int pending_on_final(int slot, const UaQueueItem* item, bool report) {
  PendingRequest* p = pending_slot(slot);
  if (!p || !item) return 0;
  if (item->kind == UA_ITEM_CALL_TIMER) {
    pending_release(p);
    if (report) ua_deliver_content_result(1, nullptr, nullptr, nullptr);
    return 0;
  }
  if (!is_response(item)) return 0;
  int status = response_status(item);
  if (status < 200) return 0;
  // Read before pending_finish, which resets the kind; the retry timer needs the old one.
  int kind = p->timer.kind;
  if (pending_finish(p) != 0) return 1;
  if (status == 401 || status == 407) {
    pending_retry(slot, p, item, kind);
    return 0;
  }
  if (!report) return 0;
  if (status == 200 || status == 202)
    ua_deliver_content_result(0, nullptr, nullptr, nullptr);
  else
    ua_report_accept_lists(&item->u.message.msg.response);
  return 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Pending store

void ua_pending_init() {
  for (int i = 0; i < UA_PENDING; ++i) {
    PendingRequest* p = pending_slot(i);
    if (!p) return;
    pending_release(p);
  }
}

int ua_pending_add(const SipMessage* request, const UaChallengeState* challenge,
                   const SipUri* next_hop) {
  if (!request) return 0;
  PendingHandler handler;
  int kind;
  switch (request->method) {
    case SIP_METHOD_BYE:
      handler = ua_pending_on_bye;
      kind = RESP_FOR_BYE_IN_CALL_CLEAR_WAIT_TIMER;
      break;
    case SIP_METHOD_NOTIFY:
      handler = ua_pending_on_notify;
      kind = RESP_FOR_NTFY_WAIT_TIMER;
      break;
    case SIP_METHOD_INFO:
      handler = ua_pending_on_info;
      kind = RESP_FOR_INFO_WAIT_TIMER;
      break;
    case SIP_METHOD_MESSAGE:
      // MESSAGE shares the INFO handler, since both report their outcome, and differs only in the
      // timer kind.
      handler = ua_pending_on_info;
      kind = RESP_FOR_MESSAGE_WAIT_TIMER;
      break;
    default:
      return 0;
  }
  int slot = -1;
  for (int i = 0; i < UA_PENDING; ++i) {
    PendingRequest* p = pending_slot(i);
    if (p && get_free(p) == 1) {
      slot = i;
      break;
    }
  }
  if (slot < 0) return 0;
  PendingRequest* p = pending_slot(slot);
  // The slot is filled while it is still free and only then marked taken, because
  // ua_pending_dispatch skips free slots.
  p->cseq = request->general.cseq.number;
  p->method = request->general.cseq.method;
  sip_copy_field(p->call_id, request->general.call_id);
  pending_keep_request(p, request);
  if (next_hop)
    p->next_hop = *next_hop;
  else
    sip_uri_init(&p->next_hop);
  if (challenge) {
    p->challenge_state = *challenge;
  } else {
    std::memset(&p->challenge_state, 0, sizeof p->challenge_state);
    // Zeroing alone would leave the empty word at 0, so it is set by hand when no challenge is
    // known.
    p->challenge_state.server.empty = 1;
  }
  p->callback = handler;
  set_free(p, 0);
  if (ua_pending_timer_start(p->cseq, p->method, p->call_id, kind, UA_PENDING_WAIT_SECONDS,
                             &p->timer) != 0)
    pending_release(p);  // without a timer the slot would never be freed
  return 0;
}

int ua_pending_drop(const SipMessage* request) {
  if (!request) return 1;
  for (int i = 0; i < UA_PENDING; ++i) {
    PendingRequest* p = pending_slot(i);
    if (p && get_free(p) == 0 && p->cseq == request->general.cseq.number &&
        p->method == request->general.cseq.method &&
        std::strcmp(p->call_id, request->general.call_id) == 0) {
      pending_finish(p);
      return 0;
    }
  }
  return 1;
}

int ua_pending_dispatch(const UaQueueItem* item) {
  if (!item) return 0;
  const char* call_id;
  int32_t cseq, method;
  if (item->kind == UA_ITEM_MESSAGE) {
    if (item->u.message.kind != SIP_PARSED_RESPONSE) return 0;
    const SipResponse* r = &item->u.message.msg.response;
    call_id = r->general.call_id;
    cseq = r->general.cseq.number;
    method = r->general.cseq.method;
  } else if (item->kind == UA_ITEM_CALL_TIMER) {
    call_id = item->u.timer.call_id;
    cseq = item->u.timer.cseq;
    method = item->u.timer.method;
  } else {
    return 0;
  }
  // The callback may release the slot or take it again, so nothing about the slot is used after
  // the call. A retry raises the CSeq number, and the loop has moved on by then, so one item
  // cannot run the same slot twice.
  for (int i = 0; i < UA_PENDING; ++i) {
    PendingRequest* p = pending_slot(i);
    if (!p || get_free(p) != 0 || !p->callback) continue;
    if (p->method != method || p->cseq != cseq) continue;
    if (std::strncmp(p->call_id, call_id, sizeof p->call_id) != 0) continue;
    p->callback(i, item);
  }
  return 0;
}

int ua_pending_on_bye(int slot, const UaQueueItem* item) {
  return pending_on_final(slot, item, false);
}

int ua_pending_on_notify(int slot, const UaQueueItem* item) {
  return pending_on_final(slot, item, false);
}

int ua_pending_on_info(int slot, const UaQueueItem* item) {
  return pending_on_final(slot, item, true);
}

// 0 means that the challenge was taken in and a resend tried. The result of the send itself is not
// passed on; the timer covers an answer that never comes.
int ua_pending_challenge(int slot, const UaQueueItem* item) {
  PendingRequest* p = pending_slot(slot);
  if (!p || !item || !is_response(item)) return 1;
  if (ua_digest_take_challenges(&item->u.message.msg.response, &p->challenge_state, nullptr,
                                0) != 0)
    return 1;
  ua_pending_resend(slot);
  return 0;
}

int ua_pending_resend(int slot) {
  PendingRequest* p = pending_slot(slot);
  if (!p) return 1;
  // The large buffers are static and shared by all slots, so calls must not overlap.
  static SipMessage request;
  request = p->request;
  // A request repeated with credentials is a new transaction and needs the next CSeq number.
  request.general.cseq.number += 1;
  // The body the digest covers (auth-int): none, one part's body, or the multipart body.
  static char body[32768];
  size_t body_length = 0;
  body[0] = '\0';
  if (request.parts && request.part_count == 1) {
    const SipBodyPart* part = &request.parts[0];
    if (part->body && part->length > 0 && static_cast<size_t>(part->length) < sizeof body) {
      std::memcpy(body, part->body, static_cast<size_t>(part->length));
      body_length = static_cast<size_t>(part->length);
    }
  } else if (request.parts && request.part_count > 1) {
    int n = sip_write_multipart(body, &request, 0, sizeof body);
    // Leave out the CR LF that opens the body.
    if (n >= 2) {
      std::memmove(body, body + 2, static_cast<size_t>(n - 2));
      body_length = static_cast<size_t>(n - 2);
    }
  }
  const char* method = sip_method_name(request.method);
  // Both credential headers are emptied first, so nothing from an earlier round is sent along with
  // the new digests.
  std::memset(&request.request.proxy_authorization, 0, sizeof request.request.proxy_authorization);
  std::memset(&request.request.authorization, 0, sizeof request.request.authorization);
  ua_digest_proxy_authorizations(&p->challenge_state.proxy, &request.request.proxy_authorization,
                                 method, &request.request_uri, body, body_length);
  ua_digest_authorization(&p->challenge_state.server, &request.request.authorization, method,
                          &request.request_uri, body, body_length);
  static char text[32768];
  int length = sip_msg_print_request(text, &request, sizeof text, 0);
  // Keep the new copy; its parts still designate the slot's own area.
  p->request = request;
  if (length <= 0) return 1;
  // A port outside 1 to 65535 falls back to 5060, the standard SIP port. The test comes before the
  // cast, which would turn 65537 into 1.
  uint16_t port = p->next_hop.port > 0 && p->next_hop.port <= 65535
                      ? static_cast<uint16_t>(p->next_hop.port)
                      : 5060;
  return sip_send_datagram(p->next_hop.host, port, text, static_cast<size_t>(length)) < 0 ? 1 : 0;
}

// Gives 1 as long as one slot still waits; a missing line counts as idle.
int ua_pending_busy() {
  LineRecord* line = ua_line(0);
  if (!line) return 0;
  for (int i = 0; i < UA_PENDING; ++i)
    if (get_free(&line->pending[i]) == 0) return 1;
  return 0;
}
