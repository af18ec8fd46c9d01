// Cellular data connection: without the Connection Manager (this machine), and with the
// scripted one for each path of the probe, the thread and the stop.
#include "platform/wan.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/connmgr_fake.h"
#include "tests/support/held_end.h"
#include "tests/support/temp_root.h"

namespace {

// Guards g_log: the connection code appends through Record while the test thread polls, copies and
// clears it.
std::mutex g_lock;
std::vector<std::u16string> g_log;
void Record(const char16_t* text) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_log.push_back(text);
}
// Hands back a copy made under the lock, so a caller can compare or iterate without holding g_lock
// while Record goes on appending.
std::vector<std::u16string> Logged() {
  std::lock_guard<std::mutex> hold(g_lock);
  return g_log;
}

// Polls every 2 ms and gives up at the deadline. The result is a fresh reading after the loop, so
// a thread that ends just as the time runs out still counts as ended.
bool WaitEnded(int timeout_ms = 5000) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (qxWanRunning() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  return !qxWanRunning();
}

class Wan : public ::testing::Test {
 protected:
  void SetUp() override {
    std::lock_guard<std::mutex> hold(g_lock);
    // The log is global and outlives the fixture, so without this the exact comparisons would also
    // see the texts of an earlier test.
    g_log.clear();
  }
  void TearDown() override {
    // Runs after a failed ASSERT too. The thread is stopped first and the fake removed last, so
    // that a thread left running does not lose the script it works with.
    qxWanStop();
    qxWanRelease();
    connmgr_fake_remove();
  }
  TempRoot root_;
};

TEST_F(Wan, WithoutAConnectionManagerNothingStarts) {
  EXPECT_EQ(qxWanConnect(1, Record), os::E_MODULE_NOT_FOUND);
  EXPECT_EQ(qxWanRunning(), 0);
  // Both texts come before the failure is known, so a failed connect still leaves them in the log.
  EXPECT_EQ(Logged(), (std::vector<std::u16string>{u"WAN: dialing WAN...", u"WAN: get URL..."}));
  EXPECT_EQ(qxWanEstablish(QX_WAN_DESTINATION, 0), os::E_MODULE_NOT_FOUND);
  EXPECT_EQ(qxWanStop(), 0);
  EXPECT_EQ(qxWanProviderQuery(nullptr), 0);
}

TEST_F(Wan, AlreadyConnectedStartsNoThread) {
  ConnMgrScript s;
  s.probe_status = os::CONNMGR_STATUS_CONNECTED;
  connmgr_fake_install(s);
  EXPECT_EQ(qxWanConnect(0, Record), 0);
  EXPECT_EQ(qxWanRunning(), 0);
  ConnMgrCalls calls = connmgr_fake_calls();
  EXPECT_EQ(calls.probes, 1);
  // Probes are counted apart from requests: one probe and no request means that the existing
  // connection was found and no new one asked for.
  EXPECT_EQ(calls.requests, 0);
  // The probe makes a request of its own, which has to be released even though no thread follows.
  EXPECT_EQ(calls.releases, 1);
  EXPECT_EQ(calls.provider_messages, 1);
  EXPECT_EQ(calls.last_url, QX_WAN_DESTINATION);
  EXPECT_EQ(Logged(), (std::vector<std::u16string>{u"WAN: dialing WAN...", u"WAN: already connected"}));
}

TEST_F(Wan, ConnectingWaitsUntilConnected) {
  ConnMgrScript s;
  // The thread meets these one after the other. The log expected below has 11 texts: four for the
  // start, a "succeded" and a status text for each of the three statuses, and one for the end.
  s.statuses = {os::CONNMGR_STATUS_WAITINGFORPATH, os::CONNMGR_STATUS_WAITINGCONNECTION,
                os::CONNMGR_STATUS_CONNECTED};
  connmgr_fake_install(s);
  EXPECT_EQ(qxWanConnect(1, Record), 0);  // the mapping's result
  // Read before the wait for the thread's end, so CONNECTED must already be visible when
  // qxWanConnect returns.
  EXPECT_EQ(qxWanStatus(), os::CONNMGR_STATUS_CONNECTED);
  ASSERT_TRUE(WaitEnded());
  EXPECT_EQ(Logged(), (std::vector<std::u16string>{
                          u"WAN: dialing WAN...", u"WAN: get URL...", u"WAN: creating thread .",
                          u"WAN: creating thread ..", u"WAN: succeded", u"WAN: WAITINGFORPATH",
                          u"WAN: succeded", u"WAN: waiting for connection...", u"WAN: succeded",
                          u"WAN: CONNECTED", u"WAN: disconnected/fail/cancel"}));
  ConnMgrCalls calls = connmgr_fake_calls();
  EXPECT_EQ(calls.requests, 1);
  EXPECT_EQ(calls.last_request.bDisabled, 0);
  EXPECT_EQ(calls.last_request.dwPriority, os::CONNMGR_PRIORITY_USERINTERACTIVE);
  EXPECT_EQ(calls.last_request.dwFlags, 0u);
  EXPECT_EQ(calls.releases, 2);  // the probe's request and the thread's
  EXPECT_EQ(calls.last_release_cache, 0);
  EXPECT_EQ(calls.released_open, 0u);  // both handles closed after their release
  // The order matters: a request is released while its handle is open, and the handle is closed
  // afterwards.
  EXPECT_EQ(calls.released_after_close, 0);
  EXPECT_EQ(qxWanStop(), 0);     // the thread ended by itself
}

