// The main screen opens the call log: every stored record is read into memory, also when
// the database does not exist yet; freeing it leaves nothing behind.
#include <gtest/gtest.h>

#include "app/calllog.h"
#include "app/state.h"
#include "app_fixture.h"
#include "os/kernel/paths.h"
#include "platform/calldb.h"

namespace {

class CallLog : public AppRootTest {
 protected:
  void SetUp() override {
    qxAppStateReset();
    qxTextCopy(g_app.program_folder, u"\\Program Files\\Duvra");
    os::MakeDirs(os::MapPath(std::u16string(g_app.program_folder)));
  }
};

TEST_F(CallLog, OpensAnEmptyOrMissingLog) {
  EXPECT_EQ(qxCallLogOpen(), 1);
  EXPECT_EQ(qxCallLogCount(), 0);
  qxCallLogFree();
  EXPECT_EQ(qxCallLogCount(), 0);
}

TEST_F(CallLog, ReadsEveryStoredRecord) {
  for (uint32_t i = 1; i <= 5; ++i)
    qxCeDbAppend(nullptr, u"DuvraCalls.db", u"Dialed", i, u"5551234", u"07/04/2009 18:05:09", u"D",
                 g_app.program_folder);
  EXPECT_EQ(qxCallLogOpen(), 1);
  EXPECT_EQ(qxCallLogCount(), 5);
  // Opening again (as Clear Log does) replaces the rows.
  EXPECT_EQ(qxCallLogOpen(), 1);
  EXPECT_EQ(qxCallLogCount(), 5);
  qxCallLogFree();
  EXPECT_EQ(qxCallLogCount(), 0);
}

}  // namespace
