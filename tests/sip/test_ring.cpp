// The user agent's input ring: order, head puts, blocking takes, shutdown, full ring and
// the references inside items.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "sip/parser.h"
#include "sip/ring.h"
#include "sip/strings.h"
#include "tests/sip/parser_test_util.h"

namespace {

struct RingFixture : ::testing::Test {
  std::unique_ptr<SipRing> ring = std::make_unique<SipRing>();
  std::unique_ptr<UaQueueItem> item = std::make_unique<UaQueueItem>();
  std::unique_ptr<UaQueueItem> out = std::make_unique<UaQueueItem>();
  void SetUp() override { ASSERT_EQ(sip_ring_init(ring.get()), 0); }
  void TearDown() override { sip_ring_destroy(ring.get()); }

  int PutTimer(int seq, bool head = false) {
    std::memset(item.get(), 0, sizeof *item);
    item->kind = UA_ITEM_CALL_TIMER;
    item->u.timer.cseq = seq;
    return head ? sip_ring_push_front(ring.get(), item.get()) : sip_ring_push(ring.get(), item.get());
  }
  int Take() {
    EXPECT_EQ(sip_ring_pop(ring.get(), out.get()), 0);
    return out->u.timer.cseq;
  }
};

os::DWORD PutFromOtherThread(void* p) {
  auto* f = static_cast<RingFixture*>(p);
  auto local = std::make_unique<UaQueueItem>();
  std::memset(local.get(), 0, sizeof *local);
  local->kind = UA_ITEM_CALL_TIMER;
  local->u.timer.cseq = 99;
  return static_cast<os::DWORD>(sip_ring_push(f->ring.get(), local.get()));
}

}  // namespace

TEST_F(RingFixture, FourteenItemsFillItAndComeOutInOrder) {
  EXPECT_EQ(sip_ring_empty(ring.get()), 1);
  for (int i = 0; i < 14; ++i) ASSERT_EQ(PutTimer(i), 0);
  EXPECT_EQ(sip_ring_empty(ring.get()), 0);
  // The reader's own put never waits for room: it is refused at once and counted.
  Take();  // marks this thread as the reader
  ASSERT_EQ(PutTimer(14), 0);
  EXPECT_EQ(PutTimer(15), 1);
  EXPECT_EQ(sip_ring_dropped(ring.get()), 1u);
  for (int i = 1; i <= 14; ++i) EXPECT_EQ(Take(), i);
  EXPECT_EQ(sip_ring_empty(ring.get()), 1);
}

TEST_F(RingFixture, ProducerWaitsForRoomThenPuts) {
  PutTimer(-1);
  Take();  // this thread is now the reader; other producers leave it 4 slots
  for (int i = 0; i < 10; ++i) ASSERT_EQ(PutTimer(i), 0);
  os::Handle t = os::CreateThread(PutFromOtherThread, this, nullptr);
  os::Sleep(100);
  EXPECT_EQ(os::WaitForSingleObject(t, 0), os::WAIT_TIMEOUT);  // waiting for room
  EXPECT_EQ(Take(), 0);
  ASSERT_EQ(os::WaitForSingleObject(t, 5000), os::WAIT_OBJECT_0);
  os::DWORD code = 1;
  os::GetExitCodeThread(t, &code);
  os::CloseHandle(t);
  EXPECT_EQ(code, 0u);
  for (int i = 1; i < 10; ++i) EXPECT_EQ(Take(), i);
  EXPECT_EQ(Take(), 99);
  EXPECT_EQ(sip_ring_dropped(ring.get()), 0u);
}

TEST_F(RingFixture, ProducerDropsAfterBoundedWaitOnFullRing) {
  for (int i = 0; i < 14; ++i) ASSERT_EQ(PutTimer(i), 0);  // no reader yet: all 14 fit
  os::Handle t = os::CreateThread(PutFromOtherThread, this, nullptr);
  ASSERT_EQ(os::WaitForSingleObject(t, SIP_RING_PUT_WAIT_MS + 3000), os::WAIT_OBJECT_0);
  os::DWORD code = 0;
  os::GetExitCodeThread(t, &code);
  os::CloseHandle(t);
  EXPECT_EQ(code, 1u);
  EXPECT_EQ(sip_ring_dropped(ring.get()), 1u);
  for (int i = 0; i < 14; ++i) EXPECT_EQ(Take(), i);  // nothing was overwritten
}

