// Transfer and hold commands refused before anything is sent: the call keeps its words and
// nothing goes out (the stack is not running, so a send would fail the handler anyway; each
// case checks the words a refusal must leave as they were).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "ua/core.h"
#include "ua/hold.h"
#include "ua/records.h"
#include "ua/xfer_out.h"

namespace {

struct Case {
  const char* name;
  int role;
  int32_t media;
  std::string target;
};

TEST(BlindTransferStart, RefusalsLeaveTheCallAsItWas) {
  const std::string longest(sizeof(CallRecord::xfer_target) - 6, 'u');  // with "@h.io" fits exactly
  const Case cases[] = {
      {"already transferring", XFER_ROLE_XFERRER, UA_MEDIA_AUDIO_RUNNING, "bob@127.0.0.4"},
      {"transferee already", XFER_ROLE_SRC, UA_MEDIA_AUDIO_RUNNING, "bob@127.0.0.4"},
      {"no media running", XFER_ROLE_NONE, 0, "bob@127.0.0.4"},
      {"no @ in the target", XFER_ROLE_NONE, UA_MEDIA_AUDIO_RUNNING, "bob"},
      {"empty target", XFER_ROLE_NONE, UA_MEDIA_AUDIO_RUNNING, ""},
      // One character more than the field holds: refused, not cut into another address.
      {"target too long", XFER_ROLE_NONE, UA_MEDIA_AUDIO_RUNNING, longest + "x@h.io"},
  };
  std::unique_ptr<CallRecord> call(new CallRecord);
  std::unique_ptr<UaQueueItem> item(new UaQueueItem);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ua_call_init(call.get());
    call->state = CALL_IN_PROGRESS;
    call->xfer_role = c.role;
    call->media_running = c.media;
    int32_t cseq = call->cseq;
    std::memset(item.get(), 0, sizeof *item);
    item->kind = UA_ITEM_COMMAND;
    item->u.command.command.code = 13;
    std::strncpy(item->u.command.command.u.target, c.target.c_str(), sizeof item->u.command.command.u.target - 1);
    EXPECT_NE(ua_uxfer_start(call.get(), item.get()), 0);
    EXPECT_EQ(call->xfer_role, c.role);
    EXPECT_STREQ(call->xfer_target, "");
    EXPECT_EQ(call->state, CALL_IN_PROGRESS);
    EXPECT_EQ(call->cseq, cseq) << "a request was built";
  }
}

// A call in a transfer refuses the hold toggle both ways and sends nothing.
TEST(HoldCommand, RefusedWhileTheCallIsInATransfer) {
  std::unique_ptr<CallRecord> call(new CallRecord);
  for (int role : {XFER_ROLE_SRC, XFER_ROLE_XFERRER, XFER_ROLE_DST}) {
    for (CallHandler handler : {ua_call_hold, ua_call_resume}) {
      ua_call_init(call.get());
      call->xfer_role = role;
      int32_t cseq = call->cseq;
      EXPECT_NE(handler(call.get(), nullptr), 0) << role;
      EXPECT_EQ(call->cseq, cseq) << role;
      EXPECT_EQ(call->xfer_role, role);
    }
  }
}

}  // namespace
