// The key table and the placement arithmetic of the main screen for its three shapes.
#include "app/screen.h"
#include "app/state.h"

// Row 0 is static; rows 1-25 are filled by qxBtnTableInit before the program starts.
BtnRecord g_btn_table[QX_BTN_ROWS] = {
    {QXBTN_0, u"0", u"", 0, 50, 215, 45, 45, 0, QX_BTN_STYLE_KEYPAD, 0, nullptr, nullptr},
};

namespace {

// Fixed part of a key row. The fields missing here, visible, colour, face and window, start at
// zero and are filled when the controls are created or shown.
struct RowInit {
  uint32_t id;
  const char16_t* label;
  const char16_t* letters;
  int has_letters;
  int x, y, w, h;
  int style;
};

// Rows 1-25. The blanks inside the letters of 4, 5 and 8 centre them under the label.
const RowInit kRows[QX_BTN_ROWS - 1] = {
    {QXBTN_1, u"1", u"", 1, 5, 80, 45, 45, 1},
    {QXBTN_2, u"2", u"abc", 1, 50, 80, 45, 45, 1},
    {QXBTN_3, u"3", u"def", 1, 95, 80, 45, 45, 1},
    {QXBTN_4, u"4", u" ghi", 1, 5, 125, 45, 45, 1},
    {QXBTN_5, u"5", u"   jkl", 1, 50, 125, 45, 45, 1},
    {QXBTN_6, u"6", u"mno", 1, 95, 125, 45, 45, 1},
    {QXBTN_7, u"7", u"pqrs", 1, 5, 170, 45, 45, 1},
    {QXBTN_8, u"8", u" tuv", 1, 50, 170, 45, 45, 1},
    {QXBTN_9, u"9", u"wxyz", 1, 95, 170, 45, 45, 1},
    {QXBTN_STAR, u"*", u"", 0, 5, 215, 45, 45, 1},
    {QXBTN_HASH, u"#", u"", 0, 95, 215, 45, 45, 1},
    {QXBTN_DOT, u".", u"", 0, 5, 215, 45, 45, 2},
    {QXBTN_BACK, u"<", u"", 0, 145, 80, 45, 45, 1},
    {QXBTN_CLEAR, u"C", u"", 0, 190, 80, 45, 45, 1},
    {QXBTN_TALK, u"TALK", u"", 0, 145, 215, 90, 45, 1},
    {QXBTN_END, u"END", u"", 0, 145, 170, 90, 45, 1},
    {QXBTN_VIDEO, u"V", u"", 0, 190, 125, 45, 45, 1},
    {QXBTN_TRANSFER, u"T", u"", 0, 145, 125, 45, 45, 1},
    {QXBTN_AUDIO_PANEL, u"Audio", u"", 0, 20, 17, 200, 25, 0},
    {QXBTN_VIDEO_PANEL, u"Video", u"", 0, 20, 50, 200, 25, 0},
    {QXBTN_ZOOM, u"ZOOM", u"", 0, 9, 217, 75, 45, 3},
    {QXBTN_HANGUP, u"END", u"", 0, 83, 217, 75, 45, 3},
    {QXBTN_KEYPAD, u"KPD", u"", 0, 157, 217, 75, 45, 3},
    {QXBTN_FLASH, u"F", u"", 0, 190, 80, 45, 45, 1},
    {QXBTN_HOLD, u"H", u"", 0, 145, 80, 45, 45, 1},
};

// Control places by shape: portrait, landscape, model 37.
const QxPlace kControlPlaces[QX_CTL_COUNT][3] = {
    {{5, 13, 230, 55}, {45, 6, 230, 55}, {10, 6, 230, 55}},      // LCD frame
    {{7, 14, 212, 24}, {47, 7, 212, 24}, {7, 7, 212, 24}},       // dial-box display
    {{9, 37, 184, 14}, {49, 30, 184, 14}, {9, 30, 184, 14}},     // second line
    {{9, 50, 184, 15}, {49, 43, 184, 15}, {9, 43, 184, 15}},     // status line
    {{191, 50, 42, 15}, {231, 43, 42, 15}, {191, 43, 42, 15}},   // call-time field
    {{191, 37, 42, 14}, {231, 30, 42, 14}, {191, 30, 42, 14}},   // service indicator
    {{32, 71, 180, 148}, {110, 10, 180, 148}, {7, 18, 180, 148}},  // picture frame
    {{20, 5, 200, 12}, {60, 5, 200, 12}, {20, 5, 200, 12}},      // slider caption 1
    {{20, 36, 200, 14}, {60, 36, 200, 14}, {20, 36, 200, 14}},   // slider caption 2
};

// Packs the four portrait rows, 45 units apart, into rows 30 apart: 80, 125, 170 and 215 become
// 63, 93, 123 and 153. Keys lose 15 units of height in these shapes, so 45-unit keys still sit
// edge to edge.
int short_row_y(int y) {
  switch (y) {
    case 80: return 63;
    case 125: return 93;
    case 170: return 123;
    case 215: return 153;
    default: return 63;  // the in-call row
  }
}

}  // namespace

// Fills rows 1 to 25 from kRows, whose index is one behind the table's; row 0 keeps its static
// values. It runs from the kTableFilled initialiser. A call after the controls exist would drop
// their window handles without destroying the windows.
void qxBtnTableInit() {
  for (int i = 1; i < QX_BTN_ROWS; ++i) {
    const RowInit& r = kRows[i - 1];
    BtnRecord& b = g_btn_table[i];
    b = BtnRecord{};
    b.command_id = static_cast<int32_t>(r.id);
    qxTextCopy(b.label, r.label);
    qxTextCopy(b.letters, r.letters);
    b.has_letters = r.has_letters;
    b.x = r.x;
    b.y = r.y;
    b.width = r.w;
    b.height = r.h;
    b.style = r.style;
  }
}

