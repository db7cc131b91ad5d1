#pragma once
// Errors as values. Result<T> is a small stand-in for std::expected, whose
// libstdc++ version the clang releases used for fuzzing here cannot compile.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

// An operation's failure. The text is complete, ready for a log line or a
// notice; platform errors read "op path: reason". Reading the text is not
// synchronised: an Error belongs to one thread at a time.
class Error {
 public:
  // The system's words for a code.
  using Reason = std::string (*)(unsigned long code);

  Error() = default;
  Error(std::string text) : text_(std::move(text)) {}
  // text followed by reason(code), looked up only when the text is first
  // read: most failures are expected ones that nobody reads (a file that is
  // not there yet), and on Windows the lookup searches the system's tables.
  Error(std::string text, Reason reason, unsigned long code)
      : text_(std::move(text)), reason_(reason), code_(code) {}

  const std::string& text() const {
    if (reason_) text_ += std::exchange(reason_, nullptr)(code_);
    return text_;
  }

  // Set where a caller may act on the cause: the system allows this user no
  // symbolic links (Windows without the privilege or Developer Mode).
  bool linkNotPermitted = false;
  // Set where the path (or a folder on its way) does not exist.
  bool missing = false;

 private:
  mutable std::string text_;
  mutable Reason reason_ = nullptr;
  unsigned long code_ = 0;
};

// Success carries nothing: an empty Status means the operation worked.
using Status = std::optional<Error>;

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

  bool has_value() const { return v_.index() == 0; }
  explicit operator bool() const { return has_value(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const Error& error() const& { return std::get<1>(v_); }
  Error&& error() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, Error> v_;
};

// "op path: ", the head of every error that comes from the system, with
// room for more.
inline std::string PathHead(std::string_view op, std::string_view path, std::size_t more = 0) {
  std::string text;
  text.reserve(op.size() + path.size() + more + 3);
  text.append(op).append(" ").append(path).append(": ");
  return text;
}

// "op path: reason", the form of every error that comes from the system.
inline Error PathError(std::string_view op, std::string_view path, std::string_view reason) {
  return Error{PathHead(op, path, reason.size()).append(reason)};
}

// The same, the reason being the system's words for code, looked up when
// the text is read.
inline Error PathError(std::string_view op, std::string_view path, Error::Reason reason,
                       unsigned long code) {
  return Error(PathHead(op, path), reason, code);
}

// "old new", the path part of an error on two paths.
inline std::string BothPaths(std::string_view from, std::string_view to) {
  std::string both{from};
  both.append(" ").append(to);
  return both;
}

// "op old new: reason", for operations on two paths.
inline Error LinkError(std::string_view op, std::string_view from, std::string_view to,
                       std::string_view reason) {
  return PathError(op, BothPaths(from, to), reason);
}

// "message: underlying", for a failure explained by an earlier one.
inline Error Wrap(std::string_view message, const Error& underlying) {
  std::string text{message};
  text.append(": ").append(underlying.text());
  return Error{std::move(text)};
}
