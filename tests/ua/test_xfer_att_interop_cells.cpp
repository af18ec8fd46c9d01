// The attended-transfer cells of the call tables, one table of cases: from a state with given
// transfer words and one item, each cell must reach its next state, send what it must to the
// peer (a UDP party on 127.0.0.3 reads every datagram), post the right internal event to the
// partner call (the running stack's call step is a recorder) and report only the notices the
// filter lets through. Plus the transfer command's replacement in the call step.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sip/config.h"
#include "sip/parser.h"
#include "sip/strings.h"
#include "tests/support/app_fake.h"
#include "tests/support/media_fake.h"
#include "tests/support/sip_udp_client.h"
#include "ua/call_table.h"
#include "ua/command.h"
#include "ua/core.h"
#include "ua/digest.h"
#include "ua/media_control.h"
#include "ua/neighbours.h"
#include "ua/timers.h"
#include "ua/transaction.h"
#include "ua/xfer_att.h"

namespace {

constexpr const char* kLocal = "127.0.0.2";
constexpr const char* kPeer = "127.0.0.3";
constexpr int kPartner = 1;  // the other call's slot in every case

struct Posted {
  int slot;
  int event;
  int completed;
  int attended;
  std::string target;
  std::string replaces;
  int status;  // of the answer the event carries, 0 when it carries none
};

std::mutex g_mutex;
std::vector<Posted> g_posted;

// The running stack's call step: records the internal events the handlers post.
int record_step(int slot, int, UaQueueItem* item) {
  if (item == nullptr || item->kind != UA_ITEM_INTERNAL) return 0;
  const UaInternalEvent& e = item->u.internal;
  std::lock_guard<std::mutex> lock(g_mutex);
  const int status = e.message.kind == SIP_PARSED_RESPONSE ? e.message.msg.response.status_code : 0;
  g_posted.push_back({slot, e.event, e.completed, e.attended, e.target, e.replaces, status});
  return 0;
}

std::vector<Posted> posted() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_posted;
}

void clear_posted() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_posted.clear();
}

enum ItemKind { COMMAND, RESPONSE, REQUEST, INTERNAL, TIMER };

struct Case {
  const char* name;
  int state, role, stage;
  int event;  // the call event the classification gave the item
  ItemKind kind;
  std::string item;  // SIP text (response, request), command target, or internal replaces
  int value;         // internal event number, timer kind, or command code
  int completed;     // of the internal event
  int next_state;
  int role_after;
  std::vector<std::string> sent;  // first-line prefixes of the datagrams, in order
  int internal;                   // internal event posted (0 none)
  int internal_completed;
  std::vector<int> notices;       // window commands reported, in order
};

const char* const kSdp =
    "v=0\r\no=peer 1 2 IN IP4 127.0.0.3\r\ns=-\r\nc=IN IP4 127.0.0.3\r\nt=0 0\r\n"
    "m=audio 6000 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\na=recvonly\r\n";

std::string response(int status, const char* reason, int cseq, const char* method, bool sdp) {
  std::string r = "SIP/2.0 " + std::to_string(status) + " " + reason + "\r\n";
  r += "Via: SIP/2.0/UDP 127.0.0.2:5060;branch=z9hG4bKcell\r\n";
  r += "From: <sip:alice@127.0.0.2>;tag=ours1\r\nTo: <sip:bob@127.0.0.3>;tag=theirs1\r\n";
  r += "Call-ID: cell-call@127.0.0.2\r\nCSeq: " + std::to_string(cseq) + " " + method + "\r\n";
  r += "Contact: <sip:bob@127.0.0.3>\r\n";
  if (sdp) r += "Content-Type: application/sdp\r\nContent-Length: " + std::to_string(std::strlen(kSdp)) + "\r\n\r\n" + kSdp;
  else r += "Content-Length: 0\r\n\r\n";
  return r;
}

std::string request(const char* method, int cseq, const std::string& event, const std::string& frag) {
  std::string r = std::string(method) + " sip:alice@127.0.0.2 SIP/2.0\r\n";
  r += "Via: SIP/2.0/UDP 127.0.0.3:5060;branch=z9hG4bKpeer" + std::to_string(cseq) + "\r\n";
  r += "From: <sip:bob@127.0.0.3>;tag=theirs1\r\nTo: <sip:alice@127.0.0.2>;tag=ours1\r\n";
  r += "Call-ID: cell-call@127.0.0.2\r\nCSeq: " + std::to_string(cseq) + " " + method + "\r\n";
  if (!event.empty()) r += "Event: " + event + "\r\nSubscription-State: terminated\r\n";
  if (!frag.empty()) r += "Content-Type: message/sipfrag\r\nContent-Length: " + std::to_string(frag.size()) + "\r\n\r\n" + frag;
  else r += "Content-Length: 0\r\n\r\n";
  return r;
}

