// The handheld model as one code, the model groups, the Wireless MMX test, the
// operating-system tests and the handheld's unique id.
//
// Nothing is cached: each call asks the registry and the system again, so the
// application keeps the code it read at start in its own state.
#pragma once

#include <cstdint>

// 0: no row matched; 1: the system gave an empty OEM text; else the code of the model row.
using DeviceModel = int32_t;

DeviceModel qxDevModelGet();

// Model groups: non-zero when the current model is in the group.
int qxDevModelIsSymbolPPC();
int qxDevModelNoCamera();
int qxDevModelIsLxe();
int qxDevModelIsToshibaGroup();
int qxDevModelIsIntermec();
int qxDevModelIsHoneywellGroup();  // 180, 181, 230; nothing calls it
int qxDevModelIsLxeHx2Mx3();       // 212, 214; nothing calls it
int qxDevModelIsIpaqH6();          // 36, 37; nothing calls it

// Non-zero when the processor has Wireless MMX (the "wx" signal-processing libraries).
int qxDevHasWmmx();

// Operating-system tests.
int qxOsIsPocketPC3();
int qxOsIsPocketPC420();
int qxOsIsPocketPC421();
int qxOsIsPocketPC51();
int qxOsIsPocketPC52();
int qxOsIsAtLeast420();     // major >= 4 and minor >= 20; nothing calls it
int qxOsIsAbove4();         // major > 4; nothing calls it
int qxOsIsSmartphone4();    // major > 3 and platform type "Smartphone"; nothing calls it

// The handheld's unique id as 32 upper-case hexadecimal digits, or with dashes as
// 14-6-12 digits (34 characters); `out` has room for at least 35 characters.
char16_t* qxDevIdGet(char16_t* out, int with_dashes);
char16_t* qxDevIdFromHal(char16_t* out, int with_dashes);

// Non-zero when the OEM text contains "3800".
int qxDevOemIs3800();
// Called by the Options and Configuration dialogs on model 135; returns the flag.
int qxDevDialogHook(int opening);
