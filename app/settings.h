// The phone's settings: every value of `AppSettings` is a named registry value under
// HKEY_CURRENT_USER "SOFTWARE\Zenvaro\" + "Duvra". Loaded once at start (after the first-run
// installation), written back whole on the occasions the callers decide.
//
// Values read from the registry are checked like any outside input: a number outside its
// range, a flag other than 0 or 1, or a port or lifetime text that is not a plain decimal
// number in range reads as its default (other programs and users can write the registry).
// The password is stored only in the registry file; nothing here shows or logs it.
// Threads: the user-interface thread, and the start-up worker's save after provisioning.
#pragma once

#include <cstdint>

// Registry address of the settings.
extern const char16_t QX_SETTINGS_BASE[];  // "SOFTWARE\Zenvaro\"
extern const char16_t QX_SETTINGS_SUB[];   // "Duvra"

// The account texts as the phone takes them from any source (the Options dialog, the
// registry, provisioning): a display name of at most 64 characters without control
// characters or the marks that would end or change a header (" < > ; \\); an account (the
// user part of the address) of 1 to 64 letters, digits and - _ . ! ~ * ' ( ) +. An empty
// text passes both: the value is not set yet.
bool qxNameTextValid(const char16_t* text);
bool qxAccountTextValid(const char16_t* text);

// First-run installation: notification classes, the model's registry defaults and
// bInstalled. Non-zero in every case (the stored bInstalled when it was already set).
int qxFirstRunInstall();
// Fills g_app.settings from the registry (and the hold-allowed word).
void qxSettingsLoad();
// Writes every value of g_app.settings to the registry.
void qxSettingsSave();

// Reads the selected proxy ("SIPproxy%d" with dwSIPproxyAddrIdx + 1) and registrar
// ("SIPreg%d" with dwSIPproxyRegIdx + 1) into g_app; empty when missing.
void qxProxyAddrLoad();

// The host name model 135's first run stores as its first proxy and registrar.
extern const char16_t QX_MODEL135_SERVER[];
