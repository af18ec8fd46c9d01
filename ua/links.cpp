/*
 * Builds the table through which the core reaches the call, registration, digest, media and sender
 * code. Most entries take a module function directly, while a few go through small local adapters.
 * Nothing changes for the core until the finished table is passed to ua_set_links.
 */
#include "ua/links.h"

#include "ua/core.h"
#include "ua/call_table.h"
#include "ua/digest.h"
#include "ua/media_control.h"
#include "ua/registration.h"
#include "ua/senders_dialog.h"
#include "ua/senders_ood.h"

namespace {

int set_accounts(const UaCommand* command) { return ua_set_accounts(command); }
int media_stop(int32_t* running) { return ua_media_stop(running); }
// Gives the entry an int result: 0 whatever the setter did.
int media_set_audio_codec(const char* name) {
  ua_media_set_configured_audio_codec(name);
  return 0;
}
int set_bind_address(const char* address) {
  ua_set_bind_address(address);
  return 0;
}

}  // namespace

void ua_links_install() {
  // Working on a copy keeps any entry not assigned below at its present value.
  UaModuleLinks links = *ua_links();
  links.cred_bind = ua_cred_bind;
  links.set_accounts = set_accounts;
  links.call_tables_init = ua_call_tables_init;
  links.call_step = ua_call_step;
  links.next_hop = ua_next_hop;
  links.send_dtmf_info = ua_send_dtmf_info;
  links.send_info_command = ua_send_info_command;
  links.media_stop = media_stop;
  links.media_set_audio_codec = media_set_audio_codec;
  links.set_bind_address = set_bind_address;
  links.reg_table_build = ua_reg_table_build;
  links.reg_init = ua_reg_init;
  links.reg_step = ua_reg_step;
  links.send_message = ua_send_message_item;
  links.send_ping = ua_send_keepalive;
  ua_set_links(&links);
}
