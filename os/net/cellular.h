// The cellular side of a phone handheld: the Connection Manager of the cellular data
// connection ("cellcore.dll"), the radio interface ("ril.dll") and the SMS library
// ("sms.dll"). None of them exists on this machine: they are reached only by load-by-name
// (os/kernel/library.h), which finds nothing, so every caller takes its "not present" path.
// Tests register in-process fakes under these names.
//
// This header gives the records, constants and function types the callers bind by name.
#pragma once

#include <cstdint>

#include "os/kernel/core.h"

namespace os {

using HRESULT = int32_t;

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
inline constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
// What a caller reports when a library it needs is not present (ERROR_MOD_NOT_FOUND).
inline constexpr HRESULT E_MODULE_NOT_FOUND = static_cast<HRESULT>(0x8007007Eu);

struct GUID {
  uint32_t Data1 = 0;
  uint16_t Data2 = 0;
  uint16_t Data3 = 0;
  uint8_t Data4[8] = {};
};
inline bool operator==(const GUID& a, const GUID& b) {
  if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
  for (int i = 0; i < 8; ++i)
    if (a.Data4[i] != b.Data4[i]) return false;
  return true;
}

// ---- Connection Manager ("cellcore.dll") -----------------------------------------

inline constexpr const char* CONNMGR_LIBRARY = "cellcore.dll";

inline constexpr DWORD CONNMGR_STATUS_UNKNOWN = 0x00;
inline constexpr DWORD CONNMGR_STATUS_CONNECTED = 0x10;
inline constexpr DWORD CONNMGR_STATUS_DISCONNECTED = 0x20;
inline constexpr DWORD CONNMGR_STATUS_CONNECTIONFAILED = 0x21;
inline constexpr DWORD CONNMGR_STATUS_CONNECTIONCANCELED = 0x22;
inline constexpr DWORD CONNMGR_STATUS_CONNECTIONDISABLED = 0x23;
inline constexpr DWORD CONNMGR_STATUS_NOPATHTODESTINATION = 0x24;
inline constexpr DWORD CONNMGR_STATUS_WAITINGFORPATH = 0x25;
inline constexpr DWORD CONNMGR_STATUS_WAITINGFORPHONE = 0x26;
inline constexpr DWORD CONNMGR_STATUS_WAITINGCONNECTION = 0x40;
inline constexpr DWORD CONNMGR_STATUS_WAITINGFORRESOURCE = 0x41;
inline constexpr DWORD CONNMGR_STATUS_WAITINGFORNETWORK = 0x42;
inline constexpr DWORD CONNMGR_STATUS_WAITINGDISCONNECTION = 0x80;
inline constexpr DWORD CONNMGR_STATUS_WAITINGCONNECTIONABORT = 0x81;

inline constexpr DWORD CONNMGR_PARAM_GUIDDESTNET = 0x1;
inline constexpr DWORD CONNMGR_PARAM_MAXCONNLATENCY = 0x8;
inline constexpr DWORD CONNMGR_FLAG_PROXY_HTTP = 0x1;
inline constexpr DWORD CONNMGR_PRIORITY_USERINTERACTIVE = 0x8000;

// The connection request (64 bytes in the handheld's 32-bit layout).
struct CONNMGR_CONNECTIONINFO {
  DWORD cbSize = 64;
  DWORD dwParams = 0;
  DWORD dwFlags = 0;
  DWORD dwPriority = 0;
  int32_t bExclusive = 0;
  int32_t bDisabled = 0;
  GUID guidDestNet;
  void* hWnd = nullptr;
  uint32_t uMsg = 0;
  intptr_t lParam = 0;
  uint32_t ulMaxCost = 0;
  uint32_t ulMinRcvBw = 0;
  uint32_t ulMaxConnLatency = 0;
};

using ConnMgrMapURLFn = HRESULT (*)(const char16_t* url, GUID* network, DWORD* index);
using ConnMgrEstablishConnectionFn = HRESULT (*)(CONNMGR_CONNECTIONINFO* info, Handle* connection);
using ConnMgrEstablishConnectionSyncFn = HRESULT (*)(CONNMGR_CONNECTIONINFO* info, Handle* connection,
                                                     DWORD timeout_ms, DWORD* status);
using ConnMgrConnectionStatusFn = HRESULT (*)(Handle connection, DWORD* status);
using ConnMgrReleaseConnectionFn = HRESULT (*)(Handle connection, int32_t cache);
using ConnMgrProviderMessageFn = HRESULT (*)(Handle connection, const GUID* provider, DWORD* index,
                                             DWORD reserved1, DWORD reserved2, uint8_t* params,
                                             DWORD size);

// ---- Radio interface ("ril.dll") and SMS ("sms.dll") -----------------------------

inline constexpr const char* RIL_LIBRARY = "ril.dll";
inline constexpr const char* SMS_LIBRARY = "sms.dll";

}  // namespace os
