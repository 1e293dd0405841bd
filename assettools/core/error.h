// Error values for the asset readers: every failure names the file, the place
// (byte offset or line) and what was expected there. Nothing throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace yat {

struct Error {
  std::string message;
};

// "file: offset 0x1a (26): expected ..." — the form every byte reader uses.
Error errorAtOffset(std::string_view file, std::uint64_t offset, std::string_view expected);
// "file:12: expected ..." — the form every text reader uses (lines from 1).
Error errorAtLine(std::string_view file, std::size_t line, std::string_view expected);
// "file: ..." — a fault of the whole file, with no single place.
Error errorInFile(std::string_view file, std::string_view what);

// Context added as an error travels up, outermost last: a reader reports
// "offset 0x10 (16): expected ...", the caller that knows the layer or block
// adds that, and the one that opened the file adds the file name, giving
// "file: layer 7: offset 0x10 (16): expected ...".
Error addContext(std::string_view context, Error error);
// The bare forms a reader gives when the caller adds the file.
Error expectedAtOffset(std::uint64_t offset, std::string_view expected);

// How the tools end on a fault: the message on standard error, exit code 1.
int reportToolError(const Error& error);

// A value or the error that prevented it.
template <typename T>
class [[nodiscard]] Expected {
 public:
  Expected(T value) : state_(std::move(value)) {}  // NOLINT(google-explicit-constructor)
  Expected(Error error) : state_(std::move(error)) {}  // NOLINT(google-explicit-constructor)

  explicit operator bool() const { return std::holds_alternative<T>(state_); }
  bool ok() const { return static_cast<bool>(*this); }

  T& operator*() { return std::get<T>(state_); }
  const T& operator*() const { return std::get<T>(state_); }
  T* operator->() { return &std::get<T>(state_); }
  const T* operator->() const { return &std::get<T>(state_); }

  const Error& error() const { return std::get<Error>(state_); }
  Error takeError() { return std::move(std::get<Error>(state_)); }

 private:
  std::variant<T, Error> state_;
};

// Success or an error, for steps that produce nothing.
class [[nodiscard]] Status {
 public:
  Status() = default;
  Status(Error error) : error_(std::move(error)), failed_(true) {}  // NOLINT(google-explicit-constructor)

  static Status success() { return {}; }
  explicit operator bool() const { return !failed_; }
  bool ok() const { return !failed_; }
  const Error& error() const { return error_; }
  Error takeError() { return std::move(error_); }

 private:
  Error error_;
  bool failed_ = false;
};

template <typename T>
Expected<T> withContext(std::string_view context, Expected<T> result) {
  if (!result) return addContext(context, result.takeError());
  return result;
}
Status withContext(std::string_view context, Status result);

}  // namespace yat

// Propagate the error of an Expected or Status to the caller.
#define YAT_TRY(expr)                        \
  do {                                       \
    auto yat_try_result_ = (expr);           \
    if (!yat_try_result_) return yat_try_result_.takeError(); \
  } while (0)

// Declare `var` from an Expected, returning its error to the caller on failure.
#define YAT_ASSIGN(var, expr)                              \
  auto var##_expected_ = (expr);                           \
  if (!var##_expected_) return var##_expected_.takeError(); \
  auto var = std::move(*var##_expected_)
