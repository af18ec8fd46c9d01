// Dialog requests of a call.
#include "ua/senders_dialog.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <memory>
#include <string>
#include <vector>

#include "sip/config.h"
#include "sip/random.h"
#include "sip/sdp_state.h"
#include "sip/strings.h"
#include "sip/transport.h"
#include "sip/writer.h"
#include "ua/core.h"
#include "ua/digest.h"
#include "ua/receiver.h"
#include "ua/sdp.h"
#include "ua/transaction.h"

namespace {

// Builds and sends the requests of a call's dialog, and keeps the route set and target address
// they travel by. The usual path is open_dialog_request for common headers, branch, CSeq and
// transaction entry, then the sender's own headers and body, then close_and_send for credentials,
// the kept copy and the datagram. ACK and CANCEL go around it and reuse the number of the request
// before them, while MESSAGE and INFO enter a pending list instead of the call's transactions. The
// CallRecord links one request to the next through cseq, last_branch, last_request and
// challenge_state. Content kind, parts and boundary are set before credentials are added, because
// the digest may take the printed body.
constexpr int kPrintRoom = 32768;
constexpr const char* kFirewallRequire = "com.nortelnetworks.firewall";

bool empty(const char* text) { return text == nullptr || text[0] == '\0'; }

void copy_name_addr(SipNameAddr* dst, const SipNameAddr* src) {
  sip_copy_field(dst->display_name, src->display_name);
  dst->uri = src->uri;
  sip_copy_field(dst->tag, src->tag);
}

// Steps shared by every request of the dialog: start line, Route, Via, From/To, Call-ID,
// firewall Proxy-Require and Contact. The branch is the caller's.
void build_dialog_request(const CallRecord* call, const SipConfig& cfg, int method,
                          const char* branch, SipMessage* msg) {
  // The message starts afresh here, so a caller sets its own headers, content and CSeq only after
  // this function has run.
  sip_msg_init(msg);
  msg->method = method;
  msg->request_uri = call->remote_target;
  sip_copy_field(msg->version, cfg.sip_version);
  for (SipRoute& route : msg->request.route) {
    route.display_name[0] = '\0';
    sip_uri_init(&route.uri);
  }
  // The count is clamped before it is used as an index: -1 copies nothing, and a count above
  // SIP_MAX_ROUTE stops at the end of the array. Entries past the count keep the empty state given
  // above.
  int count = call->route_count < 0 ? 0 : (call->route_count > SIP_MAX_ROUTE ? SIP_MAX_ROUTE : call->route_count);
  for (int i = 0; i < count; ++i) msg->request.route[i] = call->route_set[i];

  SipVia* via = &msg->general.via[0];
  sip_copy_field(via->version, cfg.sip_version);
  via->transport = cfg.transport;
  sip_copy_field(via->host, cfg.local_address);
  via->port = cfg.local_port;
  sip_copy_field(via->branch, branch);

  // From must name the sender of this request. With direction 0 this side is call->from; otherwise
  // this side is call->to and the two swap, tags included.
  if (call->direction == 0) {
    copy_name_addr(&msg->general.from, &call->from);
    copy_name_addr(&msg->general.to, &call->to);
  } else {
    copy_name_addr(&msg->general.from, &call->to);
    copy_name_addr(&msg->general.to, &call->from);
  }
  sip_copy_field(msg->general.call_id, call->call_id);
  if (cfg.firewall) sip_copy_field(msg->general.proxy_require, kFirewallRequire);

  SipContact* contact = &msg->general.contact[0];
  contact->display_name[0] = '\0';
  sip_copy_field(contact->uri.user, call->local_contact.uri.user);
  sip_copy_field(contact->uri.host, call->local_contact.uri.host);
  contact->uri.port = call->local_contact.uri.port;
  sip_copy_field(contact->uri.params, call->local_contact.uri.params);
}

// The two halves mark emptiness differently: the proxy side by a count of challenges, the server
// side by a flag that is 0 once it holds one.
bool has_realms(const UaChallengeState& state) {
  return state.proxy.count > 0 || state.server.empty == 0;
}

// The body the digest of auth-int hashes: the SDP or multipart text as printed, without the
// CR LF that opens it.
std::string body_for_digest(SipMessage* msg) {
  // Multipart is tested first because an INVITE with extra parts has msg->sdp set as well, and the
  // digest must then cover the whole multipart text. The boundary has to be chosen by now, since
  // it is part of what is printed.
  if (msg->content.kind == SIP_CONTENT_MULTIPART && msg->parts != nullptr && msg->part_count > 0) {
    std::vector<char> out(SIP_SDP_SCRATCH_SIZE, '\0');
    int n = sip_write_multipart(out.data(), msg, SIP_MULTIPART_REQUEST, SIP_SDP_SCRATCH_SIZE);
    // A result below 2 has no room for the opening CR LF and counts as no body. Otherwise a print
    // of 100 bytes gives 98 bytes taken from offset 2.
    if (n < 2) return {};
    return std::string(out.data() + 2, static_cast<size_t>(n - 2));
  }
  if (msg->sdp != nullptr) {
    std::vector<char> out(SIP_SDP_SCRATCH_SIZE, '\0');
    int n = sip_write_sdp(out.data(), &msg->general, msg->sdp, SIP_SDP_SCRATCH_SIZE, SIP_SDP_OFFER);
    if (n < 2) return {};
    return std::string(out.data() + 2, static_cast<size_t>(n - 2));
  }
  return {};
}

// Turns the stored challenges into Proxy-Authorization and Authorization headers for this method
// and request URI. Without a challenge the message is left as it is. With hash_body false the
// digest gets an empty body, so method and request URI must be final but the content is not looked
// at.
void add_credentials(CallRecord* call, SipMessage* msg, bool hash_body) {
  if (!has_realms(call->challenge_state)) return;
  std::string body = hash_body ? body_for_digest(msg) : std::string();
  const char* method = sip_method_name(msg->method);
  ua_digest_proxy_authorizations(&call->challenge_state.proxy, &msg->request.proxy_authorization,
                                 method, &msg->request_uri, body.data(), body.size());
  ua_digest_authorization(&call->challenge_state.server, &msg->request.authorization, method,
                          &msg->request_uri, body.data(), body.size());
}

// Prints and sends to the next hop; 0 sent, 1 not printed or not sent.
int print_and_send(const CallRecord* call, SipMessage* msg) {
  // The buffer is zero-filled and on the heap, since 32768 bytes is a lot for a thread's stack,
  // and it is freed on every return.
  std::unique_ptr<char[]> out(new char[kPrintRoom]());
  int n = sip_msg_print_request(out.get(), msg, kPrintRoom, 0);
  if (n <= 0) return 1;
  SipUri hop;
  sip_uri_init(&hop);
  // ua_next_hop works from the call, not from msg: the datagram may go to a proxy or first route
  // while the request URI names the peer. For a call it leaves a port of 1-65535, which makes the
  // cast below lossless.
  ua_next_hop(call, &hop);
  return sip_send_datagram(hop.host, static_cast<uint16_t>(hop.port), out.get(),
                           static_cast<size_t>(n)) < 0 ? 1 : 0;
}

// Keeps msg as the call's last request, with its part pointers moved to the call's own copy.
void keep_last_request(CallRecord* call, const SipMessage* msg) {
  // The plain copy would still hold msg's pointers. The SDP and parts are pointed at storage
  // inside the call, so the copy stays usable for a resend after msg is freed.
  call->last_request = *msg;
  if (msg->sdp != nullptr) call->last_request.sdp = &call->local_sdp;
  if (msg->parts != nullptr) call->last_request.parts = call->invite_parts.parts;
}

// Starts a new request of the call's dialog in msg: a fresh branch (kept as the call's last
// branch when keep_branch, for the CANCEL or ACK that may follow an INVITE), the call's next
// CSeq and a transaction entry for it. 1 when no transaction entry is free.
int open_dialog_request(CallRecord* call, const SipConfig& cfg, int method, bool keep_branch,
                        SipMessage* msg) {
  char branch[SIP_TAG_LENGTH + 1];
  sip_random_token(branch, SIP_TAG_LENGTH);
  build_dialog_request(call, cfg, method, branch, msg);
  if (keep_branch) sip_copy_field(call->last_branch, branch);
  // The number used is the value before the increment, and call->cseq then holds the next free
  // one. With cseq 7 the request carries 7 and the call keeps 8, which is why ACK and CANCEL
  // compute 8 - 1 = 7. The number is spent even when no transaction entry is free.
  int32_t cseq = call->cseq++;
  msg->general.cseq.number = cseq;
  msg->general.cseq.method = method;
  return ua_trans_add(cseq, method, call->transactions) != 0 ? 1 : 0;
}

// Adds the call's credentials, keeps msg as its last request and sends it.
int close_and_send(CallRecord* call, SipMessage* msg, bool hash_body) {
  // Credentials come before the copy so that last_request matches what is sent, and the copy comes
  // before the send so that it exists even if printing or sending fails.
  add_credentials(call, msg, hash_body);
  keep_last_request(call, msg);
  return print_and_send(call, msg);
}

// Copies count parts into the call's part store; false when they do not fit.
bool store_parts(CallRecord* call, const SipBodyPart* parts, int count) {
  // Texts and bodies are packed one after another into store->area, with used as the next free
  // offset. The store is cleared first, so parts must not point into it. Parts beyond
  // UA_BODY_PARTS are left out without an error; false means a text or body did not fit, or a part
  // had a length but no body.
  UaInviteParts* store = &call->invite_parts;
  std::memset(store->parts, 0, sizeof store->parts);
  store->count = 0;
  size_t used = 0;
  auto keep_text = [&](const char* text) -> const char* {
    // Null stands for an absent text, so running out of room needs another mark: the pointer value
    // -1, compared against failed below.
    if (empty(text)) return nullptr;
    size_t len = std::strlen(text) + 1;
    if (used + len > sizeof store->area) return reinterpret_cast<const char*>(-1);
    char* at = store->area + used;
    std::memcpy(at, text, len);
    used += len;
    return at;
  };
  const char* failed = reinterpret_cast<const char*>(-1);
  for (int i = 0; i < count && i < UA_BODY_PARTS; ++i) {
    SipBodyPart* dst = &store->parts[i];
    const SipBodyPart* src = &parts[i];
    const char* texts[5] = {keep_text(src->disposition), keep_text(src->encoding),
                            keep_text(src->language), keep_text(src->content_type),
                            keep_text(src->mime_version)};
    for (const char* t : texts)
      if (t == failed) return false;
    // The order must match the texts array above, since the fields are tied to it by index alone.
    dst->disposition = texts[0];
    dst->encoding = texts[1];
    dst->language = texts[2];
    dst->content_type = texts[3];
    dst->mime_version = texts[4];
    // A negative length counts as an empty body, which also keeps the conversion to size_t below
    // from turning it into a huge size.
    dst->length = src->length < 0 ? 0 : src->length;
    dst->body = nullptr;
    if (dst->length > 0) {
      if (src->body == nullptr || used + static_cast<size_t>(dst->length) > sizeof store->area) return false;
      // A body is copied by length and gets no terminator. As an example, a part with only the
      // content type "text/plain" uses 11 bytes with its terminator; a 20-byte body then starts at
      // offset 11 and used becomes 31.
      std::memcpy(store->area + used, src->body, static_cast<size_t>(dst->length));
      dst->body = store->area + used;
      used += static_cast<size_t>(dst->length);
    }
    // The count grows only after a part is complete, so after a failure it covers just the parts
    // stored in full.
    store->count = i + 1;
  }
  return true;
}

}  // namespace

