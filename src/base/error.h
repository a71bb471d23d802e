// Errors are values: a message plus the error that caused it, like Go's
// fmt.Errorf("prefix: %w", cause). The full text is always in message(); the
// cause stays reachable for callers that need to inspect it.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace orvex::base {

class Error {
 public:
  Error() = default;
  explicit Error(std::string message) : message_(std::move(message)) {}
  // An error whose text is `message` (already containing the cause's text
  // where the format wants it) and whose cause is `cause`.
  Error(std::string message, Error cause)
      : message_(std::move(message)), cause_(std::make_shared<Error>(std::move(cause))) {}

  // "prefix: <cause>" with the cause kept, optionally followed by `suffix`.
  static Error Wrap(std::string_view prefix, Error cause, std::string_view suffix = {}) {
    std::string text;
    text.reserve(prefix.size() + 2 + cause.message().size() + suffix.size());
    text.append(prefix).append(": ").append(cause.message()).append(suffix);
    return Error(std::move(text), std::move(cause));
  }

  const std::string& message() const { return message_; }
  // The wrapped error, or nullptr.
  const Error* cause() const { return cause_.get(); }

 private:
  std::string message_;
  std::shared_ptr<const Error> cause_;
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> Fail(std::string message) {
  return std::unexpected<Error>(Error(std::move(message)));
}
inline std::unexpected<Error> Fail(Error error) { return std::unexpected<Error>(std::move(error)); }

}  // namespace orvex::base
