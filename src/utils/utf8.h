// UTF-8 helpers for text that reaches the terminal or a JSON body. Bytes
// that do not form a valid sequence are never an error here: each counts as
// one character of its own, so any byte string can be measured.
#pragma once

#include <cstddef>
#include <string_view>

namespace orvex::utils {

// The number of characters (code points) in `text`; every byte of an
// invalid or truncated sequence counts as one.
std::size_t RuneCount(std::string_view text);

// True when `text` is well-formed UTF-8 (no overlong forms, no surrogates).
bool ValidUtf8(std::string_view text);

// `text` without leading and trailing white space as Unicode defines it
// (ASCII blanks, tabs, line breaks, carriage returns, U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F and U+3000).
std::string_view TrimSpace(std::string_view text);

}  // namespace orvex::utils