// Offers the configured codec, alone or together with extra body parts that are copied into the
// call. Returns 0 when sent and 1 otherwise. A failure after open_dialog_request, such as parts
// that do not fit, has already used up a CSeq and a transaction entry.
int ua_send_invite_ex(CallRecord* call, int expires_flag, const SipBodyPart* parts, int count) {
  if (call == nullptr) return 1;
  SipConfig cfg;
  sip_config_snapshot(&cfg);
  std::unique_ptr<SipMessage> msg(new SipMessage);
  if (open_dialog_request(call, cfg, SIP_METHOD_INVITE, true, msg.get()) != 0) return 1;

  if (expires_flag == 1) {
    msg->general.expires.kind = SIP_EXPIRY_SECONDS;
    msg->general.expires.seconds = 60;
  }
  if (cfg.session_timer) {
    sip_copy_field(msg->general.supported, "timer");
    // The call's own interval takes precedence when it is above 0; the configured one is the
    // fallback.
    msg->general.session_expires.kind = SIP_EXPIRY_SECONDS;
    msg->general.session_expires.seconds =
        call->session_interval > 0 ? call->session_interval : cfg.session_interval;
  }
  ua_sdp_build_local(call);
  msg->sdp = &call->local_sdp;
  msg->content.kind = SIP_CONTENT_SDP;
  if (parts != nullptr && count > 0) {
    if (!store_parts(call, parts, count)) return 1;
    msg->content.kind = SIP_CONTENT_MULTIPART;
    // The boundary is chosen once, before close_and_send, because the digest and the sent message
    // each print the body and must show the same boundary.
    sip_random_token(msg->content.boundary, SIP_BOUNDARY_LENGTH);
    msg->parts = call->invite_parts.parts;
    msg->part_count = call->invite_parts.count;
  } else {
    // Clears the count left by an earlier INVITE with parts, so the call does not claim parts this
    // offer lacks.
    call->invite_parts.count = 0;
  }
  return close_and_send(call, msg.get(), true);
}

