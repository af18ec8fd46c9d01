// Transfer coordination cells: how each link and unlink handler changes the transfer words of
// the call that receives the partner's internal event, as a table of cases; and the remote
// media notice chosen from the running media.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "ua/core.h"
#include "ua/hold.h"
#include "ua/records.h"
#include "ua/xfer_coord.h"

namespace {

struct Words {
  int role;
  int stage;
  int partner;
};

struct Case {
  const char* name;
  CallHandler handler;
  Words before;
  int from_slot;
  int completed;
  Words after;
};

const Case kCases[] = {
    // 52: the transferee's new call names itself; role and stage stay.
    {"link partner", ua_xfer_link_partner, {XFER_ROLE_SRC, XFER_STAGE_SM1, -1}, 3, 0, {XFER_ROLE_SRC, XFER_STAGE_SM1, 3}},
    // 53, 54, 65: every word back to "no transfer".
    {"unlink src stage 2", ua_xfer_unlink, {XFER_ROLE_SRC, XFER_STAGE_SM2, 2}, 2, 0, {XFER_ROLE_NONE, XFER_STAGE_SM1, -1}},
    {"unlink dst", ua_xfer_unlink, {XFER_ROLE_DST, XFER_STAGE_SM1, 1}, 1, 0, {XFER_ROLE_NONE, XFER_STAGE_SM1, -1}},
    // 58: the first call of an attended transfer learns its consultation call.
    {"consultation linked", ua_xfer_consultation_linked, {XFER_ROLE_NONE, XFER_STAGE_SM2, -1}, 1, 0, {XFER_ROLE_XFERRER, XFER_STAGE_SM1, 1}},
    // 59, 60: role and partner go, the stage is kept, whether completed or not.
    {"consultation unlinked", ua_xfer_consultation_unlinked, {XFER_ROLE_XFERRER, XFER_STAGE_SM2, 0}, 0, 0, {XFER_ROLE_NONE, XFER_STAGE_SM2, -1}},
    {"consultation completed", ua_xfer_consultation_unlinked, {XFER_ROLE_XFERRER, XFER_STAGE_SM1, 2}, 2, 1, {XFER_ROLE_NONE, XFER_STAGE_SM1, -1}},
    // 63: the replaced call becomes the target side at stage 1.
    {"dst linked", ua_xfer_dst_linked, {XFER_ROLE_NONE, XFER_STAGE_SM2, -1}, 2, 0, {XFER_ROLE_DST, XFER_STAGE_SM1, 2}},
    // 64: the replaced call is ordinary again.
    {"dst unlinked", ua_xfer_dst_unlinked, {XFER_ROLE_DST, XFER_STAGE_SM1, 2}, 2, 0, {XFER_ROLE_NONE, XFER_STAGE_SM1, -1}},
};

TEST(XferCoordination, HandlersSetTheTransferWords) {
  std::unique_ptr<CallRecord> call(new CallRecord);
  std::unique_ptr<UaQueueItem> item(new UaQueueItem);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ua_call_init(call.get());
    call->slot = 0;
    call->state = CALL_HOLD;
    call->xfer_role = c.before.role;
    call->xfer_stage = c.before.stage;
    call->xfer_partner = c.before.partner;
    std::memset(item.get(), 0, sizeof *item);
    item->kind = UA_ITEM_INTERNAL;
    item->u.internal.from_slot = c.from_slot;
    item->u.internal.to_slot = 0;
    item->u.internal.completed = c.completed;
    EXPECT_EQ(c.handler(call.get(), item.get()), 0);
    EXPECT_EQ(call->xfer_role, c.after.role);
    EXPECT_EQ(call->xfer_stage, c.after.stage);
    EXPECT_EQ(call->xfer_partner, c.after.partner);
    // The cells keep the state.
    EXPECT_EQ(call->state, CALL_HOLD);
  }
}

// A handler that reads the partner's slot refuses an item that is no internal event and
// leaves the words alone.
TEST(XferCoordination, LinkHandlersRefuseOtherItems) {
  std::unique_ptr<CallRecord> call(new CallRecord);
  std::unique_ptr<UaQueueItem> item(new UaQueueItem);
  for (CallHandler handler : {ua_xfer_link_partner, ua_xfer_consultation_linked, ua_xfer_dst_linked,
                              ua_xfer_consultation_unlinked}) {
    ua_call_init(call.get());
    call->xfer_role = XFER_ROLE_SRC;
    call->xfer_stage = XFER_STAGE_SM2;
    call->xfer_partner = 3;
    std::memset(item.get(), 0, sizeof *item);
    item->kind = UA_ITEM_COMMAND;
    EXPECT_NE(handler(call.get(), item.get()), 0);
    EXPECT_NE(handler(call.get(), nullptr), 0);
    EXPECT_EQ(call->xfer_role, XFER_ROLE_SRC);
    EXPECT_EQ(call->xfer_stage, XFER_STAGE_SM2);
    EXPECT_EQ(call->xfer_partner, 3);
  }
}

TEST(RemoteMedia, NoticeFollowsTheRunningStreams) {
  struct Row {
    int32_t running;
    int code;
  };
  const Row rows[] = {
      {UA_MEDIA_AUDIO_RUNNING | UA_MEDIA_VIDEO_RUNNING, UA_EVENT_CONNECTED},
      {UA_MEDIA_AUDIO_RUNNING, UA_EVENT_REMOTE_AUDIO_ONLY},
      {UA_MEDIA_VIDEO_RUNNING, UA_EVENT_REMOTE_VIDEO_ONLY},
      {0, UA_EVENT_REMOTE_NO_MEDIA},
      // Bits other than the two streams do not count.
      {4, UA_EVENT_REMOTE_NO_MEDIA},
      {4 | UA_MEDIA_AUDIO_RUNNING, UA_EVENT_REMOTE_AUDIO_ONLY},
  };
  for (const Row& r : rows) EXPECT_EQ(ua_media_state_code(r.running), r.code) << r.running;
}

}  // namespace
