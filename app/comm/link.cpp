// The facade as the staged start-up reaches it: the start-up fill and start, the stop, the
// registration and the local address, and the notices around the main window's commands.
#include <mutex>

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

const QxCommLink kLink = {link_start,         link_stop,         link_register, link_address,
                          qxPhoneNoticeBegin, qxPhoneNoticeDone, qxCommDtmf,    qxPhoneMessageSend,
                          link_reconfigure};

}  // namespace

std::mutex& qxCommConfigLock() { return g_config_lock; }

void qxCommLinkInstall() { qxCommLinkSet(&kLink); }