// A re-INVITE offering hold: the rebuilt local description with connection address
// "0.0.0.0" (kept in the call until the next rebuild) and a video line with port 0 while the
// offer is printed; no Expires and no session-timer headers.
int ua_send_hold_offer(CallRecord* call) {
  if (call == nullptr) return 1;
  SipConfig cfg;
  sip_config_snapshot(&cfg);
  std::unique_ptr<SipMessage> msg(new SipMessage);
  if (open_dialog_request(call, cfg, SIP_METHOD_INVITE, true, msg.get()) != 0) return 1;

  ua_sdp_build_local(call);
  // This has to follow ua_sdp_build_local, which writes the real local address into the same
  // field.
  sip_copy_field(call->local_sdp.connection.address, "0.0.0.0");
  msg->sdp = &call->local_sdp;
  msg->content.kind = SIP_CONTENT_SDP;
  call->invite_parts.count = 0;
  add_credentials(call, msg.get(), true);
  keep_last_request(call, msg.get());
  SdpNegotiationState* negotiation = sip_sdp_negotiation();
  negotiation->video_port = 0;
  int result = print_and_send(call, msg.get());
  negotiation->video_port = 8002;
  return result;
}

namespace {

// Replaces every occurrence of from by to in text, within size - 1 characters; false when
// the result would not fit (text is then unchanged).
bool replace_all(char* text, size_t size, char from, const char* to) {
  // The result is built apart and copied back only when it fits with its terminator: "a;b" with
  // "%3B" becomes the 5 characters "a%3Bb" and needs a size of 6.
  std::string out;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p == from) out += to;
    else out += *p;
  }
  if (out.size() + 1 > size) return false;
  std::memcpy(text, out.c_str(), out.size() + 1);
  return true;
}

}  // namespace