// Runs one scripted thread per row and checks the end of its log, whether it ends by itself, and
// that both ways of ending release and close the same number of requests.
TEST_F(Wan, StatusesThatEndTheThreadAndThoseThatDoNot) {
  struct Case {
    std::vector<os::DWORD> statuses;
    // Zero-based index of the status query that fails; -1 lets all of them succeed.
    int fail_at;
    bool ends;
    std::vector<std::u16string> tail;  // the last texts logged
  };
  // In the last row query 0 delivers NOPATHTODESTINATION and query 1 fails, so WAITINGFORNETWORK
  // is never logged and the thread ends with "not succeded". An unknown value such as 0x99 is
  // logged as STATUS_NA and does not end the thread.
  const Case cases[] = {
      {{os::CONNMGR_STATUS_CONNECTIONFAILED}, -1, true,
       {u"WAN: succeded", u"WAN: CONNECTIONFAILED", u"WAN: disconnected/fail/cancel"}},
      {{os::CONNMGR_STATUS_CONNECTIONCANCELED}, -1, true,
       {u"WAN: CONNECTIONCANCELED", u"WAN: disconnected/fail/cancel"}},
      {{os::CONNMGR_STATUS_DISCONNECTED}, -1, false,
       {u"WAN: succeded", u"WAN: DISCONNECTED", u"WAN: disconnected"}},
      {{0x99}, -1, false, {u"WAN: succeded", u"WAN: STATUS_NA"}},
      {{os::CONNMGR_STATUS_NOPATHTODESTINATION, os::CONNMGR_STATUS_WAITINGFORNETWORK}, 1, true,
       {u"WAN: NOPATHTODESTINATION", u"WAN: not succeded"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.statuses.front());
    {
      // SetUp clears the log once per test, but the wait and the tail below count on each row
      // starting with an empty one.
      std::lock_guard<std::mutex> hold(g_lock);
      g_log.clear();
    }
    ConnMgrScript s;
    s.statuses = c.statuses;
    s.status_fail_at = c.fail_at;
    connmgr_fake_install(s);
    // A failed HRESULT is negative, so this accepts 0 as well as other success codes.
    EXPECT_GE(qxWanConnect(0, Record), 0);
    // A second connect while the thread runs does nothing.
    if (!c.ends) {
      EXPECT_EQ(qxWanConnect(0, Record), 1);
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Four texts precede the first status, so a tail of three is complete at seven. The deadline
    // keeps a missing text from hanging the test; the tail comparison then reports it.
    while (Logged().size() < 4 + c.tail.size() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (c.ends) {
      ASSERT_TRUE(WaitEnded());
    } else {
      // Gives a thread that should keep running time to end or to log something more, which the
      // checks after it would catch.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      EXPECT_EQ(qxWanRunning(), 1);
      // The stop answers 1 when it ended a running thread and 0 when there was none.
      EXPECT_EQ(qxWanStop(), 1);
      EXPECT_EQ(qxWanRunning(), 0);
    }
    std::vector<std::u16string> log = Logged();
    ASSERT_GE(log.size(), c.tail.size());
    // Only the end of the log is compared, so the rows need not repeat the texts of the start.
    EXPECT_EQ(std::vector<std::u16string>(log.end() - c.tail.size(), log.end()), c.tail);
    if (c.fail_at >= 0) {
      // A failed query replaces the last good status: the reading is E_FAIL as an unsigned value,
      // not NOPATHTODESTINATION.
      EXPECT_EQ(qxWanStatus(), static_cast<os::DWORD>(os::E_FAIL));
    }
    // One release for the probe and one for the thread's request, whether the thread ended by
    // itself or was stopped.
    EXPECT_EQ(connmgr_fake_calls().releases, 2);
    EXPECT_EQ(connmgr_fake_calls().released_open, 0u);
    EXPECT_EQ(connmgr_fake_calls().released_after_close, 0);
    connmgr_fake_remove();
  }
}

// Whoever ends the connection thread (the stop, or the next connect once the thread ended by
// itself) returns only once the thread has ended for the system: its end is held by its
// name, and the stop must still be waiting when it is let go.
TEST_F(Wan, StopAndTheNextConnectWaitForTheThreadsRealEnd) {
  struct Case {
    const char* what;
    os::DWORD status;  // the one status the thread sees
    // The step under test, which has to block while the thread's end is held.
    std::function<void()> stop;
  };
  const Case cases[] = {
      {"the stop of a thread that keeps running", os::CONNMGR_STATUS_DISCONNECTED,
       [] { EXPECT_EQ(qxWanStop(), 1); }},
      {"the next connect after a thread that ended by itself", os::CONNMGR_STATUS_CONNECTIONFAILED,
       [] { EXPECT_GE(qxWanConnect(0, Record), 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ConnMgrScript s;
    s.statuses = {c.status};
    connmgr_fake_install(s);
    // CONNECTIONFAILED makes the thread leave by itself, while DISCONNECTED keeps it running until
    // the stop.
    const bool ends = c.status == os::CONNMGR_STATUS_CONNECTIONFAILED;
    duvra_test::HeldStop r = duvra_test::StopWithHeldEnd(
        "wan",
        [&] {
          {
            std::lock_guard<std::mutex> hold(g_lock);
            g_log.clear();
          }
          EXPECT_GE(qxWanConnect(0, Record), 0);
          auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
          // Six texts are the four of the start, "succeded" and the status text, so the thread has
          // handled its status before the step begins.
          while (Logged().size() < 6 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
          if (ends) {
            // qxWanRunning() already gives 0 here although the thread's end for the system is
            // still held. That gap is what the next connect must wait out.
            EXPECT_TRUE(WaitEnded());
          } else {
            EXPECT_EQ(qxWanRunning(), 1);
          }
        },
        c.stop);
    EXPECT_TRUE(r.thread_seen) << "no thread named wan ended";
    EXPECT_TRUE(r.waited) << "the stop returned before the thread ended";
    EXPECT_TRUE(r.returned);
    EXPECT_TRUE(r.ended_at_return) << "the stop returned before the thread ended";
    // In the second row the step itself started a new thread, which must be gone before the fake
    // is removed. The result is not checked, since that thread may already have ended by itself.
    qxWanStop();
    EXPECT_TRUE(WaitEnded());
    connmgr_fake_remove();
  }
}

TEST_F(Wan, ProbeOutcomesAndMappingFailure) {
  // One script is changed step by step through this test, so each setting stays in force until it
  // is set again. Installing it anew also restarts the call counts.
  ConnMgrScript s;
  s.probe_answers = false;
  connmgr_fake_install(s);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(qxWanEstablish(QX_WAN_DESTINATION, 0), os::E_FAIL);  // no status within 400 ms
  // The bound lies 20 ms below the nominal 400 ms, leaving some room for timing; an early return
  // with E_FAIL would fail here.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(380));
  s.probe_answers = true;
  s.probe_status = os::CONNMGR_STATUS_CONNECTIONDISABLED;
  connmgr_fake_install(s);
  EXPECT_EQ(qxWanEstablish(QX_WAN_DESTINATION, 0), 0);
  s.probe_status = os::CONNMGR_STATUS_WAITINGFORPHONE;
  connmgr_fake_install(s);
  // The probe has three kinds of answer: a negative error when no status comes, 0 for a status
  // such as CONNECTIONDISABLED, and 1 for one such as WAITINGFORPHONE.
  EXPECT_EQ(qxWanEstablish(QX_WAN_DESTINATION, 0), 1);
  EXPECT_EQ(connmgr_fake_calls().releases, 1);
  EXPECT_EQ(connmgr_fake_calls().released_open, 0u);
  // The provider's answer decides the query's result.
  s.provider_valid = false;
  connmgr_fake_install(s);
  EXPECT_EQ(qxWanProviderQuery(nullptr), 0);
  // A destination that cannot be mapped: its error, no thread, no callback left behind.
  s.map_result = static_cast<os::HRESULT>(0x80070490u);
  connmgr_fake_install(s);
  EXPECT_EQ(qxWanConnect(1, Record), static_cast<os::HRESULT>(0x80070490u));
  EXPECT_EQ(qxWanRunning(), 0);
  EXPECT_EQ(connmgr_fake_calls().requests, 0);
  // Without a log callback nothing is logged and the rest is the same.
  s.map_result = os::S_OK;
  s.provider_valid = true;
  s.statuses = {os::CONNMGR_STATUS_CONNECTED};
  connmgr_fake_install(s);
  // The failed connect above has logged through Record, so the size is compared with this one and
  // not with zero.
  size_t before = Logged().size();
  EXPECT_EQ(qxWanConnect(1, nullptr), 0);
  ASSERT_TRUE(WaitEnded());
  EXPECT_EQ(Logged().size(), before);
  EXPECT_EQ(qxWanStatus(), os::CONNMGR_STATUS_CONNECTED);
}

TEST_F(Wan, SynchronousConnectionIsHeldUntilReleased) {
  // Without the Connection Manager nothing is asked and nothing is held.
  EXPECT_EQ(qxWanConnectSync(), 0);
  EXPECT_EQ(qxWanRelease(), 0);

  struct Case {
    os::HRESULT result;
    os::DWORD status;
    int connected;
    // Follows the result of the request, not the status: a request that succeeded without reaching
    // CONNECTED gives 0 to the caller but still has to be released.
    bool held;
  };
  const Case cases[] = {
      {os::S_OK, os::CONNMGR_STATUS_CONNECTED, 1, true},
      {os::S_OK, os::CONNMGR_STATUS_CONNECTIONDISABLED, 0, true},
      {os::S_OK, os::CONNMGR_STATUS_WAITINGCONNECTION, 0, true},  // not connected within the time
      {os::E_FAIL, os::CONNMGR_STATUS_CONNECTED, 0, false},
      {static_cast<os::HRESULT>(0x80070490u), os::CONNMGR_STATUS_UNKNOWN, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    ConnMgrScript s;
    s.sync_result = c.result;
    s.sync_status = c.status;
    connmgr_fake_install(s);
    EXPECT_EQ(qxWanConnectSync(), c.connected);
    ConnMgrCalls calls = connmgr_fake_calls();
    EXPECT_EQ(calls.maps, 1);
    EXPECT_EQ(calls.last_url, QX_WAN_DESTINATION);
    ASSERT_EQ(calls.sync_requests, 1);
    EXPECT_EQ(calls.last_sync_timeout, 30000u);
    EXPECT_EQ(calls.last_sync_request.cbSize, 64u);
    EXPECT_EQ(calls.last_sync_request.dwParams, os::CONNMGR_PARAM_GUIDDESTNET);
    EXPECT_EQ(calls.last_sync_request.dwFlags, os::CONNMGR_FLAG_PROXY_HTTP);
    EXPECT_EQ(calls.last_sync_request.dwPriority, os::CONNMGR_PRIORITY_USERINTERACTIVE);
    EXPECT_EQ(calls.last_sync_request.bDisabled, 0);
    EXPECT_EQ(calls.last_sync_request.bExclusive, 0);
    EXPECT_EQ(calls.last_sync_request.guidDestNet, (os::GUID{0x12345678, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}}));
    EXPECT_EQ(calls.open_requests, c.held ? 1u : 0u);
    EXPECT_EQ(qxWanRelease(), c.held ? 1 : 0);
    calls = connmgr_fake_calls();
    EXPECT_EQ(calls.open_requests, 0u);
    EXPECT_EQ(calls.releases, c.held ? 1 : 0);
    // Released with cache 0 while its handle was open, then the handle closed.
    EXPECT_EQ(calls.last_release_cache, c.held ? 0 : -1);
    EXPECT_EQ(calls.released_after_close, 0);
    EXPECT_EQ(calls.released_open, 0u);
    EXPECT_EQ(qxWanRelease(), 0);  // released once only
    connmgr_fake_remove();
  }

  // A second synchronous connection releases the first before asking again.
  ConnMgrScript s;
  // The default script connects, so both calls below succeed: two requests, one released by the
  // second call, one still open.
  connmgr_fake_install(s);
  EXPECT_EQ(qxWanConnectSync(), 1);
  EXPECT_EQ(qxWanConnectSync(), 1);
  EXPECT_EQ(connmgr_fake_calls().open_requests, 1u);
  EXPECT_EQ(connmgr_fake_calls().releases, 1);
  EXPECT_EQ(connmgr_fake_calls().released_open, 0u);
  EXPECT_EQ(connmgr_fake_calls().released_after_close, 0);
  // A destination that cannot be mapped asks for nothing.
  s.map_result = static_cast<os::HRESULT>(0x80070490u);
  connmgr_fake_install(s);
  EXPECT_EQ(qxWanConnectSync(), 0);
  EXPECT_EQ(connmgr_fake_calls().sync_requests, 0);
  // The connection held from the earlier calls must not survive the failed one, so there is
  // nothing left to release.
  EXPECT_EQ(qxWanRelease(), 0);
}

}  // namespace
