// The templates of the phone's settings dialogs and their menu bars, as resource tables in
// dialog units: Options (105 with its pages), About (103) and Configuration (145), each in a
// portrait, a short-screen and a model-37 short-screen form. Registered once, before the
// first dialog opens; user-interface thread.
#pragma once

// Dialog templates.
constexpr int QX_DLG_ABOUT = 103;
constexpr int QX_DLG_ABOUT_SHORT = 129;
constexpr int QX_DLG_ABOUT_M37 = 131;
constexpr int QX_DLG_OPTIONS = 105;
constexpr int QX_DLG_OPTIONS_SHORT = 138;
constexpr int QX_DLG_OPTIONS_M37 = 139;
constexpr int QX_DLG_GENERAL = 112;
constexpr int QX_DLG_GENERAL_SHORT = 132;
constexpr int QX_DLG_GENERAL_M37 = 133;
constexpr int QX_DLG_COMMS = 107;
constexpr int QX_DLG_COMMS_SHORT = 134;
constexpr int QX_DLG_COMMS_M37 = 136;
constexpr int QX_DLG_CONFIG = 145;
constexpr int QX_DLG_CONFIG_SHORT = 148;
constexpr int QX_DLG_CONFIG_M37 = 147;

// Menu bars: "Done", and "Apply" / "Cancel".
constexpr int QX_MENUBAR_DONE = 150;
constexpr int QX_MENUBAR_APPLY = 151;
constexpr int QXCMD_DONE = 30018;
constexpr int QXCMD_APPLY = 30021;
constexpr int QXCMD_CANCEL = 30024;

// Control ids of the dialogs.
enum : int {
  // Options
  QX_ID_TAB = 1025,
  // General page
  QX_ID_NAME = 1031,
  QX_ID_ALIAS = 1117,
  QX_ID_PASSWORD = 1118,
  QX_ID_AUTOSTART = 1055,
  QX_ID_AUTOANSWER = 1015,
  QX_ID_CELLDIALER = 1066,
  QX_ID_VIBRATOR = 1065,
  QX_ID_AUTOWAN = 1042,
  QX_ID_BUBBLES = 1083,
  QX_ID_ATTXFER = 1043,
  QX_ID_TRANSLATE = 1035,
  QX_ID_DIALOPTIONS = 1060,
  QX_ID_SOUNDS = 1020,
  QX_ID_CHANGESOUNDS = 1010,
  QX_ID_LCDOFF = 1056,
  QX_ID_STANDBY = 1067,
  QX_ID_STANDBYTIME = 1040,
  QX_ID_LCDCOLOR = 1039,
  QX_ID_DIALPROFILE = 1041,
  QX_ID_GROUP_USER = 1112,
  QX_ID_GROUP_APP = 1123,
  // Comms page
  QX_ID_OUTPROXY_ENA = 1084,
  QX_ID_REG_ENA = 1085,
  QX_ID_PROXY = 1022,
  QX_ID_PROXY_PORT = 1076,
  QX_ID_PING = 1082,
  QX_ID_REGISTRAR = 1023,
  QX_ID_REG_PORT = 1087,
  QX_ID_TTL = 1077,
  QX_ID_CODEC = 1058,
  QX_ID_FRAME = 1057,
  QX_ID_AEC = 1115,
  QX_ID_SBC = 1028,
  QX_ID_DIGITS = 1026,
  QX_ID_VIDEO_RX = 1013,
  QX_ID_VIDEO_TX = 1001,
  QX_ID_VIDEO_CODEC = 1059,
  QX_ID_VIDEO_CIF = 1014,
  QX_ID_VIDEO_ADAPTIVE = 998,
  QX_ID_VIDEO_RATE = 999,
  QX_ID_TFTP_SERVER = 1078,
  QX_ID_TFTP_ALWAYS = 1003,
  QX_ID_GROUP_SIP = 1109,
  QX_ID_GROUP_VIDEO = 1120,
  QX_ID_GROUP_AUDIO = 1119,
  QX_ID_GROUP_SBC = 1121,
  QX_ID_GROUP_DIGIT = 1122,
  QX_ID_GROUP_TFTP = 1129,
  // About
  QX_ID_ABOUT_IMAGE = 1116,
  QX_ID_ABOUT_SUBTITLE = 1002,
  QX_ID_ABOUT_HTML = 1050,
  // Configuration (1003 and 1078 as on the Comms page)
  QX_ID_CFG_NAME = 1079,
  QX_ID_CFG_PASSWORD = 1136,
  QX_ID_CFG_ADDRESS = 1081,
  QX_ID_CFG_MAC = 1080,
  QX_ID_CFG_GROUP_TFTP = 1140,
  QX_ID_CFG_GROUP_USER = 1134,
  QX_ID_CFG_GROUP_WLAN = 1138,
};

// Registers every template and menu bar above (idempotent).
void qxDialogTemplatesRegister();
