// Several producers against the ring, the timer service and the task dispatcher at once, with
// a filler parsing received messages into the ring's records and a reader that takes in place
// and by copy by turns: nothing lost, order kept per producer, head puts first, body parts
// readable from the copy, each filled message as parsed. Run under ThreadSanitizer by
// `make tsan`.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "sip/parser.h"
#include "sip/ring.h"
#include "sip/task.h"
#include "sip/timer.h"

namespace {

constexpr int kProducers = 4;
constexpr int kPerProducer = 1500;
constexpr int kHeadTag = 1000;  // from_slot of head items
constexpr int kFilled = 1500;   // messages the filler parses into the ring

SipRing* g_ring = nullptr;

os::DWORD Producer(void* p) {
  const int id = static_cast<int>(reinterpret_cast<uintptr_t>(p));
  auto item = std::make_unique<UaQueueItem>();
  for (int seq = 0; seq < kPerProducer; ++seq) {
    std::memset(item.get(), 0, sizeof *item);
    item->kind = UA_ITEM_COMMAND;
    UaCommandItem& c = item->u.command;
    c.command.code = id;
    c.command.u.value = seq;
    int len = std::snprintf(c.part_area, 64, "p%d-%d", id, seq);
    c.parts[0].body = c.part_area;
    c.parts[0].length = len;
    c.parts[0].content_type = c.part_area + 64;
    std::strcpy(c.part_area + 64, "text/plain");
    c.part_count = 1;
    if (sip_ring_push(g_ring, item.get()) != 0) return 1;
    std::memset(item.get(), 0x5A, sizeof *item);  // the copy must not depend on this memory
  }
  return 0;
}

// The receive thread's way: each message parsed into the ring's spare record and put in without
// a copy; its CSeq number counts the messages from 1.
std::string FilledText(int number) {
  return "OPTIONS sip:bob@127.0.0.2 SIP/2.0\r\n"
         "Via: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK-" + std::to_string(number) + "\r\n"
         "From: <sip:alice@127.0.0.1>;tag=f" + std::to_string(number) + "\r\n"
         "To: <sip:bob@127.0.0.2>\r\n"
         "Call-ID: filled-" + std::to_string(number) + "@127.0.0.1\r\n"
         "CSeq: " + std::to_string(number) + " OPTIONS\r\n"
         "Content-Length: 0\r\n\r\n";
}

os::DWORD Filler(void*) {
  for (int number = 1; number <= kFilled; ++number) {
    const std::string text = FilledText(number);
    UaQueueItem* spare = sip_ring_fill(g_ring);
    if (sip_parse_message(text.data(), text.size(), &spare->u.message, nullptr) != 1) return 1;
    std::memset(spare, 0, offsetof(UaQueueItem, u));
    spare->kind = UA_ITEM_MESSAGE;
    if (sip_ring_commit(g_ring) != 0) return 1;
  }
  return 0;
}

std::atomic<int> g_fired{0};
void TimerFired(void* data, uint16_t length) {
  // Like the user agent's expiry callbacks: only puts an item into the ring.
  auto item = std::make_unique<UaQueueItem>();
  std::memset(item.get(), 0, sizeof *item);
  item->kind = UA_ITEM_CALL_TIMER;
  if (length == sizeof(int)) std::memcpy(&item->u.timer.cseq, data, sizeof(int));
  g_fired.fetch_add(1);  // before the put: the reader may count the item at once
  sip_ring_push(g_ring, item.get());
}

os::DWORD TimerUser(void* p) {
  const int base = static_cast<int>(reinterpret_cast<uintptr_t>(p)) * 100;
  int started = 0;
  for (int i = 0; i < 40; ++i) {
    SipTimerHandle h;
    int value = base + i;
    if (i % 2 == 1) {
      // Started and stopped again at once: two seconds out, it cannot have fired.
      if (sip_timer_start(&h, 2, TimerFired, &value, sizeof value) == 0 &&
          sip_timer_stop(h) != 0)
        return 1000;
    } else if (sip_timer_start(&h, 0, TimerFired, &value, sizeof value) == 0) {
      ++started;
    }
    os::Sleep(1);
  }
  return static_cast<os::DWORD>(started);
}

// Ends a reader that would otherwise wait for ever if items were lost.
os::DWORD Watchdog(void* done) {
  if (os::WaitForSingleObject(static_cast<os::Handle>(done), 50000) == os::WAIT_TIMEOUT)
    sip_ring_shutdown(g_ring);
  return 0;
}

}  // namespace