// REFER to the call's transfer target: Refer-To is the target's user and host (with the
// escaped Replaces value when one is given), Referred-By names this side of the dialog.
int ua_send_refer(CallRecord* call, const char* replaces) {
  if (call == nullptr) return 1;
  char user[sizeof(SipUri::user)] = {};
  char host[sizeof(SipUri::host)] = {};
  // The target is split before a CSeq or transaction entry is taken, so an unusable one returns 1
  // with the call unchanged.
  if (sip_split_user_host(call->xfer_target, user, sizeof user, host, sizeof host) != 0) return 1;
  // The escaped Replaces value first: one that does not fit sends nothing.
  char escaped[sizeof(SipUri::replaces)] = {};
  if (replaces != nullptr && replaces[0] != '\0') {
    sip_copy_field(escaped, replaces);
    // The order of the three passes does not matter, as no replacement contains a character that
    // another pass looks for. A value "id@host;to-tag=1" becomes "id%40host%3Bto-tag%3D1";
    // unescape_replaces does the reverse.
    if (!replace_all(escaped, sizeof escaped, ';', "%3B") || !replace_all(escaped, sizeof escaped, '=', "%3D") ||
        !replace_all(escaped, sizeof escaped, '@', "%40"))
      return 1;
  }
  SipConfig cfg;
  sip_config_snapshot(&cfg);
  std::unique_ptr<SipMessage> msg(new SipMessage);
  if (open_dialog_request(call, cfg, SIP_METHOD_REFER, false, msg.get()) != 0) return 1;
  SipReferTo* refer_to = &msg->request.refer_to;
  sip_copy_field(refer_to->uri.user, user);
  sip_copy_field(refer_to->uri.host, host);
  sip_copy_field(refer_to->uri.replaces, escaped);
  // This side is the one that refers, whichever side placed the call.
  const SipNameAddr& self = call->direction == 0 ? call->from : call->to;
  msg->request.referred_by.uri = self.uri;
  // The REFER's number and method stay in the call after later requests move cseq on.
  // ua_send_notify reads its event name and id from this same field.
  call->xfer_refer_cseq.number = static_cast<uint32_t>(msg->general.cseq.number);
  call->xfer_refer_cseq.method = SIP_METHOD_REFER;
  return close_and_send(call, msg.get(), false);
}

// Acknowledges the final response held in item; without a response it returns 0 and sends nothing.
// The ACK gets no transaction entry, as nothing answers an ACK, and it is not kept as
// last_request, so a resend after a challenge still repeats the INVITE.
int ua_send_ack(CallRecord* call, const UaQueueItem* item) {
  if (call == nullptr) return 1;
  // An ACK answers a final response to an INVITE that arrived. For a response that never
  // came (a wait that ran out, a hang-up while waiting) there is nothing to acknowledge.
  bool response = item != nullptr &&
                  ((item->kind == UA_ITEM_MESSAGE && item->u.message.kind == SIP_PARSED_RESPONSE) ||
                   (item->kind == UA_ITEM_INTERNAL &&
                    item->u.internal.message.kind == SIP_PARSED_RESPONSE));
  if (!response) return 0;
  SipConfig cfg;
  sip_config_snapshot(&cfg);
  bool ok_response = item != nullptr && item->kind == UA_ITEM_MESSAGE &&
                     item->u.message.kind == SIP_PARSED_RESPONSE &&
                     item->u.message.msg.response.status_code == 200;
  char branch[SIP_TAG_LENGTH + 1];
  // In SIP the ACK of a 200 is a transaction of its own and needs a new branch. The ACK of an
  // error answer belongs to the INVITE's transaction and must repeat its branch, or the peer goes
  // on repeating the answer.
  if (ok_response) sip_random_token(branch, SIP_TAG_LENGTH);
  else sip_copy_field(branch, call->last_branch);
  std::unique_ptr<SipMessage> msg(new SipMessage);
  build_dialog_request(call, cfg, SIP_METHOD_ACK, branch, msg.get());
  // The ACK of an error answer carries the To of that answer, tag included, so the peer and
  // any proxy on the way match it to the INVITE's transaction.
  if (!ok_response && item != nullptr && item->kind == UA_ITEM_MESSAGE &&
      item->u.message.kind == SIP_PARSED_RESPONSE && call->direction == 0 &&
      !empty(item->u.message.msg.response.general.to.tag))
    sip_copy_field(msg->general.to.tag, item->u.message.msg.response.general.to.tag);
  // An ACK carries the number of its INVITE. Taking cseq - 1 relies on no other request having
  // advanced cseq since that INVITE.
  msg->general.cseq.number = call->cseq - 1;
  msg->general.cseq.method = SIP_METHOD_ACK;
  add_credentials(call, msg.get(), false);
  return print_and_send(call, msg.get());
}

