// Out-of-dialog senders: stand-alone MESSAGE and PING.
#include "ua/senders_ood.h"
#include "ua/senders_dialog.h"

#include <cstring>

#include "sip/config.h"
#include "sip/random.h"
#include "sip/strings.h"
#include "sip/transport.h"
#include "sip/writer.h"
#include "sip/queue_item.h"
#include "ua/core.h"
#include "ua/receiver.h"
#include "ua/records.h"

namespace {

constexpr int kPrintRoom = 32768;

// Number the next stand-alone MESSAGE will take; it advances even when that message then fails to
// be stored or sent.
int s_message_cseq = 1;

// A null line or a row outside the table falls back to row 0, so the index stays in range. The
// result refers into cfg, which must outlive it.
const SipLineRow& account_row(const SipConfig& cfg, const LineRecord* line) {
  int row = line != nullptr ? line->account_row : 0;
  if (row < 0 || row >= SIP_CONFIG_MAX_LINES) row = 0;
  return cfg.line_rows[row];
}

void fill_via(SipVia* via, const SipConfig& cfg) {
  sip_via_init(via);
  sip_copy_field(via->version, cfg.sip_version);
  via->transport = cfg.transport;
  sip_copy_field(via->host, cfg.local_address);
  via->port = cfg.local_port;
  sip_random_token(via->branch, SIP_TAG_LENGTH);
}

// From of the stand-alone MESSAGE and PING: line 0's registered identity while registered,
// else the account row's display name, the line's user and the local address and port.
void fill_from(SipNameAddr* from, const SipConfig& cfg, const LineRecord* line) {
  sip_from_init(from);
  // busy holds a state, not a flag; the identity is used only in the registered state.
  if (line != nullptr && line->busy.load() == UA_LINE_REGISTERED) {
    sip_copy_field(from->display_name, line->identity.display_name);
    sip_copy_field(from->uri.user, line->identity.uri.user);
    sip_copy_field(from->uri.host, line->identity.uri.host);
    from->uri.port = line->identity.uri.port;
  } else {
    sip_copy_field(from->display_name, account_row(cfg, line).display_name);
    sip_copy_field(from->uri.user, line != nullptr ? line->user : "");
    sip_copy_field(from->uri.host, cfg.local_address);
    from->uri.port = cfg.local_port;
  }
  sip_random_token(from->tag, SIP_TAG_LENGTH);
}

// Contact, and the From port that goes with it, of an out-of-dialog request.
void apply_identity(SipMessage* msg, const SipConfig& cfg) {
  ua_ood_contact(&msg->general.contact[0]);
  // Must run after fill_from, whose port it replaces: with local port 5062, a registered
  // identity's port gives way to 5062, while with 5060 the From port stays as it was.
  if (cfg.local_port != 5060) msg->general.from.uri.port = cfg.local_port;
}

// The parts are borrowed, not copied, so the caller's array must stay valid while msg is in use.
// Parts beyond UA_BODY_PARTS are dropped, and only a multipart body needs a boundary.
void set_body(SipMessage* msg, const SipBodyPart* parts, int count) {
  if (parts == nullptr || count <= 0) return;
  if (count > UA_BODY_PARTS) count = UA_BODY_PARTS;
  msg->parts = const_cast<SipBodyPart*>(parts);
  msg->part_count = count;
  if (count == 1) {
    msg->content.kind = SIP_CONTENT_PART;
  } else {
    msg->content.kind = SIP_CONTENT_MULTIPART;
    sip_random_token(msg->content.boundary, SIP_BOUNDARY_LENGTH);
  }
}

// Returns 0 once the socket takes the datagram, which says nothing about delivery. A message that
// prints to nothing or fails to print is not sent.
int print_and_send(SipMessage* msg, const char* host, int port) {
  static char out[kPrintRoom];
  int n = sip_msg_print_request(out, msg, kPrintRoom, 0);
  if (n <= 0) return 1;
  if (port <= 0) port = 5060;
  return sip_send_datagram(host, uint16_t(port), out, size_t(n)) < 0 ? 1 : 0;
}

}  // namespace

void ua_ood_contact(SipContact* contact) {
  SipConfig cfg;
  sip_config_snapshot(&cfg);
  const LineRecord* line = ua_line(0);
  sip_contact_init(contact);
  sip_copy_field(contact->display_name, account_row(cfg, line).display_name);
  sip_copy_field(contact->uri.user, line != nullptr ? line->user : "");
  sip_copy_field(contact->uri.host, cfg.vendor_mode == 2 ? cfg.proxy_address : cfg.local_address);
  // The default port is stored as 0: local port 5062 gives 5062, 5060 gives 0.
  contact->uri.port = cfg.local_port != 5060 ? cfg.local_port : 0;
}

