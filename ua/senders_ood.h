// Requests sent outside any dialog: the stand-alone MESSAGE to any address and the PING
// keep-alive to the outbound proxy, with the identity (From and Contact) they share with
// REGISTER. Runs on the user-agent thread only. Results: 0 handed to the socket, 1 failure.
#pragma once

#include <cstddef>

#include "sip/records.h"

// The Contact of out-of-dialog requests: the account row's display name, line 0's user, the
// outbound proxy address in server mode 2 else the local address, and the local SIP port
// when it is not 5060 (0 otherwise).
void ua_ood_contact(SipContact* contact);

// MESSAGE outside any dialog to target ("user@host", or "user" completed with "@" and the
// outbound proxy address in place; target must hold target_size bytes). The request goes to
// the outbound proxy, is handed to the pending store and is answered there.
int ua_send_message_standalone(SipMessage* msg, char* target, size_t target_size,
                               const SipBodyPart* parts, int count);
// PING with CSeq 1 to the outbound proxy, port 5060; to_host is the To URI's host.
int ua_send_ping(const char* to_host);

// The counter of the stand-alone MESSAGE CSeq (starts at 1).
int ua_ood_message_cseq();

// Command 16: a non-empty target sends a stand-alone MESSAGE with the item's body parts; an
// empty target asks for a MESSAGE in the dialog of the first call, which the dialog senders
// build (until they are linked, nothing is sent and the result is 1).
int ua_send_message(char* target, size_t target_size, const SipBodyPart* parts, int count);
// The same from the command item (its text is the target; its parts travel with it).
struct UaQueueItem;
int ua_send_message_item(UaQueueItem* item);
// Command 19: a PING whose To host is line 0's registered host (the configured registrar
// while nothing is registered).
int ua_send_keepalive();
