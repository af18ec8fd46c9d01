// INI files read one value at a time, and the key:value files of provisioning.
//
// Files are 8-bit text (UTF-8 here) named by handheld paths under the device root. Lines
// end at CR LF, CR or LF; at most 259 bytes of a line are kept. A section starts at a line
// that is exactly "[" name "]" (compared without case); a value line is key "=" value
// (":" in key:value mode, where the whole file is one section). Keys are compared whole
// and with case, blanks and tabs at their end not counting; the value starts after the
// separator at the first character above code 32 and runs up to the first character
// below code 32. Each call reads the file afresh with its own buffer, so calls may run on
// any thread.
//
// Out buffers hold QX_INI_VALUE characters; a value or default is cut to fit.
#pragma once

inline constexpr int QX_INI_VALUE = 260;

// 1 when the file opened and (in INI mode) the section was found, else 0; out holds the
// value or the default either way.
int qxIniGetString(const char16_t* section, const char16_t* key, const char16_t* fallback,
                   char16_t* out, const char16_t* path, int key_value_mode);
// As qxIniGetString; with result 1 *number is the value as a signed decimal number (0 when
// the key is missing or holds no digits); with result 0 it is left as it was.
int qxIniGetInt(const char16_t* section, const char16_t* key, int* number, const char16_t* path,
                int key_value_mode);
int qxIniReadString(const char16_t* section, const char16_t* key, const char16_t* fallback,
                    char16_t* out, const char16_t* path);
int qxIniReadInt(const char16_t* section, const char16_t* key, int* number, const char16_t* path);
// Key:value mode, then every double quote character is removed from the value.
int qxCnfGetString(const char16_t* key, const char16_t* fallback, char16_t* out,
                   const char16_t* path);
