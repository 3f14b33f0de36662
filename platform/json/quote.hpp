#pragma once

#include <string>
#include <string_view>

namespace platform::json {

// Whether `code` is shown as itself in quoted texts: letters, marks, numbers, punctuation,
// symbols and the ASCII space.
bool IsPrint(char32_t code) noexcept;

// `text` in double quotes, in the form error texts use for names: a double quote and a
// backslash get a backslash; \a \b \f \n \r \t \v; other bytes below 0x20 and DEL as \xNN;
// other characters that are not printable as \uNNNN or \UNNNNNNNN; each byte that is not
// part of valid UTF-8 as \xNN. Hexadecimal digits are lower case.
std::string Quote(std::string_view text);

// One offending character of a syntax error, in single quotes: quoted like Quote, except
// that a single quote is shown as \' and a double quote bare.
std::string QuoteCharacter(char32_t code);

// A byte that begins no valid UTF-8 character, in single quotes as \xNN.
std::string QuoteInvalidByte(unsigned char byte);

}  // namespace platform::json
