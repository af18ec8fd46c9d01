// The user agent's records are data only; this unit compiles their header into the library
// so a layout error shows up in the library build rather than in the first module using it.
#include "ua/records.h"

static_assert(sizeof(UaCallArray::slot_state) == UA_MAX_CALLS);
static_assert(UA_INTERNAL_EVENT_LAST - UA_INTERNAL_EVENT_FIRST + 1 == 18);
static_assert(EVENT_REG_SERVICE_UNAVAILABLE_RESPONSE == UA_CALL_EVENT_COUNT - 1);