TEST(RingStress, ProducersTimersAndHeadPutsTogether) {
  auto ring = std::make_unique<SipRing>();
  ASSERT_EQ(sip_ring_init(ring.get()), 0);
  g_ring = ring.get();
  ASSERT_EQ(sip_task_init(), 0);
  sip_task_enable();
  ASSERT_EQ(sip_timer_init(), 0);
  sip_timer_enable();

  os::Handle done = os::CreateEvent(true, false);
  os::Handle watchdog = os::CreateThread(Watchdog, done, nullptr);
  os::Handle producers[kProducers], timer_users[2];
  os::Handle filler = os::CreateThread(Filler, nullptr, nullptr);
  for (int i = 0; i < kProducers; ++i)
    producers[i] = os::CreateThread(Producer, reinterpret_cast<void*>(uintptr_t(i)), nullptr);
  for (int i = 0; i < 2; ++i)
    timer_users[i] = os::CreateThread(TimerUser, reinterpret_cast<void*>(uintptr_t(i)), nullptr);

  int next_seq[kProducers] = {};
  int commands = 0, timers = 0, heads_expected = 0, filled = 0;
  auto copied = std::make_unique<UaQueueItem>();
  auto head = std::make_unique<UaQueueItem>();
  std::memset(head.get(), 0, sizeof *head);
  head->kind = UA_ITEM_INTERNAL;
  head->u.internal.from_slot = kHeadTag;

  // Bounded in count and time: all items arrive well within the limit.
  const os::DWORD start = os::GetTickCount();
  // Every other item is taken in place: the record is then the reader's until its next take,
  // while the filler parses into the others.
  int takes = 0;
  while ((commands < kProducers * kPerProducer || filled < kFilled) && os::GetTickCount() - start < 60000) {
    UaQueueItem* item = copied.get();
    if (++takes % 2 == 0) ASSERT_EQ(sip_ring_take(ring.get(), &item), 0);
    else ASSERT_EQ(sip_ring_pop(ring.get(), item), 0);
    if (heads_expected > 0) {
      // The reader's own head put is taken before anything that waited.
      ASSERT_EQ(item->kind, UA_ITEM_INTERNAL);
      ASSERT_EQ(item->u.internal.from_slot, kHeadTag);
      --heads_expected;
      continue;
    }
    if (item->kind == UA_ITEM_CALL_TIMER) {
      ++timers;
      continue;
    }
    if (item->kind == UA_ITEM_MESSAGE) {
      SipParsedMessage& m = item->u.message;
      ASSERT_EQ(m.kind, SIP_PARSED_REQUEST);
      ASSERT_EQ(m.msg.request.general.cseq.number, filled + 1) << "order lost for the filler";
      const std::string call_id = "filled-" + std::to_string(filled + 1) + "@127.0.0.1";
      ASSERT_STREQ(m.msg.request.general.call_id, call_id.c_str());
      // What the user agent writes into a request it answers.
      std::strcpy(m.msg.request.general.to.tag, "reader-tag");
      ++filled;
      continue;
    }
    ASSERT_EQ(item->kind, UA_ITEM_COMMAND);
    const UaCommandItem& c = item->u.command;
    const int id = c.command.code;
    ASSERT_GE(id, 0);
    ASSERT_LT(id, kProducers);
    ASSERT_EQ(c.command.u.value, next_seq[id]) << "order lost for producer " << id;
    char expected[32];
    int len = std::snprintf(expected, sizeof expected, "p%d-%d", id, next_seq[id]);
    ASSERT_EQ(c.parts[0].length, len);
    ASSERT_EQ(std::memcmp(c.parts[0].body, expected, len), 0);
    ASSERT_STREQ(c.parts[0].content_type, "text/plain");
    ++next_seq[id];
    ++commands;
    if (commands % 97 == 0) {
      ASSERT_EQ(sip_ring_push_front(ring.get(), head.get()), 0);
      ++heads_expected;
    }
  }
  EXPECT_EQ(commands, kProducers * kPerProducer);
  EXPECT_EQ(filled, kFilled);
  ASSERT_EQ(os::WaitForSingleObject(filler, 30000), os::WAIT_OBJECT_0);
  os::DWORD filler_code = 1;
  os::GetExitCodeThread(filler, &filler_code);
  EXPECT_EQ(filler_code, 0u);
  os::CloseHandle(filler);

  int started = 0;
  for (auto t : timer_users) {
    ASSERT_EQ(os::WaitForSingleObject(t, 30000), os::WAIT_OBJECT_0);
    os::DWORD n = 0;
    os::GetExitCodeThread(t, &n);
    ASSERT_LT(n, 1000u) << "a stop right after its start failed";
    started += static_cast<int>(n);
    os::CloseHandle(t);
  }
  for (auto t : producers) {
    ASSERT_EQ(os::WaitForSingleObject(t, 30000), os::WAIT_OBJECT_0);
    os::DWORD code = 1;
    os::GetExitCodeThread(t, &code);
    EXPECT_EQ(code, 0u);
    os::CloseHandle(t);
  }
  // Every started and not stopped timer fires and reaches the ring.
  while (timers < started && os::GetTickCount() - start < 60000) {
    UaQueueItem* item = nullptr;
    ASSERT_EQ(sip_ring_take(ring.get(), &item), 0);
    if (item->kind == UA_ITEM_CALL_TIMER) ++timers;
  }
  EXPECT_EQ(timers, started);
  EXPECT_EQ(g_fired.load(), started);
  EXPECT_EQ(sip_ring_dropped(ring.get()), 0u);

  os::SetEvent(done);
  os::WaitForSingleObject(watchdog, 60000);
  os::CloseHandle(watchdog);
  os::CloseHandle(done);
  sip_timer_shutdown();
  sip_task_stop();
  EXPECT_EQ(sip_task_join(5000), 0);
  sip_ring_shutdown(ring.get());
  sip_ring_destroy(ring.get());
}
