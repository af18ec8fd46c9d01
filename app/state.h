// The phone program's application state: one static record, `AppState`, with the settings
// (`AppSettings`) and the call-state words (`CallState`) inside it, the module flags beside
// it, and the numbers that travel between the parts of the application: the private window
// messages, the WM_COMMAND identifiers, the on-screen key identifiers and the timer ids.
//
// Threads: the user-interface thread owns the record; the start-up stage worker, the network
// monitor and the re-registration thread write the words named in their modules. Words
// shared between threads are std::atomic so the program is free of data races; texts written
// off the user-interface thread (the local address) are copied whole before they are shown.
// Bounds: every text is a terminated UTF-16 array of the size given; writers go through
// qxTextCopy, which cuts to the field and keeps the terminator.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "os/user/window.h"

constexpr int QX_TEXT_MAX = 260;     // texts of 259 characters and a terminator
constexpr int QX_ADDRESS_MAX = 20;   // local address text
constexpr int QX_DIALBOX_MAX = 260;  // the dial box field; keys enter at most 80 characters
constexpr int QX_DIALBOX_KEYS = 80;

// Private window messages of the main window (numbers kept: other programs send them).
constexpr os::UINT QXM_APP_INIT = 0xC98;
constexpr os::UINT QXM_STAGE_DONE = 0xC99;
constexpr os::UINT QXM_TRAY_NOTIFY = 0xCA2;
constexpr os::UINT QXM_CALL_REQUEST = 0xCA3;
constexpr os::UINT QXM_SMS_RECEIVED = 0xCA7;
constexpr os::UINT QXM_MAIN_RESTORE = 0xCB1;
constexpr os::UINT QXM_RING_MEDIA_READY = 0xCB2;

// WM_COMMAND identifiers (low 16 bits of wParam).
enum : uint32_t {
  QXCMD_DIAL = 2144,
  QXCMD_INCOMING_CALL = 2145,
  QXCMD_CALL_CONNECTED = 2146,
  QXCMD_HANGUP = 2147,
  QXCMD_CALL_ENDED = 2148,
  QXCMD_AUDIO_STARTED = 2154,
  QXCMD_AUDIO_STOPPED = 2155,
  QXCMD_VIDEO_STARTED = 2156,
  QXCMD_VIDEO_STOPPED = 2157,
  QXCMD_REG_STATE = 2158,
  QXCMD_RTCP_STATS = 2159,
  QXCMD_DIGIT_RECEIVED = 2164,
  QXCMD_REMOTE_RINGING = 2165,
  QXCMD_CALL_HELD = 2166,
  QXCMD_XFER_STATE = 2167,
  QXCMD_SIP_STATUS = 2168,
  QXCMD_REMOTE_MEDIA = 2169,
  QXCMD_MESSAGE_RECEIVED = 2170,
  QXCMD_SESSION_TIMER = 2171,
  QXCMD_PEER_TEXT_A = 2172,
  QXCMD_PEER_TEXT_B = 2173,
  QXCMD_LCD_INFO = 2174,
  QXCMD_VOICEMAIL = 2175,
  QXCMD_RINGING_NAME = 2176,
  QXCMD_PHONE_SETTINGS = 1114,
  QXCMD_CONFIGURATION = 1137,
  QXCMD_PREVIEW = 3274,
  QXCMD_ABOUT = 30003,
  QXCMD_EXIT = 30004,
  QXCMD_OPTIONS = 30005,
  QXCMD_HELP = 30006,
  QXCMD_UPDATES = 30007,
  QXCMD_MAIN_MENU = 30010,
  QXCMD_LEFT_KEY = 30012,
  QXCMD_CALL_LOG = 3066,
};

// Call kinds carried in lParam of the call commands.
constexpr int QX_CALL_VOIP = 10;
constexpr int QX_CALL_CELL = 20;

// On-screen keys of the main screen.
enum : uint32_t {
  QXBTN_0 = 3024,
  QXBTN_1 = 3025,
  QXBTN_2 = 3026,
  QXBTN_3 = 3027,
  QXBTN_4 = 3028,
  QXBTN_5 = 3029,
  QXBTN_6 = 3030,
  QXBTN_7 = 3031,
  QXBTN_8 = 3032,
  QXBTN_9 = 3033,
  QXBTN_STAR = 3034,
  QXBTN_HASH = 3035,
  QXBTN_DOT = 3036,
  QXBTN_BACK = 3037,
  QXBTN_CLEAR = 3038,
  QXBTN_TALK = 3039,
  QXBTN_END = 3040,
  QXBTN_VIDEO = 3041,
  QXBTN_TRANSFER = 3042,
  QXBTN_AUDIO_PANEL = 3043,
  QXBTN_VIDEO_PANEL = 3044,
  QXBTN_HANGUP = 3045,
  QXBTN_KEYPAD = 3046,
  QXBTN_ZOOM = 3047,
  QXBTN_FLASH = 3048,
  QXBTN_HOLD = 3049,
  QXBTN_CONTACTS = 3050,
  QXBTN_IGNORE = 3054,
};

