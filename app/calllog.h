// The call log: every dialled, received and missed call is appended to the call-log
// database "DuvraCalls.db" (database "Dialed") in the program folder and to an in-memory copy
// of its rows, which the Call Log dialog lists newest first; missed calls the user has not
// looked at are counted in the registry ("dwMissed") and shown in a bubble.
//
// User-interface thread only. The rows live from the creation of the main controls to their
// removal; the dialog is open at most once at a time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/calldb.h"

// Call types of qxCallLogAdd.
constexpr int QX_LOG_DIALLED = 0;
constexpr int QX_LOG_RECEIVED = 1;
constexpr int QX_LOG_MISSED = 2;

// Dialog commands.
constexpr uint32_t QX_LOG_CMD_CALL = 30012;
constexpr uint32_t QX_LOG_CMD_EASYEDIT = 30033;
constexpr uint32_t QX_LOG_CMD_CLEAR = 30017;
constexpr uint32_t QX_LOG_CMD_CANCEL = 30027;

// Counts and reads every record into the in-memory rows; shows the missed-call bubble when
// calls were missed. 0 when the rows cannot be allocated, else 1.
int qxCallLogOpen();
// Removes the missed-call bubble and frees the rows.
void qxCallLogFree();
// Logs one call of the given type (dial box for dialled calls, the caller URI otherwise).
void qxCallLogAdd(int type);
// Runs the Call Log dialog modally (nothing while it is open); closes the text panel first.
void qxCallLogShow();
// Closes the dialog when it is open (WM_COMMAND 1).
void qxCallLogClose();
// The open dialog, 0 when none.
os::HWND qxCallLogDialog();
// Rows in memory, and one of them (null outside 0 .. count - 1), for the dialog and tests.
int qxCallLogCount();
const CallDbEntry* qxCallLogRow(int index);
// The number text a call of that type is logged with: the dial box, the caller URI cut
// before its last at-sign ("Unknown caller" when empty) or "???".
void qxCallLogNumberFor(int type, char16_t* out, size_t capacity);
