// Staged start-up and the background threads that keep the phone connected.
//
// After QXM_APP_INIT a chain of QXM_STAGE_DONE messages runs one stage at a time on a
// short-lived worker thread (1 network, provisioning and communication; 2; 3 dialing
// location; 4 network monitor) and the final step on the user-interface thread. Afterwards
// the network monitor watches the local address (loss: hang up, "warning: WiFi
// unavailable!"; return: "network back online" and a re-registration) and one-shot
// re-registration runs send the registration again after a short wait.
//
// Threads: the stage worker, the monitor and the re-registration runs write the atomic
// words of AppState and the local address (under its own lock, qxLocalAddressGet/Set);
// they reach the main window by posted messages and set status texts through the main
// screen. Shutdown (qxStartupStop, user-interface thread) waits, bounded and serving sent
// messages, until none of them runs any more, then stops communication.
//
// Communication itself lives in a library of its own (app/comm); the program hands its
// functions over with qxCommLinkSet before start-up. Without them stage 1 cannot start
// communication and start-up ends at stage 99.
#pragma once

#include "os/user/window.h"

struct QxCommLink {
  // Fills the communication configuration from AppState (start-up fill) and starts
  // communication: 1 started, 0 failed (its message box already shown).
  int (*start)();
  // Stops communication (shutdown).
  void (*stop)();
  // Sends the account and line configuration again.
  void (*register_again)();
  // Stores the local address in the configuration and hands it to the phone core.
  void (*address_set)(const char16_t* address);
  // Around the main window's handling of a WM_COMMAND: the notice's data is ready before
  // and handed back after. notice_begin returns 0 when the command's lParam is not a record
  // of the notices that may be read now (the command is then dropped), else 1.
  int (*notice_begin)(unsigned command, os::LPARAM lParam);
  void (*notice_done)(unsigned command, os::LPARAM lParam);
  // Sends a touch tone in the call (nothing without a call up).
  void (*dtmf)(char16_t digit, int duration_ms);
  // Sends a MESSAGE request with the body to the target.
  void (*message_send)(const char16_t* target, const char16_t* content_type, const char* body, int body_length,
                       const char16_t* disposition, const char16_t* encoding, const char16_t* language,
                       const char16_t* mime_version);
  // After the settings dialogs: refills the communication configuration from the settings
  // and pushes it (new account, servers, codec, touch-tone mode).
  void (*reconfigure)();
  // Calls (the facade's call functions on its own configuration record): place (kind 0) or
  // answer (kind 10) with the number, the audio mode and whether a thread of its own starts
  // it; connected with the volume and the speaker flag; hang up (ringing set: decline the
  // ringing call first); ended (the stand-by setting is copied first); hold or resume;
  // transfer to the target (blind 0, attended 1).
  void (*call_start)(int kind, const char16_t* number, int audio_mode, int own_thread);
  void (*call_connected)(int volume, int speaker);
  void (*call_hangup)(int ringing);
  void (*call_ended)(int kind, int standby_enabled);
  void (*hold)();
  void (*transfer)(const char16_t* target, int attended);
  // A session interval demanded by a peer becomes the configuration's session timer.
  void (*session_timer_set)(int seconds);
  // The handheld's radio audio path (model 36): on before a VoIP call is placed, off with
  // the radio audio routed back when it ends.
  void (*radio_path)(int on);
};

// The functions of communication (null: none).
void qxCommLinkSet(const QxCommLink* link);

// Notice handling around WM_COMMAND (nothing without a link).
// 0 when the command must be dropped unread: it should carry a record of the notices and its
// lParam is not one they vouch for (always so without communication). Else 1.
int qxCommNoticeBegin(unsigned command, os::LPARAM lParam);
void qxCommNoticeDone(unsigned command, os::LPARAM lParam);
// The settings pushed to communication again (nothing without a link).
void qxCommLinkReconfigure();
// A touch tone and a MESSAGE through the link (nothing without one).
void qxCommLinkDtmf(char16_t digit, int duration_ms);
void qxCommLinkMessageSend(const char16_t* target, const char16_t* content_type, const char* body, int body_length,
                           const char16_t* disposition, const char16_t* encoding, const char16_t* language,
                           const char16_t* mime_version);

// The call functions through the link (nothing without one).
void qxCommLinkCallStart(int kind, const char16_t* number, int audio_mode, int own_thread);
void qxCommLinkCallConnected(int volume, int speaker);
void qxCommLinkCallHangup(int ringing);
void qxCommLinkCallEnded(int kind, int standby_enabled);
void qxCommLinkHold();
void qxCommLinkTransfer(const char16_t* target, int attended);
void qxCommLinkSessionTimer(int seconds);
void qxCommLinkRadioPath(int on);
// The speaker volume of communication (value 0..65535; set 0 reads it; speaker 1 for the
// loudspeaker, 0 for a page call's output): the facade's function, handed over with
// qxCommLinkVolumeSet. Without one a get gives -1 and a set does nothing.
void qxCommLinkVolumeSet(int (*speaker_volume)(int value, int set, int speaker));
int qxCommLinkSpeakerVolume(int value, int set, int speaker);
// The cellular call's volume (value 0..65535): the facade's function, handed over with
// qxCommLinkCellGainSet; nothing without one.
void qxCommLinkCellGainSet(void (*cell_gain)(int value));
void qxCommLinkCellGain(int value);

// Starts one run of the stage worker for the stage in g_app.stage.
void qxStageWorkerStart();

// Network monitor: start (priority 4), stop (tells it to end; shutdown waits), wake (the
// next check handles a loss or a return at once).
void qxNetMonStart();
void qxNetMonStop();
void qxNetMonWake();
// 1 while the monitor's thread runs.
int qxNetMonRunning();

// Re-registration: one run waits up to 3000 ms (less when register now is set), then sends
// the registration again when a usable local address exists. Stop ends a run and waits.
void qxReregStart();
void qxReregStop();

// QXCMD_REG_STATE on the main window: the registration words and the status text.
void qxRegStateHandle(os::LPARAM state);
// The registrar refused the account's credentials: no registration is sent with them again
// until the settings change or a long wait has passed.
void qxRegCredentialsRefused();

// The local address of AppState, copied whole under its lock (20 characters with the
// terminator).
void qxLocalAddressGet(char16_t* out);
void qxLocalAddressSet(const char16_t* address);

// 1 when the calling thread is waiting, serving its messages, inside a start or stop of the
// re-registration: the window's close is then noted and posted again once that wait is over
// (shutting down inside it would stop the re-registration under the very wait that is ending
// it). 0 otherwise, and nothing is noted.
int qxStartupDeferClose();

// Shutdown: stops the re-registration and the monitor, waits for the stage worker, and
// stops communication when QXM_APP_INIT has run.
void qxStartupStop();