TEST_F(RingFixture, ReaderKeepsRoomForItsOwnPuts) {
  PutTimer(-1);
  Take();
  for (int i = 0; i < 10; ++i) ASSERT_EQ(PutTimer(i), 0);
  os::Handle t = os::CreateThread(PutFromOtherThread, this, nullptr);
  os::Sleep(50);  // the other producer now waits: 10 items is full for it
  for (int i = 0; i < 4; ++i) EXPECT_EQ(PutTimer(100 + i, true), 0);
  EXPECT_EQ(PutTimer(200), 1);  // 14 waiting: even the reader is refused, never blocked
  for (int i = 3; i >= 0; --i) EXPECT_EQ(Take(), 100 + i);
  EXPECT_EQ(Take(), 0);  // 9 waiting: room for the other producer again
  ASSERT_EQ(os::WaitForSingleObject(t, 5000), os::WAIT_OBJECT_0);
  os::CloseHandle(t);
  for (int i = 1; i < 10; ++i) EXPECT_EQ(Take(), i);
  EXPECT_EQ(Take(), 99);
}

// The ring's lock is the system-wide mutex "LOCK": a handle opened by that name finds it, and
// while another thread owns the mutex through such a handle no put gets into the ring.
TEST_F(RingFixture, TheLockIsTheMutexNamedLock) {
  os::Handle by_name = os::CreateMutex(false, "LOCK");
  ASSERT_NE(by_name, nullptr);
  EXPECT_EQ(os::GetLastError(), os::ERROR_ALREADY_EXISTS);
  EXPECT_STREQ(ring->lock_name, "LOCK");
  ASSERT_EQ(os::WaitForSingleObject(by_name, 0), os::WAIT_OBJECT_0);
  os::Handle t = os::CreateThread(PutFromOtherThread, this, nullptr);
  EXPECT_EQ(os::WaitForSingleObject(t, 200), os::WAIT_TIMEOUT);  // held at the lock
  EXPECT_EQ(sip_ring_empty(ring.get()), 1);
  EXPECT_TRUE(os::ReleaseMutex(by_name));
  ASSERT_EQ(os::WaitForSingleObject(t, 20000), os::WAIT_OBJECT_0);
  os::DWORD code = 1;
  os::GetExitCodeThread(t, &code);
  os::CloseHandle(t);
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(Take(), 99);
  os::CloseHandle(by_name);
}

// The name "LOCK" already naming an object of another kind: the mutex cannot be created and
// the ring's start fails; once the name is free again it starts.
TEST(RingInit, FailsWhenTheMutexLockCannotBeCreated) {
  auto ring = std::make_unique<SipRing>();
  os::Handle squatter = os::CreateEvent(true, false, "LOCK");
  ASSERT_NE(squatter, nullptr);
  EXPECT_EQ(sip_ring_init(ring.get()), 1);
  sip_ring_destroy(ring.get());
  os::CloseHandle(squatter);
  EXPECT_EQ(sip_ring_init(ring.get()), 0);
  sip_ring_destroy(ring.get());
}

TEST_F(RingFixture, HeadPutsComeFirstLastPutFirst) {
  PutTimer(1);
  PutTimer(2);
  PutTimer(10, true);
  PutTimer(11, true);
  EXPECT_EQ(Take(), 11);
  EXPECT_EQ(Take(), 10);
  EXPECT_EQ(Take(), 1);
  EXPECT_EQ(Take(), 2);
}

namespace {
os::DWORD ShutdownLater(void* p) {
  os::Sleep(80);
  sip_ring_shutdown(static_cast<SipRing*>(p));
  return 0;
}
os::DWORD PutLater(void* p) {
  os::Sleep(80);
  return PutFromOtherThread(p);
}
}  // namespace

TEST_F(RingFixture, TakeBlocksUntilPut) {
  os::Handle t = os::CreateThread(PutLater, this, nullptr);
  EXPECT_EQ(Take(), 99);
  os::WaitForSingleObject(t, 5000);
  os::CloseHandle(t);
}

