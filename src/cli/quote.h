// Quoting of user-typed words inside messages, in the conventional forms: a
// double-quoted text with escapes, a single-quoted character, or a text in
// back-quotes when it can stand there unescaped.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvex::cli {

// "text" with \", \\, \n, \t, \xNN for bytes that are not UTF-8, \uNNNN for
// code points that do not print.
std::string Quote(std::string_view s);
// 'c' for one code point, escaped the same way.
std::string QuoteRune(char32_t r);
// `text` when the text holds no back-quote, no control character but tab and
// is valid UTF-8; otherwise Quote(text).
std::string BackQuote(std::string_view s);
// [`a` `b`]: a list written with BackQuote, separated by spaces.
std::string BackQuoteList(const std::vector<std::string>& words);

// Decodes the code point at the front of `s` into `*r` and returns its length;
// a byte that starts no valid sequence gives U+FFFD and length 1.
size_t DecodeRune(std::string_view s, char32_t* r);
// Number of code points (invalid bytes count one each).
size_t RuneCount(std::string_view s);

}  // namespace orvex::cli
