// The settings dialogs' templates (see dialog_templates.h). Lengths are dialog units of
// "Tahoma" 8. The model-37 short-screen forms are the short-screen forms pressed into the
// narrower screen of that model (x and widths × 160 ÷ 216), with the labels it shortens.
#include "app/dialog_templates.h"

#include <mutex>
#include <vector>

#include "os/user/controls.h"
#include "os/user/dialog.h"
#include "os/user/menu.h"

namespace {

using os::DialogItem;
using os::DialogTemplate;
using os::DWORD;

// Builds the item lists of the Options, settings page, About and Configuration dialogs, in
// portrait, short-screen and model-37 forms, and registers them under their template ids together
// with two menu bars. Layout functions return plain lists; pressed() derives the narrower lists
// from the short ones, and add() rescales a list, stores it for good and registers it.
// qxDialogTemplatesRegister drives this once and must have run before one of these dialogs is
// opened. The order of the items in a list is also the order in which the Tab key visits them, so
// moving a row changes keyboard navigation.
constexpr DWORD kVis = os::WS_VISIBLE;
constexpr DWORD kTab = os::WS_VISIBLE | os::WS_TABSTOP;

// Labels carry ids of their own, so a re-layout from another form finds each of them.
DialogItem label(int id, const char16_t* text, int x, int y, int cx, int cy) {
  return {u"static", text, id, x, y, cx, cy, kVis | os::SS_LEFT};
}
DialogItem edit(int id, int x, int y, int cx, int cy, DWORD extra = 0) {
  return {u"edit", u"", id, x, y, cx, cy, kTab | os::WS_BORDER | os::ES_AUTOHSCROLL | extra};
}
DialogItem check(int id, const char16_t* text, int x, int y, int cx, int cy = 10, DWORD shown = kVis) {
  // With shown passed as 0 the box is created hidden but keeps its tab stop for when it is shown.
  // BS_CHECKBOX does not toggle by itself: the dialog procedure has to set the check mark on a
  // click.
  return {u"button", text, id, x, y, cx, cy, shown | os::WS_TABSTOP | os::BS_CHECKBOX};
}
DialogItem push(int id, const char16_t* text, int x, int y, int cx, int cy = 12) {
  return {u"button", text, id, x, y, cx, cy, kTab | os::BS_PUSHBUTTON};
}
DialogItem group(int id, const char16_t* text, int x, int y, int cx, int cy, DWORD shown = kVis) {
  return {u"button", text, id, x, y, cx, cy, shown | os::BS_GROUPBOX};
}
// A combo box: cy is the closed box and its list together.
DialogItem combo(int id, int x, int y, int cx, int cy, bool editable = false) {
  // An editable box takes typed text as well as a choice from its list, and scrolls when the text
  // is longer than the field; the other kind accepts list entries alone.
  return {u"combobox", u"", id, x, y, cx, cy,
          kTab | os::WS_VSCROLL | (editable ? os::CBS_DROPDOWN | os::CBS_AUTOHSCROLL : os::CBS_DROPDOWNLIST)};
}

// The outer dialogs are popups, while the pages are child windows placed inside the Options
// dialog. DS_CONTROL lets the Tab key move between the controls of a page and those of its parent
// as if they were one dialog.
constexpr DWORD kDialogStyle = os::DS_SETFONT | os::WS_POPUP;
constexpr DWORD kPageStyle = os::DS_SETFONT | os::DS_CONTROL | os::WS_CHILD;

// ---- Options ----------------------------------------------------------------------------

std::vector<DialogItem> options_items(int cx, int cy) {
  // The tab control fills the whole dialog and carries its tabs along the bottom edge, so the
  // pages lie over its upper part. WS_CLIPCHILDREN keeps it from painting over its own child
  // windows.
  return {{u"SysTabControl32", u"", QX_ID_TAB, 0, 0, cx, cy, kTab | os::TCS_BOTTOM | os::WS_CLIPCHILDREN}};
}

// The Translate box has the same rectangle as "Offhook LCD off" and starts hidden, so code that
// shows one of them must hide the other. The colour list at y 133 with a height of 70 reaches 203
// on a page of 150 units; that is the opened list, and the closed box stays within the page.
std::vector<DialogItem> general_portrait() {
  // Two columns of check boxes as wide as the page allows, and each box, button and list as
  // wide as its longest text in the program's font, at every screen size.
  return {
      group(QX_ID_GROUP_USER, u" User settings: ", 2, 1, 151, 48),
      label(2001, u"Name", 6, 12, 28, 9),
      edit(QX_ID_NAME, 34, 10, 114, 12),
      label(2002, u"ID", 6, 24, 28, 9),
      edit(QX_ID_ALIAS, 34, 22, 114, 12),
      label(2003, u"PWD", 6, 36, 28, 9),
      edit(QX_ID_PASSWORD, 34, 34, 114, 12, os::ES_PASSWORD),
      group(QX_ID_GROUP_APP, u" Application settings: ", 2, 51, 151, 99),
      check(QX_ID_AUTOSTART, u"Auto start", 4, 61, 75),
      check(QX_ID_AUTOANSWER, u"Auto answer", 79, 61, 74),
      check(QX_ID_CELLDIALER, u"Cellular dialer", 4, 72, 75),
      check(QX_ID_VIBRATOR, u"Vibrator", 79, 72, 74),
      check(QX_ID_AUTOWAN, u"Autodial 3G data", 4, 83, 75),
      check(QX_ID_BUBBLES, u"Bubble message", 79, 83, 74),
      check(QX_ID_ATTXFER, u"Attended Xfer", 4, 94, 75),
      check(QX_ID_LCDOFF, u"Offhook LCD off", 79, 94, 74),
      check(QX_ID_TRANSLATE, u"Translate number", 79, 94, 74, 10, 0),
      check(QX_ID_SOUNDS, u"Sounds", 3, 106, 40),
      push(QX_ID_CHANGESOUNDS, u"Change sounds", 43, 105, 61),
      push(QX_ID_DIALOPTIONS, u"Dial Options", 104, 105, 49),
      check(QX_ID_STANDBY, u"DC stby (mins)", 4, 120, 72),
      combo(QX_ID_STANDBYTIME, 76, 119, 25, 70),
      label(2005, u"Dial\nProfile", 114, 117, 36, 16),
      label(2004, u"LCD color", 4, 135, 42, 9),
      combo(QX_ID_LCDCOLOR, 46, 133, 66, 70),
      combo(QX_ID_DIALPROFILE, 114, 133, 39, 50),
  };
}

// Keeps the ids of the portrait page, labels included, but has no application group box, as the
// height of 102 units leaves no room for a second frame. The button texts are cut to "Set" and
// "Options" for the same row. Translate again starts hidden in the place of the LCD box.
std::vector<DialogItem> general_short() {
  return {
      group(QX_ID_GROUP_USER, u" User settings: ", 2, 1, 208, 34),
      label(2001, u"Name", 6, 11, 24, 9),
      edit(QX_ID_NAME, 30, 9, 78, 12),
      label(2002, u"ID", 112, 11, 12, 9),
      edit(QX_ID_ALIAS, 126, 9, 80, 12),
      label(2003, u"PWD", 6, 23, 24, 9),
      edit(QX_ID_PASSWORD, 30, 21, 78, 12, os::ES_PASSWORD),
      check(QX_ID_AUTOSTART, u"Auto start", 6, 37, 100),
      check(QX_ID_AUTOANSWER, u"Auto answer", 108, 37, 100),
      check(QX_ID_CELLDIALER, u"Cellular dialer", 6, 47, 100),
      check(QX_ID_VIBRATOR, u"Vibrator", 108, 47, 100),
      check(QX_ID_AUTOWAN, u"Autodial 3G data", 6, 57, 100),
      check(QX_ID_BUBBLES, u"Bubble message", 108, 57, 100),
      check(QX_ID_ATTXFER, u"Attended Xfer", 6, 67, 100),
      check(QX_ID_LCDOFF, u"Offhook LCD off", 108, 67, 100),
      check(QX_ID_TRANSLATE, u"Translate", 108, 67, 60, 10, 0),
      check(QX_ID_SOUNDS, u"Sounds", 6, 78, 40),
      push(QX_ID_CHANGESOUNDS, u"Set", 46, 77, 24),
      check(QX_ID_STANDBY, u"Standby", 74, 78, 44),
      combo(QX_ID_STANDBYTIME, 118, 77, 26, 60),
      push(QX_ID_DIALOPTIONS, u"Options", 150, 77, 44),
      label(2004, u"LCD color", 6, 92, 42, 9),
      combo(QX_ID_LCDCOLOR, 48, 90, 64, 50),
      label(2005, u"Dial\nProfile", 114, 86, 30, 16),
      combo(QX_ID_DIALPROFILE, 146, 90, 62, 40),
  };
}

// Several hidden items share space with visible ones: the two enable boxes lie on the row of the
// first labels, and the TFTP group stands to the right of the SBC group with its field and its
// check box on the same spot. The TFTP field is written out in full because edit() would make it
// visible and give it a tab stop.
std::vector<DialogItem> comms_portrait() {
  // Four bands, each group as wide as the page: the video group's title takes the whole
  // width, and the lists are as wide as their longest entries in the program's font.
  return {
      group(QX_ID_GROUP_SIP, u" SIP Servers / digits: ", 2, 1, 151, 65),
      check(QX_ID_OUTPROXY_ENA, u"Outbnd proxy", 6, 8, 60, 9, 0),
      check(QX_ID_REG_ENA, u"Regstr", 70, 8, 40, 9, 0),
      label(2101, u"Outbound proxy", 6, 8, 96, 9),
      label(2102, u"Port", 106, 8, 24, 9),
      combo(QX_ID_PROXY, 6, 17, 98, 60, true),
      edit(QX_ID_PROXY_PORT, 106, 17, 24, 12, os::ES_NUMBER),
      push(QX_ID_PING, u"Ping", 132, 17, 19),
      label(2103, u"Registrar proxy", 6, 30, 96, 9),
      label(2104, u"Port", 106, 30, 24, 9),
      label(2105, u"TTL", 132, 30, 19, 9),
      combo(QX_ID_REGISTRAR, 6, 39, 98, 60, true),
      edit(QX_ID_REG_PORT, 106, 39, 24, 12, os::ES_NUMBER),
      edit(QX_ID_TTL, 132, 39, 19, 12, os::ES_NUMBER),
      label(2106, u"Digits", 6, 55, 24, 9),
      combo(QX_ID_DIGITS, 32, 53, 119, 80),
      group(QX_ID_GROUP_AUDIO, u" Audio: codec/frame (ms)/AEC", 2, 67, 151, 23),
      combo(QX_ID_CODEC, 6, 76, 62, 70),
      combo(QX_ID_FRAME, 70, 76, 26, 50),
      combo(QX_ID_AEC, 98, 76, 26, 40),
      group(QX_ID_GROUP_SBC, u" SBC: ", 2, 91, 62, 23),
      combo(QX_ID_SBC, 6, 100, 56, 50),
      group(QX_ID_GROUP_VIDEO, u" Video: codec/enable/size/rate control", 2, 115, 151, 35),
      check(QX_ID_VIDEO_RX, u"Rx", 6, 124, 22),
      check(QX_ID_VIDEO_TX, u"Tx", 30, 124, 22),
      check(QX_ID_VIDEO_CIF, u"CIF (Rx)", 54, 124, 44),
      check(QX_ID_VIDEO_ADAPTIVE, u"Adaptive", 100, 124, 48),
      combo(QX_ID_VIDEO_CODEC, 6, 136, 40, 30),
      combo(QX_ID_VIDEO_RATE, 48, 136, 40, 60),
      group(QX_ID_GROUP_TFTP, u" TFTP server: ", 66, 91, 87, 23, 0),
      {u"edit", u"", QX_ID_TFTP_SERVER, 70, 100, 46, 12, os::WS_BORDER | os::ES_AUTOHSCROLL},
      check(QX_ID_TFTP_ALWAYS, u"Always check", 70, 100, 46, 10, 0),
  };
}

// This form and the portrait one do not hold the same ids: the port and digit labels and the TFTP
// items are missing here, while the digit group exists just here. Code that moves controls from
// one form to the other has to allow for an id found in one of them alone. The hidden Adaptive box
// covers the same spot as the CIF box.
std::vector<DialogItem> comms_short() {
  return {
      group(QX_ID_GROUP_SIP, u" SIP Servers: ", 2, 1, 208, 46),
      check(QX_ID_OUTPROXY_ENA, u"Outbnd proxy", 6, 10, 60, 9, 0),
      check(QX_ID_REG_ENA, u"Regstr", 70, 10, 40, 9, 0),
      label(2101, u"Proxy", 6, 12, 40, 9),
      combo(QX_ID_PROXY, 46, 10, 94, 60, true),
      edit(QX_ID_PROXY_PORT, 142, 10, 28, 12, os::ES_NUMBER),
      push(QX_ID_PING, u"Ping", 172, 10, 34),
      label(2103, u"Registrar proxy", 6, 25, 40, 18),
      combo(QX_ID_REGISTRAR, 46, 26, 94, 60, true),
      edit(QX_ID_REG_PORT, 142, 26, 28, 12, os::ES_NUMBER),
      label(2105, u"TTL", 172, 28, 12, 9),
      edit(QX_ID_TTL, 184, 26, 22, 12, os::ES_NUMBER),
      group(QX_ID_GROUP_AUDIO, u" Audio: codec/frame (ms)/AEC", 2, 48, 124, 26),
      combo(QX_ID_CODEC, 6, 58, 60, 60),
      combo(QX_ID_FRAME, 68, 58, 28, 50),
      combo(QX_ID_AEC, 98, 58, 24, 40),
      group(QX_ID_GROUP_DIGIT, u" Digit: ", 128, 48, 82, 26),
      combo(QX_ID_DIGITS, 132, 58, 74, 80),
      group(QX_ID_GROUP_SBC, u" SBC: ", 2, 75, 80, 24),
      combo(QX_ID_SBC, 6, 84, 72, 50),
      group(QX_ID_GROUP_VIDEO, u" Video: codec/enable/size/rate control", 84, 75, 126, 24),
      check(QX_ID_VIDEO_RX, u"Rx", 88, 85, 18),
      check(QX_ID_VIDEO_TX, u"Tx", 108, 85, 18),
      combo(QX_ID_VIDEO_CODEC, 128, 84, 22, 30),
      check(QX_ID_VIDEO_CIF, u"CIF (Rx)", 152, 85, 30),
      check(QX_ID_VIDEO_ADAPTIVE, u"Adaptive", 152, 85, 30, 10, 0),
      combo(QX_ID_VIDEO_RATE, 184, 84, 22, 50),
  };
}

// ---- About and Configuration -------------------------------------------------------------

// The picture at the top left, the subtitle beside it, the HTML area below both.
std::vector<DialogItem> about_items(int cx, int cy, int html_height) {
  // The HTML area is measured up from the bottom edge with 2 units left free: 166 - 130 - 2 puts
  // it at 34 in portrait, and 116 - 85 - 2 at 29 on the short screen. The picture and subtitle get
  // what is above it, so html_height must leave top greater than 6 or the subtitle has no height.
  const int top = cy - html_height - 2;
  return {
      {u"static", u"", QX_ID_ABOUT_IMAGE, 2, 1, 68, top - 2, kVis | os::SS_BITMAP | os::SS_CENTERIMAGE},
      {u"static", u"", QX_ID_ABOUT_SUBTITLE, 72, 4, cx - 74, top - 6, kVis | os::SS_LEFT},
      {u"static", u"", QX_ID_ABOUT_HTML, 2, top, cx - 4, html_height, kVis | os::SS_SUNKEN},
  };
}

// Three frames of 38 units repeat every 40, one for each subject. The TFTP field and check box use
// the same ids as those on the communication page. The two address fields are read-only: their
// text can be selected and copied but not typed over.
std::vector<DialogItem> config_portrait() {
  return {
      group(QX_ID_CFG_GROUP_TFTP, u" TFTP server: ", 2, 1, 158, 38),
      label(2201, u"TFTP server", 6, 12, 50, 9),
      edit(QX_ID_TFTP_SERVER, 58, 10, 98, 12),
      check(QX_ID_TFTP_ALWAYS, u"Always check", 58, 25, 90),
      group(QX_ID_CFG_GROUP_USER, u" User: ", 2, 41, 158, 38),
      label(2202, u"Name", 6, 52, 50, 9),
      edit(QX_ID_CFG_NAME, 58, 50, 98, 12),
      label(2203, u"Password", 6, 65, 50, 9),
      edit(QX_ID_CFG_PASSWORD, 58, 63, 98, 12, os::ES_PASSWORD),
      group(QX_ID_CFG_GROUP_WLAN, u" WLAN: ", 2, 81, 158, 38),
      label(2204, u"IP address", 6, 92, 50, 9),
      edit(QX_ID_CFG_ADDRESS, 58, 90, 98, 12, os::ES_READONLY),
      label(2205, u"MAC address", 6, 105, 50, 9),
      edit(QX_ID_CFG_MAC, 58, 103, 98, 12, os::ES_READONLY),
  };
}

// The same controls as in portrait, set two to a row in frames of 26 units, which brings the last
// frame down to 83 of the 117 units.
std::vector<DialogItem> config_short() {
  return {
      group(QX_ID_CFG_GROUP_TFTP, u" TFTP server: ", 2, 1, 211, 26),
      label(2201, u"TFTP server", 6, 13, 50, 9),
      edit(QX_ID_TFTP_SERVER, 56, 11, 80, 12),
      check(QX_ID_TFTP_ALWAYS, u"Always check", 140, 12, 70),
      group(QX_ID_CFG_GROUP_USER, u" User: ", 2, 29, 211, 26),
      label(2202, u"Name", 6, 41, 26, 9),
      edit(QX_ID_CFG_NAME, 32, 39, 66, 12),
      label(2203, u"Password", 102, 41, 44, 9),
      edit(QX_ID_CFG_PASSWORD, 146, 39, 64, 12, os::ES_PASSWORD),
      group(QX_ID_CFG_GROUP_WLAN, u" WLAN: ", 2, 57, 211, 26),
      label(2204, u"IP address", 6, 69, 50, 9),
      edit(QX_ID_CFG_ADDRESS, 56, 67, 70, 12, os::ES_READONLY),
      label(2205, u"MAC", 130, 69, 20, 9),
      edit(QX_ID_CFG_MAC, 150, 67, 60, 12, os::ES_READONLY),
  };
}

// The model-37 form of a short-screen item list: x and widths pressed to 160 of 216 units,
// with labels renamed where the narrower form says less.
std::vector<DialogItem> pressed(std::vector<DialogItem> items,
                                const std::vector<std::pair<int, const char16_t*>>& renames) {
  for (DialogItem& i : items) {
    i.x = i.x * 160 / 216;
    // Position and width are both rounded down, so neighbours may move apart by a unit but cannot
    // start to overlap: x 30 with width 78 becomes 22 and 57, ending at 79 where the exact edge is
    // 80. Heights and y stay as they are.
    i.cx = i.cx * 160 / 216;
    for (const auto& [id, text] : renames)
      if (i.id == id) i.text = text;
  }
  return items;
}

// Keeps the items beside the template that points at them, so both have the same lifetime.
struct Store {
  std::vector<DialogItem> items;
  DialogTemplate dialog;
};

// The layouts above are drawn in units of a font 6 pixels wide on average; the stand-in for
// "Tahoma" here averages 7, so the same screens are 6/7 as many units wide.
int narrow(int x) { return (x * 6 + 3) / 7; }

void add(int id, DWORD style, int cx, int cy, const char16_t* caption, std::vector<DialogItem> items) {
  for (DialogItem& i : items) {
    // Both edges are scaled and the width is taken from their difference, so boxes that touched
    // still touch. A box at 4 with width 75 becomes 3 to 68, and its neighbour at 79 starts at 68;
    // scaling the width alone would give 64 and leave a gap. The right edge has to be worked out
    // before i.x is overwritten.
    const int right = narrow(i.x + i.cx);
    i.x = narrow(i.x);
    i.cx = right - i.x;
  }
  auto* s = new Store{std::move(items), {}};  // lives as long as the program: a resource
  s->dialog.style = style;
  s->dialog.cx = narrow(cx);
  s->dialog.cy = cy;
  s->dialog.caption = caption;
  // Taken from the stored vector and not from the parameter, which has been moved from. Adding or
  // removing items after this point would leave the pointer and the count out of date.
  s->dialog.items = s->items.data();
  s->dialog.item_count = static_cast<int>(s->items.size());
  os::RegisterDialogTemplate(nullptr, id, &s->dialog);
}

// The button arrays and bars stand at namespace scope because the registration is given their
// addresses. The number in a bar must match the length of its array.
const os::MenuBarButton kDoneButtons[] = {{QXCMD_DONE, u"Done", 0}};
const os::MenuBarTemplate kDoneBar = {kDoneButtons, 1};
const os::MenuBarButton kApplyButtons[] = {{QXCMD_APPLY, u"Apply", 0}, {QXCMD_CANCEL, u"Cancel", 0}};
const os::MenuBarTemplate kApplyBar = {kApplyButtons, 2};

}  // namespace