TEST_F(RingFixture, ShutdownWakesTakeAndLeavesIndexesAlone) {
  os::Handle t = os::CreateThread(ShutdownLater, ring.get(), nullptr);
  EXPECT_EQ(sip_ring_pop(ring.get(), out.get()), 1);
  os::WaitForSingleObject(t, 5000);
  os::CloseHandle(t);
  const int16_t r = ring->read_index, w = ring->write_index;
  EXPECT_EQ(sip_ring_pop(ring.get(), out.get()), 1);
  EXPECT_EQ(ring->read_index, r);
  EXPECT_EQ(ring->write_index, w);
  EXPECT_EQ(sip_ring_empty(ring.get()), 1);
}

TEST_F(RingFixture, ShutdownReturnsAtOnceWithItemsWaiting) {
  PutTimer(1);
  sip_ring_shutdown(ring.get());
  EXPECT_EQ(sip_ring_pop(ring.get(), out.get()), 1);
  EXPECT_EQ(sip_ring_empty(ring.get()), 0);
}

TEST_F(RingFixture, CommandPartsAreReadableFromTheCopy) {
  std::memset(item.get(), 0, sizeof *item);
  item->kind = UA_ITEM_COMMAND;
  UaCommandItem& c = item->u.command;
  c.command.code = 18;
  char* area = c.part_area;
  std::strcpy(area, "application/dtmf-relay");
  c.parts[0].content_type = area;
  std::strcpy(area + 30, "Signal=5\r\nDuration=160\r\n");
  c.parts[0].body = area + 30;
  c.parts[0].length = 24;
  std::strcpy(area + 100, "text/plain");
  c.parts[1].content_type = area + 100;
  c.parts[1].body = area + 120;
  std::memcpy(area + 120, "hi", 2);
  c.parts[1].length = 2;
  c.parts[1].disposition = "render";  // a static text outside the area stays as it is
  c.part_count = 2;
  ASSERT_EQ(sip_ring_push(ring.get(), item.get()), 0);
  std::memset(item.get(), 'x', sizeof *item);  // the producer's memory is gone

  ASSERT_EQ(sip_ring_pop(ring.get(), out.get()), 0);
  const UaCommandItem& got = out->u.command;
  ASSERT_EQ(got.part_count, 2);
  for (int i = 0; i < 2; ++i) {
    EXPECT_GE(got.parts[i].content_type, got.part_area);
    EXPECT_LT(got.parts[i].content_type, got.part_area + UA_COMMAND_AREA_SIZE);
  }
  EXPECT_STREQ(got.parts[0].content_type, "application/dtmf-relay");
  EXPECT_EQ(std::string(got.parts[0].body, 24), "Signal=5\r\nDuration=160\r\n");
  EXPECT_STREQ(got.parts[1].content_type, "text/plain");
  EXPECT_EQ(std::string(got.parts[1].body, 2), "hi");
  EXPECT_STREQ(got.parts[1].disposition, "render");
  EXPECT_EQ(got.parts[0].disposition, nullptr);
}

TEST_F(RingFixture, ReceivedMessageReferencesPointIntoTheCopy) {
  std::memset(item.get(), 0, sizeof *item);
  item->kind = UA_ITEM_MESSAGE;
  SipParsedMessage& m = item->u.message;
  m.kind = SIP_PARSED_REQUEST;
  m.msg.request.sdp = &m.sdp;
  m.msg.request.body_text = m.body_text;
  std::strcpy(m.sdp.session_name, "call");
  std::strcpy(m.part_area, "hello");
  m.parts[0].body = m.part_area;
  m.parts[0].length = 5;
  m.part_count = 1;
  ASSERT_EQ(sip_ring_push(ring.get(), item.get()), 0);
  std::memset(item.get(), 0, sizeof *item);

  ASSERT_EQ(sip_ring_pop(ring.get(), out.get()), 0);
  const SipParsedMessage& got = out->u.message;
  EXPECT_EQ(got.msg.request.sdp, &got.sdp);
  EXPECT_EQ(got.msg.request.body_text, got.body_text);
  EXPECT_STREQ(got.msg.request.sdp->session_name, "call");
  EXPECT_EQ(got.parts[0].body, got.part_area);
}

