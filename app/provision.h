// TFTP provisioning: the SIP server and account settings from "SIPDefault.cnf" and the
// handheld's own "SIP<MAC>.cnf" (or "SEP<MAC>.cnf") on the server `szTFTPserver`.
//
// The files are fetched into the program folder (0600, a stale file of the same name is
// removed first), read as key:value lines and removed again on every path; the account
// password goes only into the settings, which live in the registry file. A MAC that is not
// twelve upper-case hexadecimal digits names no file, so the handheld's file is not tried.
// Runs on the stage worker at start-up and on the user-interface thread after the settings
// dialogs; it writes the settings fields and the registry.
#pragma once

// 1 when the common file was fetched (the values found are applied and saved), 0 when not
// (nothing changes).
int qxProvisionTftp();

// The name of the handheld's file for a MAC text ("SIP%s.cnf" or "SEP%s.cnf" by prefix
// "SIP" or "SEP"): 1 with the name in out (capacity chars), 0 when the MAC is not twelve
// upper-case hexadecimal digits.
int qxProvisionFileName(const char16_t* prefix, const char16_t* mac, char16_t* out, int capacity);