// Cancels the INVITE that is still waiting. The peer finds it by the branch, so last_branch must
// still be the INVITE's, and no new CSeq is taken. Neither last_request nor last_branch changes,
// which leaves the INVITE's data in place for the ACK of its final answer.
int ua_send_cancel(CallRecord* call) {
  if (call == nullptr) return 1;
  SipConfig cfg;
  sip_config_snapshot(&cfg);
  std::unique_ptr<SipMessage> msg(new SipMessage);
  build_dialog_request(call, cfg, SIP_METHOD_CANCEL, call->last_branch, msg.get());
  // A CANCEL names the INVITE it cancels: same request URI as that INVITE, no credentials.
  msg->request_uri = call->last_request.request_uri;
  msg->general.cseq.number = call->cseq - 1;
  msg->general.cseq.method = SIP_METHOD_CANCEL;
  // The entry has the same number as the INVITE's and differs by method, which keeps the answers
  // to the two apart.
  if (ua_trans_add(call->cseq - 1, SIP_METHOD_CANCEL, call->transactions) != 0) return 1;
  return print_and_send(call, msg.get());
}

// A BYE has no body, so the digest is made over an empty one. It becomes the call's last request
// and is what a resend after a challenge repeats.
int ua_send_bye(CallRecord* call) {
  if (call == nullptr) return 1;
  SipConfig cfg;
  sip_config_snapshot(&cfg);
  std::unique_ptr<SipMessage> msg(new SipMessage);
  if (open_dialog_request(call, cfg, SIP_METHOD_BYE, false, msg.get()) != 0) return 1;
  return close_and_send(call, msg.get(), false);
}

namespace {

// Sends last_request once more under the next CSeq, with credentials made from the current
// challenge state. Returns 1 when the call has not kept a request yet, which method
// SIP_METHOD_NONE shows. The copy's SDP and parts point into the call, so the body is printed from
// what the call holds now.
int resend(CallRecord* call, bool hash_body) {
  if (call == nullptr || call->last_request.method == SIP_METHOD_NONE) return 1;
  std::unique_ptr<SipMessage> msg(new SipMessage(call->last_request));
  int32_t cseq = call->cseq++;
  msg->general.cseq.number = cseq;
  if (ua_trans_add(cseq, msg->general.cseq.method, call->transactions) != 0) return 1;
  // The copy still carries the headers of the earlier attempt. Their counts go to 0 so that
  // answers to an old challenge are not sent along with the new ones.
  msg->request.proxy_authorization.count = 0;
  msg->request.authorization.count = 0;
  add_credentials(call, msg.get(), hash_body);
  keep_last_request(call, msg.get());
  return print_and_send(call, msg.get());
}

}  // namespace

int ua_resend_invite_auth(CallRecord* call) { return resend(call, false); }
// Differs from ua_resend_invite_auth only in handing the printed body to the digest, which the
// auth-int protection hashes.
int ua_resend_with_credentials(CallRecord* call) { return resend(call, true); }