namespace {

// Parses text into the ring's spare item, as the receive thread does, and commits it: the
// commit's result, -1 when the text did not parse.
int FillAndCommit(SipRing* ring, const std::string& text) {
  UaQueueItem* spare = sip_ring_fill(ring);
  std::string copy = text;
  if (sip_parse_message(copy.data(), copy.size(), &spare->u.message, nullptr) != 1) return -1;
  std::memset(spare, 0, offsetof(UaQueueItem, u));
  spare->kind = UA_ITEM_MESSAGE;
  return sip_ring_commit(ring);
}

// Messages of different sizes, so a record's earlier content and note differ from the next.
std::string Message(int n) {
  std::vector<std::string> extra;
  for (int i = 0; i < n % 5; ++i) extra.push_back("Via: SIP/2.0/UDP 127.0.0." + std::to_string(i + 2) + ";branch=z9hG4bK-" + std::to_string(n));
  if (n % 3 == 0) extra.push_back("Subject: number " + std::to_string(n));
  if (n % 4 == 1) extra.push_back("Record-Route: <sip:127.0.0.9;lr>");
  // Contacts of another scheme: the entries are begun and hold their expiry, yet a reader
  // sees no entry (no user, host or display name).
  if (n % 6 == 5) {
    extra.push_back("Contact: <sip+:a@127.0.0.3>;expires=60");
    extra.push_back("Contact: <sip+:b@127.0.0.3>;expires=" + std::to_string(n));
  }
  const std::string sdp = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio " +
                          std::to_string(4000 + 2 * n) + " RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n";
  if (n % 2 == 0) {
    extra.push_back("Content-Type: application/sdp");
    extra.push_back("Content-Length: " + std::to_string(sdp.size()));
    return parser_test::request(extra, sdp);
  }
  if (n % 7 == 3) return parser_test::response(extra, "", "SIP/2.0 486 Busy Here");
  return parser_test::request(extra, "", "BYE sip:bob@127.0.0.2 SIP/2.0");
}

}  // namespace

// Items filled in place come out in order among items put by copy; a commit that finds the
// ring full drops only itself and leaves the filled spare with the filler.
TEST_F(RingFixture, FilledItemsComeOutInOrderAmongCopiedOnes) {
  PutTimer(-1);
  Take();  // this thread is the reader: its puts may fill all 14 places
  for (int i = 0; i < 14; ++i) {
    if (i % 2 == 0) ASSERT_EQ(FillAndCommit(ring.get(), Message(i)), 0) << i;
    else ASSERT_EQ(PutTimer(i), 0) << i;
  }
  EXPECT_EQ(FillAndCommit(ring.get(), Message(14)), 1);
  EXPECT_EQ(sip_ring_dropped(ring.get()), 1u);
  // The dropped item is still the spare, whole.
  std::string fourteen = Message(14);
  parser_test::Parsed want = parser_test::parse(fourteen);
  EXPECT_EQ(parser_test::visible_difference(*want.msg, sip_ring_fill(ring.get())->u.message), "");
  for (int i = 0; i < 14; ++i) {
    ASSERT_EQ(sip_ring_pop(ring.get(), out.get()), 0);
    if (i % 2 == 0) {
      ASSERT_EQ(out->kind, UA_ITEM_MESSAGE) << i;
      parser_test::Parsed p = parser_test::parse(Message(i));
      EXPECT_EQ(parser_test::visible_difference(*p.msg, out->u.message), "") << i;
    } else {
      ASSERT_EQ(out->kind, UA_ITEM_CALL_TIMER) << i;
      EXPECT_EQ(out->u.timer.cseq, i);
    }
  }
  EXPECT_EQ(sip_ring_empty(ring.get()), 1);
}

