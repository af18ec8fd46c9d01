// Wide texts: UTF-16 in char16_t, as the handheld keeps them (wchar_t is 32-bit here).
//
// The 8-bit code page of this system is UTF-8. Conversions never write past the
// capacity they are given (counted in units of the output, terminator included) and
// always terminate a non-empty output; bytes that are not valid UTF-8 and unpaired
// surrogates become U+FFFD. A multi-unit character that does not fit is left out whole.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>
#include <string_view>

namespace os {

// UTF-8 to UTF-16 into out[capacity]; returns the units written before the terminator.
size_t Utf8ToUtf16(std::string_view in, char16_t* out, size_t capacity);
// UTF-16 to UTF-8 into out[capacity] bytes; returns the bytes written before the terminator.
size_t Utf16ToUtf8(std::u16string_view in, char* out, size_t capacity);

std::u16string Widen(std::string_view utf8);
std::string Narrow(std::u16string_view utf16);

// Length of a terminated wide text (0 for null).
size_t WStrLen(const char16_t* text);
// Bounded copy: at most capacity - 1 units and a terminator; returns the units copied.
size_t WStrCopy(char16_t* out, size_t capacity, std::u16string_view text);
// Appends within capacity; returns the new length.
size_t WStrCat(char16_t* out, size_t capacity, std::u16string_view text);
// Comparisons; the "I" forms fold ASCII letters only, as the handheld's file and key
// names are compared.
int WStrCmp(std::u16string_view a, std::u16string_view b);
int WStrICmp(std::u16string_view a, std::u16string_view b);
bool WStrIEquals(std::u16string_view a, std::u16string_view b);
// View of a terminated text (empty for null).
inline std::u16string_view WView(const char16_t* text) {
  return text ? std::u16string_view(text) : std::u16string_view();
}

// printf-style formatting into a wide buffer, the forms the system's texts use:
// %s a wide text (const char16_t*), %hs an 8-bit UTF-8 text, %c a wide character,
// %d %i %u %x %X with l/ll/h, flags "-" "0" "+" " ", a width and a precision (also "*"),
// and %%. Output is cut at capacity and always terminated; returns the length written.
size_t WFormat(char16_t* out, size_t capacity, const char16_t* format, ...);
size_t WFormatV(char16_t* out, size_t capacity, const char16_t* format, va_list args);
std::u16string WFormatString(const char16_t* format, ...);

}  // namespace os