namespace {

// Shared path of MESSAGE and INFO. The request is tracked through ua_pending_add rather than the
// call's transactions, and last_request stays untouched. The parts are borrowed, not copied into
// the call's store, so they must stay valid until this returns.
int send_in_dialog(int method, SipMessage* msg, const SipBodyPart* parts, int count) {
  if (msg == nullptr) return 1;
  CallRecord* call = nullptr;
  // The caller names no call, so the lowest slot in use is taken: with calls in slots 1 and 3 the
  // request goes out on slot 1. With no call there is no dialog and the result is 1.
  for (int slot = 0; slot < UA_MAX_CALLS && call == nullptr; ++slot)
    if (ua_slot_in_use(slot)) call = ua_call(slot);
  if (call == nullptr) return 1;
  if (parts == nullptr || count < 0) count = 0;
  if (count > UA_BODY_PARTS) count = UA_BODY_PARTS;
  SipConfig cfg;
  sip_config_snapshot(&cfg);
  char branch[SIP_TAG_LENGTH + 1];
  sip_random_token(branch, SIP_TAG_LENGTH);
  build_dialog_request(call, cfg, method, branch, msg);
  sip_copy_field(call->last_branch, branch);
  msg->general.cseq.number = call->cseq++;
  msg->general.cseq.method = method;
  std::string body;
  if (count == 1) {
    // A single part is the whole body, without multipart wrapping, so its bytes go to the digest
    // directly. Two or more need a boundary and are hashed as printed.
    msg->content.kind = SIP_CONTENT_PART;
    msg->parts = const_cast<SipBodyPart*>(parts);
    msg->part_count = 1;
    if (parts[0].body != nullptr && parts[0].length > 0)
      body.assign(parts[0].body, static_cast<size_t>(parts[0].length));
  } else if (count > 1) {
    msg->content.kind = SIP_CONTENT_MULTIPART;
    sip_random_token(msg->content.boundary, SIP_BOUNDARY_LENGTH);
    msg->parts = const_cast<SipBodyPart*>(parts);
    msg->part_count = count;
    body = body_for_digest(msg);
  }
  if (has_realms(call->challenge_state)) {
    const char* name = sip_method_name(method);
    ua_digest_proxy_authorizations(&call->challenge_state.proxy, &msg->request.proxy_authorization,
                                   name, &msg->request_uri, body.data(), body.size());
    ua_digest_authorization(&call->challenge_state.server, &msg->request.authorization, name,
                            &msg->request_uri, body.data(), body.size());
  }
  // Pending before it goes out: a quit on another thread must see it in flight.
  SipUri hop;
  sip_uri_init(&hop);
  ua_next_hop(call, &hop);
  // Registered with the challenge state and next hop it was built with. If the send then fails,
  // the entry is taken out again, so nothing waits for an answer to a request that never left.
  if (ua_pending_add(msg, &call->challenge_state, &hop) != 0) return 1;
  if (print_and_send(call, msg) != 0) {
    ua_pending_drop(msg);
    return 1;
  }
  return 0;
}

}  // namespace

int ua_send_message_in_dialog(SipMessage* msg, const SipBodyPart* parts, int count) {
  return send_in_dialog(SIP_METHOD_MESSAGE, msg, parts, count);
}

int ua_send_info(SipMessage* msg, const SipBodyPart* parts, int count) {
  return send_in_dialog(SIP_METHOD_INFO, msg, parts, count);
}

int ua_send_info_command(UaQueueItem* item) {
  if (item == nullptr || item->kind != UA_ITEM_COMMAND) return 1;
  const UaCommandItem& c = item->u.command;
  // The count is limited to 0..UA_COMMAND_PARTS, the range that can be read from the command item.
  // With 0 the INFO goes out without a body.
  int count = c.part_count < 0 ? 0 : (c.part_count > UA_COMMAND_PARTS ? UA_COMMAND_PARTS : c.part_count);
  std::unique_ptr<SipMessage> msg(new SipMessage);
  return ua_send_info(msg.get(), count > 0 ? c.parts : nullptr, count);
}

int ua_send_dtmf_info(char digit) {
  char body[32];
  // For the digit 5 this prints "Signal=5", CR LF and "Duration=160": 22 characters, well within
  // the 32 of the buffer. Body and part live on this stack frame, which outlasts the send.
  int n = std::snprintf(body, sizeof body, "Signal=%c\r\nDuration=160", digit);
  SipBodyPart part{};
  part.content_type = "application/dtmf-relay";
  part.body = body;
  part.length = n;
  std::unique_ptr<SipMessage> msg(new SipMessage);
  ua_send_info(msg.get(), &part, 1);
  // The result of the send is not passed on: the return is 0 even when no call is in use.
  return 0;
}

// Picks where a request is sent: the configured proxy first, then the first entry of a loose route
// set, then the remote target. Strict routing needs no case of its own, because
// ua_target_from_record_route has already made the first router the target. Without a call, out is
// left with an empty host and port 0.
int ua_next_hop(const CallRecord* call, SipUri* out) {
  if (out == nullptr) return 0;
  out->user[0] = '\0';
  out->host[0] = '\0';
  out->port = 0;
  out->params[0] = '\0';
  if (call == nullptr) return 0;
  SipConfig cfg;
  sip_config_snapshot(&cfg);
  if (!empty(cfg.proxy_address)) {
    sip_copy_field(out->host, cfg.proxy_address);
    out->port = cfg.proxy_port;
  } else if (call->route_count != 0 && call->route_loose == 1) {
    const SipUri& uri = call->route_set[0].uri;
    // A maddr parameter overrides the host of a SIP URI as the address to send to.
    sip_copy_field(out->host, empty(uri.maddr) ? uri.host : uri.maddr);
    out->port = uri.port;
  } else {
    const SipUri& uri = call->remote_target;
    sip_copy_field(out->host, empty(uri.maddr) ? uri.host : uri.maddr);
    out->port = uri.port;
  }
  // 5060 is SIP's default port. It stands in when the chosen source gives none (0) or a value
  // outside 1-65535.
  if (out->port <= 0 || out->port > 65535) out->port = 5060;
  return 0;
}