// Timers of the main window.
enum : uint32_t {
  QX_TIMER_PANEL = 3084,
  QX_TIMER_RING_BLINK = 3085,
  QX_TIMER_CALL_TIME = 3087,
  QX_TIMER_HOLD_BLINK = 3088,
  QX_TIMER_SIGNAL = 3089,
  QX_TIMER_POSTDIAL = 3091,
};

// Taskbar icon: one icon, its images by state.
constexpr uint32_t QX_TRAY_ICON_ID = 114;
constexpr uint32_t QX_TRAY_IMAGE_IDLE = 114;
constexpr uint32_t QX_TRAY_IMAGE_WAIT = 116;
constexpr uint32_t QX_TRAY_IMAGE_BUSY = 117;

// Start-up stage words.
constexpr int QX_STAGE_COMM = 1;
// The worker's last stage is done and the final step is queued for the user-interface thread.
constexpr int QX_STAGE_LAST = 5;
// Start-up has ended: the final step has run on the user-interface thread.
constexpr int QX_STAGE_FINAL = 10;
constexpr int QX_STAGE_FAILED = 99;

// The registry-backed settings (names are the registry value names; kinds by prefix:
// b flag, dw number, sz text).
struct AppSettings {
  char16_t szUserName[QX_TEXT_MAX];
  char16_t szUserAlias1[QX_TEXT_MAX];
  uint32_t bNotifySnd;
  uint32_t bAutoAnswer;
  uint32_t bAttendedXfer;
  uint32_t dwLcdColor;
  uint32_t bPhoneDialer;
  uint32_t bRealDTMF;
  uint32_t bVibrator;
  uint32_t bUseAEC;
  uint32_t dwAECdelayLen;
  uint32_t bUseAGC;
  uint32_t bStandbyEna;
  uint32_t dwStandbyTime;
  uint32_t bAutoWAN;
  uint32_t bBubbles;
  uint32_t dwBandwidth;
  uint32_t bVideoTx;
  uint32_t bVideoRx;
  uint32_t bVideoRxCIF;
  char16_t szVidCodecName[QX_TEXT_MAX];
  uint32_t dwRemEncVideo;
  uint32_t dwVidContrast;
  uint32_t dwVidBrightness;
  uint32_t bVidEncAdaptive;
  uint32_t dwVidEncRate;
  uint32_t dwVidEncRateIdx;
  uint32_t bSingleCodec;
  char16_t szAudName[QX_TEXT_MAX];
  uint32_t dwAudCodec;
  uint32_t dwAudSizeTx;
  uint32_t dwAudSizeRx;
  uint32_t dwAudSizeIdx;
  uint32_t dwAudJitter;
  uint32_t dwAudBufNum;
  uint32_t dwRTPtimeout;
  uint32_t bTranslate;
  uint32_t dwNumSDentries;
  uint32_t bSIPdebugLog;
  uint32_t bSIPoutproxyEna;
  uint32_t bSIPregEna;
  uint32_t bSIPrportEnable;
  uint32_t bNatEnable;
  uint32_t bSIPsymmetricCodec;
  uint32_t dwSIPsessiontimer;
  uint32_t dwSIPproxyAddrNum;
  uint32_t dwSIPproxyAddrIdx;
  char16_t szSIPportProxy[QX_TEXT_MAX];
  uint32_t dwSIPproxyRegNum;
  uint32_t dwSIPproxyRegIdx;
  char16_t szSIPportReg[QX_TEXT_MAX];
  char16_t szSIPttl[QX_TEXT_MAX];
  char16_t szSIPpwd[QX_TEXT_MAX];  // kept in the registry file only; never shown or logged
  uint32_t bSIPdirectDial;
  uint32_t dwSIPdtmf;
  uint32_t dwSIPsbc;
  uint32_t bSIPvpn;
  uint32_t bMIMEenableMsgs;
  uint32_t bMIMEphotoID;
  uint32_t bDisplayDisable;
  uint32_t bStatsEna;
  uint32_t dwVolVoIP;
  uint32_t dwVolWAN;
  uint32_t dwVolPage;
  uint32_t bAutoStart;
  uint32_t bUseTFTP;
  char16_t szTFTPserver[QX_TEXT_MAX];
  uint32_t dwDialProfile;
};