// The records go round between the slots and the spare: a record that a copied item (a
// command of junk bytes, a message) held before is parsed into as a fresh record, and one that
// only parses wrote clears only what the last of them wrote; a filled message is taken out by
// what its parse and the previous one taken into the same item wrote. Every item taken, into
// one item or now and then another, shows what a fresh parse of its text shows.
TEST_F(RingFixture, EveryFilledItemShowsWhatAFreshParseShows) {
  PutTimer(-1);
  Take();
  std::mt19937 rng(7);
  auto junk = std::make_unique<UaQueueItem>();
  auto other = std::make_unique<UaQueueItem>();
  std::memset(other.get(), 0x5A, sizeof *other);
  for (int round = 0; round < 400; ++round) {
    const int waiting = static_cast<int>(rng() % 6);
    std::vector<int> expect;  // message number, or -1 for a copied item
    for (int k = 0; k < waiting; ++k) {
      const int n = static_cast<int>(rng() % 40);
      switch (rng() % 4) {
        case 0: {  // a command whose bytes are junk wherever its kind does not read
          std::memset(junk.get(), static_cast<int>(rng() & 0xFF), sizeof *junk);
          junk->kind = UA_ITEM_COMMAND;
          junk->u.command.part_count = 0;
          ASSERT_EQ(sip_ring_push(ring.get(), junk.get()), 0);
          expect.push_back(-1);
          break;
        }
        case 1: {  // a message put by copy
          std::memset(junk.get(), 0, sizeof *junk);
          junk->kind = UA_ITEM_MESSAGE;
          std::string text = Message(n);
          ASSERT_EQ(sip_parse_message(text.data(), text.size(), &junk->u.message, nullptr), 1);
          ASSERT_EQ(sip_ring_push(ring.get(), junk.get()), 0);
          expect.push_back(n);
          break;
        }
        default:
          ASSERT_EQ(FillAndCommit(ring.get(), Message(n)), 0);
          expect.push_back(n);
          break;
      }
    }
    for (int n : expect) {
      UaQueueItem* taker = rng() % 8 == 0 ? other.get() : out.get();
      ASSERT_EQ(sip_ring_pop(ring.get(), taker), 0);
      if (n < 0) {
        EXPECT_EQ(taker->kind, UA_ITEM_COMMAND);
        continue;
      }
      ASSERT_EQ(taker->kind, UA_ITEM_MESSAGE);
      parser_test::Parsed p = parser_test::parse(Message(n));
      ASSERT_EQ(parser_test::visible_difference(*p.msg, taker->u.message), "") << "round " << round << ", message " << n;
    }
  }
}

namespace {

constexpr int kBurstItems = 3000;

struct Bursts {
  SipRing* ring;
  std::atomic<int> taken{0};
  std::atomic<int> failed{0};
};

// Puts items in bursts of 1 to 6, the odd bursts by copy and the even ones filled in place,
// and after every third burst waits (bounded) until the reader has taken all: the reader then
// finds the ring empty and sleeps, or finds items waiting and takes them without sleeping.
os::DWORD BurstProducer(void* p) {
  auto* b = static_cast<Bursts*>(p);
  auto local = std::make_unique<UaQueueItem>();
  std::memset(local.get(), 0, sizeof *local);
  std::mt19937 rng(11);
  int put = 0;
  for (int burst = 0; put < kBurstItems; ++burst) {
    const int n = 1 + static_cast<int>(rng() % 6);
    for (int k = 0; k < n && put < kBurstItems; ++k, ++put) {
      if (burst % 2 == 0) {
        local->kind = UA_ITEM_CALL_TIMER;
        local->u.timer.cseq = put;
        if (sip_ring_push(b->ring, local.get()) != 0) b->failed.fetch_add(1);
      } else {
        std::string text = parser_test::request({}, "", "BYE sip:bob@127.0.0.2 SIP/2.0");
        UaQueueItem* spare = sip_ring_fill(b->ring);
        if (sip_parse_message(text.data(), text.size(), &spare->u.message, nullptr) != 1) b->failed.fetch_add(1);
        std::memset(spare, 0, offsetof(UaQueueItem, u));
        spare->kind = UA_ITEM_MESSAGE;
        spare->u.message.source_port = static_cast<uint16_t>(put);
        if (sip_ring_commit(b->ring) != 0) b->failed.fetch_add(1);
      }
    }
    if (burst % 3 == 2) {
      const os::DWORD start = os::GetTickCount();
      while (b->taken.load() < put && os::GetTickCount() - start < 10000) os::Sleep(0);
    }
  }
  return 0;
}

os::DWORD ShutdownAfter(void* p) {
  auto* b = static_cast<Bursts*>(p);
  const os::DWORD start = os::GetTickCount();
  while (b->taken.load() < kBurstItems && os::GetTickCount() - start < 60000) os::Sleep(10);
  sip_ring_shutdown(b->ring);  // ends a take that would otherwise wait for ever
  return 0;
}

}  // namespace