// Fills the call's route set from record routes listed nearest hop first, ending at the first
// empty host. It belongs together with ua_target_from_record_route on the same input: what one
// puts in the request URI, the other leaves out of the routes. With no record route the count is 0
// and route_loose keeps its old value, which is why readers test the count first.
int ua_route_set_build(const SipRoute record_route[SIP_MAX_RECORD_ROUTE], const SipContact* contact,
                       CallRecord* call) {
  if (call == nullptr) return 0;
  call->route_count = 0;
  for (SipRoute& route : call->route_set) {
    std::memset(&route, 0, sizeof route);
    sip_uri_init(&route.uri);
  }
  if (record_route == nullptr || empty(record_route[0].uri.host)) return 0;
  // A first hop that is not a loose router expects its own URI as the request URI, with the real
  // target last in the route list. Record routes A, B, C and contact D give the target A and the
  // routes B, C, D.
  if (record_route[0].loose_route != 1) {
    call->route_loose = 0;
    int n = 0;
    // The loop starts at 1 because entry 0 becomes the target, and it stops one short of
    // SIP_MAX_ROUTE to leave room for the contact.
    for (int i = 1; i < SIP_MAX_RECORD_ROUTE && n < SIP_MAX_ROUTE - 1; ++i) {
      if (empty(record_route[i].uri.host)) break;
      call->route_set[n++] = record_route[i];
    }
    if (contact != nullptr) {
      call->route_set[n].uri = contact->uri;
      sip_copy_field(call->route_set[n].display_name, contact->display_name);
      ++n;
    }
    call->route_count = n;
    return 0;
  }
  // With a loose first hop the routes are taken unchanged and the contact stays the target: A, B,
  // C and contact D give the routes A, B, C and the target D.
  call->route_loose = 1;
  int n = 0;
  for (int i = 0; i < SIP_MAX_RECORD_ROUTE && n < SIP_MAX_ROUTE; ++i) {
    if (empty(record_route[i].uri.host)) break;
    call->route_set[n++] = record_route[i];
  }
  call->route_count = n;
  return 0;
}

int ua_target_from_record_route(const SipRoute record_route[SIP_MAX_RECORD_ROUTE],
                                const SipContact* contact, SipUri* target) {
  if (target == nullptr) return 0;
  sip_uri_init(target);
  bool strict = record_route != nullptr && !empty(record_route[0].uri.host) &&
                record_route[0].loose_route != 1;
  // The request URI under strict routing is the first router; otherwise it is the peer's contact.
  // With neither, target stays as sip_uri_init left it.
  if (strict) *target = record_route[0].uri;
  else if (contact != nullptr) *target = contact->uri;
  return 0;
}

// Follows a changed contact under strict routing, where ua_route_set_build put the contact in the
// last route entry. In the other cases the contact is the target itself, and ua_target_refresh
// handles it; calling both covers either kind of routing.
int ua_route_set_refresh(const SipContact* contact, CallRecord* call) {
  if (call == nullptr || contact == nullptr) return 0;
  if (call->route_count > 0 && call->route_loose == 0 && call->route_count <= SIP_MAX_ROUTE) {
    SipRoute& last = call->route_set[call->route_count - 1];
    last.uri = contact->uri;
    if (!empty(contact->display_name)) sip_copy_field(last.display_name, contact->display_name);
  }
  return 0;
}

int ua_target_refresh(const CallRecord* call, const SipContact* contact, SipUri* target) {
  if (call == nullptr || contact == nullptr || target == nullptr) return 0;
  // Under strict routing the target is the first router's URI and must not be replaced by the
  // peer's contact.
  if (call->route_count == 0 || call->route_loose == 1) *target = contact->uri;
  return 0;
}

int ua_route_set_from_response(const SipRoute record_route[SIP_MAX_RECORD_ROUTE],
                               SipRoute out[SIP_MAX_ROUTE]) {
  for (int i = 0; i < SIP_MAX_ROUTE; ++i) {
    std::memset(&out[i], 0, sizeof out[i]);
    sip_uri_init(&out[i].uri);
  }
  if (record_route == nullptr) return 0;
  int n = 0;
  // The side that sent the request sees the record routes farthest hop first, so they are
  // reversed: A, B becomes B, A. The walk begins at the array's end, where unused entries lie, so
  // empty ones are skipped rather than ending the loop. The number found is not reported; the
  // first empty host in out marks the end.
  for (int i = SIP_MAX_RECORD_ROUTE - 1; i >= 0 && n < SIP_MAX_ROUTE; --i) {
    if (empty(record_route[i].uri.host)) continue;
    out[n++] = record_route[i];
  }
  return 0;
}

