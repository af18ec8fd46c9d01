// Call timers: kinds, durations and what each carries; slots of a call; stop after expiry;
// restart. Runs the real timer service (no ring: expiries are read back from the service's
// callback through a call-step recorder when the stack runs, see test_net_core).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#include "sip/strings.h"
#include "sip/task.h"
#include "sip/timer.h"
#include "ua/timers.h"

namespace {

TEST(TimerKinds, DurationsAndWaitedRequests) {
  struct Case {
    int kind;
    int seconds;
    int method;
    bool last_cseq;
  };
  const Case cases[] = {
      {ACK_WAIT_TIMER, 10, SIP_METHOD_ACK, false},
      {OK_FOR_INVITE_WAIT_TIMER, 10, SIP_METHOD_INVITE, true},
      {RESP_FOR_CANCEL_WAIT_TIMER, 10, SIP_METHOD_CANCEL, true},
      {RESP_FOR_INVITE_IN_CALL_CANCEL_WAIT_TIMER, 10, SIP_METHOD_INVITE, true},
      {REG_INIT_TIMER, 5, SIP_METHOD_REGISTER, false},
      {REG_ERROR_TIMER, 0, SIP_METHOD_REGISTER, false},
      {REG_EXPIRY_TIMER, 0, SIP_METHOD_REGISTER, false},
      {REG_PING_TIMER, 0, SIP_METHOD_PING, false},
      {REG_SERVICE_UNAVAILABLE_TIMER, 0, SIP_METHOD_REGISTER, false},
      {SERVICE_UNAVAILABLE_TIMER, 0, SIP_METHOD_INVITE, false},
      {RESP_FOR_REFER_WAIT_TIMER, 10, SIP_METHOD_REFER, true},
      {BYE_WAIT_TIMER, 10, SIP_METHOD_BYE_REQ, false},
      {RESP_FOR_BYE_IN_CALL_CLEAR_WAIT_TIMER, 10, SIP_METHOD_BYE, true},
      {EXPIRES_VAL_SENT_TIMER, 60, SIP_METHOD_INVITE, true},
      {EXPIRES_VAL_RECEIVED_TIMER, 0, SIP_METHOD_INVITE, true},
      {RESP_FOR_NTFY_WAIT_TIMER, 10, SIP_METHOD_NOTIFY, true},
      {NTFY_WAIT_TIMER, 10, SIP_METHOD_NOTIFY_REQ, false},
      {RESP_FOR_MESSAGE_WAIT_TIMER, 10, SIP_METHOD_MESSAGE, false},
      {UNDEFINED_TIMER_TYPE, 0, SIP_METHOD_NONE, false},
      {SESSION_EXPIRES_VAL_SENT_TIMER, 0, SIP_METHOD_INVITE, true},
      {SESSION_EXPIRES_VAL_RECEIVED_TIMER, 0, SIP_METHOD_INVITE, true},
      {RESP_FOR_INFO_WAIT_TIMER, 10, SIP_METHOD_INFO, false},
  };
  static_assert(sizeof cases / sizeof cases[0] == UA_TIMER_KIND_COUNT);
  for (const auto& c : cases) {
    EXPECT_EQ(ua_timer_default_seconds(c.kind), c.seconds) << c.kind;
    int32_t method = -9, cseq = -9;
    ua_timer_waited(c.kind, 5, &method, &cseq);
    EXPECT_EQ(method, c.method) << c.kind;
    EXPECT_EQ(cseq, c.last_cseq ? 4 : -1) << c.kind;
  }
}

class CallTimers : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(sip_task_init(), 0);
    sip_task_enable();
    ASSERT_EQ(sip_timer_init(), 0);
    sip_timer_enable();
    call = std::make_unique<CallRecord>();
    std::memset(call.get(), 0, sizeof *call);
    ua_timers_init(call->timers);
    call->cseq = 3;
    sip_copy_field(call->call_id, "c@h");
  }
  void TearDown() override {
    sip_timer_shutdown(2000);
    sip_task_stop();
    sip_task_join(2000);
  }
  std::unique_ptr<CallRecord> call;
};