const std::string kOkHold = response(200, "OK", 2, "INVITE", true);
const std::string kRefused = response(488, "Not Acceptable Here", 2, "INVITE", false);
const std::string kAccepted = response(202, "Accepted", 3, "REFER", false);
const std::string kForbidden = response(403, "Forbidden", 3, "REFER", false);
const std::string kReferOk = response(200, "OK", 3, "REFER", false);
const std::string kBye = request("BYE", 7, "", "");
const std::string kNotifyOk = request("NOTIFY", 8, "refer", "SIP/2.0 200 OK\r\n");
const std::string kNotifyTrying = request("NOTIFY", 8, "refer", "SIP/2.0 100 Trying\r\n");
const std::string kNotifyBusy = request("NOTIFY", 8, "refer", "SIP/2.0 503 Service Unavailable\r\n");
const std::string kNotifyOther = request("NOTIFY", 8, "dialog", "SIP/2.0 200 OK\r\n");
const std::string kReplaces = "cons-id@127.0.0.2;to-tag=t4;from-tag=f2";
// 292 characters: fits the 300 of the internal event, not once escaped (302).
const std::string kLongReplaces =
    std::string(90, 'c') + "@h.io;to-tag=" + std::string(99, 't') + ";from-tag=" + std::string(80, 'f');

constexpr int S1 = XFER_STAGE_SM1, S2 = XFER_STAGE_SM2;
constexpr int XR = XFER_ROLE_XFERRER, NO = XFER_ROLE_NONE;
constexpr int ENDED = QXCMD_CALL_ENDED, STATUS = QXCMD_SIP_STATUS;

