// Registration machine of line 0.
#include "ua/registration.h"

#include <cstring>

#include "sip/config.h"
#include "sip/random.h"
#include "sip/strings.h"
#include "sip/transport.h"
#include "sip/writer.h"
#include "ua/core.h"
#include "ua/digest.h"
#include "ua/events.h"
#include "ua/item.h"
#include "ua/senders_ood.h"
#include "ua/timers.h"
#include "ua/transaction.h"

namespace {

// Size of each static print buffer, passed to the printer as its limit as well, so the two must
// stay equal.
constexpr int kPrintRoom = 32768;
constexpr const char* kFirewallRequire = "com.nortelnetworks.firewall";

// Zero-filled until ua_reg_table_build runs. Its handlers are null until then, so ua_reg_step
// returns 1 without doing anything.
RegStateTable s_table;
// 1 while PING keep-alive is wanted. ua_reg_on_trying sets it and ua_reg_unregister clears it; the
// other handlers read it to decide whether the PING timer in slot_b has to be stopped or started.
int s_keepalive = 0;
// Challenge rounds answered since the last fresh REGISTER.
int s_challenge_rounds = 0;

// May be null. ua_reg_step checks this before it runs a handler, so the handlers use the pointer
// unchecked; a handler called from elsewhere needs the same check first.
LineRecord* line0() { return ua_line(0); }

// Returns a copy taken at the moment of the call. A later sip_config_set_registrar does not show
// in it, so code that changes the configuration must take a new snapshot or patch its own.
SipConfig config() {
  SipConfig cfg;
  sip_config_snapshot(&cfg);
  return cfg;
}

// The result points into cfg, so the caller's snapshot must outlive it. A row number outside the
// table falls back to row 0.
const SipLineRow& account_row(const SipConfig& cfg, const LineRecord* line) {
  int row = line->account_row;
  if (row < 0 || row >= SIP_CONFIG_MAX_LINES) row = 0;
  return cfg.line_rows[row];
}

// Posts one registration event. Item, reason and server address are optional; the reason is copied
// after the item has filled the event, so a reason given here is the one that stands.
void report(int state, const UaQueueItem* item, const char* reason = nullptr,
            bool with_server = false) {
  UaEvent ev;
  ua_event_init(&ev);
  ev.code = UA_EVENT_REG_STATE;
  ev.reg_state = state;
  if (item != nullptr) ua_event_fill(&ev, item);
  if (reason != nullptr) sip_copy_field(ev.reason_text, reason);
  if (with_server) {
    SipConfig cfg = config();
    sip_copy_field(ev.server_address, cfg.registrar_address);
    ev.server_port = cfg.registrar_port;
  }
  ua_post_event(&ev);
}

// Only resets the record and leaves the timer itself alone, so it fits a timer that has already
// fired. For one that may still run, use slot_stop; otherwise its handle is lost and it fires
// later.
void slot_free(TimerSlot* slot) {
  slot->kind = UNDEFINED_TIMER_TYPE;
  slot->free = 1;
  slot->handle = 0;
  slot->seconds = 0;
}

void slot_stop(TimerSlot* slot) {
  if (slot->free == 0) ua_reg_timer_stop(slot->handle);
  slot_free(slot);
}

// Slot 0 holds the wait for an answer and, once registered, the refresh timer. The two follow each
// other, so one slot serves both. Slot 1 holds either the PING interval or the wait after a 503.
TimerSlot* slot_a() { return &line0()->reg_timers[0]; }
TimerSlot* slot_b() { return &line0()->reg_timers[1]; }

// Does not stop a timer already held in the slot: the caller stops or frees it first, or the old
// handle is overwritten. Seconds are clamped to what the 16-bit field can hold, so 70000 becomes
// 65535 and -1 becomes 0. If no timer can be started, the slot keeps its earlier contents.
void slot_start(TimerSlot* slot, int kind, int seconds) {
  SipTimerHandle h = 0;
  if (seconds < 0) seconds = 0;
  if (seconds > 65535) seconds = 65535;
  if (ua_reg_timer_start(kind, seconds, &h) != 0) return;  // no room: not noticed
  slot->kind = kind;
  slot->free = 0;
  slot->seconds = uint16_t(seconds);
  slot->handle = h;
}

void start_answer_wait() { slot_start(slot_a(), REG_INIT_TIMER, UA_REG_ANSWER_WAIT); }

// Contact of the registration; restart takes display name and user from the identity.
void registration_contact(SipContact* contact, bool from_identity) {
  // The general contact comes first, then the identity's user replaces both display name and user;
  // in the other order the general values would win.
  ua_ood_contact(contact);
  if (from_identity) {
    const LineRecord* line = line0();
    sip_copy_field(contact->display_name, line->identity.uri.user);
    sip_copy_field(contact->uri.user, line->identity.uri.user);
  }
}

// A REGISTER without credentials: the challenge state starts afresh.
int fresh_register(const char* host, int port, int expiry, bool contact_from_identity = false) {
  LineRecord* line = line0();
  SipContact contact;
  registration_contact(&contact, contact_from_identity);
  // Clearing the stored challenges makes this REGISTER go out without credentials, and clearing
  // the round count with them gives the new attempt its full number of answers.
  ua_challenge_state_reset(&line->challenge_state);
  s_challenge_rounds = 0;
  // Host and Call-ID may point into the line record, which the send path updates. Local copies
  // keep the arguments apart from it.
  char host_copy[256];
  sip_copy_field(host_copy, host);
  char call_id[sizeof line->reg_call_id];
  sip_copy_field(call_id, line->reg_call_id);
  return ua_send_register(host_copy, port, call_id, expiry, &contact);
}

// Reads the registrar at the time of sending, so an address changed in the configuration since the
// last REGISTER takes effect here.
int fresh_to_configured(int expiry) {
  SipConfig cfg = config();
  return fresh_register(cfg.registrar_address, cfg.registrar_port, expiry);
}

// Goes to the registrar stored with the identity by ua_reg_start, whatever the configuration says
// now. Restart and unregister use this to reach the registrar that the line's identity names.
int fresh_to_identity(int expiry, bool contact_from_identity) {
  const LineRecord* line = line0();
  return fresh_register(line->identity.uri.host, line->identity.uri.port, expiry,
                        contact_from_identity);
}

// Returns 0 when the datagram was handed over, 1 when printing gave nothing or sending failed. The
// static buffer is overwritten by each call, which relies on the single user-agent thread. A port
// of 0 or less becomes 5060.
int print_send(SipMessage* msg, const char* host, int port) {
  static char out[kPrintRoom];
  int n = sip_msg_print_request(out, msg, kPrintRoom, 0);
  if (n <= 0) return 1;
  if (port <= 0) port = 5060;
  return sip_send_datagram(host, uint16_t(port), out, size_t(n)) < 0 ? 1 : 0;
}

void set_cell(int state, int event, RegHandler handler, int next) {
  ua_reg_table_set(&s_table, state, event, RegTransition{handler, next});
}

// The 503 event has its own column outside the numbered cells, so it is tested before the range
// check, which could otherwise reject it. Null means that there is no such state or event.
RegTransition* cell(int state, int event) {
  if (state < 0 || state >= UA_REG_STATE_COUNT) return nullptr;
  if (event == EVENT_REG_SERVICE_UNAVAILABLE_RESPONSE) return &s_table.service_unavailable[state];
  if (event < 0 || event >= UA_REG_EVENT_COUNT) return nullptr;
  return &s_table.cells[state][event];
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Table and step

int ua_reg_default_handler(UaQueueItem*) { return 0; }

// Gives each cell the default handler and its own state as the next one, so an event without an
// explicit entry is ignored and leaves the machine where it is.
void ua_reg_table_fill(RegStateTable* table) {
  for (int s = 0; s < UA_REG_STATE_COUNT; ++s) {
    for (int e = 0; e < UA_REG_EVENT_COUNT; ++e)
      table->cells[s][e] = RegTransition{ua_reg_default_handler, s};
    table->service_unavailable[s] = RegTransition{ua_reg_default_handler, s};
  }
}

// An unknown state or event leaves the table unchanged.
int ua_reg_table_set(RegStateTable* table, int state, int event, RegTransition c) {
  if (table == nullptr || state < 0 || state >= UA_REG_STATE_COUNT) return 1;
  if (event == EVENT_REG_SERVICE_UNAVAILABLE_RESPONSE) table->service_unavailable[state] = c;
  else if (event >= 0 && event < UA_REG_EVENT_COUNT) table->cells[state][event] = c;
  return 1;
}

int ua_reg_table_build() {
  // Must come first: the fill overwrites the whole table, including cells set before it.
  ua_reg_table_fill(&s_table);
  set_cell(REG_INIT_STATE, EVENT_REG_INIT_TIMEOUT, ua_reg_report_unregistered, REG_INACTIVE_STATE);
  set_cell(REG_INIT_STATE, EVENT_REG_ERROR_RESPONSE, ua_reg_on_error, REG_INACTIVE_STATE);
  set_cell(REG_INIT_STATE, EVENT_REG_OK_RESPONSE, ua_reg_on_ok, REGISTERED_STATE);
  // The state stays the same because the authenticated REGISTER waits for its answer just as the
  // first one did.
  set_cell(REG_INIT_STATE, EVENT_REG_CHALLENGE_RESPONSE, ua_reg_on_challenge, REG_INIT_STATE);
  set_cell(REG_INIT_STATE, EVENT_REG_100TRYING_RESPONSE, ua_reg_on_trying, REG_INIT_STATE);
  set_cell(REG_INIT_STATE, EVENT_REG_SERVICE_UNAVAILABLE_TIMEOUT, ua_reg_retry_after_unavailable,
           REG_INIT_STATE);
  set_cell(REG_INIT_STATE, EVENT_REG_SERVICE_UNAVAILABLE_RESPONSE, ua_reg_on_unavailable,
           REG_INIT_STATE);
  set_cell(UNREGISTERING_REREGISTER_STATE, EVENT_REG_INIT_TIMEOUT, ua_reg_report_unregistered,
           REG_INACTIVE_STATE);
  set_cell(UNREGISTERING_REREGISTER_STATE, EVENT_REG_ERROR_RESPONSE, ua_reg_on_error,
           REG_INACTIVE_STATE);
  set_cell(UNREGISTERING_REREGISTER_STATE, EVENT_REG_OK_RESPONSE, ua_reg_restart, REG_INIT_STATE);
  set_cell(UNREGISTERING_REREGISTER_STATE, EVENT_REG_CHALLENGE_RESPONSE, ua_reg_on_challenge,
           UNREGISTERING_REREGISTER_STATE);
  // ua_reg_unregister enters the inactive state at once, while its REGISTER with expiry 0 is still
  // unanswered. The OK, error or timeout that follows therefore arrives here and is reported as
  // not registered.
  set_cell(REG_INACTIVE_STATE, EVENT_REG_INIT_TIMEOUT, ua_reg_report_unregistered,
           REG_INACTIVE_STATE);
  set_cell(REG_INACTIVE_STATE, EVENT_REG_ERROR_RESPONSE, ua_reg_report_unregistered,
           REG_INACTIVE_STATE);
  set_cell(REG_INACTIVE_STATE, EVENT_REG_OK_RESPONSE, ua_reg_report_unregistered,
           REG_INACTIVE_STATE);
  // Needed for unregistration too: the registrar may challenge the REGISTER with expiry 0, and the
  // machine is already inactive when that happens.
  set_cell(REG_INACTIVE_STATE, EVENT_REG_CHALLENGE_RESPONSE, ua_reg_on_challenge,
           REG_INACTIVE_STATE);
  set_cell(REG_INACTIVE_STATE, EVENT_REG_GUI_TRIGGER, ua_reg_start, REG_INIT_STATE);
  set_cell(REG_INACTIVE_STATE, EVENT_REG_NORTEL_GUI_TRIGGER, ua_send_reg_ping, REG_INACTIVE_STATE);
  set_cell(REG_INACTIVE_STATE, EVENT_PING_OK_RESPONSE, ua_reg_on_probe_ok, REG_INACTIVE_STATE);
  set_cell(REGISTERED_STATE, EVENT_REG_EXPIRY_TIMEOUT, ua_reg_refresh, REG_INIT_STATE);
  set_cell(REGISTERED_STATE, EVENT_REG_GUI_TRIGGER, ua_reg_restart, REG_INIT_STATE);
  set_cell(REGISTERED_STATE, EVENT_REG_NORTEL_GUI_TRIGGER, ua_reg_restart, REG_INIT_STATE);
  set_cell(REGISTERED_STATE, EVENT_REG_PING_TIMEOUT, ua_reg_on_ping_timer, REGISTERED_STATE);
  set_cell(REGISTERED_STATE, EVENT_PING_OK_RESPONSE, ua_reg_on_ping_ok, REGISTERED_STATE);
  // Raised by ua_reg_on_ping_ok from inside another step, not by a timer or an answer of its own.
  set_cell(REGISTERED_STATE, EVENT_REG_NORTEL_UNREGISTER_FOR_PING, ua_reg_reregister,
           REG_INIT_STATE);
  // Unregistering is accepted in each state; ua_reg_unregister itself decides from the busy word
  // whether anything has to be sent.
  for (int s = 0; s < UA_REG_STATE_COUNT; ++s)
    set_cell(s, EVENT_REG_GUI_TRIGGER_UNREGISTRATION, ua_reg_unregister, REG_INACTIVE_STATE);
  return 0;
}

const RegStateTable* ua_reg_table() { return &s_table; }

int ua_reg_keepalive() { return s_keepalive; }

// Resets the records without stopping timers, so it belongs before any registration has started.
// The emptied Call-ID makes the next ua_reg_start draw a new one.
int ua_reg_init() {
  LineRecord* line = line0();
  if (line == nullptr) return 1;
  line->reg_state = REG_INACTIVE_STATE;
  line->busy.store(UA_LINE_IDLE);
  slot_free(slot_a());
  if (s_keepalive == 1) slot_free(slot_b());
  line->reg_call_id[0] = '\0';
  line->reg_cseq = 0;
  s_challenge_rounds = 0;
  return 0;
}

// Runs the handler for the current state and event. A handler result of 0 takes the next state
// from the table; anything else forces the line idle and the machine inactive. The return value
// tells only whether a handler was found and run, so a failed handler still yields 0.
int ua_reg_step(int event, UaQueueItem* item) {
  LineRecord* line = line0();
  if (line == nullptr) return 1;
  RegTransition* c = cell(line->reg_state, event);
  if (c == nullptr || c->handler == nullptr) return 1;
  if (c->handler(item) == 0) {
    // Looked up again because a handler may itself call ua_reg_step. Example: a PING answer while
    // inactive runs ua_reg_on_probe_ok, whose inner step moves the machine to REG_INIT_STATE. The
    // cell for that state and the PING answer is a default one and keeps it there, whereas the
    // next state of the first cell would throw the machine back to inactive.
    RegTransition* after = cell(line->reg_state, event);
    if (after != nullptr) line->reg_state = after->next_state;
  } else {
    line->busy.store(UA_LINE_IDLE);
    line->reg_state = REG_INACTIVE_STATE;
  }
  return 0;
}

// ---------------------------------------------------------------------------------------------
// REGISTER

int ua_reg_refresh_delay(int expiry) {
  // 3600 gives 3590 and 10 gives 7. 11 gives 1, which the floor raises to 5, and 0 gives 5 as
  // well.
  int delay = expiry > 10 ? expiry - 10 : (expiry > 0 ? expiry * 3 / 4 : 0);
  return delay < UA_REG_MIN_INTERVAL ? UA_REG_MIN_INTERVAL : delay;
}

// Fills msg from the configuration and the line record. Not a pure builder: a successful call uses
// up one CSeq number of the line and may write the default registrar port into the configuration.
// Returns 1, with neither changed, when there is no message, line or registrar address.
int ua_build_register(SipMessage* msg, const char* host, int port, const char* call_id,
                      int expiry, const SipContact* contact) {
  LineRecord* line = line0();
  if (msg == nullptr || line == nullptr) return 1;
  SipConfig cfg = config();
  if (cfg.registrar_address[0] == '\0') return 1;
  // The default is stored in the configuration for later readers and also in cfg, since this
  // snapshot was taken before the change.
  if (cfg.registrar_port == 0) {
    sip_config_set_registrar(cfg.registrar_address, 5060);
    cfg.registrar_port = 5060;
  }
  sip_msg_init(msg);
  msg->method = SIP_METHOD_REGISTER;
  sip_copy_field(msg->request_uri.host, host);
  msg->request_uri.port = port;
  sip_copy_field(msg->version, cfg.sip_version);
  SipVia* via = &msg->general.via[0];
  sip_via_init(via);
  sip_copy_field(via->version, cfg.sip_version);
  via->transport = cfg.transport;
  sip_copy_field(via->host, cfg.local_address);
  via->port = cfg.local_port;
  sip_random_token(via->branch, SIP_TAG_LENGTH);

  SipNameAddr* to = &msg->general.to;
  sip_copy_field(to->display_name, account_row(cfg, line).display_name);
  sip_copy_field(to->uri.user, line->user);
  sip_copy_field(to->uri.host, host);
  // The default port is held as 0 in To and From: 5060 becomes 0, 5070 stays 5070.
  to->uri.port = port != 5060 ? port : 0;
  SipNameAddr* from = &msg->general.from;
  sip_copy_field(from->display_name, to->display_name);
  sip_copy_field(from->uri.user, to->uri.user);
  sip_copy_field(from->uri.host, to->uri.host);
  from->uri.port = to->uri.port;
  sip_random_token(from->tag, SIP_TAG_LENGTH);

  if (cfg.firewall) sip_copy_field(msg->general.proxy_require, kFirewallRequire);
  msg->general.expires.kind = SIP_EXPIRY_SECONDS;
  // Expiry 0 asks the registrar to remove the binding; a negative value is treated the same way.
  msg->general.expires.seconds = expiry < 0 ? 0 : expiry;
  // The number has to grow with each REGISTER under one Call-ID, or the registrar may take the
  // request as out of order. The counter therefore lives in the line and not in the message.
  line->reg_cseq += 1;
  msg->general.cseq.number = line->reg_cseq;
  msg->general.cseq.method = SIP_METHOD_REGISTER;
  sip_copy_field(msg->general.call_id, call_id);
  if (contact != nullptr) msg->general.contact[0] = *contact;
  // Runs after From was copied from To and after the contact was copied in, so a local port other
  // than 5060 replaces the port in both. With local port 5060 only the contact's port is cleared
  // and From keeps the one it shares with To.
  if (cfg.local_port != 5060) {
    from->uri.port = cfg.local_port;
    msg->general.contact[0].uri.port = cfg.local_port;
  } else {
    msg->general.contact[0].uri.port = 0;
  }
  // The credentials are computed from a copy, so building a message leaves the line's challenge
  // state as it was. ua_reg_resend_auth works on the line's own state instead.
  UaChallengeState state = line->challenge_state;
  ua_digest_proxy_authorizations(&state.proxy, &msg->request.proxy_authorization, "REGISTER",
                                 &msg->request_uri, nullptr, 0);
  ua_digest_authorization(&state.server, &msg->request.authorization, "REGISTER",
                          &msg->request_uri, nullptr, 0);
  return 0;
}

// Builds, prints, stores and sends one REGISTER. Returns 1 when any of these steps fails. Starts
// no timer: the caller arranges the wait for the answer.
int ua_send_register(const char* host, int port, const char* call_id, int expiry,
                     const SipContact* contact) {
  LineRecord* line = line0();
  if (line == nullptr) return 1;
  static SipMessage msg;
  if (ua_build_register(&msg, host, port, call_id, expiry, contact) != 0) return 1;
  static char out[kPrintRoom];
  int n = sip_msg_print_request(out, &msg, kPrintRoom, 0);
  if (n <= 0) return 1;
  SipConfig cfg = config();
  // With an outbound proxy only the datagram's destination changes; the request URI still names
  // the host the caller gave.
  const bool proxy = cfg.proxy_address[0] != '\0';
  const char* dest = proxy ? cfg.proxy_address : cfg.registrar_address;
  int dest_port = proxy ? cfg.proxy_port : cfg.registrar_port;
  if (dest_port == 0) dest_port = 5060;
  // Kept for later steps: ua_reg_resend_auth adds credentials to this message and sends it again,
  // ua_reg_on_ok checks the answer against its request URI, and ua_reg_on_ping_ok compares its
  // Via. It is stored before sending, so it is also there when the send fails.
  line->register_msg = msg;
  return sip_send_datagram(dest, uint16_t(dest_port), out, size_t(n)) < 0 ? 1 : 0;
}

// Sends the stored REGISTER again with credentials, keeping its Call-ID, From tag, contact and
// expiry. ua_send_register must have stored the message, and the challenges must already be in the
// line's challenge state.
int ua_reg_resend_auth() {
  LineRecord* line = line0();
  if (line == nullptr) return 1;
  SipMessage* msg = &line->register_msg;
  // The resend takes the next CSeq number and the registration remembers it, so that the
  // final answer to the authenticated REGISTER matches the registration.
  line->reg_cseq += 1;
  msg->general.cseq.number = line->reg_cseq;
  ua_digest_proxy_authorizations(&line->challenge_state.proxy, &msg->request.proxy_authorization,
                                 "REGISTER", &msg->request_uri, nullptr, 0);
  ua_digest_authorization(&line->challenge_state.server, &msg->request.authorization, "REGISTER",
                          &msg->request_uri, nullptr, 0);
  SipConfig cfg = config();
  if (cfg.proxy_address[0] != '\0') return print_send(msg, cfg.proxy_address, cfg.proxy_port);
  char host[sizeof msg->request_uri.host];
  sip_copy_field(host, msg->request_uri.host);
  return print_send(msg, host, msg->request_uri.port);
}

// ---------------------------------------------------------------------------------------------
// Handlers

int ua_reg_start(UaQueueItem* item) {
  LineRecord* line = line0();
  report(UA_REG_REPORT_REGISTERING, item);
  if (item == nullptr || item->kind != UA_ITEM_COMMAND) {
    report(UA_REG_REPORT_NONE, item);
    return 1;
  }
  const auto& c = item->u.command.command.u.line;
  SipConfig cfg = config();
  // The command's fields may be filled to their full width with no terminator, so each copy has
  // one byte more and is terminated by hand.
  char display[sizeof c.display_name + 1], user[sizeof c.user + 1], registrar[sizeof c.registrar_address + 1];
  std::memcpy(display, c.display_name, sizeof c.display_name);
  display[sizeof c.display_name] = '\0';
  std::memcpy(user, c.user, sizeof c.user);
  user[sizeof c.user] = '\0';
  std::memcpy(registrar, c.registrar_address, sizeof c.registrar_address);
  registrar[sizeof c.registrar_address] = '\0';
  // One Call-ID for every registration of the line with one registrar (RFC 3261 section
  // 10.2): a registrar takes a new Call-ID for another device of the user, and a phone that
  // registers again after a failure keeps its own. A new account or registrar starts afresh.
  const bool same_binding = line->reg_call_id[0] != '\0' && std::strcmp(line->identity.uri.user, user) == 0 &&
                            std::strcmp(line->identity.uri.host, registrar) == 0 &&
                            line->identity.uri.port == c.registrar_port;
  if (!same_binding) sip_random_string(cfg.proxy_address, line->reg_call_id, SIP_SHORT_CALL_ID_LENGTH);
  // The identity is overwritten only now because the comparison above needs the previous account.
  sip_copy_field(line->identity.display_name, display);
  sip_uri_init(&line->identity.uri);
  sip_copy_field(line->identity.uri.user, user);
  sip_copy_field(line->identity.uri.host, registrar);
  line->identity.uri.port = c.registrar_port;
  line->reg_expires = c.expiry;
  sip_config_set_registrar(registrar, c.registrar_port);
  // With expiry 0 there is nothing to register, yet the identity and the registrar have been
  // stored by this point.
  if (c.expiry == 0) {
    report(UA_REG_REPORT_NONE, item);
    return 1;
  }
  if (fresh_register(registrar, c.registrar_port, c.expiry) != 0) {
    report(UA_REG_REPORT_NONE, item);
    return 1;
  }
  start_answer_wait();
  line->busy.store(UA_LINE_REGISTERING);
  return 0;
}

// Looks at the server text of a provisional answer, and only when the firewall flag is set. It can
// switch keep-alive on but never off.
int ua_reg_on_trying(UaQueueItem* item) {
  const SipResponse* r = ua_item_response(item);
  if (r == nullptr || config().firewall == 0) return 0;
  char server[sizeof r->server];
  sip_copy_field(server, r->server);
  const char* dot = std::strchr(server, '.');
  // Tests the character just before the first dot: "abc5.1" has '5' there and sets the flag,
  // "abc0.9" has '0' and leaves it alone. The check that the dot is not the first character keeps
  // dot[-1] inside the text.
  if (dot != nullptr && dot > server && static_cast<unsigned char>(dot[-1]) > '0') s_keepalive = 1;
  return 0;
}

int ua_reg_on_ok(UaQueueItem* item) {
  LineRecord* line = line0();
  line->busy.store(UA_LINE_REGISTERED);
  // Ends the wait for the answer and empties the slot, which the refresh timer takes over further
  // down.
  slot_stop(slot_a());
  const SipResponse* r = ua_item_response(item);
  SipConfig cfg = config();
  // The registrar's rspauth can only be checked for a realm this registration answered. Its
  // digest-uri is the one the Authorization carried: the REGISTER's request URI (the outbound
  // proxy's address would never match a registrar that computes it correctly).
  if (r != nullptr && line->challenge_state.server.empty == 0) {
    SipUri uri = line->register_msg.request_uri;
    // A server that cannot prove it knows the password is not accepted as the registrar: the
    // binding is withdrawn with expiry 0. The result 1 sends the machine to inactive, whose cells
    // take the answer or timeout of that withdrawal and report it.
    if (ua_digest_verify(&r->auth_info, &uri, line->challenge_state.server.realm, nullptr, 0) != 0) {
      line->busy.store(UA_LINE_UNREGISTERING);
      if (fresh_to_configured(0) != 0) {
        report(UA_REG_REPORT_NONE, item);
        return 1;
      }
      start_answer_wait();
      return 1;
    }
  }
  // The first contact's own expiry wins, then an Expires header above 0, then the value that was
  // asked for. Example: 3600 asked and 600 in the contact gives 600, and the refresh comes after
  // 590 seconds. An expiry of 0 is taken from the contact but ignored in the header.
  int granted = line->reg_expires;
  if (r != nullptr) {
    const SipExpiry& ce = r->general.contact[0].expires;
    if (ce.kind == SIP_EXPIRY_SECONDS) granted = ce.seconds;
    else if (r->general.expires.kind == SIP_EXPIRY_SECONDS && r->general.expires.seconds > 0)
      granted = r->general.expires.seconds;
  }
  if (granted < 0) granted = 0;
  // The granted value replaces the requested one, so the next refresh asks for what the registrar
  // last allowed.
  line->reg_expires = granted;
  slot_start(slot_a(), REG_EXPIRY_TIMER, ua_reg_refresh_delay(granted));
  // A keep-alive timer still running from the previous registration is replaced, not doubled.
  if (s_keepalive == 1 && cfg.keepalive_interval > 0) {
    slot_stop(slot_b());
    slot_start(slot_b(), REG_PING_TIMER, cfg.keepalive_interval);
  }
  report(UA_REG_REPORT_REGISTERED, item, nullptr, true);
  return 0;
}

// Returns 0 because a refusal is a normal outcome whose next state is in the table. No retry timer
// is started.
int ua_reg_on_error(UaQueueItem* item) {
  line0()->busy.store(UA_LINE_IDLE);
  slot_stop(slot_a());
  report(UA_REG_REPORT_NONE, item);
  return 0;
}

int ua_reg_report_unregistered(UaQueueItem* item) {
  line0()->busy.store(UA_LINE_IDLE);
  report(UA_REG_REPORT_NONE, item);
  return 0;
}

// Stores the challenge, then repeats the REGISTER with credentials and waits again. It stops with
// a report and a result of 1 when the challenge cannot be answered or too many have come.
int ua_reg_on_challenge(UaQueueItem* item) {
  LineRecord* line = line0();
  slot_stop(slot_a());
  const SipResponse* r = ua_item_response(item);
  if (r == nullptr) return 1;
  char refused[64];
  if (ua_digest_take_challenges(r, &line->challenge_state, refused, sizeof refused) != 0) {
    // The text left in refused goes to the application as the reason.
    report(UA_REG_REPORT_NONE, item, refused);
    return 1;
  }
  // With a limit of 3, the first three challenges after a fresh REGISTER are answered and the
  // fourth ends the attempt. The count runs across 401 and 407 together.
  if (++s_challenge_rounds > UA_REG_MAX_CHALLENGE_ROUNDS) {
    // A 407 carries its realm in the proxy list, other challenges in the server list. The realm
    // serves as the reason, telling the application which credentials were refused.
    const SipChallenge* c = r->status_code == 407 ? &r->proxy_auth[0] : &r->www_auth[0];
    char realm[sizeof c->realm];
    sip_copy_field(realm, c->realm);
    report(UA_REG_REPORT_NONE, item, realm);
    return 1;
  }
  ua_reg_resend_auth();
  // Also covers a resend that could not be sent: no answer arrives, and the timeout reports the
  // line as not registered.
  start_answer_wait();
  return 0;
}

// Waits out a 503 before trying again. The table keeps REG_INIT_STATE, where the end of the wait
// has its handler, while the line counts as idle and is reported as not registered.
int ua_reg_on_unavailable(UaQueueItem* item) {
  line0()->busy.store(UA_LINE_IDLE);
  slot_stop(slot_a());
  const SipResponse* r = ua_item_response(item);
  int delay = r != nullptr ? r->retry_after_seconds : 0;
  // No answer, or a Retry-After of 0, gives 5 seconds; 120 stays 120.
  if (delay < UA_REG_MIN_INTERVAL) delay = UA_REG_MIN_INTERVAL;
  // The wait shares its slot with the PING timer, so a running one has to be stopped before its
  // handle is replaced.
  slot_stop(slot_b());
  slot_start(slot_b(), REG_SERVICE_UNAVAILABLE_TIMER, delay);
  report(UA_REG_REPORT_NONE, item);
  return 0;
}

int ua_reg_retry_after_unavailable(UaQueueItem* item) {
  LineRecord* line = line0();
  report(UA_REG_REPORT_REGISTERING, item);
  line->busy.store(UA_LINE_REGISTERING);
  slot_stop(slot_a());
  slot_free(slot_b());  // its timer has just fired
  if (fresh_to_configured(line->reg_expires) != 0) {
    report(UA_REG_REPORT_NONE, item);
    return 1;
  }
  start_answer_wait();
  return 0;
}

// Renews the binding with a fresh REGISTER carrying no credentials, so the registrar may challenge
// again. The table moves to REG_INIT_STATE, where those answers are handled. A PING timer keeps
// running until ua_reg_on_ok replaces it.
int ua_reg_refresh(UaQueueItem* item) {
  LineRecord* line = line0();
  report(UA_REG_REPORT_REGISTERING, item);
  line->busy.store(UA_LINE_REGISTERING);
  slot_free(slot_a());  // the refresh timer has just fired
  if (fresh_to_configured(line->reg_expires) != 0) {
    report(UA_REG_REPORT_NONE, item);
    return 1;
  }
  start_answer_wait();
  return 0;
}

// Registers again from the stored identity and expiry and reads no account data from the item.
// With a stored expiry of 0 it sends nothing, since that REGISTER would remove the binding.
int ua_reg_restart(UaQueueItem* item) {
  LineRecord* line = line0();
  line->busy.store(UA_LINE_REGISTERING);
  slot_stop(slot_a());
  if (s_keepalive == 1) slot_stop(slot_b());
  if (line->reg_expires == 0) {
    report(UA_REG_REPORT_NONE, item);
    return 1;
  }
  if (fresh_to_identity(line->reg_expires, true) != 0) {
    report(UA_REG_REPORT_NONE, item);
    return 1;
  }
  start_answer_wait();
  return 0;
}

int ua_reg_on_ping_timer(UaQueueItem*) {
  LineRecord* line = line0();
  if (s_keepalive == 1) {
    // Empties the slot before it is armed again below.
    slot_stop(slot_b());
    char host[sizeof line->identity.uri.host];
    sip_copy_field(host, line->identity.uri.host);
    ua_send_ping(host);
  }
  // Read anew on each round, so a changed interval applies from the next PING, and an interval of
  // 0 ends the series.
  SipConfig cfg = config();
  if (s_keepalive == 1 && cfg.keepalive_interval > 0)
    slot_start(slot_b(), REG_PING_TIMER, cfg.keepalive_interval);
  return 0;
}

// Compares the Via in the PING answer with the one sent in the last REGISTER. A different host or
// port means the registered address no longer matches the current one, so a new REGISTER is
// started through a nested step.
int ua_reg_on_ping_ok(UaQueueItem* item) {
  const SipResponse* r = ua_item_response(item);
  if (r == nullptr) return 0;
  const SipVia& got = r->general.via[0];
  const SipVia& sent = line0()->register_msg.general.via[0];
  if (got.port != sent.port || std::strncmp(got.host, sent.host, sizeof got.host) != 0)
    ua_reg_step(EVENT_REG_NORTEL_UNREGISTER_FOR_PING, item);
  return 0;
}

// Evaluates the probe sent by ua_send_reg_ping, then starts the real registration with a line
// command built here.
int ua_reg_on_probe_ok(UaQueueItem* item) {
  const SipResponse* r = ua_item_response(item);
  if (r == nullptr) return 0;
  const SipVia& v = r->general.via[0];
  // When the server saw the same address the phone wrote into its Via, nothing in between rewrites
  // it and the firewall flag is cleared. A different or absent received value sets the flag.
  bool same = v.received[0] != '\0' && std::strncmp(v.received, v.host, sizeof v.host) == 0;
  // Has to be set before the nested step, because ua_build_register reads the flag to decide on
  // the Proxy-Require header.
  sip_config_set_firewall(same ? 0 : 1);
  SipConfig cfg = config();
  // A line configuration made up from the configuration block.
  static UaQueueItem made;
  std::memset(&made, 0, sizeof made);
  made.kind = UA_ITEM_COMMAND;
  made.u.command.command.code = UA_CMD_LINE;
  auto& l = made.u.command.command.u.line;
  sip_copy_field(l.display_name, cfg.user);
  sip_copy_field(l.user, cfg.user);
  sip_copy_field(l.registrar_address, cfg.registrar_address);
  l.registrar_port = cfg.registrar_port;
  // ua_send_reg_ping saved the requested expiry in the line, as the answer to a PING does not
  // bring it back.
  l.expiry = line0()->reg_expires;
  // Works because the machine is still inactive here, the state in which this trigger leads to
  // ua_reg_start.
  ua_reg_step(EVENT_REG_GUI_TRIGGER, &made);
  return 0;
}

// Replaces the binding after the address has changed. It sends one REGISTER with the stored expiry
// and no withdrawal of the old binding before it.
int ua_reg_reregister(UaQueueItem* item) {
  LineRecord* line = line0();
  report(UA_REG_REPORT_REGISTERING, item);
  line->busy.store(UA_LINE_REGISTERING);
  slot_stop(slot_a());
  if (fresh_to_configured(line->reg_expires) != 0) {
    report(UA_REG_REPORT_NONE, item);
    return 1;
  }
  start_answer_wait();
  return 0;
}

int ua_reg_unregister(UaQueueItem* item) {
  LineRecord* line = line0();
  // Nothing is registered or under way, so no request is sent; the result 0 still takes the
  // machine to inactive.
  if (line->busy.load() == UA_LINE_IDLE) return 0;
  slot_stop(slot_a());
  // Keep-alive ends with the binding. A later registration turns it on again only if
  // ua_reg_on_trying finds the sign for it.
  if (s_keepalive == 1) {
    slot_stop(slot_b());
    s_keepalive = 0;
  }
  if (fresh_to_identity(0, false) != 0) return 0;
  report(UA_REG_REPORT_UNREGISTERING, item);
  line->busy.store(UA_LINE_UNREGISTERING);
  start_answer_wait();
  return 0;
}

// Probes the path to the server before registering. The registrar and expiry of the command are
// saved now because ua_reg_on_probe_ok needs them once the answer is in.
int ua_send_reg_ping(UaQueueItem* item) {
  if (item == nullptr || item->kind != UA_ITEM_COMMAND) return 1;
  LineRecord* line = line0();
  const auto& c = item->u.command.command.u.line;
  char registrar[sizeof c.registrar_address + 1];
  std::memcpy(registrar, c.registrar_address, sizeof c.registrar_address);
  registrar[sizeof c.registrar_address] = '\0';
  sip_config_set_registrar(registrar, c.registrar_port);
  line->reg_expires = c.expiry;
  // Taken after the registrar was set, so that the addresses below include the new one.
  SipConfig cfg = config();

  static SipMessage msg;
  sip_msg_init(&msg);
  msg.method = SIP_METHOD_PING;
  sip_copy_field(msg.request_uri.host, cfg.proxy_address);
  msg.request_uri.port = 5060;
  sip_copy_field(msg.version, cfg.sip_version);
  SipVia* via = &msg.general.via[0];
  sip_via_init(via);
  sip_copy_field(via->version, cfg.sip_version);
  via->transport = cfg.transport;
  sip_copy_field(via->host, cfg.local_address);
  via->port = cfg.local_port;
  sip_random_token(via->branch, SIP_TAG_LENGTH);
  sip_copy_field(msg.general.to.uri.user, cfg.user);
  sip_copy_field(msg.general.to.uri.host, cfg.registrar_address);
  SipNameAddr* from = &msg.general.from;
  // A registered line speaks as its stored identity; otherwise the user and registrar come from
  // the configuration.
  if (line->busy.load() == UA_LINE_REGISTERED) {
    sip_copy_field(from->display_name, line->identity.display_name);
    sip_copy_field(from->uri.user, line->identity.uri.user);
    sip_copy_field(from->uri.host, line->identity.uri.host);
    from->uri.port = line->identity.uri.port;
  } else {
    sip_copy_field(from->display_name, cfg.user);
    sip_copy_field(from->uri.user, cfg.user);
    sip_copy_field(from->uri.host, cfg.registrar_address);
    from->uri.port = cfg.local_port;
  }
  sip_random_token(from->tag, SIP_TAG_LENGTH);
  // Each PING has a Call-ID of its own, so its numbering starts at 1 and leaves the CSeq counter
  // of the registration untouched.
  msg.general.cseq.number = 1;
  msg.general.cseq.method = SIP_METHOD_PING;
  sip_random_string(cfg.local_address, msg.general.call_id, SIP_SHORT_CALL_ID_LENGTH);
  sip_copy_field(msg.general.proxy_require, kFirewallRequire);
  SipContact* contact = &msg.general.contact[0];
  sip_contact_init(contact);
  sip_copy_field(contact->display_name, cfg.user);
  sip_copy_field(contact->uri.user, cfg.registrar_address);
  sip_copy_field(contact->uri.host, cfg.vendor_mode == 2 ? cfg.proxy_address : cfg.registrar_address);
  // Comes last so that a local port other than 5060 overrides the From port chosen above in either
  // case.
  if (cfg.local_port != 5060) {
    contact->uri.port = cfg.local_port;
    from->uri.port = cfg.local_port;
  }
  return print_send(&msg, cfg.proxy_address, 5060);
}
