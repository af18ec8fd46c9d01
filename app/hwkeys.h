// The handheld's hardware keys in the phone program: the key-hook callback that sees every
// key before any window does, the hot keys taken when the hook cannot be installed, and the
// main window's key messages. The phone keys (TALK on F3, END on F4, the models' own keys)
// become presses of the main screen's TALK and END keys, the volume and direction keys move
// the slider panel, typed characters go to the dial box.
//
// User-interface thread only: the hook library calls the callback on the thread that
// installed it (the main window's), and the callback only reads AppState and posts to the
// main window, apart from the audio-output switch on Symbol-group models.
#pragma once

#include <cstdint>

#include "os/user/window.h"

// The Game API's key list: eight entries of a virtual-key code and the key's position, in
// the order up, down, left, right, A, B, C, start.
struct GXKeyList {
  int16_t vkUp;
  os::POINT ptUp;
  int16_t vkDown;
  os::POINT ptDown;
  int16_t vkLeft;
  os::POINT ptLeft;
  int16_t vkRight;
  os::POINT ptRight;
  int16_t vkA;
  os::POINT ptA;
  int16_t vkB;
  os::POINT ptB;
  int16_t vkC;
  os::POINT ptC;
  int16_t vkStart;
  os::POINT ptStart;
};
extern GXKeyList g_gx_keys;
// Fills the key list with the handheld's normal keys (the arrow keys and the four
// application buttons 0xC1-0xC4).
void qxGxKeysLoad();

// The key-hook callback (user data: the main window): 1 consumes the key, 0 passes it on.
// The record begins with the virtual-key code.
int32_t qxKeyHookProc(void* user, int32_t code, uint32_t message, intptr_t record);

// Registers the key callback with the hook library; when that fails, takes the model's
// application button and the model's hot keys instead. Sets AppState's key hook installed.
void qxKeyInputInstall(os::HWND window);
// Removes the callback, or gives the hot keys and the button back (shutdown).
void qxKeyInputRemove(os::HWND window);

// The main window's key messages.
void qxMainKeyDown(os::HWND window, os::WPARAM wParam);
void qxMainKeyUp(os::HWND window, os::WPARAM wParam, os::LPARAM lParam);
void qxMainChar(os::HWND window, os::WPARAM wParam);
void qxMainHotKey(os::HWND window, os::WPARAM wParam);