namespace {

// Undoes the escapes of a Replaces value carried in a Refer-To URI: "%3B" to ";", then
// "%3D" to "=", then "%40" to "@". Each pass only shortens the text, so it always fits.
void unescape_replaces(const char* escaped, char* out, size_t size) {
  static const char* const kPairs[][2] = {{"%3B", ";"}, {"%3D", "="}, {"%40", "@"}};
  std::string text = escaped;
  for (const auto& pair : kPairs) {
    std::string next;
    size_t at = 0;
    // The search resumes 3 characters on, the length of each escape, so text already replaced is
    // not looked at again in the same pass. The tail after the last hit is added below.
    for (size_t hit; (hit = text.find(pair[0], at)) != std::string::npos; at = hit + 3)
      next.append(text, at, hit - at).append(pair[1]);
    next.append(text, at, std::string::npos);
    text.swap(next);
  }
  sip_copy_field(out, size, text.c_str());
}

}  // namespace

// Sends the INVITE that a received REFER asks for, on the call given. The Replaces value comes out
// of the Refer-To URI into a header of its own and Referred-By is passed along, so the new peer
// can tell which dialog to replace and who asked.
int ua_send_replacing_invite(CallRecord* call, const SipMessage* refer, int expires_flag) {
  if (call == nullptr || refer == nullptr) return 1;
  SipConfig cfg;
  sip_config_snapshot(&cfg);
  std::unique_ptr<SipMessage> msg(new SipMessage);
  if (open_dialog_request(call, cfg, SIP_METHOD_INVITE, true, msg.get()) != 0) return 1;

  if (expires_flag == 1) {
    msg->general.expires.kind = SIP_EXPIRY_SECONDS;
    msg->general.expires.seconds = 60;
  }
  const char* escaped = refer->request.refer_to.uri.replaces;
  // Without a Replaces value in the REFER the header stays empty and this is an ordinary INVITE to
  // the call's target.
  if (!empty(escaped)) unescape_replaces(escaped, msg->request.replaces, sizeof msg->request.replaces);
  msg->request.referred_by = refer->request.referred_by;

  ua_sdp_build_local(call);
  msg->sdp = &call->local_sdp;
  msg->content.kind = SIP_CONTENT_SDP;
  call->invite_parts.count = 0;
  return close_and_send(call, msg.get(), false);
}

// Reports the outcome of a referred request, with status_line as the body. Event name and id come
// from xfer_refer_cseq, which must hold the REFER's CSeq: number 12 gives the event "refer" with
// id 12.
int ua_send_notify(CallRecord* call, const char* status_line) {
  if (call == nullptr || status_line == nullptr) return 1;
  SipConfig cfg;
  sip_config_snapshot(&cfg);
  std::unique_ptr<SipMessage> msg(new SipMessage);
  if (open_dialog_request(call, cfg, SIP_METHOD_NOTIFY, true, msg.get()) != 0) return 1;

  // The event package is the referring method's name in lower case ("refer").
  const char* name = sip_method_name(static_cast<int32_t>(call->xfer_refer_cseq.method));
  char event[sizeof msg->request.event];
  sip_copy_field(event, name != nullptr ? name : "");
  for (char* p = event; *p != '\0'; ++p)
    if (*p >= 'A' && *p <= 'Z') *p = static_cast<char>(*p - 'A' + 'a');
  sip_copy_field(msg->request.event, event);
  std::snprintf(msg->request.event_id, sizeof msg->request.event_id, "%u", call->xfer_refer_cseq.number);
  // Every NOTIFY carries the outcome of the referred request, so it ends the implicit
  // subscription; peers refuse a NOTIFY that does not say so.
  sip_copy_field(msg->request.subscription_state, "terminated;reason=noresource");

  // The text is copied into the call because last_request keeps the body_text pointer after this
  // returns, when the caller's string may be gone.
  sip_copy_field(call->body_text, status_line);
  msg->body_text = call->body_text;
  msg->content.kind = SIP_CONTENT_SIPFRAG;
  return close_and_send(call, msg.get(), false);
}

// Puts the call back to having no learned route or contact: the peer's From or To URI becomes both
// remote contact and target, and the route set is emptied.
int ua_dialog_target_reset(CallRecord* call) {
  if (call == nullptr) return 0;
  const SipNameAddr& peer = call->direction == 0 ? call->to : call->from;
  sip_contact_init(&call->remote_contact);
  call->remote_contact.uri = peer.uri;
  // An empty first host is what both functions below read as no record route, so the target comes
  // from the contact and the route count becomes 0.
  SipRoute none[SIP_MAX_RECORD_ROUTE];
  std::memset(none, 0, sizeof none);
  for (SipRoute& route : none) sip_uri_init(&route.uri);
  ua_target_from_record_route(none, &call->remote_contact, &call->remote_target);
  ua_route_set_build(none, &call->remote_contact, call);
  return 0;
}
