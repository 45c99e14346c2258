#pragma once
// JSON text: number and string formatting shared by every writer.

#include <string>
#include <string_view>

namespace veltis {

// JSON number text of a finite double: "%.17g" with "." as the decimal point whatever the locale
// (0.1 -> 0.10000000000000001, 1e17 -> 1e+17, -0.0 -> -0). Throws std::invalid_argument
// ("non-finite value cannot be serialized") for NaN and both infinities; writers that may hold
// such a value test it first and write null or a reason instead.
std::string formatJsonNumber(double value);

// The bytes of `text` escaped for use inside a JSON string, without the quotation marks.
// \b \t \n \f \r, \" and \\ get a backslash, other bytes below 0x20 become \u00xx (lower-case
// hex); every well-formed UTF-8 sequence (no overlong form, no surrogate, at most U+10FFFF) is
// copied unchanged, and each byte that belongs to none becomes U+FFFD, so the result is always
// valid JSON text even for a file name that is not UTF-8. Never fails.
std::string escapeJson(std::string_view text);

// A complete JSON string literal: a quotation mark, escapeJson(text), a quotation mark.
std::string quoteJson(std::string_view text);

}  // namespace veltis
