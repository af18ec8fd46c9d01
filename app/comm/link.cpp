// The facade as the staged start-up reaches it: the start-up fill and start, the stop, the
// registration and the local address, and the notices around the main window's commands.
#include <mutex>

#include "app/comm/camera_link.h"
#include "app/comm/comm.h"
#include "app/comm/phone_api.h"
#include "app/startup.h"
#include "app/state.h"

namespace {

std::mutex g_config_lock;

int link_start() {
  std::lock_guard<std::mutex> hold(g_config_lock);
  qxCommConfigFill(&g_comm_config, 0);
  return qxCommInit(&g_comm_config);
}

void link_stop() { qxCommExit(&g_comm_config); }

void link_register() {
  std::lock_guard<std::mutex> hold(g_config_lock);
  qxCommRegister(&g_comm_config);
}

void link_address(const char16_t* address) {
  std::lock_guard<std::mutex> hold(g_config_lock);
  qxTextCopy(g_comm_config.local_address, address);
  qxCommAddressSet(&g_comm_config);
}

void link_reconfigure() {
  std::lock_guard<std::mutex> hold(g_config_lock);
  qxCommConfigFill(&g_comm_config, 1);
  qxCommReconfigure(&g_comm_config);
}

// The call functions run on the user-interface thread; the configuration lock keeps a
// refill by the monitor or a re-registration out while a call reads the record.
void link_call_start(int kind, const char16_t* number, int audio_mode, int own_thread) {
  std::lock_guard<std::mutex> hold(g_config_lock);
  qxCallStart(kind, number, 0, &g_comm_config, audio_mode, own_thread);
}

void link_call_hangup(int ringing) {
  std::lock_guard<std::mutex> hold(g_config_lock);
  qxCallHangup(ringing, &g_comm_config);
}

void link_call_ended(int kind, int standby_enabled) {
  std::lock_guard<std::mutex> hold(g_config_lock);
  g_comm_config.standby_enabled = standby_enabled;
  qxCallEnded(kind, &g_comm_config);
}

void link_session_timer(int seconds) {
  std::lock_guard<std::mutex> hold(g_config_lock);
  g_comm_config.session_timer = seconds;
}

const QxCommLink kLink = {link_start,         link_stop,         link_register,   link_address,
                          qxPhoneNoticeBegin, qxPhoneNoticeDone, qxCommDtmf,      qxPhoneMessageSend,
                          link_reconfigure,   link_call_start,   qxCallConnected, link_call_hangup,
                          link_call_ended,    qxCommHold,        qxCommTransfer,  link_session_timer,
                          qxCommRadioPath};

}  // namespace

std::mutex& qxCommConfigLock() { return g_config_lock; }

void qxCommLinkInstall() {
  qxCommLinkSet(&kLink);
  qxCommLinkVolumeSet(qxSpeakerVolume);
  qxCommLinkCellGainSet(qxCommCellGain);
  qxCameraLinkInstall();
}