void qxDialogTemplatesRegister() {
  static std::once_flag once;
  // The menu commands call this before opening a dialog, so it runs many times in a session. The
  // once-flag makes later calls do nothing; without it, each opening would allocate and register
  // another full set of stores.
  std::call_once(once, [] {
    const char16_t* options = u"Duvra Options";
    // An Options form is larger than its pages to leave room for the tabs: 159 by 166 around 155
    // by 150 in portrait, 216 by 118 around 212 by 102 on the short screen, and 160 by 116 around
    // 157 by 102 on model 37. Change the sizes together.
    add(QX_DLG_OPTIONS, kDialogStyle, 159, 166, options, options_items(159, 166));
    add(QX_DLG_OPTIONS_SHORT, kDialogStyle, 216, 118, options, options_items(216, 118));
    add(QX_DLG_OPTIONS_M37, kDialogStyle, 160, 116, options, options_items(160, 116));
    add(QX_DLG_GENERAL, kPageStyle, 155, 150, nullptr, general_portrait());
    add(QX_DLG_GENERAL_SHORT, kPageStyle, 212, 102, nullptr, general_short());
    std::vector<DialogItem> g37 = general_short();
    std::erase_if(g37, [](const DialogItem& i) { return i.id == QX_ID_GROUP_APP; });
    // The narrower boxes need shorter words: the Options button drops from 44 to 32 units when
    // pressed, before add() narrows it further, so it reads "Set".
    add(QX_DLG_GENERAL_M37, kPageStyle, 157, 102, nullptr,
        pressed(g37, {{QX_ID_BUBBLES, u"Notification"}, {QX_ID_DIALOPTIONS, u"Set"}}));
    add(QX_DLG_COMMS, kPageStyle, 155, 150, nullptr, comms_portrait());
    add(QX_DLG_COMMS_SHORT, kPageStyle, 212, 102, nullptr, comms_short());
    std::vector<DialogItem> c37 = comms_short();
    // Drops the two hidden enable boxes and the frame around the digit list. The list itself
    // stays, which is why the audio group's new title below also names the digits.
    std::erase_if(c37, [](const DialogItem& i) {
      return i.id == QX_ID_OUTPROXY_ENA || i.id == QX_ID_REG_ENA || i.id == QX_ID_GROUP_DIGIT;
    });
    add(QX_DLG_COMMS_M37, kPageStyle, 157, 102, nullptr,
        pressed(c37, {{QX_ID_GROUP_SIP, u" SIP servers: addr/port/TTL "},
                      {QX_ID_GROUP_AUDIO, u" Audio: codec/frame (ms)/AEC/digits"}}));

    // Static because add() keeps the pointer in the template; an ordinary local array would be
    // gone once this function returned.
    static const char16_t kAboutCaption[] = u"About Zenvaro Duvra\u2122";
    add(QX_DLG_ABOUT, kDialogStyle, 167, 166, kAboutCaption, about_items(167, 166, 130));
    add(QX_DLG_ABOUT_SHORT, kDialogStyle, 212, 116, kAboutCaption, about_items(212, 116, 85));
    add(QX_DLG_ABOUT_M37, kDialogStyle, 166, 116, kAboutCaption, about_items(166, 116, 85));
    const char16_t* config = u"Configuration";
    add(QX_DLG_CONFIG, kDialogStyle, 162, 166, config, config_portrait());
    add(QX_DLG_CONFIG_SHORT, kDialogStyle, 215, 117, config, config_short());
    // An empty rename list leaves the labels as they are, and the items are just pressed to the
    // narrower width.
    add(QX_DLG_CONFIG_M37, kDialogStyle, 160, 116, config, pressed(config_short(), {}));

    os::RegisterMenuBar(nullptr, QX_MENUBAR_DONE, &kDoneBar);
    os::RegisterMenuBar(nullptr, QX_MENUBAR_APPLY, &kApplyBar);
  });
}
