// The phone program's command line: -a auto-answer, -h hang up the running call (second
// start only), -i <number> dial once started, -m start hidden, -u <user> user name.
// Options are '-' or '/' and one letter of either case; i and u take one separator character
// and then their value. The -i number runs over letters, digits, blank, ( ) + - . so it takes
// in any option written after it. Values are cut to their fields.
#pragma once

// Reads the options into g_app and g_app_flags; always 1.
int qxCmdLineParse(const char16_t* command_line);