const Case kCases[] = {
    // The first call.
    {"first command holds", CALL_IN_PROGRESS, NO, S1, EVENT_TRIGGER_AXFER1, COMMAND, "5555@127.0.0.4", 13, 0,
     AXFERRER_SM1_TRIGGER_STATE, XR, {"INVITE "}, 0, 0, {}},
    {"hold answered: consultation", AXFERRER_SM1_TRIGGER_STATE, XR, S1, SIP_OK_FOR_INVITE, RESPONSE, kOkHold, 0, 0,
     AXFERRER_SM1_INACTIVATED_STATE, XR, {"ACK "}, EVTFRMSM_AXFERRER_BEGINSM2, 0, {}},
    {"hold refused", AXFERRER_SM1_TRIGGER_STATE, XR, S1, SIP_ERROR_FOR_INVITE, RESPONSE, kRefused, 0, 0,
     CALL_IN_PROGRESS, NO, {"ACK "}, 0, 0, {STATUS}},
    // No final answer came: nothing to acknowledge, the call ends with BYE only.
    {"hold unanswered", AXFERRER_SM1_TRIGGER_STATE, XR, S1, EVENT_OK_FOR_INVITE_WAIT_TIMEOUT, TIMER, "", OK_FOR_INVITE_WAIT_TIMER, 0,
     END_STATE, NO, {"BYE "}, 0, 0, {STATUS, ENDED}},
    {"bye while holding", AXFERRER_SM1_TRIGGER_STATE, XR, S1, SIP_BYE, REQUEST, kBye, 0, 0,
     END_STATE, NO, {"SIP/2.0 200"}, 0, 0, {STATUS, ENDED}},
    {"hang-up while holding", AXFERRER_SM1_TRIGGER_STATE, XR, S1, EVENT_CALL_TERMINATED, COMMAND, "", 11, 0,
     END_STATE, NO, {"BYE "}, 0, 0, {STATUS, ENDED}},
    {"consultation held: REFER", AXFERRER_SM1_INACTIVATED_STATE, XR, S1, EVTFRMSM_AXFERRER_PROGRESS, INTERNAL, kReplaces, EVTFRMSM_AXFERRER_PROGRESS, 0,
     AXFERRER_SM1_PROGRESS_STATE, XR, {"REFER "}, 0, 0, {}},
    // A consultation dialog that cannot be named whole: no REFER, the consultation resumes.
    {"replaces too long escaped", AXFERRER_SM1_INACTIVATED_STATE, XR, S1, EVTFRMSM_AXFERRER_PROGRESS, INTERNAL, kLongReplaces, EVTFRMSM_AXFERRER_PROGRESS, 0,
     AXFERRER_SM1_INACTIVATED_STATE, XR, {}, EVTFRMSM_AXFERRER_RETRY, 0, {}},
    {"empty replaces", AXFERRER_SM1_INACTIVATED_STATE, XR, S1, EVTFRMSM_AXFERRER_PROGRESS, INTERNAL, "", EVTFRMSM_AXFERRER_PROGRESS, 0,
     AXFERRER_SM1_INACTIVATED_STATE, XR, {}, EVTFRMSM_AXFERRER_RETRY, 0, {}},
    {"consultation ended", AXFERRER_SM1_INACTIVATED_STATE, XR, S1, EVTFRMSM_AXFERRER_SM2TERMINATED, INTERNAL, "", EVTFRMSM_AXFERRER_SM2TERMINATED, 0,
     CALL_HOLD, NO, {}, 0, 0, {STATUS}},
    {"hang-up in consultation", AXFERRER_SM1_INACTIVATED_STATE, XR, S1, EVENT_CALL_TERMINATED, COMMAND, "", 11, 0,
     CALL_HOLD, NO, {}, 0, 0, {STATUS}},
    {"bye in consultation", AXFERRER_SM1_INACTIVATED_STATE, XR, S1, SIP_BYE, REQUEST, kBye, 0, 0,
     END_STATE, XR, {"SIP/2.0 200"}, EVTFRMSM_AXFERRER_SM1TERMINATED, 0, {}},
    {"REFER accepted", AXFERRER_SM1_PROGRESS_STATE, XR, S1, SIP_OK_FOR_REFER, RESPONSE, kAccepted, 0, 0,
     AXFERRER_SM1_OK_FOR_REFER_STATE, XR, {}, 0, 0, {}},
    // A 200 accepts a REFER as a 202 does.
    {"REFER answered 200", AXFERRER_SM1_PROGRESS_STATE, XR, S1, SIP_200_FOR_REFER, RESPONSE, kReferOk, 0, 0,
     AXFERRER_SM1_OK_FOR_REFER_STATE, XR, {}, 0, 0, {}},
    {"REFER refused: retry", AXFERRER_SM1_PROGRESS_STATE, XR, S1, SIP_ERROR_FOR_REFER, RESPONSE, kForbidden, 0, 0,
     AXFERRER_SM1_INACTIVATED_STATE, XR, {}, EVTFRMSM_AXFERRER_RETRY, 0, {}},
    {"REFER refused, consultation gone", AXFERRER_SM1_PROGRESS_STATE, NO, S1, SIP_ERROR_FOR_REFER, RESPONSE, kForbidden, 0, 0,
     CALL_HOLD, NO, {}, 0, 0, {STATUS}},
    {"REFER unanswered", AXFERRER_SM1_PROGRESS_STATE, XR, S1, EVENT_RESP_FOR_REFER_WAIT_TIMEOUT, TIMER, "", RESP_FOR_REFER_WAIT_TIMER, 0,
     END_STATE, XR, {"BYE "}, EVTFRMSM_AXFERRER_SM1TERMINATED, 0, {}},
    {"REFER unanswered, consultation gone", AXFERRER_SM1_PROGRESS_STATE, NO, S1, EVENT_RESP_FOR_REFER_WAIT_TIMEOUT, TIMER, "", RESP_FOR_REFER_WAIT_TIMER, 0,
     END_STATE, NO, {"BYE "}, 0, 0, {STATUS, ENDED}},
    {"bye while referring", AXFERRER_SM1_PROGRESS_STATE, XR, S1, SIP_BYE, REQUEST, kBye, 0, 0,
     END_STATE, XR, {"SIP/2.0 200"}, EVTFRMSM_AXFERRER_SM1TERMINATED, 0, {}},
    // Hanging up while the REFER is under way: the first hang-up only drops the role.
    {"hang-up while referring", AXFERRER_SM1_PROGRESS_STATE, XR, S1, EVENT_CALL_TERMINATED, COMMAND, "", 11, 0,
     AXFERRER_SM1_PROGRESS_STATE, NO, {}, 0, 0, {}},
    {"hang-up again: BYE", AXFERRER_SM1_OK_FOR_REFER_STATE, NO, S1, EVENT_CALL_TERMINATED, COMMAND, "", 11, 0,
     END_STATE, NO, {"BYE "}, 0, 0, {STATUS, ENDED}},
    {"NOTIFY 200", AXFERRER_SM1_OK_FOR_REFER_STATE, XR, S1, SIP_NTFY, REQUEST, kNotifyOk, 0, 0,
     END_STATE, NO, {"BYE "}, EVTFRMSM_AXFERRER_TERMINATESM2, 1, {}},
    {"NOTIFY 200, consultation gone", AXFERRER_SM1_OK_FOR_REFER_STATE, NO, S1, SIP_NTFY, REQUEST, kNotifyOk, 0, 0,
     END_STATE, NO, {"BYE "}, 0, 0, {STATUS, ENDED}},
    // Progress and other packages: the classification answered them; the wait goes on.
    {"NOTIFY 100 Trying", AXFERRER_SM1_OK_FOR_REFER_STATE, XR, S1, SIP_NTFY, REQUEST, kNotifyTrying, 0, 0,
     AXFERRER_SM1_OK_FOR_REFER_STATE, XR, {}, 0, 0, {}},
    {"NOTIFY of another package", AXFERRER_SM1_OK_FOR_REFER_STATE, XR, S1, SIP_NTFY, REQUEST, kNotifyOther, 0, 0,
     AXFERRER_SM1_OK_FOR_REFER_STATE, XR, {}, 0, 0, {}},
    {"NOTIFY of failure", AXFERRER_SM1_OK_FOR_REFER_STATE, XR, S1, SIP_NTFY, REQUEST, kNotifyBusy, 0, 0,
     CALL_HOLD, NO, {}, EVTFRMSM_AXFERRER_TERMINATESM2, 0, {}},
    {"NOTIFY of failure, consultation gone", AXFERRER_SM1_OK_FOR_REFER_STATE, NO, S1, SIP_NTFY, REQUEST, kNotifyBusy, 0, 0,
     CALL_HOLD, NO, {}, 0, 0, {STATUS}},
    {"NOTIFY never came", AXFERRER_SM1_OK_FOR_REFER_STATE, XR, S1, EVENT_NTFY_WAIT_TIMEOUT, TIMER, "", NTFY_WAIT_TIMER, 0,
     END_STATE, XR, {"BYE "}, EVTFRMSM_AXFERRER_SM1TERMINATED, 0, {}},
    {"bye after acceptance", AXFERRER_SM1_OK_FOR_REFER_STATE, XR, S1, SIP_BYE, REQUEST, kBye, 0, 0,
     END_STATE, XR, {"SIP/2.0 200"}, EVTFRMSM_AXFERRER_SM1TERMINATED, 0, {}},
    // The consultation call.
    {"second command holds consultation", CALL_IN_PROGRESS, XR, S2, EVENT_TRIGGER_AXFER2, COMMAND, "5555@127.0.0.4", 13, 0,
     CALL_HOLD_INITIATE, XR, {"INVITE "}, 0, 0, {}},
    {"consultation held: its dialog", CALL_HOLD_INITIATE, XR, S2, SIP_OK_FOR_INVITE, RESPONSE, kOkHold, 0, 0,
     CALL_HOLD, XR, {"ACK "}, EVTFRMSM_AXFERRER_PROGRESS, 0, {}},
    {"retry resumes consultation", CALL_HOLD, XR, S2, EVTFRMSM_AXFERRER_RETRY, INTERNAL, "", EVTFRMSM_AXFERRER_RETRY, 0,
     CALL_HOLD_TERMINATE, XR, {"INVITE "}, 0, 0, {STATUS}},
    {"transfer done: consultation ends", CALL_HOLD, XR, S2, EVTFRMSM_AXFERRER_TERMINATESM2, INTERNAL, "", EVTFRMSM_AXFERRER_TERMINATESM2, 1,
     END_STATE, NO, {"BYE "}, 0, 0, {STATUS, ENDED}},
    // A consultation call retried after a 503 goes on: the first call hears nothing yet.
    {"consultation retried", CALL_SETUP, XR, S2, EVENT_SERVICE_UNAVAILABLE_TIMER, TIMER, "", SERVICE_UNAVAILABLE_TIMER, 0,
     CALL_SETUP, XR, {"INVITE "}, 0, 0, {}},
    {"transfer failed: consultation ends", CALL_HOLD, XR, S2, EVTFRMSM_AXFERRER_TERMINATESM2, INTERNAL, "", EVTFRMSM_AXFERRER_TERMINATESM2, 0,
     END_STATE, XR, {"BYE "}, 0, 0, {STATUS}},
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const Case& by_name(const std::string& name) {
  for (const Case& c : kCases)
    if (name == c.name) return c;
  return kCases[0];
}

class AttendedCells : public ::testing::TestWithParam<Case> {
 protected:
  static void SetUpTestSuite() {
    UaModuleLinks links{};
    links.call_step = record_step;
    links.cred_bind = ua_cred_bind;
    ua_set_links(&links);
    app_fake_reset();
    media_fake_reset();
    started_ = ua_core_start(qxPhoneMediaEvent, 0, kLocal, 0) == 1 && ua_core_stack_up();
    sip_config_apply_line("", 5060, "Alice", "alice");
    sip_config_set_registrar("", 5060);
    ua_call_tables_init();
    peer_open_ = sip_udp_open(&peer_, kPeer, 5060);
  }
  static void TearDownTestSuite() {
    sip_udp_close(&peer_);
    ua_core_stop();
    ua_set_links(nullptr);
  }
  void SetUp() override {
    ASSERT_TRUE(started_);
    ASSERT_TRUE(peer_open_);
    drain(50);
    clear_posted();
  }

  // Every datagram the peer receives within the bound.
  static std::vector<std::string> drain(int quiet_ms) {
    std::vector<std::string> got;
    for (int i = 0; i < 16; ++i) {
      std::string d = sip_udp_recv(peer_, quiet_ms);
      if (d.empty()) break;
      got.push_back(d);
    }
    return got;
  }

  // A call in a dialog with the peer, placed by this side.
  static void make_call(CallRecord* call, const Case& c) {
    ua_call_init(call);
    call->slot = 0;
    call->direction = 0;
    call->connected = 1;
    call->state = c.state;
    call->xfer_role = c.role;
    call->xfer_stage = c.stage;
    call->xfer_attended = 1;
    call->xfer_partner = kPartner;
    sip_copy_field(call->xfer_target, "5555@127.0.0.4");
    call->xfer_refer_cseq = {3, SIP_METHOD_REFER};
    call->cseq = 3;
    sip_copy_field(call->call_id, "cell-call@127.0.0.2");
    sip_copy_field(call->from.uri.user, "alice");
    sip_copy_field(call->from.uri.host, kLocal);
    sip_copy_field(call->from.tag, "ours1");
    sip_copy_field(call->to.uri.user, "bob");
    sip_copy_field(call->to.uri.host, kPeer);
    sip_copy_field(call->to.tag, "theirs1");
    sip_copy_field(call->remote_target.host, kPeer);
    sip_copy_field(call->local_contact.uri.user, "alice");
    sip_copy_field(call->local_contact.uri.host, kLocal);
    sip_copy_field(call->peer_source_address, kPeer);
    call->media_running = UA_MEDIA_AUDIO_RUNNING;
  }

  static void make_item(UaQueueItem* item, const Case& c) {
    std::memset(item, 0, sizeof *item);
    switch (c.kind) {
      case COMMAND:
        item->kind = UA_ITEM_COMMAND;
        item->u.command.command.code = c.value;
        sip_copy_field(item->u.command.command.u.target, c.item.c_str());
        break;
      case RESPONSE:
      case REQUEST:
        item->kind = UA_ITEM_MESSAGE;
        ASSERT_EQ(sip_parse_message(c.item.data(), c.item.size(), &item->u.message, nullptr), 1) << c.item;
        sip_copy_field(item->u.message.source, kPeer);
        break;
      case INTERNAL:
        item->kind = UA_ITEM_INTERNAL;
        item->u.internal.event = c.value;
        item->u.internal.from_slot = kPartner;
        item->u.internal.to_slot = 0;
        item->u.internal.completed = c.completed;
        sip_copy_field(item->u.internal.replaces, c.item.c_str());
        break;
      case TIMER:
        item->kind = UA_ITEM_CALL_TIMER;
        item->u.timer.kind = c.value;
        break;
    }
  }

  static SipUdpClient peer_;
  static bool peer_open_;
  static bool started_;
};

SipUdpClient AttendedCells::peer_;
bool AttendedCells::peer_open_ = false;
bool AttendedCells::started_ = false;

TEST_P(AttendedCells, ReachesItsStateSendsAndPosts) {
  const Case& c = GetParam();
  std::unique_ptr<CallRecord> call(new CallRecord);
  std::unique_ptr<UaQueueItem> item(new UaQueueItem);
  make_call(call.get(), c);
  make_item(item.get(), c);
  size_t notices_before = app_fake_count();

  // The cell as the call step runs it: 0 takes the next state, else the handler's state stays.
  const StateTransition cell = ua_call_table_a()->cells[c.state][c.event];
  const StateTransition twin = ua_call_table_b()->cells[c.state][c.event];
  // The transfer's cells are alike in both tables; call set-up is table A's alone.
  if (c.state != CALL_SETUP) {
    EXPECT_EQ(cell.handler, twin.handler) << "the cell differs between the two tables";
    EXPECT_EQ(cell.next_state, twin.next_state);
  }
  if (cell.handler(call.get(), item.get()) == 0) call->state = cell.next_state;
  EXPECT_EQ(call->state, c.next_state);
  EXPECT_EQ(call->xfer_role, c.role_after);

  std::vector<std::string> sent = drain(c.sent.empty() ? 150 : 300);
  ASSERT_EQ(sent.size(), c.sent.size()) << (sent.empty() ? "" : sent.front());
  for (size_t i = 0; i < sent.size(); ++i)
    EXPECT_EQ(sent[i].compare(0, c.sent[i].size(), c.sent[i]), 0) << sent[i];

  // Internal events run on the user-agent thread once posted: wait for them (bounded).
  std::vector<Posted> got;
  for (int i = 0; i < 250 && (got = posted()).empty() && c.internal != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (c.internal == 0) {
    EXPECT_TRUE(got.empty()) << got.front().event;
  } else {
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].event, c.internal);
    EXPECT_EQ(got[0].completed, c.internal_completed);
    if (c.internal != EVTFRMSM_AXFERRER_BEGINSM2) {
      EXPECT_EQ(got[0].slot, kPartner);
    }
  }

  std::vector<AppNotice> all = app_fake_notices();
  std::vector<int> notices;
  for (size_t i = notices_before; i < all.size(); ++i)
    if (all[i].command == QXCMD_SIP_STATUS || all[i].command == QXCMD_CALL_ENDED ||
        all[i].command == QXCMD_CALL_HELD || all[i].command == QXCMD_XFER_STATE ||
        all[i].command == QXCMD_CALL_CONNECTED)
      notices.push_back(all[i].command);
  EXPECT_EQ(notices, c.notices);

  for (int kind : {OK_FOR_INVITE_WAIT_TIMER, RESP_FOR_REFER_WAIT_TIMER, NTFY_WAIT_TIMER})
    ua_call_timer_stop(call->timers, kind);
  ua_media_stop(&call->media_running);
}