// Items put while the reader sleeps on an empty ring, and while it takes without sleeping,
// each wake it: every item arrives, in order, whichever way it was put.
TEST_F(RingFixture, EveryPutWakesTheReaderWhetherItSleepsOrNot) {
  PutTimer(-1);
  Take();
  Bursts b{ring.get()};
  os::Handle producer = os::CreateThread(BurstProducer, &b, nullptr);
  os::Handle watchdog = os::CreateThread(ShutdownAfter, &b, nullptr);
  int got = 0;
  for (; got < kBurstItems; ++got) {
    if (sip_ring_pop(ring.get(), out.get()) != 0) break;  // the watchdog's shutdown: a lost wake
    const int seq = out->kind == UA_ITEM_MESSAGE ? out->u.message.source_port : out->u.timer.cseq;
    ASSERT_EQ(seq, got);
    b.taken.store(got + 1);
  }
  EXPECT_EQ(got, kBurstItems);
  ASSERT_TRUE(os::WaitForThreadEnd(producer, 20000));
  ASSERT_TRUE(os::WaitForThreadEnd(watchdog, 70000));
  os::CloseHandle(producer);
  os::CloseHandle(watchdog);
  EXPECT_EQ(b.failed.load(), 0);
}

namespace {

// Received messages of every shape the receive path meets: a call's INVITE with a description,
// a 200 with three Vias and a Record-Route, challenges of both kinds and Authentication-Info,
// bodiless requests, a text body, a sipfrag, two-part bodies, and a message with many headers.
std::vector<std::string> ReceivedTable() {
  const std::string sdp = "v=0\r\no=user1 53655765 2353687637 IN IP4 127.0.0.10\r\ns=-\r\nc=IN IP4 127.0.0.10\r\n"
                          "t=0 0\r\nm=audio 6000 RTP/AVP 0 8\r\na=rtpmap:0 PCMU/8000\r\na=rtpmap:8 PCMA/8000\r\n"
                          "m=video 6002 RTP/AVP 34\r\na=rtpmap:34 H263/90000\r\na=fmtp:34 QCIF=2\r\n";
  const std::string parts = "--b1\r\nContent-Type: text/plain\r\n\r\nhello\r\n--b1\r\nContent-Type: text/plain\r\n\r\nthere\r\n--b1--\r\n";
  using parser_test::request;
  using parser_test::response;
  return {
      request({"Contact: <sip:alice@127.0.0.1:5060>", "Max-Forwards: 70", "Subject: Performance Test",
               "Content-Type: application/sdp", "Content-Length: " + std::to_string(sdp.size())},
              sdp),
      response({"Via: SIP/2.0/UDP 127.0.0.6:5060;branch=z9hG4bK-2-1", "Via: SIP/2.0/UDP 127.0.0.10:5060;branch=z9hG4bK-3",
                "Record-Route: <sip:127.0.0.5;lr>", "Contact: <sip:127.0.0.11:5060;transport=UDP>", "Content-Length: 0"}),
      response({"WWW-Authenticate: Digest realm=\"127.0.0.30\", nonce=\"ax/9gGsf\", qop=\"auth\"",
                "Server: kamailio (5.6.3 (x86_64/linux))", "Content-Length: 0"},
               "", "SIP/2.0 401 Unauthorized"),
      response({"Proxy-Authenticate: Digest realm=\"r1\", nonce=\"n1\", opaque=\"o1\", stale=TRUE",
                "Proxy-Authenticate: Digest realm=\"r2\", nonce=\"n2\", algorithm=MD5-sess"},
               "", "SIP/2.0 407 Proxy Authentication Required"),
      response({"Authentication-Info: nextnonce=\"n9\", qop=auth, rspauth=\"0123456789abcdef\", cnonce=\"c1\", nc=00000001",
                "Unsupported: foo", "Min-Expires: 60"}),
      request({"Route: <sip:127.0.0.5;lr>", "Route: <sip:127.0.0.6;lr>", "Content-Length: 0"}, "",
              "BYE sip:bob@127.0.0.2 SIP/2.0"),
      request({"Content-Type: text/plain", "Content-Length: 5"}, "hi!!!", "MESSAGE sip:bob@127.0.0.2 SIP/2.0"),
      request({"Event: refer", "Subscription-State: active", "Content-Type: message/sipfrag", "Content-Length: 16"},
              "SIP/2.0 180 Ring", "NOTIFY sip:bob@127.0.0.2 SIP/2.0"),
      request({"Content-Type: multipart/mixed;boundary=b1", "Content-Length: " + std::to_string(parts.size())},
              parts, "INFO sip:bob@127.0.0.2 SIP/2.0"),
      request({"Via: SIP/2.0/UDP 127.0.0.3;branch=z9hG4bK-a", "Via: SIP/2.0/UDP 127.0.0.4;branch=z9hG4bK-b",
               "Via: SIP/2.0/UDP 127.0.0.5;branch=z9hG4bK-c", "Accept: application/sdp", "Allow: INVITE, BYE",
               "Supported: timer", "Require: 100rel", "Alert-Info: <http://127.0.0.1/r>", "Refer-To: <sip:c@127.0.0.3>",
               "Referred-By: <sip:a@127.0.0.1>", "Organization: o", "User-Agent: ua 1", "Expires: 30"},
              "", "REFER sip:bob@127.0.0.2 SIP/2.0"),
      response({"Content-Type: application/sdp", "Content-Length: " + std::to_string(sdp.size())}, sdp,
               "SIP/2.0 183 Session Progress"),
  };
}

// What the user-agent thread writes into a message it took: a To tag when it answers a
// request, the Allow list of an answer, the body parts handed on and detached, and words of
// the start line and the dialog's fields it rewrites while matching.
void WriteAsTheUserAgent(SipParsedMessage* m, std::mt19937* rng) {
  const char* const tags[] = {"ua-tag-1", "a-much-longer-tag-the-agent-made-0123456789", "x"};
  SipGeneralHeaders* g = m->kind == SIP_PARSED_REQUEST ? &m->msg.request.general : &m->msg.response.general;
  if (m->kind == SIP_PARSED_REQUEST && g->to.tag[0] == '\0') sip_copy_field(g->to.tag, tags[(*rng)() % 3]);
  if (m->kind == SIP_PARSED_REQUEST) {
    SipMessage* r = &m->msg.request;
    for (int i = 0; i < SIP_MAX_ALLOW; ++i) r->content.allow[i] = static_cast<int32_t>((*rng)() % 13);
    r->parts = nullptr;
    r->part_count = 0;
    sip_copy_field(r->request_uri.user, "rewritten-by-the-agent");
  } else {
    m->msg.response.parts = nullptr;
    m->msg.response.part_count = 0;
    m->msg.response.status_code = 999;
  }
  m->part_count = 0;
  sip_copy_field(g->call_id, "call-id-the-agent-wrote-over-the-received-one@127.0.0.1");
  sip_copy_field(g->from.tag, tags[(*rng)() % 3]);
  g->cseq.number = static_cast<int32_t>((*rng)());
  sip_copy_field(m->source, "127.0.0.250");
}

}  // namespace