// Scans from row 0 and returns the first match, so a command id must be unique in the table to
// reach its own row.
int qxBtnRowFind(uint32_t command_id) {
  for (int i = 0; i < QX_BTN_ROWS; ++i) {
    if (static_cast<uint32_t>(g_btn_table[i].command_id) == command_id) return i;
  }
  return -1;
}

// Rounds to the nearest pixel, halves away from zero: 7 at 120 dpi gives (840 + 48) / 96 = 9, and
// -7 gives -9. Without the separate branch, division truncating toward zero would turn -7 into -8.
int qxScale(int value, int dpi) {
  if (value < 0) return -((-value * dpi + 48) / 96);
  return (value * dpi + 48) / 96;
}

QxShape qxShapeGet(bool short_screen, int device_model) {
  if (device_model == 37) return QX_SHAPE_MODEL37;
  return short_screen ? QX_SHAPE_LANDSCAPE : QX_SHAPE_PORTRAIT;
}

// The enum values index kControlPlaces directly, so its lines and columns must keep the order of
// QxControl and QxShape.
QxPlace qxControlPlace(QxControl control, QxShape shape) {
  if (control < 0 || control >= QX_CTL_COUNT) return {0, 0, 0, 0};
  return kControlPlaces[control][shape];
}

// Derives the other shapes from the portrait place in the table, which stays unchanged because
// qxBtnDraw also uses it as source rectangle. Key 5 at 50, 125 with 45 by 45 becomes 90, 93 with
// 45 by 30 in landscape and 50, 93 on model 37.
QxPlace qxKeyPlace(int row, QxShape shape) {
  if (row < 0 || row >= QX_BTN_ROWS) return {0, 0, 0, 0};
  const BtnRecord& b = g_btn_table[row];
  QxPlace p{b.x, b.y, b.width, b.height};
  bool slider = b.style == QX_BTN_STYLE_SLIDER;
  switch (shape) {
    case QX_SHAPE_PORTRAIT:
      return p;
    case QX_SHAPE_LANDSCAPE:
      if (slider) return {b.x + 40, b.y, b.width, b.height};
      return {b.x + 40, short_row_y(b.y), b.width, b.height - 15};
    case QX_SHAPE_MODEL37:
      if (slider) return p;
      // On model 37 the in-call keys leave their row and form a column at the right, 61 units
      // apart; 186 + 51 = 237 stays within the 240-unit background.
      if (b.style == QX_BTN_STYLE_INCALL) {
        int y = b.command_id == static_cast<int32_t>(QXBTN_ZOOM)     ? 16
                : b.command_id == static_cast<int32_t>(QXBTN_HANGUP) ? 77
                                                                     : 138;
        return {186, y, 75 - 24, 30};
      }
      return {b.x, short_row_y(b.y), b.width, b.height - 15};
  }
  return p;
}

// With both bars shown they overlap by one unit: in portrait the first covers 219 to 226 and the
// second starts at 225. Otherwise the cellular bar gets zero width and the WLAN bar takes its
// place, 12 units wide.
QxPlace qxSignalBarPlace(int which, QxShape shape, bool cell_bar_shown) {
  int y = shape == QX_SHAPE_PORTRAIT ? 16 : shape == QX_SHAPE_LANDSCAPE ? 9 : 11;
  int off = shape == QX_SHAPE_LANDSCAPE ? 40 : 0;
  if (cell_bar_shown) return which == 0 ? QxPlace{219 + off, y, 7, 20} : QxPlace{225 + off, y, 7, 20};
  return which == 0 ? QxPlace{219 + off, y, 0, 20} : QxPlace{219 + off, y, 12, 20};
}

os::SIZE qxBackgroundSize(QxShape shape) {
  switch (shape) {
    case QX_SHAPE_LANDSCAPE: return {320, 188};
    case QX_SHAPE_MODEL37: return {240, 188};
    default: return {240, 268};
  }
}

os::COLORREF qxBtnColourFor(uint32_t id, const SkinSpec& skin) {
  switch (id) {
    case QXBTN_BACK:
    case QXBTN_VIDEO:
    case QXBTN_TRANSFER:
    case QXBTN_KEYPAD:
    case QXBTN_ZOOM:
      return skin.normal_colour;
    case QXBTN_CLEAR:
    case QXBTN_END:
    case QXBTN_FLASH:
    case QXBTN_HOLD:
      return skin.action_colour;
    case QXBTN_TALK:
    case QXBTN_HANGUP:
      return skin.info_colour;
    default:
      return skin.number_colour;
  }
}

const char16_t* qxBtnLabelFor(int row, const BtnCallView& v) {
  if (row < 0 || row >= QX_BTN_ROWS) return u"";
  uint32_t id = static_cast<uint32_t>(g_btn_table[row].command_id);
  switch (id) {
    case QXBTN_TALK:
    case QXBTN_HANGUP:
      // Must match the condition for red in qxBtnDraw, or END would appear in the wrong colour.
      return (!(v.connected || v.dialling) || v.disabled) ? u"TALK" : u"END";
    case QXBTN_END:
      return u"TEXT";
    case QXBTN_TRANSFER:
      // Connected shows T, an idle phone S, and dialling, ringing or hanging up leaves the key
      // blank.
      if (v.connected) return u"T";
      if (!v.dialling && !v.ringing && !v.hanging_up) return u"S";
      return u"";
    case QXBTN_ZOOM:
      return u"ZOOM";
    default:
      return g_btn_table[row].label;
  }
}

namespace {
// Fills the table as the program image initialises, before the entry runs.
const bool kTableFilled = (qxBtnTableInit(), true);
}  // namespace
