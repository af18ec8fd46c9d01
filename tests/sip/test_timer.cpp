// Task dispatcher and timer service.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <vector>

#include "os/kernel/clock.h"
#include "sip/task.h"
#include "sip/timer.h"
#include "tests/support/manual_clock.h"

namespace {

// Runs the real task dispatcher and timer service and checks through recorded callbacks what ran,
// in which order and with which data. Record stores each call under g_mu and raises g_count last;
// a test waits for that count with a time limit and then reads the records. The fixture starts the
// dispatcher before the timers and stops them in reverse order for each test. Tests of ring order
// and capacity hold the dispatcher inside Blocker until an event releases it.
std::mutex g_mu;
std::vector<std::vector<uint8_t>> g_calls;  // data of each callback, in call order
// Runs parallel to g_calls, because an empty byte list cannot tell a null pointer from data of
// length 0.
std::vector<bool> g_null_data;
std::atomic<int> g_count{0};

// The bytes are copied because the test looks at them only after the callback has returned. The
// count goes up last, so whoever sees n finds n entries in both lists.
void Record(void* data, uint16_t length) {
  std::lock_guard<std::mutex> lock(g_mu);
  auto* bytes = static_cast<uint8_t*>(data);
  g_calls.emplace_back(bytes, bytes + length);
  g_null_data.push_back(data == nullptr);
  ++g_count;
}

// Polls every 5 ms, so 5000 allows 1000 rounds; it returns as soon as the count is reached, and a
// lost callback makes the test fail instead of hang.
bool WaitForCount(int n, int ms) {
  for (int i = 0; i < ms / 5 && g_count < n; ++i) os::Sleep(5);
  return g_count >= n;
}

struct Services : ::testing::Test {
  void SetUp() override {
    // The records are globals and outlive a test. They are cleared before the services start,
    // while no callback can be adding to them.
    g_calls.clear();
    g_null_data.clear();
    g_count = 0;
    ASSERT_EQ(sip_task_init(), 0);
    sip_task_enable();
    ASSERT_EQ(sip_timer_init(), 0);
    sip_timer_enable();
  }
  void TearDown() override {
    sip_timer_shutdown();
    sip_task_stop();
    EXPECT_EQ(sip_task_join(5000), 0);
    // One test shifts the tick count; without this reset the shift would carry over into the tests
    // after it.
    os::SetTickCountOffset(0);
  }
};

// Measures on the steady clock, which the shifted tick count does not affect.
long MsSince(std::chrono::steady_clock::time_point t) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t)
          .count());
}

}  // namespace

// Covers both sides of the 32-byte limit. The bytes run from 1 to 33, so a last byte of 33 shows
// that the one beyond the limit was kept.
TEST_F(Services, DataIsInlineUpTo32BytesHeapAboveAndNullForNone) {
  uint8_t d32[32], d33[33];
  for (int i = 0; i < 33; ++i) d33[i] = static_cast<uint8_t>(i + 1);
  std::memcpy(d32, d33, 32);
  SipTimerHandle h;
  ASSERT_EQ(sip_timer_start(&h, 0, Record, d32, 32), 0);
  ASSERT_EQ(sip_timer_start(&h, 0, Record, d33, 33), 0);
  ASSERT_EQ(sip_timer_start(&h, 0, Record, nullptr, 0), 0);
  std::memset(d33, 0, sizeof d33);  // the timers hold their own copies
  ASSERT_TRUE(WaitForCount(3, 5000));
  std::lock_guard<std::mutex> lock(g_mu);
  EXPECT_EQ(g_calls[0], std::vector<uint8_t>(d32, d32 + 32));
  ASSERT_EQ(g_calls[1].size(), 33u);
  EXPECT_EQ(g_calls[1][32], 33);
  EXPECT_TRUE(g_null_data[2]);
}

TEST_F(Services, ZeroSecondTimerWhileIdleFiresAtOnce) {
  SipTimerHandle h;
  auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(sip_timer_start(&h, 0, Record, nullptr, 0), 0);
  ASSERT_TRUE(WaitForCount(1, 5000));
  // Before the service's one-second look would have found it (room left for a loaded machine).
  EXPECT_LT(MsSince(start), 950);
}

TEST_F(Services, EqualTimersFireInStartOrder) {
  SipTimerHandle h;
  // All three timers are given the address of the same loop variable, so the order is only visible
  // if each start copies the byte.
  for (uint8_t i = 1; i <= 3; ++i) ASSERT_EQ(sip_timer_start(&h, 1, Record, &i, 1), 0);
  ASSERT_TRUE(WaitForCount(3, 5000));
  std::lock_guard<std::mutex> lock(g_mu);
  EXPECT_EQ(g_calls[0][0], 1);
  EXPECT_EQ(g_calls[1][0], 2);
  EXPECT_EQ(g_calls[2][0], 3);
}

TEST_F(Services, TwentyOneTimersAndStops) {
  SipTimerHandle handles[20];
  for (auto& h : handles) ASSERT_EQ(sip_timer_start(&h, 600, Record, nullptr, 0), 0);
  SipTimerHandle extra = 0;
  // All 20 places are taken, so one more timer is refused.
  EXPECT_EQ(sip_timer_start(&extra, 600, Record, nullptr, 0), -1);
  EXPECT_EQ(sip_timer_stop(handles[3]), 0);
  EXPECT_EQ(sip_timer_stop(handles[3]), -1);
  EXPECT_EQ(sip_timer_stop(0), -1);
  EXPECT_EQ(sip_timer_start(&extra, 0, Record, nullptr, 0), 0);  // a slot is free again
  ASSERT_TRUE(WaitForCount(1, 5000));
  // The callback may be counted before its place is given back, so this waits up to 10 s for the
  // number to settle: 20 started, one stopped and the extra one fired leaves 19.
  for (int i = 0; i < 1000 && sip_timer_armed() != 19; ++i) os::Sleep(10);
  EXPECT_EQ(sip_timer_stop(extra), -1);  // already fired
  EXPECT_EQ(sip_timer_armed(), 19);
  EXPECT_EQ(sip_timer_start(nullptr, 1, Record, nullptr, 0), -1);
  EXPECT_EQ(sip_timer_start(&extra, 1, nullptr, nullptr, 0), -1);
}

