// The console side of duvra-ua: one output channel shared by the notice functions, the media
// functions and the command loop, and the few settings the command loop changes.
// Lines are written whole under one lock, from the user-agent thread (notices, media starts)
// and from the main thread (command replies); each ends with a newline and is flushed.
#pragma once

#include <string>

// Writes one line to standard output.
void console_print(const std::string& line);
// UTF-16 to UTF-8 (a lone surrogate becomes U+FFFD); null gives an empty text.
std::string console_narrow(const char16_t* text);
// The text with line ends and other control characters shown as escapes, so one notice
// always stays on one line.
std::string console_escaped(const std::string& text);

// The application's answer to qxPhoneBusy (the "busy" command).
void console_set_busy(bool on);

// The media starts and stops seen so far, one line each, then "# media end".
void console_print_media();

// With --media the media engine runs the audio session (WAV files, a tone or the sound
// card); without it the console stand-in only records the starts and stops. Set once,
// before the user agent starts.
void console_set_media_engine(bool on);
bool console_media_engine();