INSTANTIATE_TEST_SUITE_P(Table, AttendedCells, ::testing::ValuesIn(kCases));

// A consultation call that fails sends the answer that ended it to the first call with the
// event, so the first call reports that status; one that ends without a failing answer (a 200
// that crossed the CANCEL, no answer at all) sends none.
TEST_F(AttendedCells, AFailedConsultationCarriesItsAnswerToTheFirstCall) {
  std::string nowhere = response(302, "Moved Temporarily", 2, "INVITE", false);
  nowhere.erase(nowhere.find("Contact: "), std::strlen("Contact: <sip:bob@127.0.0.3>\r\n"));
  struct Failure {
    const char* name;
    int state;
    int event;
    ItemKind kind;
    std::string item;
    int timer;
    int status;
  };
  const Failure failures[] = {
      {"busy", CALL_SETUP, SIP_ERROR_FOR_INVITE, RESPONSE, response(486, "Busy Here", 2, "INVITE", false), 0, 486},
      {"request timeout", CALL_SETUP, EVENT_REQUEST_TIMEOUT, RESPONSE, response(408, "Request Timeout", 2, "INVITE", false), 0, 408},
      {"declined", CALL_SETUP, SIP_ERROR_FOR_INVITE, RESPONSE, response(603, "Decline", 2, "INVITE", false), 0, 603},
      {"redirected nowhere", CALL_SETUP, SIP_REDIRECT_FOR_INVITE, RESPONSE, nowhere, 0, 302},
      {"terminated", CALL_SETUP, SIP_INVITE_CANCELLED, RESPONSE, response(487, "Request Terminated", 2, "INVITE", false), 0, 487},
      {"refused while cancelling", CALL_CANCEL, SIP_ERROR_FOR_INVITE, RESPONSE, response(486, "Busy Here", 2, "INVITE", false), 0, 486},
      {"hold timed out", CALL_HOLD_INITIATE, EVENT_REQUEST_TIMEOUT, RESPONSE, response(408, "Request Timeout", 2, "INVITE", false), 0, 408},
      {"answered while cancelling", CALL_CANCEL, SIP_OK_FOR_INVITE, RESPONSE, response(200, "OK", 2, "INVITE", true), 0, 0},
      {"cancel never answered", CALL_CANCEL, EVENT_RESP_FOR_INVITE_IN_CALL_CANCEL_WAIT_TIMEOUT, TIMER, "",
       RESP_FOR_INVITE_IN_CALL_CANCEL_WAIT_TIMER, 0},
  };
  for (const Failure& f : failures) {
    SCOPED_TRACE(f.name);
    clear_posted();
    Case c{};
    c.name = f.name;
    c.state = f.state;
    c.role = XR;
    c.stage = S2;
    c.kind = f.kind;
    c.item = f.item;
    c.value = f.timer;
    std::unique_ptr<CallRecord> call(new CallRecord);
    std::unique_ptr<UaQueueItem> item(new UaQueueItem);
    make_call(call.get(), c);
    make_item(item.get(), c);
    const StateTransition cell = ua_call_table_a()->cells[f.state][f.event];
    ASSERT_NE(cell.handler, nullptr);
    cell.handler(call.get(), item.get());
    std::vector<Posted> got;
    for (int i = 0; i < 250 && (got = posted()).empty(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].event, EVTFRMSM_AXFERRER_SM2TERMINATED);
    EXPECT_EQ(got[0].slot, kPartner);
    EXPECT_EQ(got[0].status, f.status);
    for (int kind : {OK_FOR_INVITE_WAIT_TIMER, RESP_FOR_CANCEL_WAIT_TIMER, RESP_FOR_INVITE_IN_CALL_CANCEL_WAIT_TIMER})
      ua_call_timer_stop(call->timers, kind);
    ua_media_stop(&call->media_running);
    drain(150);
  }
}

