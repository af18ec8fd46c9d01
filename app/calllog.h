// The call log's in-memory copy and the missed-call bubble, as far as the main screen
// opens and frees them. The log lives in the call-log database "DuvraCalls.db", database
// "Dialed", in the program folder. User-interface thread only.
#pragma once

#include <cstdint>

// Counts and reads every record into the in-memory rows; shows the missed-call bubble when
// calls were missed. 0 when the rows cannot be allocated, else 1.
int qxCallLogOpen();
// Removes the missed-call bubble and frees the rows.
void qxCallLogFree();
// Rows read, for tests.
int qxCallLogCount();
