// Main-screen table and placement: the rows, the three shapes, the scaling, the key labels
// by call state.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "app/screen.h"
#include "app/state.h"

namespace {

bool same(QxPlace a, QxPlace b) {
  return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

TEST(ScreenTable, RowsAreFilledBeforeTheProgramRuns) {
  std::set<int> ids;
  for (const BtnRecord& b : g_btn_table) {
    EXPECT_NE(b.command_id, 0);
    EXPECT_GT(b.width, 0);
    ids.insert(b.command_id);
  }
  EXPECT_EQ(ids.size(), static_cast<size_t>(QX_BTN_ROWS));
  EXPECT_EQ(qxBtnRowFind(QXBTN_0), 0);
  EXPECT_EQ(qxBtnRowFind(QXBTN_HOLD), 25);
  EXPECT_EQ(qxBtnRowFind(3023), -1);
  EXPECT_EQ(qxBtnRowFind(3050), -1);
  EXPECT_EQ(qxBtnRowFind(QXBTN_IGNORE), -1);
  // Letter texts keep their inner blanks; only 1-9 have letters.
  EXPECT_EQ(std::u16string(g_btn_table[qxBtnRowFind(QXBTN_5)].letters), u"   jkl");
  EXPECT_EQ(g_btn_table[qxBtnRowFind(QXBTN_1)].has_letters, 1);
  EXPECT_EQ(g_btn_table[qxBtnRowFind(QXBTN_0)].has_letters, 0);
}

TEST(ScreenLayout, ScaleRoundsToTheNearestPixel) {
  struct Case {
    int v, dpi, px;
  } cases[] = {{45, 96, 45}, {45, 192, 90}, {45, 131, 61}, {1, 131, 1}, {-26, 192, -52}, {0, 192, 0}};
  for (const auto& c : cases) EXPECT_EQ(qxScale(c.v, c.dpi), c.px) << c.v << "@" << c.dpi;
}

TEST(ScreenLayout, ShapeByScreenAndModel) {
  EXPECT_EQ(qxShapeGet(false, 0), QX_SHAPE_PORTRAIT);
  EXPECT_EQ(qxShapeGet(true, 0), QX_SHAPE_LANDSCAPE);
  EXPECT_EQ(qxShapeGet(false, 37), QX_SHAPE_MODEL37);
  EXPECT_EQ(qxShapeGet(true, 37), QX_SHAPE_MODEL37);
}

TEST(ScreenLayout, KeysInEachShape) {
  struct Case {
    uint32_t id;
    QxShape shape;
    QxPlace place;
  } cases[] = {
      {QXBTN_1, QX_SHAPE_PORTRAIT, {5, 80, 45, 45}},
      {QXBTN_1, QX_SHAPE_LANDSCAPE, {45, 63, 45, 30}},
      {QXBTN_TALK, QX_SHAPE_LANDSCAPE, {185, 153, 90, 30}},
      {QXBTN_8, QX_SHAPE_LANDSCAPE, {90, 123, 45, 30}},
      {QXBTN_6, QX_SHAPE_MODEL37, {95, 93, 45, 30}},
      {QXBTN_ZOOM, QX_SHAPE_LANDSCAPE, {49, 63, 75, 30}},
      {QXBTN_KEYPAD, QX_SHAPE_MODEL37, {186, 138, 51, 30}},
      {QXBTN_ZOOM, QX_SHAPE_MODEL37, {186, 16, 51, 30}},
      {QXBTN_HANGUP, QX_SHAPE_MODEL37, {186, 77, 51, 30}},
      {QXBTN_AUDIO_PANEL, QX_SHAPE_LANDSCAPE, {60, 17, 200, 25}},
      {QXBTN_VIDEO_PANEL, QX_SHAPE_MODEL37, {20, 50, 200, 25}},
  };
  for (const auto& c : cases) {
    QxPlace p = qxKeyPlace(qxBtnRowFind(c.id), c.shape);
    EXPECT_TRUE(same(p, c.place)) << c.id << " shape " << c.shape << ": " << p.x << "," << p.y
                                  << " " << p.width << "x" << p.height;
  }
  EXPECT_TRUE(same(qxKeyPlace(-1, QX_SHAPE_PORTRAIT), {0, 0, 0, 0}));
  EXPECT_TRUE(same(qxKeyPlace(QX_BTN_ROWS, QX_SHAPE_PORTRAIT), {0, 0, 0, 0}));
}

TEST(ScreenLayout, LandscapeKeysStayInsideTheScreen) {
  // A landscape handheld is 320 x 240 units; every key and control must fit.
  for (int row = 0; row < QX_BTN_ROWS; ++row) {
    for (QxShape shape : {QX_SHAPE_LANDSCAPE, QX_SHAPE_MODEL37}) {
      QxPlace p = qxKeyPlace(row, shape);
      int width = shape == QX_SHAPE_LANDSCAPE ? 320 : 240;
      EXPECT_LE(p.x + p.width, width) << row;
      EXPECT_LE(p.y + p.height, 240) << row;
    }
  }
}

TEST(ScreenLayout, SignalBars) {
  EXPECT_TRUE(same(qxSignalBarPlace(1, QX_SHAPE_PORTRAIT, false), {219, 16, 12, 20}));
  EXPECT_TRUE(same(qxSignalBarPlace(0, QX_SHAPE_PORTRAIT, false), {219, 16, 0, 20}));
  EXPECT_TRUE(same(qxSignalBarPlace(1, QX_SHAPE_LANDSCAPE, false), {259, 9, 12, 20}));
  EXPECT_TRUE(same(qxSignalBarPlace(0, QX_SHAPE_MODEL37, true), {219, 11, 7, 20}));
  EXPECT_TRUE(same(qxSignalBarPlace(1, QX_SHAPE_MODEL37, true), {225, 11, 7, 20}));
}

TEST(ScreenLayout, Controls) {
  EXPECT_TRUE(same(qxControlPlace(QX_CTL_LCD_FRAME, QX_SHAPE_LANDSCAPE), {45, 6, 230, 55}));
  EXPECT_TRUE(same(qxControlPlace(QX_CTL_STATUS, QX_SHAPE_MODEL37), {9, 43, 184, 15}));
  EXPECT_TRUE(same(qxControlPlace(QX_CTL_PICTURE, QX_SHAPE_PORTRAIT), {32, 71, 180, 148}));
  EXPECT_EQ(qxBackgroundSize(QX_SHAPE_PORTRAIT).cy, 268);
  EXPECT_EQ(qxBackgroundSize(QX_SHAPE_LANDSCAPE).cx, 320);
  EXPECT_EQ(qxBackgroundSize(QX_SHAPE_MODEL37).cy, 188);
}

TEST(ScreenKeys, LabelsFollowTheCallState) {
  int talk = qxBtnRowFind(QXBTN_TALK), hangup = qxBtnRowFind(QXBTN_HANGUP);
  int xfer = qxBtnRowFind(QXBTN_TRANSFER), text = qxBtnRowFind(QXBTN_END);
  BtnCallView idle{}, connected{}, dialling{}, ringing{}, disabled_connected{};
  connected.connected = true;
  dialling.dialling = true;
  ringing.ringing = true;
  disabled_connected.connected = true;
  disabled_connected.disabled = true;
  EXPECT_EQ(std::u16string(qxBtnLabelFor(talk, idle)), u"TALK");
  EXPECT_EQ(std::u16string(qxBtnLabelFor(talk, connected)), u"END");
  EXPECT_EQ(std::u16string(qxBtnLabelFor(hangup, dialling)), u"END");
  EXPECT_EQ(std::u16string(qxBtnLabelFor(talk, disabled_connected)), u"TALK");
  EXPECT_EQ(std::u16string(qxBtnLabelFor(text, idle)), u"TEXT");
  EXPECT_EQ(std::u16string(qxBtnLabelFor(xfer, idle)), u"S");
  EXPECT_EQ(std::u16string(qxBtnLabelFor(xfer, connected)), u"T");
  EXPECT_EQ(std::u16string(qxBtnLabelFor(xfer, ringing)), u"");
  EXPECT_EQ(std::u16string(qxBtnLabelFor(qxBtnRowFind(QXBTN_7), idle)), u"7");
}

TEST(ScreenKeys, ColourClasses) {
  SkinSpec skin{};
  skin.number_colour = 1;
  skin.action_colour = 2;
  skin.info_colour = 3;
  skin.normal_colour = 4;
  EXPECT_EQ(qxBtnColourFor(QXBTN_5, skin), 1u);
  EXPECT_EQ(qxBtnColourFor(QXBTN_CLEAR, skin), 2u);
  EXPECT_EQ(qxBtnColourFor(QXBTN_HOLD, skin), 2u);
  EXPECT_EQ(qxBtnColourFor(QXBTN_TALK, skin), 3u);
  EXPECT_EQ(qxBtnColourFor(QXBTN_ZOOM, skin), 4u);
  EXPECT_EQ(qxBtnColourFor(QXBTN_AUDIO_PANEL, skin), 1u);
}

}  // namespace
