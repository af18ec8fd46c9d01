// A scriptable Connection Manager for tests: registered as the in-process library
// "cellcore.dll", so code that binds the Connection Manager by name finds it.
//
// The probe (a request with bDisabled set) is signalled at once, or never when
// probe_answers is false, and reads probe_status. A dialling request goes through the
// script's statuses one after the other: its handle is signalled step_ms after it was
// made and again step_ms after each status is read, until the statuses run out. The
// handles are events of os/kernel/core.h; ConnMgrReleaseConnection ends the request and,
// as the service does, leaves the handle for the caller to close. A
// synchronous request answers at once with the script's sync result and status.
#pragma once

#include <string>
#include <vector>

#include "os/net/cellular.h"

struct ConnMgrScript {
  os::HRESULT map_result = os::S_OK;
  os::HRESULT establish_result = os::S_OK;
  bool probe_answers = true;
  os::DWORD probe_status = os::CONNMGR_STATUS_WAITINGFORPATH;
  std::vector<os::DWORD> statuses;
  int status_fail_at = -1;  // the index of the status read that fails (with status_error)
  os::HRESULT status_error = os::E_FAIL;
  bool provider_valid = true;  // the provider's answer keeps its first word 1
  int step_ms = 10;
  // The synchronous request: its result and the status it reports; a handle is given
  // unless the result is a failure.
  os::HRESULT sync_result = os::S_OK;
  os::DWORD sync_status = os::CONNMGR_STATUS_CONNECTED;
};

struct ConnMgrCalls {
  int maps = 0;
  int probes = 0;
  int requests = 0;
  int releases = 0;
  int provider_messages = 0;
  std::vector<os::DWORD> statuses_read;  // by the dialling request
  std::u16string last_url;
  os::CONNMGR_CONNECTIONINFO last_request;  // the last dialling request's information
  int sync_requests = 0;
  os::CONNMGR_CONNECTIONINFO last_sync_request;
  os::DWORD last_sync_timeout = 0;
  size_t open_requests = 0;  // requests made and not yet released
  int32_t last_release_cache = -1;
  size_t released_open = 0;  // released requests whose handle the caller has not closed
  int released_after_close = 0;  // releases of a handle the caller had closed already
};

void connmgr_fake_install(const ConnMgrScript& script);
void connmgr_fake_remove();
ConnMgrCalls connmgr_fake_calls();
