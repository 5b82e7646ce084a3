// The emulated card's error convention: a value or a message that says what
// failed, e.g. "/home/u/.local/state/zolt-card/keystore.tmp: No space left on device".
#pragma once

#include <cstring>
#include <string>
#include <utility>
#include <variant>

namespace zolt::support {

struct Error {
  std::string message;
};

// "<what>: <strerror(err)>"; take err right after the call that set errno.
inline Error sys_error(const std::string& what, int err) { return {what + ": " + std::strerror(err)}; }

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::move(value)) {}
  Result(Error e) : v_(std::move(e)) {}
  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& operator*() { return std::get<0>(v_); }
  const T& operator*() const { return std::get<0>(v_); }
  T* operator->() { return &std::get<0>(v_); }
  const T* operator->() const { return &std::get<0>(v_); }
  const std::string& error() const { return std::get<1>(v_).message; }

 private:
  std::variant<T, Error> v_;
};

// Result<void>: success, or the message.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error e) : failed_(true), message_(std::move(e.message)) {}
  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const std::string& error() const { return message_; }

 private:
  bool failed_ = false;
  std::string message_;
};

using Status = Result<void>;

}  // namespace zolt::support
