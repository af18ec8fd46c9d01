// Speed dial: `dwNumSDentries` named numbers kept in the registry under the settings key as
// "szSDname%d" and "szSDnum%d" (from 0). The Speed Dial dialog lists and dials them; its
// Edit command opens the Speed Dial Edit dialog, which stores one entry at once.
// User-interface thread only; the entries are in memory only while the dialog is open.
#pragma once

#include <cstdint>

#include "os/user/window.h"

constexpr int QX_SD_TEXT = 40;  // 39 characters and a terminator
// A count of entries from the registry is bounded before it is allocated.
constexpr uint32_t QX_SD_MAX_ENTRIES = 1000;

struct SpeedDialEntry {
  char16_t number[QX_SD_TEXT];
  char16_t name[QX_SD_TEXT];
};

// Dialog commands.
constexpr uint32_t QX_SD_CMD_CALL = 30029;
constexpr uint32_t QX_SD_CMD_EDIT = 30031;
constexpr uint32_t QX_SD_CMD_CANCEL = 30032;
constexpr uint32_t QX_SD_CMD_APPLY = 30021;
constexpr uint32_t QX_SD_CMD_EDIT_CANCEL = 30024;
constexpr int QX_SD_EDIT_TEMPLATE = 156;
constexpr int QX_SD_ID_CONTACT = 1141;
constexpr int QX_SD_ID_NAME = 1143;
constexpr int QX_SD_ID_NUMBER = 1145;

void qxSpeedDialShow();
void qxSpeedDialClose();
// Frees the old entries and reads every entry again; 0 when they cannot be allocated.
int qxSpeedDialLoad();
void qxSpeedDialFree();
// Entries in memory (0 while the dialog is closed) and one of them.
int qxSpeedDialCount();
const SpeedDialEntry* qxSpeedDialEntry(int index);
os::HWND qxSpeedDialDialog();
os::HWND qxSpeedDialEditDialog();
