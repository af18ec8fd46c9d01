// Telephony, radio and SMS as the user interface reaches them: every entry point answers
// as a closed link and leaves the caller's outputs as they were.
#include "platform/cellular.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/support/temp_root.h"

namespace {

TEST(Cellular, EveryReachableEntryPointFindsTheLinkClosed) {
  TempRoot root;
  int percent = 77;
  EXPECT_EQ(qxCellSignalGet(&percent), 0);
  EXPECT_EQ(percent, 77);
  EXPECT_EQ(qxCellHold(1), 0);
  EXPECT_EQ(qxCellHold(0), 0);
  EXPECT_EQ(qxCellDigitsSend(u"123#"), 0);
  qxCellAnswer();
  qxCellDrop();
  qxCellGainSet(3, 5);
  qxCellStop();
  // The operator texts are empty, the rest of the buffer untouched.
  char16_t op[8] = u"ABCDEFG";
  qxCellOperatorGet(op);
  EXPECT_EQ(op[0], 0);
  EXPECT_EQ(op[1], u'B');
  char16_t caller[4] = u"xyz";
  qxCellOperatorText(caller);
  EXPECT_EQ(caller[0], 0);

  int flag = 5;
  EXPECT_EQ(qxRilCallActive(&flag), 0);
  EXPECT_EQ(flag, 5);
  EXPECT_EQ(qxRilAudioSet(1), 0);
  EXPECT_EQ(qxRilSignalGet(), 0);
  qxRilClose();

  char16_t sender[8] = u"sender", text[8] = u"text";
  uint8_t when[16];
  std::memset(when, 0xAB, sizeof when);
  EXPECT_EQ(qxSmsPop(sender, text, when), 0);
  EXPECT_EQ(std::u16string(sender), u"sender");
  EXPECT_EQ(std::u16string(text), u"text");
  EXPECT_EQ(when[0], 0xAB);
  EXPECT_EQ(qxSmsSend(u"+4930123", u"hello"), 0);
  EXPECT_EQ(qxSmsClose(), 0);
}

TEST(Cellular, DialWithoutANumberSetsTheFlag) {
  qxCellDial(u"");
  EXPECT_EQ(qxCellNoNumber(), 1);
  qxCellDial(u"+4930123");
  EXPECT_EQ(qxCellNoNumber(), 0);
  qxCellDial(nullptr);
  EXPECT_EQ(qxCellNoNumber(), 1);
}

TEST(Cellular, PhoneSettingsPageIsNotThere) {
  TempRoot root;
  EXPECT_EQ(qxCtlPanelPhoneOpen(), 0);
}

}  // namespace