// The user-agent thread writes into each received message it took (a To tag, the Allow list,
// the parts handed on) before it takes the next, whether it took it in place (the record then
// goes back into the ring and is parsed into again) or copied out into one item: after a long
// mixed run, filled in place or put by copy, each item taken still shows what a fresh parse of
// its message shows.
TEST_F(RingFixture, TakenMessagesShowAFreshParseWhatTheUserAgentWroteBefore) {
  PutTimer(-1);
  Take();
  const std::vector<std::string> table = ReceivedTable();
  std::vector<parser_test::Parsed> fresh;
  for (const std::string& text : table) {
    fresh.push_back(parser_test::parse(text, false));
    ASSERT_EQ(fresh.back().result, 1) << text.substr(0, text.find('\r')) << ": " << sip_parse_error();
    sip_copy_field(fresh.back().msg->source, "127.0.0.10");
    fresh.back().msg->source_port = 5060;
  }
  std::mt19937 rng(44);
  auto copied = std::make_unique<UaQueueItem>();
  for (int round = 0; round < 600; ++round) {
    const int waiting = 1 + static_cast<int>(rng() % 5);
    std::vector<size_t> expect;
    for (int k = 0; k < waiting; ++k) {
      const size_t n = rng() % table.size();
      std::string text = table[n];
      UaQueueItem* target = rng() % 6 == 0 ? copied.get() : sip_ring_fill(ring.get());
      if (target == copied.get()) std::memset(copied.get(), 0, sizeof *copied);
      ASSERT_EQ(sip_parse_message(text.data(), text.size(), &target->u.message, nullptr), 1);
      std::memset(target, 0, offsetof(UaQueueItem, u));
      target->kind = UA_ITEM_MESSAGE;
      sip_copy_field(target->u.message.source, "127.0.0.10");
      target->u.message.source_port = 5060;
      ASSERT_EQ(target == copied.get() ? sip_ring_push(ring.get(), copied.get()) : sip_ring_commit(ring.get()), 0);
      expect.push_back(n);
    }
    for (size_t n : expect) {
      UaQueueItem* taken = out.get();
      const bool in_place = rng() % 3 != 0;
      if (in_place) ASSERT_EQ(sip_ring_take(ring.get(), &taken), 0);
      else ASSERT_EQ(sip_ring_pop(ring.get(), taken), 0);
      ASSERT_EQ(taken->kind, UA_ITEM_MESSAGE);
      ASSERT_EQ(parser_test::visible_difference(*fresh[n].msg, taken->u.message), "")
          << "round " << round << ", message " << n << (in_place ? " taken in place: " : " copied out: ")
          << table[n].substr(0, table[n].find('\r'));
      WriteAsTheUserAgent(&taken->u.message, &rng);
    }
  }
}