int ua_send_message_standalone(SipMessage* msg, char* target, size_t target_size,
                               const SipBodyPart* parts, int count) {
  if (msg == nullptr || target == nullptr || target_size == 0) return 1;
  SipConfig cfg;
  sip_config_snapshot(&cfg);
  const LineRecord* line = ua_line(0);
  // Completes a bare user in the caller's own buffer: "bob" becomes "bob@" plus the proxy address.
  // With no proxy configured it stays bare and is refused below.
  if (std::memchr(target, '@', strnlen(target, target_size)) == nullptr &&
      cfg.proxy_address[0] != '\0') {
    sip_append_field(target, target_size, "@");
    sip_append_field(target, target_size, cfg.proxy_address);
  }
  char user[24], host[64];
  if (sip_split_user_host(target, user, host) != 0 ||
      std::strchr(target, '@') == nullptr)
    return 1;
  // As in a call's request URI: characters a user part may not hold go out escaped, and a
  // user that does not fit escaped is refused.
  char escaped[sizeof user];
  if (sip_escape_user(user, strnlen(user, sizeof user), escaped, sizeof escaped) != 0) return 1;
  // escaped is as large as user, so copying it back cannot cut it short.
  sip_copy_field(user, escaped);
  // The port is always 5060: a ":port" the target carries is not part of the host.
  if (char* colon = std::strchr(host, ':')) *colon = '\0';
  const int port = 5060;

  sip_msg_init(msg);
  msg->method = SIP_METHOD_MESSAGE;
  sip_copy_field(msg->request_uri.user, user);
  sip_copy_field(msg->request_uri.host, host);
  msg->request_uri.port = port;
  sip_copy_field(msg->version, cfg.sip_version);
  fill_via(&msg->general.via[0], cfg);
  sip_copy_field(msg->general.to.uri.user, user);
  sip_copy_field(msg->general.to.uri.host, host);
  fill_from(&msg->general.from, cfg, line);
  msg->general.cseq.number = s_message_cseq++;
  msg->general.cseq.method = SIP_METHOD_MESSAGE;
  sip_random_string(cfg.local_address, msg->general.call_id, SIP_SHORT_CALL_ID_LENGTH);
  // Under SIP, a proxy that does not support an option named in Proxy-Require must reject the
  // request.
  if (cfg.firewall) sip_copy_field(msg->general.proxy_require, "com.nortelnetworks.firewall");
  apply_identity(msg, cfg);
  set_body(msg, parts, count);

  SipUri dest;
  sip_uri_init(&dest);
  // The datagram goes to the proxy even when the target names another host; that host appears only
  // in the request URI and To.
  sip_copy_field(dest.host, cfg.proxy_address);
  dest.port = port;
  // Pending before it goes out: a quit on another thread must see it in flight.
  UaChallengeState none;
  std::memset(&none, 0, sizeof none);
  // Set after the memset, which would clear it: no server challenge has been received yet.
  none.server.empty = 1;
  if (ua_pending_add(msg, &none, &dest) != 0) return 1;
  if (print_and_send(msg, dest.host, dest.port) != 0) {
    // Nothing went out, so the entry must not stay behind as a message in flight.
    ua_pending_drop(msg);
    return 1;
  }
  return 0;
}

// to_host only fills the To header; the request URI and the datagram use the proxy address.
int ua_send_ping(const char* to_host) {
  SipConfig cfg;
  sip_config_snapshot(&cfg);
  const LineRecord* line = ua_line(0);
  static SipMessage msg;
  sip_msg_init(&msg);
  msg.method = SIP_METHOD_PING;
  sip_copy_field(msg.request_uri.host, cfg.proxy_address);
  msg.request_uri.port = 5060;
  sip_copy_field(msg.version, cfg.sip_version);
  fill_via(&msg.general.via[0], cfg);
  sip_copy_field(msg.general.to.uri.user, line != nullptr ? line->user : "");
  sip_copy_field(msg.general.to.uri.host, to_host);
  fill_from(&msg.general.from, cfg, line);
  // A constant is enough because each PING gets a new Call-ID, so no two share a CSeq sequence.
  msg.general.cseq.number = 1;
  msg.general.cseq.method = SIP_METHOD_PING;
  sip_random_string(cfg.local_address, msg.general.call_id, SIP_SHORT_CALL_ID_LENGTH);
  if (cfg.firewall) sip_copy_field(msg.general.proxy_require, "com.nortelnetworks.firewall");
  apply_identity(&msg, cfg);
  return print_and_send(&msg, cfg.proxy_address, 5060);
}

// Gives the next number, not the last one used: 1 before any stand-alone MESSAGE, 2 after the
// first.
int ua_ood_message_cseq() { return s_message_cseq; }

int ua_send_message(char* target, size_t target_size, const SipBodyPart* parts, int count) {
  static SipMessage msg;
  // No target: the MESSAGE goes in the dialog of the first call in use.
  if (target == nullptr || target[0] == '\0') return ua_send_message_in_dialog(&msg, parts, count);
  return ua_send_message_standalone(&msg, target, target_size, parts, count);
}

int ua_send_message_item(UaQueueItem* item) {
  // The kind is checked before the command member of the item's union is read.
  if (item == nullptr || item->kind != UA_ITEM_COMMAND) return 1;
  UaCommandItem& c = item->u.command;
  // Keeps the count within the command's own array: -1 becomes 0, and anything above
  // UA_COMMAND_PARTS becomes that limit.
  int count = c.part_count < 0 ? 0 : (c.part_count > UA_COMMAND_PARTS ? UA_COMMAND_PARTS : c.part_count);
  // The target is completed in place; keep it inside the command's text field.
  c.command.u.text[sizeof c.command.u.text - 1] = '\0';
  return ua_send_message(c.command.u.text, sizeof c.command.u.text, c.parts, count);
}

int ua_send_keepalive() {
  const LineRecord* line = ua_line(0);
  char host[64];
  sip_copy_field(host, line != nullptr ? line->identity.uri.host : "");
  if (host[0] == '\0') {
    SipConfig cfg;
    sip_config_snapshot(&cfg);
    sip_copy_field(host, cfg.registrar_address);
  }
  return ua_send_ping(host);
}
