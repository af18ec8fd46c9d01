// Re-layout of a dialog's controls from one of its templates, after the screen changed
// shape. User-interface thread (the dialog's).
#pragma once

#include <cstdint>

#include "os/window.h"

// Moves and sizes every control named by the template (module `instance`, template id)
// to the template's rectangle in the dialog's own units, applied together at the end; a
// text title is set again, a list or combo box re-selects its selected entry. Nothing
// happens when the template is missing. Controls the template does not name stay as they
// are.
void qxDialogFit(uintptr_t instance, os::HWND dialog, int template_id);