// An item taken in place is the reader's until its next take: producers filling the ring to
// the brim, in place and by copy, leave it as it was, and each take hands over the next item
// whole, in order. A record the reader made into another kind of item, junk wherever that
// kind does not read, is parsed into again as a fresh record once it is back in the ring. A
// take after the shutdown takes nothing.
TEST_F(RingFixture, TakenInPlaceStaysTheReadersUntilItsNextTake) {
  PutTimer(-1);
  Take();  // this thread is the reader: its puts may fill all 14 places
  std::mt19937 rng(5);
  for (int round = 0; round < 40; ++round) {
    const int first = static_cast<int>(rng() % 40);
    ASSERT_EQ(FillAndCommit(ring.get(), Message(first)), 0);
    UaQueueItem* held = nullptr;
    ASSERT_EQ(sip_ring_take(ring.get(), &held), 0);
    ASSERT_NE(held, nullptr);
    std::vector<int> expect;  // message number, or -1 - cseq for a timer put by copy
    for (int k = 0; k < 14; ++k) {
      const int n = static_cast<int>(rng() % 40);
      if (rng() % 3 == 0) {
        ASSERT_EQ(PutTimer(1000 + k), 0);
        expect.push_back(-1 - (1000 + k));
      } else {
        ASSERT_EQ(FillAndCommit(ring.get(), Message(n)), 0);
        expect.push_back(n);
      }
    }
    EXPECT_EQ(FillAndCommit(ring.get(), Message(first)), 1);  // full: even the reader is refused
    ASSERT_EQ(held->kind, UA_ITEM_MESSAGE);
    parser_test::Parsed want = parser_test::parse(Message(first));
    ASSERT_EQ(parser_test::visible_difference(*want.msg, held->u.message), "") << "round " << round;
    if (round % 4 == 1) {
      // The reader reuses its record for a command of its own (the parse's note, far behind
      // the command's bytes, stays as it was).
      std::memset(&held->u.command, static_cast<int>(rng() & 0xFF), sizeof held->u.command);
      held->kind = UA_ITEM_COMMAND;
    }
    for (int n : expect) {
      UaQueueItem* taken = nullptr;
      ASSERT_EQ(sip_ring_take(ring.get(), &taken), 0);
      ASSERT_NE(taken, held);
      held = taken;
      if (n < 0) {
        ASSERT_EQ(taken->kind, UA_ITEM_CALL_TIMER);
        EXPECT_EQ(taken->u.timer.cseq, -1 - n);
        continue;
      }
      ASSERT_EQ(taken->kind, UA_ITEM_MESSAGE);
      parser_test::Parsed p = parser_test::parse(Message(n));
      ASSERT_EQ(parser_test::visible_difference(*p.msg, taken->u.message), "") << "round " << round << ", message " << n;
    }
    EXPECT_EQ(sip_ring_empty(ring.get()), 1);
  }
  sip_ring_shutdown(ring.get());
  UaQueueItem* none = nullptr;
  EXPECT_EQ(sip_ring_take(ring.get(), &none), 1);
  EXPECT_EQ(none, nullptr);
}
