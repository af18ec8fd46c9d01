// Cellular data connection through the Connection Manager: a probe that tells whether a
// connection to the destination is already up, and a background thread that keeps one
// connection request open and follows its status until it is connected, fails or is told
// to stop.
//
// The Connection Manager is bound by name ("cellcore.dll") at first use; where it is not
// present (always, on this machine) the mapping of the destination fails with
// os::E_MODULE_NOT_FOUND and no thread is started. The user-interface thread starts and
// stops the thread; the thread alone writes the connection handle and the status, which
// are atomic words. The stop event and the thread handle are closed by their owner (the
// stop, or the next connect), never by the thread itself.
#pragma once

#include <cstdint>

#include "os/net/cellular.h"

// Receives the progress texts ("WAN: ...").
using WanLogFn = void (*)(const char16_t* text);

// The destination handed to the Connection Manager to choose the Internet network.
inline constexpr const char16_t* QX_WAN_DESTINATION = u"http://www.debian.org/";

// 1 when the thread already runs; 0 when a connection is already up; the mapping's result
// (non-negative) when the thread was started; os::E_INVALIDARG when the stop event cannot
// be made; os::E_FAIL when the thread cannot be made; the Connection Manager's error when
// the destination cannot be mapped. With wait it returns once the status is CONNECTED or
// CONNECTIONDISABLED or the thread has ended, pumping messages every 500 ms.
os::HRESULT qxWanConnect(int wait, WanLogFn log);
// 1 when a thread was running: asked to stop and awaited up to 10000 ms; 0 otherwise.
int qxWanStop();
// The probe: 0 when the destination already has a connection (CONNECTED or
// CONNECTIONDISABLED), 1 for another status, os::E_FAIL when no status came within 400 ms,
// or the Connection Manager's error.
os::HRESULT qxWanEstablish(const char16_t* url, int proxy);
// 1 when the provider answered validly, else 0.
int qxWanProviderQuery(os::Handle connection);
// Logs the status's text; 0 to go on following the connection, non-zero to end.
os::HRESULT qxWanStatusLog(os::DWORD status);

// A connection asked for and held synchronously, beside the thread's: maps the destination
// and asks for a connection with the proxy flag set, waiting up to 30000 ms; 1 when its
// status is CONNECTED, else 0. A connection still held from an earlier call is released
// first.
int qxWanConnectSync();
// Releases the connection of qxWanConnectSync (cache 0) and then closes its handle (the
// release leaves the handle to its holder): 1 when one was held, else 0.
int qxWanRelease();

// The last status the thread saw (or the error of a failed status read), and whether the
// thread runs.
os::DWORD qxWanStatus();
int qxWanRunning();
