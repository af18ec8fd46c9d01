// The dispatcher by item kind and command code, the call slots it hands items to, and the
// release of slots that an item took but left unused. The modules beside the core are
// replaced by recorders installed in the core's link table.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "sip/config.h"
#include "sip/strings.h"
#include "ua/classify.h"
#include "ua/core.h"

namespace {

// "c" and the number, appended rather than prefixed: a letter put before a temporary string
// makes GCC's optimiser see an overlapping copy that cannot happen (a false -Wrestrict).
std::string CallId(int i) {
  std::string id(1, 'c');
  id += std::to_string(i);
  return id;
}

// The recorders append one line per call, and the tests compare the whole list, so order, missing
// calls and extra calls all show. It is shared by the tests and has to be cleared between cases.
std::vector<std::string> g_log;
// What the fake call machine does with a call it is given: the state it moves the call to
// (INITIAL_STATE keeps it, as a failed handler does).
int g_next_state = CALL_SETUP;

// Logs the slot and event, then moves the call to g_next_state, because the dispatcher looks at
// the state afterwards to decide whether a newly taken slot is kept. The log line is written
// before the record is looked up, so an event for a slot without a record is still visible.
int fake_call_step(int slot, int event, UaQueueItem*) {
  g_log.push_back("call " + std::to_string(slot) + " " + std::to_string(event));
  CallRecord* call = ua_call(slot);
  if (call && event != UNDEFINED_EVENT && event != NON_TRIGGER_EVENT) call->state = g_next_state;
  return 0;
}
int fake_reg_step(int event, UaQueueItem*) {
  g_log.push_back("reg " + std::to_string(event));
  return 0;
}
int fake_set_accounts(const UaCommand* c) {
  g_log.push_back("accounts " + std::to_string(c->u.accounts.count));
  return 0;
}
int fake_dtmf(char digit) {
  g_log.push_back(std::string("dtmf ") + digit);
  return 0;
}
int fake_message(UaQueueItem*) {
  g_log.push_back("message");
  return 0;
}
int fake_info(UaQueueItem*) {
  g_log.push_back("info");
  return 0;
}
int fake_ping() {
  g_log.push_back("ping");
  return 0;
}

// Gives each test recorders in place of the neighbouring modules, a known configuration, an empty
// call pool and one zeroed item. The line record, the pool and the configuration are shared by the
// whole program, so whatever a test relies on has to be set here.
class Dispatch : public ::testing::Test {
 protected:
  void SetUp() override {
    g_log.clear();
    g_next_state = CALL_SETUP;
    UaModuleLinks links{};
    links.call_step = fake_call_step;
    links.reg_step = fake_reg_step;
    links.set_accounts = fake_set_accounts;
    links.send_dtmf_info = fake_dtmf;
    links.send_message = fake_message;
    links.send_info_command = fake_info;
    links.send_ping = fake_ping;
    ua_set_links(&links);
    // The defaults go in first so that they cannot overwrite the registrar and the line set next.
    sip_config_defaults(sip_config_live());
    sip_config_set_registrar("", 5060);
    sip_config_apply_line("", 5060, "Alice", "alice");
    ua_call_pool_init(ua_calls());
    LineRecord* line = ua_line(0);
    line->active_calls = 0;
    line->current_call = -1;
    line->dtmf_mode = 0;
    // Starting at 1 makes the change to 0 in the transfer mode test visible.
    line->attended_transfer = 1;
    std::memset(line->reg_call_id, 0, sizeof line->reg_call_id);
    item_ = new UaQueueItem;
    std::memset(item_, 0, sizeof *item_);
  }
  void TearDown() override {
    // The calls are released while the recorders are still installed, and only slots in use are
    // touched, since a test may have released some itself.
    for (int s = 0; s < UA_MAX_CALLS; ++s)
      if (ua_slot_in_use(s)) ua_call_release(ua_call(s));
    ua_set_links(nullptr);
    delete item_;
  }
  // Sets the kind and code and leaves the rest of the item alone, so a payload from an earlier use
  // is still there. The fixture owns the item; a test fills the payload after this call and clears
  // the item itself where old content would matter.
  UaQueueItem* command(int code) {
    item_->kind = UA_ITEM_COMMAND;
    item_->u.command.command.code = code;
    return item_;
  }
  // A call in use with the Call-ID and tags given (outgoing: from tag is ours).
  int make_call(const char* call_id, const char* local_tag, const char* remote_tag) {
    int slot = ua_call_alloc(0);
    CallRecord* call = ua_call(slot);
    sip_copy_field(call->call_id, call_id);
    sip_copy_field(call->from.tag, local_tag);
    sip_copy_field(call->to.tag, remote_tag);
    // The call has to leave INITIAL_STATE, the state in which a newly taken slot counts as unused.
    call->state = CALL_IN_PROGRESS;
    return slot;
  }
  UaQueueItem* item_ = nullptr;
};

using Log = std::vector<std::string>;

TEST_F(Dispatch, CommandsThatDoNotReachTheCalls) {
  struct Case {
    int code;
    int dtmf_mode;
    int vendor_mode;
    const char* registrar;
    Log expected;
  };
  // A digit (code 4) reaches the sender in modes 4 and 5 and is dropped in modes 0 and 1. A line
  // configuration (code 15) with a registrar starts the registration machine with event 6, or with
  // 7 in vendor mode.
  const Case cases[] = {
      {4, 4, 0, "", {"dtmf 7"}},
      {4, 5, 0, "", {"dtmf 7"}},
      {4, 1, 0, "", {}},
      {4, 0, 0, "", {}},
      {8, 0, 0, "", {"reg 14"}},
      {9, 0, 0, "", {"accounts 1"}},
      {15, 0, 0, "127.0.0.3", {"reg 6"}},
      {15, 0, 1, "127.0.0.3", {"reg 7"}},
      {16, 0, 0, "", {"message"}},
      {18, 0, 0, "", {"info"}},
      {19, 0, 0, "", {"ping"}},
  };
  for (const auto& c : cases) {
    g_log.clear();
    std::memset(item_, 0, sizeof *item_);
    ua_line(0)->dtmf_mode = c.dtmf_mode;
    ua_set_vendor_mode(c.vendor_mode, "");
    UaQueueItem* item = command(c.code);
    item->u.command.command.u.digit = '7';
    if (c.code == 9) item->u.command.command.u.accounts.count = 1;
    if (c.code == 15) {
      sip_copy_field(item->u.command.command.u.line.registrar_address, c.registrar);
      sip_copy_field(item->u.command.command.u.line.user, "bob");
    }
    ua_dispatch(item);
    EXPECT_EQ(g_log, c.expected) << "code " << c.code << " mode " << c.dtmf_mode;
  }
  // SetUp does not reset the vendor mode, so it is put back here for the tests that follow.
  ua_set_vendor_mode(0, "");
}

// Without a registrar address the item gets status 2, but the user is still taken over, both in
// the line record and in the configuration that a snapshot returns.
TEST_F(Dispatch, LineConfigurationWithoutRegistrarMarksTheItemAndAppliesTheUser) {
  UaQueueItem* item = command(15);
  sip_copy_field(item->u.command.command.u.line.user, "bob");
  sip_copy_field(item->u.command.command.u.line.display_name, "Bob B");
  ua_dispatch(item);
  EXPECT_EQ(item->u.command.status, 2);
  EXPECT_STREQ(ua_line(0)->user, "bob");
  SipConfig cfg;
  sip_config_snapshot(&cfg);
  EXPECT_STREQ(cfg.user, "bob");
  EXPECT_STREQ(cfg.line_rows[0].display_name, "Bob B");
}

// The second dispatch tells setting from toggling: the mode goes from 1 to 0 and must stay 0,
// where a toggle would bring it back to 1.
TEST_F(Dispatch, TransferModeIsSetTwiceToTheSameValue) {
  UaQueueItem* item = command(17);
  item->u.command.command.u.value = 0;
  ua_dispatch(item);
  ua_dispatch(item);
  EXPECT_EQ(ua_line(0)->attended_transfer, 0);
  EXPECT_TRUE(g_log.empty());
}

TEST_F(Dispatch, CallCommandsRunOnEverySlotInUseInOrder) {
  struct Case {
    int code;
    int event;
  };
  // Codes 3, 5 and 6 have no call event of their own. They are still passed to both calls, as
  // EVENT_UNKNOWN, and not dropped.
  const Case cases[] = {{0, EVENT_CALL_TERMINATED}, {2, EVENT_CALL_ANSWERED},
                        {10, EVENT_CALL_TERMINATED}, {7, EVENT_CALL_TERMINATED},
                        {14, EVENT_CALL_HOLD},       {3, EVENT_UNKNOWN},
                        {5, EVENT_UNKNOWN},          {6, EVENT_UNKNOWN}};
  int a = make_call("a@h", "la", "ra");
  int b = make_call("b@h", "lb", "rb");
  for (const auto& c : cases) {
    g_log.clear();
    ua_dispatch(command(c.code));
    Log expected = {"call " + std::to_string(a) + " " + std::to_string(c.event),
                    "call " + std::to_string(b) + " " + std::to_string(c.event)};
    EXPECT_EQ(g_log, expected) << "code " << c.code;
  }
}

// The existing call in slot 0 sees event 0 as well, and it comes first because the slots are
// walked in ascending order after the new one was taken. The current call stays with slot 0; a new
// call does not take over that role.
TEST_F(Dispatch, NewCallTakesASlotAndAlsoRunsOnTheOtherCalls) {
  int a = make_call("a@h", "la", "ra");
  UaQueueItem* item = command(1);
  sip_copy_field(item->u.command.command.u.target, "bob@127.0.0.3");
  ua_dispatch(item);
  EXPECT_EQ(ua_line(0)->active_calls.load(), 2);
  Log expected = {"call " + std::to_string(a) + " 0", "call 1 0"};
  EXPECT_EQ(g_log, expected);
  EXPECT_EQ(ua_call(1)->direction, 0);
  EXPECT_EQ(ua_line(0)->current_call, a);
}

// The command gets no slot but still runs on the four calls, which explains the four log lines.
// The fake machine moves them from CALL_IN_PROGRESS to CALL_SETUP, so that state is the expected
// one.
TEST_F(Dispatch, AFifthCallGetsNoSlotAndTheOthersAreUntouched) {
  for (int i = 0; i < 4; ++i) make_call(CallId(i).c_str(), "l", "r");
  ua_dispatch(command(1));
  EXPECT_EQ(ua_line(0)->active_calls.load(), 4);
  EXPECT_EQ(g_log.size(), 4u);
  for (int s = 0; s < 4; ++s) EXPECT_EQ(ua_call(s)->state, CALL_SETUP);
}

// A slot taken for a new call whose handler failed (the call stays in its initial state) is
// given back; four such calls in a row must not use up the slots.
TEST_F(Dispatch, SlotsLeftByFailedNewCallsAreReleased) {
  // From here on the fake machine leaves the state alone, as a handler that failed would.
  g_next_state = INITIAL_STATE;
  // Six attempts exceed the four slots, so slots that were not given back would run out within the
  // loop.
  for (int i = 0; i < 6; ++i) {
    UaQueueItem* item = command(1);
    sip_copy_field(item->u.command.command.u.target, "bob@127.0.0.3");
    ua_dispatch(item);
    EXPECT_EQ(ua_line(0)->active_calls.load(), 0) << "attempt " << i;
  }
  g_next_state = CALL_SETUP;
  ua_dispatch(command(1));
  EXPECT_EQ(ua_line(0)->active_calls.load(), 1);
}

TEST_F(Dispatch, RegistrationAnswersGoToTheRegistrationMachine) {
  // The REGISTER answers below carry this Call-ID and the sequence number 3, so they belong to the
  // registration in progress.
  sip_copy_field(ua_line(0)->reg_call_id, "reg@h");
  ua_line(0)->reg_cseq = 3;
  struct Case {
    int method;
    int status;
    int parse;
    Log expected;
  };
  const Case cases[] = {
      {SIP_METHOD_REGISTER, 200, SIP_PARSE_OK, {"reg 3"}},
      {SIP_METHOD_REGISTER, 100, SIP_PARSE_OK, {"reg 9"}},
      {SIP_METHOD_REGISTER, 407, SIP_PARSE_OK, {"reg 4"}},
      {SIP_METHOD_REGISTER, 503, SIP_PARSE_OK, {"reg 71"}},
      {SIP_METHOD_REGISTER, 403, SIP_PARSE_OK, {"reg 2"}},
      {SIP_METHOD_REGISTER, 200, SIP_PARSE_FAILED, {}},
      {SIP_METHOD_PING, 200, SIP_PARSE_OK, {"reg 11"}},
  };
  for (const auto& c : cases) {
    g_log.clear();
    std::memset(item_, 0, sizeof *item_);
    item_->kind = UA_ITEM_MESSAGE;
    SipParsedMessage* m = &item_->u.message;
    m->kind = SIP_PARSED_RESPONSE;
    m->status = c.parse;
    m->msg.response.status_code = c.status;
    m->msg.response.general.cseq.method = c.method;
    // The PING answer has its own Call-ID and number 1, which do not match the stored
    // registration. It still reaches the machine, as event 11, so it is recognised by its method.
    m->msg.response.general.cseq.number = c.method == SIP_METHOD_PING ? 1 : 3;
    sip_copy_field(m->msg.response.general.call_id, c.method == SIP_METHOD_PING ? "p@h" : "reg@h");
    ua_dispatch(item_);
    EXPECT_EQ(g_log, c.expected) << c.method << " " << c.status;
  }
}

TEST_F(Dispatch, RegistrationTimersRunTheMachineExceptUnknownKinds) {
  struct Case {
    int kind;
    Log expected;
  };
  const Case cases[] = {{REG_INIT_TIMER, {"reg 0"}},
                        {REG_EXPIRY_TIMER, {"reg 1"}},
                        {REG_PING_TIMER, {"reg 10"}},
                        {REG_SERVICE_UNAVAILABLE_TIMER, {"reg 13"}},
                        {REG_ERROR_TIMER, {}},
                        {ACK_WAIT_TIMER, {}}};
  // The status is cleared with the item before each case and must equal the kind afterwards. That
  // holds for the last two kinds too, which do not run the machine.
  for (const auto& c : cases) {
    g_log.clear();
    std::memset(item_, 0, sizeof *item_);
    item_->kind = UA_ITEM_REG_TIMER;
    item_->u.timer.kind = c.kind;
    ua_dispatch(item_);
    EXPECT_EQ(g_log, c.expected) << "kind " << c.kind;
    EXPECT_EQ(item_->u.timer.status, c.kind);
  }
}

// For an outgoing call the timer's local tag is compared with the From tag and the remote tag with
// the To tag. The second dispatch changes the local tag alone, so a matching Call-ID is not enough
// to find the call.
TEST_F(Dispatch, CallTimersFindTheirCallByCallIdAndTags) {
  int slot = make_call("t@h", "mine", "theirs");
  item_->kind = UA_ITEM_CALL_TIMER;
  item_->u.timer.kind = OK_FOR_INVITE_WAIT_TIMER;
  sip_copy_field(item_->u.timer.call_id, "t@h");
  sip_copy_field(item_->u.timer.local_tag, "mine");
  sip_copy_field(item_->u.timer.remote_tag, "theirs");
  ua_dispatch(item_);
  EXPECT_EQ(g_log, Log{"call " + std::to_string(slot) + " 22"});
  g_log.clear();
  sip_copy_field(item_->u.timer.local_tag, "other");
  ua_dispatch(item_);
  EXPECT_TRUE(g_log.empty());  // no call: offered to the pending store, which holds nothing
}

TEST_F(Dispatch, InternalEventsReachTheirTargetSlot) {
  int a = make_call("a@h", "la", "ra");
  int b = make_call("b@h", "lb", "rb");
  struct Case {
    int event;
    Log expected;
  };
  // The first three events go to to_slot. The begin event ignores it and takes a free slot, which
  // is 2 because a and b hold 0 and 1. That slot stays in use for the rest of the loop, so another
  // begin event added to the table would get slot 3.
  const Case cases[] = {
      {EVTFRMSM_XFER_DST_ANSWER_CALL, {"call " + std::to_string(b) + " 1"}},
      {EVTFRMSM_XFER_SRC_SUCCESS, {"call " + std::to_string(b) + " 50"}},
      {EVTFRMSM_XFER_DST_SM1TERMINATED, {"call " + std::to_string(b) + " 65"}},
      {EVTFRMSM_XFER_SRC_BEGINSM2, {"call 2 0"}},
      {EVENT_SESSION_INTERVAL_TOO_SMALL, {}},
      {47, {}},
  };
  for (const auto& c : cases) {
    g_log.clear();
    std::memset(item_, 0, sizeof *item_);
    item_->kind = UA_ITEM_INTERNAL;
    item_->u.internal.event = c.event;
    item_->u.internal.from_slot = a;
    item_->u.internal.to_slot = b;
    ua_dispatch(item_);
    EXPECT_EQ(g_log, c.expected) << "event " << c.event;
  }
}

// Unlike the new call command, which still runs on the existing calls when the slots are full, a
// begin event without a free slot reaches no call, not even the one in to_slot.
TEST_F(Dispatch, BeginEventsWithoutAFreeSlotAreDropped) {
  for (int i = 0; i < 4; ++i) make_call(CallId(i).c_str(), "l", "r");
  for (int e : {EVTFRMSM_XFER_SRC_BEGINSM2, EVTFRMSM_AXFERRER_BEGINSM2}) {
    g_log.clear();
    item_->kind = UA_ITEM_INTERNAL;
    item_->u.internal.event = e;
    item_->u.internal.to_slot = 0;
    ua_dispatch(item_);
    EXPECT_TRUE(g_log.empty()) << e;
  }
}

TEST_F(Dispatch, UnknownItemKindsDoNothing) {
  // A call in use is needed so that an event passed on by mistake would appear in the log.
  make_call("a@h", "la", "ra");
  item_->kind = 7;
  EXPECT_EQ(ua_dispatch(item_), 1);
  EXPECT_TRUE(g_log.empty());
}

// The first call taken becomes the current one. Releasing it sets the current call to -1 and does
// not promote b, so a new current call has to be chosen elsewhere. Slot 4 lies beyond the valid
// range 0 to 3, and releasing it returns 1.
TEST_F(Dispatch, ReleasingTheCurrentCallLeavesNoCurrentCall) {
  int a = make_call("a@h", "la", "ra");
  int b = make_call("b@h", "lb", "rb");
  EXPECT_EQ(ua_line(0)->current_call, a);
  ua_call_release(ua_call(a));
  EXPECT_EQ(ua_line(0)->current_call, -1);
  EXPECT_EQ(ua_line(0)->active_calls.load(), 1);
  EXPECT_TRUE(ua_slot_in_use(b));
  EXPECT_EQ(ua_call(a)->slot, -1);
  EXPECT_EQ(ua_slot_release(ua_calls(), 4), 1);
}

// The From tag is the one compared, against the first argument for an outgoing call and the second
// for an incoming one. So "caller" is found as first tag with x@h, "peer" as second tag with y@h,
// and swapping the two arguments finds neither.
TEST_F(Dispatch, CallFindMatchesTheCallerSideTagByDirection) {
  int out = make_call("x@h", "caller", "callee");
  int in = ua_call_alloc(1);
  CallRecord* call = ua_call(in);
  sip_copy_field(call->call_id, "y@h");
  sip_copy_field(call->from.tag, "peer");
  sip_copy_field(call->to.tag, "ours");
  struct Case {
    const char* first;
    const char* second;
    const char* call_id;
    int slot;
  };
  const Case cases[] = {{"caller", "zzz", "x@h", out}, {"zzz", "caller", "x@h", -1},
                        {"zzz", "peer", "y@h", in},    {"peer", "zzz", "y@h", -1},
                        {"caller", "zzz", "y@h", -1}};
  for (const auto& c : cases) {
    // The start value -2 is neither a slot nor the failure value, so reading -1 afterwards proves
    // that a failed search writes the output.
    int slot = -2;
    int found = ua_call_find(c.first, c.second, c.call_id, &slot);
    EXPECT_EQ(found, c.slot >= 0 ? 1 : 0) << c.first << " " << c.call_id;
    EXPECT_EQ(slot, c.slot);
  }
}

}  // namespace
