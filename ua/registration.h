// Registration of line 0 with its registrar: a table-driven machine of 6 states by 15 events
// (plus the 503 column) that sends REGISTER, answers digest challenges, refreshes before the
// granted expiry runs out, waits out a 503, unregisters with expiry 0, and in server mode 1
// probes the server with PING and keeps the binding alive. Every change the application must
// know of goes out as UaEvent 9 with the registration state word (0 not registered,
// 1 registering, 2 registered, 4 unregistering). Runs on the user-agent thread only.
#pragma once

#include "sip/queue_item.h"
#include "sip/records.h"
#include "ua/records.h"

// Registration state words carried by UaEvent 9.
constexpr int UA_REG_REPORT_NONE = 0;
constexpr int UA_REG_REPORT_REGISTERING = 1;
constexpr int UA_REG_REPORT_REGISTERED = 2;
constexpr int UA_REG_REPORT_UNREGISTERING = 4;

// Seconds the answer to a REGISTER is awaited.
constexpr int UA_REG_ANSWER_WAIT = 5;
// No REGISTER is repeated by a timer sooner than this many seconds, whatever the registrar
// grants (an expiry of 0 or 1) or asks for (a 503 without Retry-After), so that a registrar
// that keeps refusing cannot make the phone send a storm of REGISTERs.
constexpr int UA_REG_MIN_INTERVAL = 5;
// Challenge rounds answered for one fresh REGISTER (a 401, a 407 and one stale nonce); a
// registrar that keeps challenging beyond that is taken as refusing the credentials.
constexpr int UA_REG_MAX_CHALLENGE_ROUNDS = 3;

// Machine.
int ua_reg_init();
int ua_reg_step(int event, UaQueueItem* item);
int ua_reg_table_build();
void ua_reg_table_fill(RegStateTable* table);
int ua_reg_table_set(RegStateTable* table, int state, int event, RegTransition cell);
int ua_reg_default_handler(UaQueueItem* item);
// The machine's table (built by ua_reg_table_build).
const RegStateTable* ua_reg_table();
// 1 while the PING keep-alive runs.
int ua_reg_keepalive();

// REGISTER.
int ua_build_register(SipMessage* msg, const char* host, int port, const char* call_id,
                      int expiry, const SipContact* contact);
int ua_send_register(const char* host, int port, const char* call_id, int expiry,
                     const SipContact* contact);
int ua_reg_resend_auth();
// The refresh delay for a granted expiry: expiry - 10 above 10, else three quarters of it,
// never below UA_REG_MIN_INTERVAL.
int ua_reg_refresh_delay(int expiry);

// Handlers of the cells.
int ua_reg_start(UaQueueItem* item);
int ua_reg_on_trying(UaQueueItem* item);
int ua_reg_on_ok(UaQueueItem* item);
int ua_reg_on_error(UaQueueItem* item);
int ua_reg_report_unregistered(UaQueueItem* item);
int ua_reg_on_challenge(UaQueueItem* item);
int ua_reg_on_unavailable(UaQueueItem* item);
int ua_reg_retry_after_unavailable(UaQueueItem* item);
int ua_reg_refresh(UaQueueItem* item);
int ua_reg_restart(UaQueueItem* item);
int ua_reg_on_ping_timer(UaQueueItem* item);
int ua_reg_on_ping_ok(UaQueueItem* item);
int ua_reg_on_probe_ok(UaQueueItem* item);
int ua_reg_reregister(UaQueueItem* item);
int ua_reg_unregister(UaQueueItem* item);
int ua_send_reg_ping(UaQueueItem* item);