// What travels between the calls: the consultation target and mode (55), the REFER's escaped
// Replaces naming the consultation dialog (56), the first call's media given up at its hold.
TEST_F(AttendedCells, WhatTravelsBetweenTheCalls) {
  std::unique_ptr<CallRecord> call(new CallRecord);
  std::unique_ptr<UaQueueItem> item(new UaQueueItem);
  const Case& held = by_name("hold answered: consultation");
  make_call(call.get(), held);
  make_item(item.get(), held);
  ASSERT_EQ(ua_call_table_a()->cells[held.state][held.event].handler(call.get(), item.get()), 0);
  EXPECT_EQ(call->media_running & UA_MEDIA_AUDIO_RUNNING, 0);
  for (int i = 0; i < 250 && posted().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(posted().size(), 1u);
  EXPECT_EQ(posted()[0].target, "5555@127.0.0.4");
  EXPECT_EQ(posted()[0].attended, 1);
  drain(150);

  // The consultation call's hold answered: its Call-ID and tags, To tag first.
  clear_posted();
  const Case& consultation = by_name("consultation held: its dialog");
  make_call(call.get(), consultation);
  sip_copy_field(call->call_id, "cons-id@127.0.0.2");
  make_item(item.get(), consultation);
  ASSERT_EQ(ua_call_table_a()->cells[consultation.state][consultation.event].handler(call.get(), item.get()), 0);
  for (int i = 0; i < 250 && posted().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(posted().size(), 1u);
  EXPECT_EQ(posted()[0].replaces, "cons-id@127.0.0.2;to-tag=theirs1;from-tag=ours1");
  drain(150);

  // The first call's REFER carries it escaped after "?REPLACES=", and names this side.
  const Case& refer = by_name("consultation held: REFER");
  make_call(call.get(), refer);
  make_item(item.get(), refer);
  ASSERT_EQ(ua_call_table_a()->cells[refer.state][refer.event].handler(call.get(), item.get()), 0);
  std::string text = sip_udp_recv_until(peer_, "REFER ", 2000);
  EXPECT_EQ(sip_header(text, "Refer-To"),
            "<sip:5555@127.0.0.4?REPLACES=cons-id%40127.0.0.2%3Bto-tag%3Dt4%3Bfrom-tag%3Df2>");
  EXPECT_NE(sip_header(text, "Referred-By").find("sip:alice@127.0.0.2"), std::string::npos) << text;
  EXPECT_EQ(call->xfer_refer_count, 1);
  for (int kind : {OK_FOR_INVITE_WAIT_TIMER, RESP_FOR_REFER_WAIT_TIMER})
    ua_call_timer_stop(call->timers, kind);
}

// The transfer command in the call step: a second command before the first call's hold is
// answered is dropped; at the consultation call it holds that call.
TEST_F(AttendedCells, SecondCommandGoesToTheConsultationCallOnly) {
  std::unique_ptr<UaQueueItem> item(new UaQueueItem);
  std::memset(item.get(), 0, sizeof *item);
  item->kind = UA_ITEM_COMMAND;
  item->u.command.command.code = 13;
  sip_copy_field(item->u.command.command.u.target, "5555@127.0.0.4");
  struct Row {
    int stage;
    int state;
    int next_state;
    size_t datagrams;
  };
  const Row rows[] = {
      {XFER_STAGE_SM1, AXFERRER_SM1_TRIGGER_STATE, AXFERRER_SM1_TRIGGER_STATE, 0},
      {XFER_STAGE_SM1, AXFERRER_SM1_INACTIVATED_STATE, AXFERRER_SM1_INACTIVATED_STATE, 0},
      {XFER_STAGE_SM2, CALL_IN_PROGRESS, CALL_HOLD_INITIATE, 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.state);
    CallRecord* call = ua_call(0);
    Case c = kCases[0];
    c.state = r.state;
    c.role = XFER_ROLE_XFERRER;
    c.stage = r.stage;
    make_call(call, c);
    int32_t cseq = call->cseq;
    EXPECT_EQ(ua_call_step(0, EVENT_TRIGGER_XFER, item.get()), 0);
    EXPECT_EQ(call->state, r.next_state);
    EXPECT_EQ(call->cseq, cseq + static_cast<int32_t>(r.datagrams));
    EXPECT_EQ(drain(150).size(), r.datagrams);
    ua_call_timer_stop(call->timers, OK_FOR_INVITE_WAIT_TIMER);
    ua_call_init(call);
  }
}

// The Replaces text of the consultation dialog is written whole or not at all.
TEST(AttendedReplaces, TextIsWholeOrEmpty) {
  std::unique_ptr<CallRecord> call(new CallRecord);
  ua_call_init(call.get());
  sip_copy_field(call->call_id, "cons@127.0.0.2");
  sip_copy_field(call->to.tag, "to1");
  sip_copy_field(call->from.tag, "from1");
  char out[sizeof(UaInternalEvent::replaces)];
  EXPECT_EQ(ua_axfer_replaces_text(call.get(), out, sizeof out), 0);
  EXPECT_STREQ(out, "cons@127.0.0.2;to-tag=to1;from-tag=from1");
  EXPECT_EQ(ua_axfer_replaces_fits(out), 1);
  // Call-ID and tags at their field widths: 311 characters do not fit 300.
  sip_copy_field(call->call_id, std::string(95, 'c').c_str());
  sip_copy_field(call->to.tag, std::string(99, 't').c_str());
  sip_copy_field(call->from.tag, std::string(99, 'f').c_str());
  EXPECT_EQ(ua_axfer_replaces_text(call.get(), out, sizeof out), 1);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(ua_axfer_replaces_fits(out), 0);
  EXPECT_EQ(ua_axfer_replaces_fits(kLongReplaces.c_str()), 0);
}

// Which notices of a call in an attended transfer reach the user: none of the first call's,
// the consultation call's transfer reports (10, 20 to 23) only; a call out of the transfer,
// or a blind transferor, is heard in full.
TEST(AttendedFilter, FirstCallSilentConsultationShowsTransferReports) {
  std::unique_ptr<CallRecord> call(new CallRecord);
  struct Row {
    const char* name;
    int role, stage, attended;
    std::vector<int> heard;
  };
  std::vector<int> all;
  for (int code = 0; code < UA_EVENT_CODE_COUNT; ++code) all.push_back(code);
  const Row rows[] = {
      {"first call", XFER_ROLE_XFERRER, XFER_STAGE_SM1, 1, {}},
      {"consultation call", XFER_ROLE_XFERRER, XFER_STAGE_SM2, 1, {10, 20, 21, 22, 23}},
      {"out of the transfer", XFER_ROLE_NONE, XFER_STAGE_SM2, 1, all},
      {"blind transferor", XFER_ROLE_XFERRER, XFER_STAGE_SM1, 0, all},
  };
  for (const Row& r : rows) {
    ua_call_init(call.get());
    call->xfer_role = r.role;
    call->xfer_stage = r.stage;
    call->xfer_attended = r.attended;
    std::vector<int> heard;
    for (int code = 0; code < UA_EVENT_CODE_COUNT; ++code) {
      UaEvent event;
      ua_event_init(&event);
      event.code = code;
      if (ua_event_passes_filter(call.get(), &event)) heard.push_back(code);
    }
    EXPECT_EQ(heard, r.heard) << r.name;
  }
}

}  // namespace