// The call-state words.
struct CallState {
  uint32_t page_call;
  std::atomic<uint32_t> dialling;
  std::atomic<uint32_t> incoming_kind;  // 0, QX_CALL_VOIP, QX_CALL_CELL: a call rings
  std::atomic<uint32_t> connected;
  std::atomic<uint32_t> hanging_up;
  std::atomic<uint32_t> media_idle;
  uint32_t on_hold;
  os::HWND menu_bar_window;
  os::HWND about_dialog;
  os::HWND options_dialog;
  os::HWND configuration_dialog;
};

struct AppState {
  os::HWND main_window;
  uintptr_t instance;
  uintptr_t tools_popup;
  std::atomic<int> stage;
  char16_t skin_file[QX_TEXT_MAX];
  char16_t app_name[QX_TEXT_MAX];
  char16_t app_title[QX_TEXT_MAX];
  char16_t program_folder[QX_TEXT_MAX];
  int device_model;
  std::atomic<int> wlan_signal;
  int screen_scale;
  int client_width;
  int client_height;
  char16_t device_id[QX_TEXT_MAX];
  // SMS: the service (receiver) is open, and the last SMS text taken from its queue. No path
  // of the phone opens the service here, so the flag stays 0 and the SMS branches are inert.
  int sms_open;
  char16_t sms_text[QX_TEXT_MAX];
  std::atomic<int> network_up;
  char16_t local_address[QX_ADDRESS_MAX];
  std::atomic<int> camera_present;
  char16_t dial_box[QX_DIALBOX_MAX];
  // The dial box as it was before the first touch tone of the current call was appended to
  // it; tones_in_dial_box is set from that tone until the call ends, when the box gets this
  // text back, so the tones never join the number that TALK dials next.
  char16_t dial_box_before_tones[QX_DIALBOX_MAX];
  int tones_in_dial_box;
  uint32_t call_start_tick;
  char16_t caller_name[QX_TEXT_MAX];
  char16_t caller_uri[QX_TEXT_MAX];
  uint32_t dial_on_start;
  int cell_line_open;   // never set: the cellular paths stay inert
  int cell_available;
  int call_medium;      // 0, QX_CALL_VOIP, QX_CALL_CELL
  int video_in_call;
  int hold_allowed;
  std::atomic<int> registered;
  char16_t proxy_address[QX_TEXT_MAX];
  char16_t registrar_address[QX_TEXT_MAX];
  int service_unavailable;
  int picture_view_shown;
  int os_checks[5];     // PocketPC 3.x, 4.20, 4.21, 5.1, 5.2
  int wireless_mmx;
  int symbol_group;
  int key_hook_installed;
  int easy_edit;
  char16_t easy_edit_text[QX_TEXT_MAX];
  char16_t post_dial[QX_TEXT_MAX];  // the dialled number from its first pause on
  int post_dial_pending;
  AppSettings settings;
  CallState call;
};

// Module flags beside the state record, all zero at start.
struct AppFlags {
  std::atomic<int> panel_timer;
  std::atomic<int> ring_blink;
  std::atomic<int> call_timer;
  std::atomic<int> hold_blink;
  std::atomic<int> signal_timer;
  std::atomic<int> close_after_hangup;
  std::atomic<int> blink_phase;
  std::atomic<int> start_hidden;    // -m
  std::atomic<int> hangup_request;  // -h
  std::atomic<int> answer_request;  // -a on this start's command line (not the stored setting)
  std::atomic<int> initialised;     // QXM_APP_INIT handled
  std::atomic<int> registered_once;
  std::atomic<int> register_now;
};

// The last RTCP report, shown with the call statistics (written by the user-interface thread,
// read by the network monitor).
struct RtcpStats {
  std::atomic<int> jitter_ms;
  std::atomic<int> packets_lost;
};

extern AppState g_app;
extern AppFlags g_app_flags;
extern RtcpStats g_rtcp_stats;

// Clears the whole state record and the module flags (program entry, and tests).
void qxAppStateReset();

// Bounded text helpers of the application: copy with the terminator kept (the text is cut to
// capacity - 1 characters), length, and equality. Nulls read as empty texts.
size_t qxTextLen(const char16_t* text);
size_t qxTextLen(const char16_t* text, size_t capacity);
void qxTextCopy(char16_t* out, size_t capacity, const char16_t* text);
bool qxTextEqual(const char16_t* a, const char16_t* b);

template <size_t N>
inline void qxTextCopy(char16_t (&out)[N], const char16_t* text) {
  qxTextCopy(out, N, text);
}
