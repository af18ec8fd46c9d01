// Windows and message queues: one queue per thread, window classes with a window
// procedure, posted and sent messages, and the message-aware wait.
//
// A window belongs to the thread that created it; messages posted to it go to that
// thread's queue and are dispatched there. A send from another thread waits until the
// owner has handled the message, and serves messages sent to the waiting thread
// meanwhile, so two threads that send to each other do not deadlock.
#pragma once

#include <cstdint>

#include "os/core.h"

namespace os {

struct WindowRecord;
using HWND = WindowRecord*;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;
using UINT = uint32_t;
using WNDPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);

struct MSG {
  HWND hwnd = nullptr;
  UINT message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  DWORD time = 0;
};

// Message numbers kept from the platform: other programs and stored files rely on them.
inline constexpr UINT WM_NULL = 0x0000;
inline constexpr UINT WM_CREATE = 0x0001;
inline constexpr UINT WM_DESTROY = 0x0002;
inline constexpr UINT WM_CLOSE = 0x0010;
inline constexpr UINT WM_QUIT = 0x0012;
inline constexpr UINT WM_COMMAND = 0x0111;
inline constexpr UINT WM_TIMER = 0x0113;
inline constexpr UINT WM_USER = 0x0400;
inline constexpr UINT WM_APP = 0x8000;

inline constexpr UINT PM_NOREMOVE = 0;
inline constexpr UINT PM_REMOVE = 1;

// Wake masks of the message-aware wait.
inline constexpr DWORD QS_KEY = 0x0001;
inline constexpr DWORD QS_MOUSEMOVE = 0x0002;
inline constexpr DWORD QS_MOUSEBUTTON = 0x0004;
inline constexpr DWORD QS_POSTMESSAGE = 0x0008;
inline constexpr DWORD QS_TIMER = 0x0010;
inline constexpr DWORD QS_PAINT = 0x0020;
inline constexpr DWORD QS_SENDMESSAGE = 0x0040;
inline constexpr DWORD QS_HOTKEY = 0x0080;
inline constexpr DWORD QS_ALLINPUT = 0x00FF;

// Registers a class name (UTF-16) with its procedure; false when the name is taken.
bool RegisterWindowClass(const char16_t* class_name, WNDPROC procedure);
bool UnregisterWindowClass(const char16_t* class_name);

// Creates a window of a registered class on the calling thread; the procedure gets
// WM_CREATE before the call returns. Null when the class is unknown.
HWND CreateWindow(const char16_t* class_name, const char16_t* title, HWND parent = nullptr);
bool DestroyWindow(HWND window);
bool IsWindow(HWND window);
HWND FindWindow(const char16_t* class_name, const char16_t* title);
DWORD GetWindowThreadId(HWND window);
// Copies the window's title (at most max - 1 characters, terminated); the length copied.
int GetWindowText(HWND window, char16_t* out, int max);
bool SetWindowText(HWND window, const char16_t* title);
// One word of user data per window.
LPARAM GetWindowLongPtr(HWND window);
void SetWindowLongPtr(HWND window, LPARAM value);

bool PostMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
bool PostThreadMessage(DWORD thread_id, UINT message, WPARAM wParam, LPARAM lParam);
void PostQuitMessage(int exit_code);
LRESULT SendMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Takes the next posted message (after handling pending sent messages); filters by
// window (null: all) and by a message range (0, 0: all).
bool PeekMessage(MSG* msg, HWND window, UINT first, UINT last, UINT remove);
// Blocks for the next message; false (0) when it is WM_QUIT.
bool GetMessage(MSG* msg, HWND window, UINT first, UINT last);
bool TranslateMessage(const MSG* msg);
LRESULT DispatchMessage(const MSG* msg);
LRESULT DefWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Waits for one of the objects or for a message in the calling thread's queue whose
// kind is in wake_mask; WAIT_OBJECT_0 + count when a message is there. Messages sent
// to the thread are handled inside the wait. count may be 0.
DWORD MsgWaitForMultipleObjectsEx(DWORD count, const Handle* handles, DWORD milliseconds,
                                  DWORD wake_mask, DWORD flags);

}  // namespace os