TEST_F(CallTimers, ASixthTimerOfOneCallIsRefused) {
  for (int i = 0; i < UA_CALL_TIMERS; ++i)
    EXPECT_EQ(ua_call_timer_start(call.get(), ACK_WAIT_TIMER + i, 30), 0) << i;
  EXPECT_EQ(ua_call_timer_start(call.get(), NTFY_WAIT_TIMER, 30), 1);
  int index = 0;
  EXPECT_EQ(ua_timer_slot_free(call->timers, &index), 1);
  EXPECT_EQ(index, -1);
  EXPECT_EQ(sip_timer_armed(), UA_CALL_TIMERS);
}

TEST_F(CallTimers, StopFreesTheSlotOnce) {
  ASSERT_EQ(ua_call_timer_start(call.get(), RESP_FOR_REFER_WAIT_TIMER, 30), 0);
  int index = -1;
  EXPECT_EQ(ua_timer_slot_find(call->timers, RESP_FOR_REFER_WAIT_TIMER, &index), 0);
  EXPECT_EQ(index, 0);
  EXPECT_EQ(call->timers[0].seconds, 30);
  EXPECT_EQ(ua_call_timer_stop(call->timers, RESP_FOR_REFER_WAIT_TIMER), 0);
  EXPECT_EQ(call->timers[0].free, 1);
  EXPECT_EQ(call->timers[0].kind, UNDEFINED_TIMER_TYPE);
  EXPECT_EQ(ua_call_timer_stop(call->timers, RESP_FOR_REFER_WAIT_TIMER), 1);
  EXPECT_EQ(ua_timer_slot_find(call->timers, RESP_FOR_REFER_WAIT_TIMER, &index), 1);
  EXPECT_EQ(sip_timer_armed(), 0);
}

TEST_F(CallTimers, StoppingATimerThatFiredKeepsItsSlot) {
  ASSERT_EQ(ua_call_timer_start(call.get(), ACK_WAIT_TIMER, 1), 0);
  // Bounded wait for the service to fire it (checked once a second).
  for (int i = 0; i < 60 && sip_timer_armed() != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_EQ(sip_timer_armed(), 0);
  EXPECT_EQ(ua_call_timer_stop(call->timers, ACK_WAIT_TIMER), 1);
  EXPECT_EQ(call->timers[0].free, 0);
  EXPECT_EQ(call->timers[0].kind, ACK_WAIT_TIMER);
}

TEST_F(CallTimers, RestartKeepsKindsAndDurations) {
  ASSERT_EQ(ua_call_timer_start(call.get(), OK_FOR_INVITE_WAIT_TIMER, 10), 0);
  ASSERT_EQ(ua_call_timer_start(call.get(), EXPIRES_VAL_SENT_TIMER, 60), 0);
  EXPECT_EQ(ua_call_timers_restart(call.get()), 0);
  int kinds[2] = {call->timers[0].kind, call->timers[1].kind};
  std::sort(kinds, kinds + 2);
  EXPECT_EQ(kinds[0], OK_FOR_INVITE_WAIT_TIMER);
  EXPECT_EQ(kinds[1], EXPIRES_VAL_SENT_TIMER);
  int index = -1;
  ASSERT_EQ(ua_timer_slot_find(call->timers, EXPIRES_VAL_SENT_TIMER, &index), 0);
  EXPECT_EQ(call->timers[index].seconds, 60);
  EXPECT_EQ(sip_timer_armed(), 2);
}

TEST_F(CallTimers, PendingAndRegistrationTimers) {
  TimerSlot slot{};
  EXPECT_EQ(ua_pending_timer_start(4, SIP_METHOD_MESSAGE, "m@h", RESP_FOR_MESSAGE_WAIT_TIMER, 10,
                                   &slot),
            0);
  EXPECT_EQ(slot.free, 0);
  EXPECT_EQ(slot.kind, RESP_FOR_MESSAGE_WAIT_TIMER);
  SipTimerHandle h = 0;
  EXPECT_EQ(ua_reg_timer_start(REG_INIT_TIMER, 5, &h), 0);
  EXPECT_NE(h, 0u);
  EXPECT_EQ(sip_timer_armed(), 2);
  EXPECT_EQ(ua_reg_timer_stop(h), 0);
  EXPECT_EQ(sip_timer_armed(), 1);
}

}  // namespace
