// The call tables as tables of cases: every written cell holds its handler and next state,
// every other cell is the default cell that keeps the state.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "ua/call_in.h"
#include "ua/call_out.h"
#include "ua/call_table.h"
#include "ua/hold.h"
#include "ua/xfer_att.h"
#include "ua/xfer_coord.h"
#include "ua/xfer_in.h"
#include "ua/xfer_out.h"
#include "ua/records.h"

namespace {

// One expected cell of a call table: in `state`, `event` must be paired with `handler` and lead to
// `next`. The lists below fill it by position, and `state`, `event` and `next` are all ints, so
// reordering the fields or swapping two values in a row still compiles and only shows up as a
// failed comparison in `expect_table`.
struct Cell {
  int state;
  int event;
  CallHandler handler;
  // May equal `state`, as for SIP_RINGING in CALL_SETUP, where a handler is expected but the call
  // stays where it is. Such a cell differs from a default one only by its handler.
  int next;
};

// Cells found only in table A, the outgoing side. A plain call goes INITIAL_STATE, CALL_SETUP,
// CALL_IN_PROGRESS, END_STATE. Giving up during set-up leads to CALL_CANCEL instead, which still
// waits for the final answer to the INVITE, and a 200 that crosses the CANCEL ends the call rather
// than establishing it. EVENT_CHALLENGE_RESPONSE must not be listed here, because `expect_table`
// checks that event separately for every state.
const std::vector<Cell> kTableA = {
    {INITIAL_STATE, EVENT_CALL_INITIATED, ua_call_out_start, CALL_SETUP},
    {CALL_SETUP, SIP_TRYING, ua_call_out_trying, CALL_SETUP},
    {CALL_SETUP, SIP_RINGING, ua_call_out_ringing, CALL_SETUP},
    {CALL_SETUP, SIP_SESSION_PROGRESS, ua_call_out_progress, CALL_SETUP},
    {CALL_SETUP, SIP_OK_FOR_INVITE, ua_call_out_answered, CALL_IN_PROGRESS},
    {CALL_SETUP, SIP_REDIRECT_FOR_INVITE, ua_call_out_redirect, CALL_SETUP},
    {CALL_SETUP, SIP_ERROR_FOR_INVITE, ua_call_out_refused, END_STATE},
    {CALL_SETUP, EVENT_REQUEST_TIMEOUT, ua_call_out_refused, END_STATE},
    {CALL_SETUP, SIP_INVITE_CANCELLED, ua_call_out_cancelled, END_STATE},
    // No answer at all: the INVITE is cancelled, not acknowledged.
    {CALL_SETUP, EVENT_OK_FOR_INVITE_WAIT_TIMEOUT, ua_call_out_no_answer, CALL_CANCEL},
    {CALL_SETUP, EVENT_CALL_TERMINATED, ua_call_out_cancel, CALL_CANCEL},
    {CALL_SETUP, EVENT_EXPIRES_SENT_VAL_TIMEOUT, ua_call_out_expired, CALL_CANCEL},
    {CALL_SETUP, EVENT_SESSION_INTERVAL_TOO_SMALL, ua_call_out_interval_too_small, CALL_SETUP},
    {CALL_SETUP, EVENT_SERVICE_UNAVAILABLE, ua_call_out_unavailable, CALL_SETUP},
    {CALL_SETUP, EVENT_SERVICE_UNAVAILABLE_TIMER, ua_call_out_retry, CALL_SETUP},
    {CALL_CANCEL, SIP_OK_FOR_INVITE, ua_call_cancel_crossed, END_STATE},
    {CALL_CANCEL, SIP_RESP_FOR_CANCEL, ua_call_cancel_answered, CALL_CANCEL},
    {CALL_CANCEL, SIP_ERROR_FOR_INVITE, ua_call_cancel_final, END_STATE},
    {CALL_CANCEL, SIP_INVITE_CANCELLED, ua_call_cancel_final, END_STATE},
    {CALL_CANCEL, EVENT_REQUEST_TIMEOUT, ua_call_cancel_final, END_STATE},
    {CALL_CANCEL, EVENT_RESP_FOR_CANCEL_WAIT_TIMEOUT, ua_call_cancel_no_response, CALL_CANCEL},
    {CALL_CANCEL, EVENT_RESP_FOR_INVITE_IN_CALL_CANCEL_WAIT_TIMEOUT, ua_call_cancel_no_final, END_STATE},
    {CALL_IN_PROGRESS, EVENT_CALL_TERMINATED, ua_call_out_hangup, END_STATE},
    {CALL_IN_PROGRESS, SIP_BYE, ua_call_out_bye, END_STATE},
    // The session timer never ends an established call.
    {CALL_IN_PROGRESS, SESSION_EVENT_EXPIRES_SENT_VAL_TIMEOUT, ua_call_session_expired, CALL_IN_PROGRESS},
};

// Cells found only in table B, the incoming side. A plain call goes INITIAL_STATE, CALL_ALERTING,
// CALL_DELIVERED, CALL_IN_PROGRESS, END_STATE, with the ACK making the last step into the
// established call. Hanging up in CALL_DELIVERED runs just `ua_call_ignore` and moves to
// CALL_TERMINATING, so the call ends there on the ACK, a BYE or the ACK timeout. This fits the SIP
// rule that the called side sends no BYE before the ACK or its timeout.
const std::vector<Cell> kTableB = {
    {INITIAL_STATE, SIP_INVITE, ua_call_in_invite, CALL_ALERTING},
    {CALL_ALERTING, EVENT_CALL_ANSWERED, ua_call_in_answer, CALL_DELIVERED},
    {CALL_ALERTING, EVENT_CALL_TERMINATED, ua_call_in_decline, END_STATE},
    {CALL_ALERTING, SIP_INVITE, ua_call_ignore, CALL_ALERTING},
    {CALL_ALERTING, SIP_BYE, ua_call_in_withdrawn, END_STATE},
    {CALL_ALERTING, SIP_CANCEL, ua_call_in_withdrawn, END_STATE},
    {CALL_ALERTING, EVENT_EXPIRES_RECEIVED_VAL_TIMEOUT, ua_call_in_expired, END_STATE},
    {CALL_ALERTING, SESSION_EVENT_EXPIRES_SENT_VAL_TIMEOUT, ua_call_session_expired, END_STATE},
    {CALL_DELIVERED, SIP_ACK, ua_call_in_ack, CALL_IN_PROGRESS},
    {CALL_DELIVERED, EVENT_ACK_WAIT_TIMEOUT, ua_call_in_ack_timeout, END_STATE},
    {CALL_DELIVERED, SIP_BYE, ua_call_in_bye_before_ack, END_STATE},
    {CALL_DELIVERED, SIP_CANCEL, ua_call_in_cancel_late, CALL_DELIVERED},
    {CALL_DELIVERED, SIP_INVITE, ua_call_ignore, CALL_DELIVERED},
    {CALL_DELIVERED, EVENT_CALL_TERMINATED, ua_call_ignore, CALL_TERMINATING},
    // A REFER that overtakes the ACK of our 200 is taken as in the call that is up.
    {CALL_DELIVERED, SIP_REFER, ua_xfer_on_refer_before_first_ack, XFER_SRC_SM1_REFER_STATE},
    {CALL_IN_PROGRESS, EVENT_CALL_TERMINATED, ua_call_in_hangup, END_STATE},
    {CALL_IN_PROGRESS, SIP_BYE, ua_call_in_bye, END_STATE},
    {CALL_IN_PROGRESS, SIP_CANCEL, ua_call_in_cancel_late, CALL_IN_PROGRESS},
    {CALL_TERMINATING, SIP_ACK, ua_call_terminating_ack, END_STATE},
    {CALL_TERMINATING, SIP_BYE, ua_call_terminating_bye, END_STATE},
    {CALL_TERMINATING, EVENT_ACK_WAIT_TIMEOUT, ua_call_terminating_ack_timeout, END_STATE},
};

// Hold, resume and the peer's re-INVITE: the same cells in both tables.
const std::vector<Cell> kHoldCells = {
    {CALL_IN_PROGRESS, EVENT_CALL_HOLD, ua_call_hold, CALL_HOLD_INITIATE},
    {CALL_HOLD, EVENT_CALL_HOLD, ua_call_resume, CALL_HOLD_TERMINATE},
    {CALL_HOLD_INITIATE, SIP_TRYING, ua_call_hold_trying, CALL_HOLD_INITIATE},
    {CALL_HOLD_TERMINATE, SIP_TRYING, ua_call_hold_trying, CALL_HOLD_TERMINATE},
    {CALL_HOLD_INITIATE, SIP_OK_FOR_INVITE, ua_call_hold_answered, CALL_HOLD},
    {CALL_HOLD_TERMINATE, SIP_OK_FOR_INVITE, ua_call_resume_answered, CALL_IN_PROGRESS},
    // A refused exchange returns to the state before it.
    {CALL_HOLD_INITIATE, SIP_REDIRECT_FOR_INVITE, ua_call_hold_refused, CALL_IN_PROGRESS},
    {CALL_HOLD_INITIATE, SIP_ERROR_FOR_INVITE, ua_call_hold_refused, CALL_IN_PROGRESS},
    {CALL_HOLD_TERMINATE, SIP_REDIRECT_FOR_INVITE, ua_call_hold_refused, CALL_HOLD},
    {CALL_HOLD_TERMINATE, SIP_ERROR_FOR_INVITE, ua_call_hold_refused, CALL_HOLD},
    {CALL_HOLD_INITIATE, SIP_INVITE_CANCELLED, ua_call_hold_failed, END_STATE},
    {CALL_HOLD_INITIATE, EVENT_OK_FOR_INVITE_WAIT_TIMEOUT, ua_call_hold_failed, END_STATE},
    {CALL_HOLD_INITIATE, EVENT_REQUEST_TIMEOUT, ua_call_hold_failed, END_STATE},
    {CALL_HOLD_TERMINATE, SIP_INVITE_CANCELLED, ua_call_hold_failed, END_STATE},
    {CALL_HOLD_TERMINATE, EVENT_OK_FOR_INVITE_WAIT_TIMEOUT, ua_call_hold_failed, END_STATE},
    {CALL_HOLD_TERMINATE, EVENT_REQUEST_TIMEOUT, ua_call_hold_failed, END_STATE},
    {CALL_HOLD_INITIATE, SIP_BYE, ua_call_hold_pending_bye, END_STATE},
    {CALL_HOLD_TERMINATE, SIP_BYE, ua_call_hold_pending_bye, END_STATE},
    {CALL_HOLD_INITIATE, EVENT_CALL_TERMINATED, ua_call_hold_pending_hangup, END_STATE},
    {CALL_HOLD_TERMINATE, EVENT_CALL_TERMINATED, ua_call_hold_pending_hangup, END_STATE},
    {CALL_HOLD, SIP_BYE, ua_call_held_bye, END_STATE},
    {CALL_HOLD, EVENT_CALL_TERMINATED, ua_call_held_hangup, END_STATE},
    {CALL_IN_PROGRESS, SIP_INVITE, ua_call_reinvite, CALL_MODIFYING},
    {CALL_HOLD, SIP_INVITE, ua_call_reinvite_held, CALL_HOLD_MODIFYING},
    {CALL_MODIFYING, SIP_ACK, ua_call_reinvite_ack, CALL_IN_PROGRESS},
    {CALL_HOLD_MODIFYING, SIP_ACK, ua_call_reinvite_ack_held, CALL_HOLD},
    {CALL_MODIFYING, EVENT_ACK_WAIT_TIMEOUT, ua_call_modify_ack_timeout, END_STATE},
    {CALL_HOLD_MODIFYING, EVENT_ACK_WAIT_TIMEOUT, ua_call_modify_ack_timeout, END_STATE},
    {CALL_MODIFYING, SIP_BYE, ua_call_modify_bye, END_STATE},
    {CALL_HOLD_MODIFYING, SIP_BYE, ua_call_modify_bye, END_STATE},
    {CALL_MODIFYING, EVENT_CALL_TERMINATED, ua_call_modify_hangup, END_STATE},
    {CALL_HOLD_MODIFYING, EVENT_CALL_TERMINATED, ua_call_modify_hangup, END_STATE},
    // The re-INVITE sent again before its ACK is not answered.
    {CALL_MODIFYING, SIP_INVITE, ua_call_ignore, CALL_MODIFYING},
    {CALL_HOLD_MODIFYING, SIP_INVITE, ua_call_ignore, CALL_HOLD_MODIFYING},
};

// Blind transfer by this side: the same cells in both tables.
const std::vector<Cell> kBlindTransferCells = {
    {CALL_IN_PROGRESS, EVENT_TRIGGER_UXFER, ua_uxfer_start, UXFERRER_TRIGGER_STATE},
    {UXFERRER_TRIGGER_STATE, SIP_OK_FOR_INVITE, ua_uxfer_held, UXFERRER_INACTIVATED_STATE},
    {UXFERRER_TRIGGER_STATE, SIP_ERROR_FOR_INVITE, ua_uxfer_hold_refused, CALL_IN_PROGRESS},
    {UXFERRER_TRIGGER_STATE, EVENT_OK_FOR_INVITE_WAIT_TIMEOUT, ua_uxfer_hold_timeout, END_STATE},
    {UXFERRER_TRIGGER_STATE, SIP_BYE, ua_uxfer_hold_bye, END_STATE},
    {UXFERRER_TRIGGER_STATE, EVENT_CALL_TERMINATED, ua_uxfer_hold_hangup, END_STATE},
    {UXFERRER_INACTIVATED_STATE, SIP_OK_FOR_REFER, ua_uxfer_refer_accepted, UXFERRER_OK_FOR_REFER_STATE},
    // A 200 accepts a REFER as a 202 does.
    {UXFERRER_INACTIVATED_STATE, SIP_200_FOR_REFER, ua_uxfer_refer_accepted, UXFERRER_OK_FOR_REFER_STATE},
    // A refused REFER leaves the call held.
    {UXFERRER_INACTIVATED_STATE, SIP_ERROR_FOR_REFER, ua_uxfer_refer_refused, CALL_HOLD},
    {UXFERRER_INACTIVATED_STATE, EVENT_RESP_FOR_REFER_WAIT_TIMEOUT, ua_uxfer_refer_timeout, END_STATE},
    {UXFERRER_INACTIVATED_STATE, SIP_BYE, ua_uxfer_inactive_bye, END_STATE},
    {UXFERRER_INACTIVATED_STATE, EVENT_CALL_TERMINATED, ua_uxfer_hangup, END_STATE},
    {UXFERRER_OK_FOR_REFER_STATE, EVENT_CALL_TERMINATED, ua_uxfer_hangup, END_STATE},
    {UXFERRER_RESP_FOR_BYE_STATE, EVENT_CALL_TERMINATED, ua_uxfer_hangup, END_STATE},
    {UXFERRER_OK_FOR_REFER_STATE, SIP_RESP_FOR_BYE, ua_uxfer_bye_answered, UXFERRER_RESP_FOR_BYE_STATE},
    {UXFERRER_OK_FOR_REFER_STATE, SIP_BYE, ua_uxfer_bye_crossed, END_STATE},
    {UXFERRER_RESP_FOR_BYE_STATE, SIP_NTFY, ua_uxfer_on_notify, END_STATE},
    {UXFERRER_RESP_FOR_BYE_STATE, EVENT_NTFY_WAIT_TIMEOUT, ua_uxfer_notify_timeout, END_STATE},
};

// Attended transfer by this side: the first call's cells and the consultation call's, the
// same in both tables.
const std::vector<Cell> kAttendedTransferCells = {
    {CALL_IN_PROGRESS, EVENT_TRIGGER_AXFER1, ua_axfer_start, AXFERRER_SM1_TRIGGER_STATE},
    {AXFERRER_SM1_TRIGGER_STATE, SIP_OK_FOR_INVITE, ua_axfer_held, AXFERRER_SM1_INACTIVATED_STATE},
    {AXFERRER_SM1_TRIGGER_STATE, SIP_ERROR_FOR_INVITE, ua_axfer_hold_refused, CALL_IN_PROGRESS},
    {AXFERRER_SM1_TRIGGER_STATE, EVENT_OK_FOR_INVITE_WAIT_TIMEOUT, ua_axfer_hold_timeout, END_STATE},
    {AXFERRER_SM1_TRIGGER_STATE, SIP_BYE, ua_axfer_hold_bye, END_STATE},
    {AXFERRER_SM1_TRIGGER_STATE, EVENT_CALL_TERMINATED, ua_axfer_hold_hangup, END_STATE},
    {AXFERRER_SM1_INACTIVATED_STATE, EVTFRMSM_AXFERRER_PROGRESS, ua_axfer_send_refer, AXFERRER_SM1_PROGRESS_STATE},
    {AXFERRER_SM1_INACTIVATED_STATE, EVTFRMSM_AXFERRER_SM2TERMINATED, ua_axfer_consultation_gone, CALL_HOLD},
    {AXFERRER_SM1_INACTIVATED_STATE, EVENT_CALL_TERMINATED, ua_axfer_consultation_gone, CALL_HOLD},
    {AXFERRER_SM1_INACTIVATED_STATE, SIP_BYE, ua_axfer_inactive_bye, END_STATE},
    {AXFERRER_SM1_PROGRESS_STATE, SIP_OK_FOR_REFER, ua_axfer_refer_accepted, AXFERRER_SM1_OK_FOR_REFER_STATE},
    {AXFERRER_SM1_PROGRESS_STATE, SIP_200_FOR_REFER, ua_axfer_refer_accepted, AXFERRER_SM1_OK_FOR_REFER_STATE},
    {AXFERRER_SM1_PROGRESS_STATE, SIP_ERROR_FOR_REFER, ua_axfer_refer_refused, AXFERRER_SM1_INACTIVATED_STATE},
    {AXFERRER_SM1_PROGRESS_STATE, EVENT_RESP_FOR_REFER_WAIT_TIMEOUT, ua_axfer_refer_timeout, END_STATE},
    {AXFERRER_SM1_PROGRESS_STATE, SIP_BYE, ua_axfer_refer_bye, END_STATE},
    {AXFERRER_SM1_PROGRESS_STATE, EVENT_CALL_TERMINATED, ua_axfer_hangup_referring, END_STATE},
    {AXFERRER_SM1_OK_FOR_REFER_STATE, EVENT_CALL_TERMINATED, ua_axfer_hangup_referring, END_STATE},
    {AXFERRER_SM1_OK_FOR_REFER_STATE, SIP_NTFY, ua_axfer_on_notify, END_STATE},
    {AXFERRER_SM1_OK_FOR_REFER_STATE, EVENT_NTFY_WAIT_TIMEOUT, ua_axfer_notify_timeout, END_STATE},
    {AXFERRER_SM1_OK_FOR_REFER_STATE, SIP_BYE, ua_axfer_accepted_bye, END_STATE},
    {CALL_IN_PROGRESS, EVENT_TRIGGER_AXFER2, ua_axfer_hold_consultation, CALL_HOLD_INITIATE},
    {CALL_HOLD, EVTFRMSM_AXFERRER_RETRY, ua_axfer_retrieve_consultation, CALL_HOLD_TERMINATE},
    {CALL_HOLD, EVTFRMSM_AXFERRER_TERMINATESM2, ua_axfer_end_consultation, END_STATE},
};

// Transferee of a REFER: the same cells in both tables.
const std::vector<Cell> kTransfereeCells = {
    {CALL_IN_PROGRESS, SIP_REFER, ua_xfer_on_refer, XFER_SRC_SM1_REFER_STATE},
    {CALL_MODIFYING, SIP_REFER, ua_xfer_on_refer_before_ack, XFER_SRC_SM1_REFER_STATE},
    {CALL_HOLD, SIP_REFER, ua_xfer_refuse_refer_held, CALL_HOLD},
    {XFER_SRC_SM1_REFER_STATE, EVTFRMSM_XFER_SRC_SUCCESS, ua_xfer_src_success, XFER_SRC_SM1_SUCCESS_STATE},
    {XFER_SRC_SM1_REFER_STATE, EVTFRMSM_XFER_SRC_FAIL, ua_xfer_src_failure, XFER_SRC_SM1_FAIL_STATE},
    {XFER_SRC_SM1_REFER_STATE, SIP_BYE, ua_xfer_src_bye_waiting, XFER_SRC_SM1_BYE_STATE},
    {XFER_SRC_SM1_REFER_STATE, EVENT_CALL_TERMINATED, ua_xfer_src_hangup_waiting, END_STATE},
    {XFER_SRC_SM1_SUCCESS_STATE, SIP_OK_FOR_NTFY, ua_xfer_src_done_answered, END_STATE},
    {XFER_SRC_SM1_SUCCESS_STATE, SIP_ERROR_RESP_FOR_NTFY, ua_xfer_src_done_answered, END_STATE},
    {XFER_SRC_SM1_SUCCESS_STATE, EVENT_RESP_FOR_NTFY_WAIT_TIMEOUT, ua_xfer_src_done_timeout, END_STATE},
    {XFER_SRC_SM1_SUCCESS_STATE, SIP_BYE, ua_xfer_src_done_bye, END_STATE},
    {XFER_SRC_SM1_SUCCESS_STATE, EVENT_CALL_TERMINATED, ua_xfer_src_hangup_done, END_STATE},
    {XFER_SRC_SM1_FAIL_STATE, EVENT_CALL_TERMINATED, ua_xfer_src_hangup_done, END_STATE},
    // A failure NOTIFY that the transferor accepts leaves the call usable.
    {XFER_SRC_SM1_FAIL_STATE, SIP_OK_FOR_NTFY, ua_xfer_src_fail_resume, CALL_IN_PROGRESS},
    {XFER_SRC_SM1_FAIL_STATE, SIP_ERROR_RESP_FOR_NTFY, ua_xfer_src_fail_refused, END_STATE},
    {XFER_SRC_SM1_FAIL_STATE, EVENT_RESP_FOR_NTFY_WAIT_TIMEOUT, ua_xfer_src_fail_timeout, END_STATE},
    {XFER_SRC_SM1_FAIL_STATE, SIP_BYE, ua_xfer_src_fail_bye, END_STATE},
    {XFER_SRC_SM1_BYE_STATE, EVTFRMSM_XFER_SRC_SUCCESS, ua_xfer_src_late_success, END_STATE},
    {XFER_SRC_SM1_BYE_STATE, EVTFRMSM_XFER_SRC_FAIL, ua_xfer_src_late_failure, END_STATE},
    {XFER_SRC_SM1_BYE_STATE, EVENT_CALL_TERMINATED, ua_xfer_src_hangup_bye, END_STATE},
};

// Link and unlink cells of the transfer partners, set in every state (keeping it); the
// target's events only in table B; 59 has a cell of its own while the first call of an
// attended transfer waits for the consultation.
std::vector<Cell> coordination_cells(bool table_a) {
  // Built in code rather than written out, so a state added to UA_CALL_STATE_COUNT is covered
  // without touching this list.
  std::vector<Cell> cells;
  // Appends one cell per state for `event`, each with its own state as the next one, so that
  // linking or unlinking a partner never moves the call. `except` leaves one state out. Its
  // default of -1 matches no state, since the loop starts at 0.
  auto every = [&](int event, CallHandler handler, int except = -1) {
    for (int s = 0; s < UA_CALL_STATE_COUNT; ++s)
      if (s != except) cells.push_back({s, event, handler, s});
  };
  every(EVTFRMSM_XFER_SRC_SM2STARTED, ua_xfer_link_partner);
  // Both ends of a transferee's pair are unlinked by the same handler, whichever of the two calls
  // terminates first.
  every(EVTFRMSM_XFER_SRC_SM2TERMINATED, ua_xfer_unlink);
  every(EVTFRMSM_XFER_SRC_SM1TERMINATED, ua_xfer_unlink);
  every(EVTFRMSM_AXFERRER_SM2STARTED, ua_xfer_consultation_linked);
  // AXFERRER_SM1_INACTIVATED_STATE is left out because `kAttendedTransferCells` lists this event
  // there with `ua_axfer_consultation_gone` and CALL_HOLD as the next state. Without the exception
  // the pair would be listed twice, and the count at the end of `expect_table` would be off by
  // one.
  every(EVTFRMSM_AXFERRER_SM2TERMINATED, ua_xfer_consultation_unlinked, AXFERRER_SM1_INACTIVATED_STATE);
  every(EVTFRMSM_AXFERRER_SM1TERMINATED, ua_xfer_consultation_unlinked);
  // For table A these three events are not listed at all, so `expect_table` requires the default
  // handler for them in every state. Registering them in table A would fail the test.
  if (!table_a) {
    every(EVTFRMSM_XFER_DST_SM2STARTED, ua_xfer_dst_linked);
    every(EVTFRMSM_XFER_DST_SM2TERMINATED, ua_xfer_dst_unlinked);
    every(EVTFRMSM_XFER_DST_SM1TERMINATED, ua_xfer_unlink);
  }
  // With S states this gives 6S - 1 cells for table A and 9S - 1 for table B. The missing one is
  // the excepted state above.
  return cells;
}

// Completes one table's own cells with everything else expected in it: not just hold, but also the
// coordination, blind transfer, transferee and attended transfer cells. `cells` is taken by value,
// so `kTableA` and `kTableB` stay unchanged. The order of the inserts does not matter as long as
// no state and event pair appears twice.
std::vector<Cell> with_hold(std::vector<Cell> cells, bool table_a) {
  std::vector<Cell> coordination = coordination_cells(table_a);
  cells.insert(cells.end(), coordination.begin(), coordination.end());
  cells.insert(cells.end(), kHoldCells.begin(), kHoldCells.end());
  cells.insert(cells.end(), kBlindTransferCells.begin(), kBlindTransferCells.end());
  cells.insert(cells.end(), kTransfereeCells.begin(), kTransfereeCells.end());
  cells.insert(cells.end(), kAttendedTransferCells.begin(), kAttendedTransferCells.end());
  // The transfer target's replaced call ends once the new call is up.
  if (!table_a) cells.push_back({CALL_IN_PROGRESS, EVTFRMSM_XFER_DST_SUCCESS, ua_xfer_dst_replaced, END_STATE});
  // For table A the 25 own cells, the 95 shared ones and 6S - 1 coordination cells make 6S + 119.
  // For table B it is 21 + 95 + 9S - 1 and the replaced-call cell, 9S + 116. These totals are what
  // `expect_table` subtracts to get the number of defaults.
  return cells;
}

// Walks the whole table instead of just the listed cells, so a cell registered by mistake is found
// as well as one that is missing or wrong. `challenge` is the handler expected for
// EVENT_CHALLENGE_RESPONSE, which differs between the tables, and `name` only labels failures.
void expect_table(const CallStateTable* table, const std::vector<Cell>& cells,
                  CallHandler challenge, const char* name) {
  std::map<std::pair<int, int>, Cell> written;
  // A later entry for the same pair silently replaces an earlier one here. The count at the end is
  // what exposes such a duplicate.
  for (const Cell& c : cells) written[{c.state, c.event}] = c;
  int defaults = 0;
  for (int s = 0; s < UA_CALL_STATE_COUNT; ++s) {
    for (int e = 0; e < UA_CALL_EVENT_COUNT; ++e) {
      const StateTransition& cell = table->cells[s][e];
      // The EXPECT checks do not stop the loop, so one run can report many wrong cells. This trace
      // tells them apart by adding the table, state and event numbers to each failure, and it
      // lasts for one pass of the inner loop.
      SCOPED_TRACE(std::string(name) + " state " + std::to_string(s) + " event " + std::to_string(e));
      auto it = written.find({s, e});
      // Tested before the lookup, so the challenge column has one rule for all states: the table's
      // own challenge handler, with the state kept. These cells count neither as written nor as
      // default.
      if (e == EVENT_CHALLENGE_RESPONSE) {
        EXPECT_EQ(cell.handler, challenge);
        EXPECT_EQ(cell.next_state, s);
      } else if (it != written.end()) {
        EXPECT_EQ(cell.handler, it->second.handler);
        EXPECT_EQ(cell.next_state, it->second.next);
      } else {
        // An unlisted cell must keep its state as well as hold the default handler. Otherwise an
        // unexpected event would be handled as a default and still move the call.
        EXPECT_EQ(cell.handler, ua_call_default_handler);
        EXPECT_EQ(cell.next_state, s);
        ++defaults;
      }
    }
  }
  // Checks the lists themselves. The challenge column is taken out by the -1, and each listed cell
  // should account for one non-default cell. With 3 states, 4 events and 5 listed cells, 3 * 3 - 5
  // = 4 defaults are expected. If two of the 5 were the same pair, the map would hold 4, the loop
  // would count 5 defaults and this would fail. A listed challenge cell or one outside the table
  // fails the same way.
  EXPECT_EQ(defaults, UA_CALL_STATE_COUNT * (UA_CALL_EVENT_COUNT - 1) - static_cast<int>(cells.size()));
}

TEST(CallTables, TableAHoldsItsCellsAndDefaults) {
  // Each test that reads the shared tables initialises them itself, so it can run alone or in any
  // order. In a full run the call is therefore repeated and has to return 0 every time. ASSERT
  // leaves the test at once if it does not, before any table is read.
  ASSERT_EQ(ua_call_tables_init(), 0);
  // The flag has to match the table. True leaves out the transfer target's events and the
  // replaced-call cell, which are expected in table B alone.
  expect_table(ua_call_table_a(), with_hold(kTableA, true), ua_call_out_challenge, "A");
}

TEST(CallTables, TableBHoldsItsCellsAndDefaults) {
  ASSERT_EQ(ua_call_tables_init(), 0);
  expect_table(ua_call_table_b(), with_hold(kTableB, false), ua_call_in_challenge, "B");
}

// States the rule for the service-unavailable events directly, apart from the long lists, so a
// cell added by mistake to both a list and a table is still caught here.
TEST(CallTables, ServiceUnavailableOnlyInOutgoingSetUp) {
  ASSERT_EQ(ua_call_tables_init(), 0);
  for (int s = 0; s < UA_CALL_STATE_COUNT; ++s) {
    for (int e : {EVENT_SERVICE_UNAVAILABLE, EVENT_SERVICE_UNAVAILABLE_TIMER, EVENT_REG_SERVICE_UNAVAILABLE_RESPONSE}) {
      // True for two cells only: CALL_SETUP with EVENT_SERVICE_UNAVAILABLE and with its timer. The
      // registration event is expected to stay default in all states of both tables.
      bool expected_cell = s == CALL_SETUP && e != EVENT_REG_SERVICE_UNAVAILABLE_RESPONSE;
      // Compares whether a cell is set, not which handler it holds. The exact handlers,
      // `ua_call_out_unavailable` and `ua_call_out_retry`, are checked through `kTableA`.
      EXPECT_EQ(ua_call_table_a()->cells[s][e].handler != ua_call_default_handler, expected_cell) << s << "/" << e;
      EXPECT_EQ(ua_call_table_b()->cells[s][e].handler, ua_call_default_handler) << s << "/" << e;
    }
  }
}

// The result is 1 whatever the cell; one outside the table is not written.
TEST(CallTables, SetWritesNothingForCellsOutsideTheTable) {
  // A private table, so the writes below do not reach the shared ones that the other tests check.
  CallStateTable* table = new CallStateTable;
  ua_call_table_fill(table);
  // Deliberately not a default cell: a stray write of it over a default cell changes the handler
  // and so shows up in the comparison below.
  StateTransition cell{ua_call_ignore, CALL_HOLD};
  // A valid write comes first, to show that the function does store a cell. Without it, a function
  // that wrote nothing at all would pass the rest of the test.
  EXPECT_EQ(ua_call_table_set(table, CALL_HOLD, SIP_INVITE, cell), 1);
  EXPECT_EQ(table->cells[CALL_HOLD][SIP_INVITE].handler, ua_call_ignore);
  // Copied after the valid write, so both tables hold that cell and any difference found later
  // comes from the calls that follow.
  CallStateTable* before = new CallStateTable(*table);
  // The counts are one past the last valid index, so this and the next call test the upper bound
  // exactly.
  EXPECT_EQ(ua_call_table_set(table, UA_CALL_STATE_COUNT, 0, cell), 1);
  // The event needs its own bound. In an array stored row by row, one event past the end of state
  // 0 is the first cell of state 1, so a missing check would change a cell that the comparison
  // reads.
  EXPECT_EQ(ua_call_table_set(table, 0, UA_CALL_EVENT_COUNT, cell), 1);
  EXPECT_EQ(ua_call_table_set(table, -1, 0, cell), 1);
  EXPECT_EQ(ua_call_table_set(table, 0, -1, cell), 1);
  // A null table gives the same result of 1 and must not be dereferenced. The return value
  // therefore cannot tell a caller whether the cell was stored.
  EXPECT_EQ(ua_call_table_set(nullptr, 0, 0, cell), 1);
  // No cell changed.
  for (int s = 0; s < UA_CALL_STATE_COUNT; ++s)
    for (int e = 0; e < UA_CALL_EVENT_COUNT; ++e) {
      // Handler and next state are compared separately, so a failure shows which of the two
      // changed, followed by the state and event.
      EXPECT_EQ(table->cells[s][e].handler, before->cells[s][e].handler) << s << "/" << e;
      EXPECT_EQ(table->cells[s][e].next_state, before->cells[s][e].next_state) << s << "/" << e;
    }
  // Cell 0, 0 is the one a bad index would hit if it were turned into 0 instead of being rejected.
  // This also confirms that `ua_call_table_fill` put the default handler there, which comparing
  // the two copies cannot show.
  EXPECT_EQ(table->cells[0][0].handler, ua_call_default_handler);
  delete before;
  delete table;
}

}  // namespace