TEST_F(Services, ShutdownReleasesArmedTimersAndNoneFires) {
  duvra_test::ManualClock clock;
  uint8_t big[64] = {};
  SipTimerHandle h;
  ASSERT_EQ(sip_timer_start(&h, 1, Record, big, sizeof big), 0);  // heap block, freed below
  ASSERT_EQ(sip_timer_start(&h, 1, Record, nullptr, 0), 0);
  sip_timer_shutdown();
  EXPECT_EQ(sip_timer_armed(), 0);
  // Past both timers' second on the clock. The shutdown has waited for the timer thread's
  // end, so nothing is left that could still fire them.
  os::ClockAdvance(1500);
  EXPECT_EQ(g_count.load(), 0);
  EXPECT_EQ(sip_timer_start(&h, 0, Record, nullptr, 0), -1);  // service is down
}

TEST_F(Services, TimersWorkAcrossTheTickWrap) {
  // Puts the tick count 1200 ms before its largest value, so the two-second timer starts before
  // the wrap and falls due after it.
  os::SetTickCountOffset(0xFFFFFFFFu - os::GetTickCount() - 1200);  // wraps in 1.2 s
  SipTimerHandle h;
  auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(sip_timer_start(&h, 2, Record, nullptr, 0), 0);
  ASSERT_TRUE(WaitForCount(1, 6000));
  // The lower bound catches a due time wrongly taken as past, the upper one a timer left waiting
  // long after the wrap.
  EXPECT_GE(MsSince(start), 900);
  EXPECT_LT(MsSince(start), 4500);
}

namespace {
os::Handle g_gate;
os::Handle g_entered;  // set by Blocker as it starts
// The wait is limited to 10 s, so a test that fails before setting the gate does not hold the
// dispatcher for ever.
void Blocker(void*, uint16_t) {
  os::SetEvent(g_entered);
  os::WaitForSingleObject(g_gate, 10000);
}
// Posts Blocker to ring 1 and returns once the dispatcher runs it (bounded).
bool BlockDispatcher() {
  g_gate = os::CreateEvent(true, false);
  g_entered = os::CreateEvent(true, false);
  return sip_task_post(1, Blocker, nullptr, 0) == 0 &&
         os::WaitForSingleObject(g_entered, 10000) == os::WAIT_OBJECT_0;
}
// Call this only once Blocker has returned. The tests first wait for callbacks posted behind it,
// which cannot run before that.
void ReleaseDispatcherHandles() {
  os::CloseHandle(g_gate);
  os::CloseHandle(g_entered);
}
}  // namespace

TEST_F(Services, FullRingRefusesUntilACallbackHasRun) {
  ASSERT_TRUE(BlockDispatcher());  // the dispatcher is inside Blocker, whose entry stays taken
  // Blocker's entry and these 49 make 50, which fills ring 1.
  for (int i = 1; i < 50; ++i) ASSERT_EQ(sip_task_post(1, Record, nullptr, 0), 0) << i;
  EXPECT_EQ(sip_task_post(1, Record, nullptr, 0), SIP_TASK_REFUSED);
  // Ring 4 and a null callback are refused for themselves, not for lack of room.
  EXPECT_EQ(sip_task_post(4, Record, nullptr, 0), SIP_TASK_REFUSED);
  EXPECT_EQ(sip_task_post(2, nullptr, nullptr, 0), SIP_TASK_REFUSED);
  os::SetEvent(g_gate);
  ASSERT_TRUE(WaitForCount(49, 5000));
  EXPECT_EQ(sip_task_post(1, Record, nullptr, 0), 0);
  ASSERT_TRUE(WaitForCount(50, 5000));
  ReleaseDispatcherHandles();
}

TEST_F(Services, RingOneRunsBeforeTwoAndThree) {
  ASSERT_TRUE(BlockDispatcher());
  uint8_t three = 3, two = 2, one = 1;
  // Posted in the reverse of the expected order, and all while the dispatcher is held; otherwise
  // it could run the first post before the others were there.
  sip_task_post(3, Record, &three, 1);
  sip_task_post(2, Record, &two, 1);
  sip_task_post(1, Record, &one, 1);
  os::SetEvent(g_gate);
  ASSERT_TRUE(WaitForCount(3, 5000));
  std::lock_guard<std::mutex> lock(g_mu);
  EXPECT_EQ(g_calls[0][0], 1);
  EXPECT_EQ(g_calls[1][0], 2);
  EXPECT_EQ(g_calls[2][0], 3);
  ReleaseDispatcherHandles();
}

TEST_F(Services, StoppedDispatcherRefusesPosts) {
  // TearDown stops and joins the dispatcher once more, so both calls must also work on one that
  // has already ended.
  sip_task_stop();
  ASSERT_EQ(sip_task_join(5000), 0);
  EXPECT_EQ(sip_task_post(1, Record, nullptr, 0), SIP_TASK_REFUSED);
  void* block = sip_malloc(40);
  EXPECT_EQ(sip_task_post(1, Record, block, 40), SIP_TASK_REFUSED);
  sip_free(block);  // a refused block stays the caller's
}
