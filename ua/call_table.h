// The call state machines: table A for calls the user agent places, table B for calls it
// receives, the step that runs one call event on one call slot, and the default cell.
// The tables are built at their first use after stack start and only read afterwards.
#pragma once

#include "sip/queue_item.h"
#include "ua/records.h"

// Has both tables built afresh at their next use: filled with the default cell, then the
// cells of table A and table B written. 0.
int ua_call_tables_init();
// Every cell of row s: default handler, next state s.
void ua_call_table_fill(CallStateTable* table);
// Copies one cell; 1.
int ua_call_table_set(CallStateTable* table, int state, int event, StateTransition cell);
void ua_call_table_a_build();
void ua_call_table_b_build();
// The two tables, built first if they are not (read-only once built).
const CallStateTable* ua_call_table_a();
const CallStateTable* ua_call_table_b();

// Runs one call event on the call of slot: 0 run (or dropped as no event), 1 not run.
int ua_call_step(int slot, int event, UaQueueItem* item);
// The cell every builder leaves alone: a request is answered 403 and reported; 1.
int ua_call_default_handler(CallRecord* call, UaQueueItem* item);
// Does nothing and succeeds (a re-sent INVITE while ringing, a hang-up before the ACK).
int ua_call_ignore(CallRecord* call, UaQueueItem* item);
