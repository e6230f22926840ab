/*
 * Result<T> holds either a value or one failure text. Where the library has std::expected, it is
 * used directly. Otherwise a variant-based Result with the same member names is defined, so
 * callers compile unchanged. fail wraps text as a Failure, and fail_with puts a lead-in before
 * another result's text. PARVELA_TRY unwraps a result, or returns its text as a new failure from
 * the enclosing function; it relies on a GNU statement expression.
 */
#pragma once
// Result<T>: a value or one failure text. std::expected where the library has it; a small
// stand-in for compilers whose library lacks it (clang 14 on libstdc++ 12, used for fuzzing).
#include <string>
#include <utility>
#include <version>

#if defined(__cpp_lib_expected)
#include <expected>
#else
#include <variant>
#endif

namespace parvela {

#if defined(__cpp_lib_expected)

template <class T>
using Result = std::expected<T, std::string>;
using Failure = std::unexpected<std::string>;

#else

// Failure only carries the text; handing it to a Result constructor is what makes that Result a
// failed one.
struct Failure {
  explicit Failure(std::string text) : text_(std::move(text)) {}
  std::string& error() & { return text_; }
  std::string&& error() && { return std::move(text_); }
  const std::string& error() const& { return text_; }

 private:
  std::string text_;
};

template <class T>
class Result {
 public:
  // in_place_index is used throughout so that a Result<std::string> still puts a value into the
  // value alternative and not the error one.
  Result(const T& value) : v_(std::in_place_index<0>, value) {}
  Result(T&& value) : v_(std::in_place_index<0>, std::move(value)) {}
  // Accepts anything T can be built from, except Failure and Result itself, so a Failure always
  // reaches the failing constructor and copies stay copies.
  template <class U>
    requires std::is_constructible_v<T, U&&> && (!std::is_same_v<std::decay_t<U>, Failure>) &&
             (!std::is_same_v<std::decay_t<U>, Result>)
  Result(U&& value) : v_(std::in_place_index<0>, T(std::forward<U>(value))) {}
  Result(Failure failure) : v_(std::in_place_index<1>, std::move(failure).error()) {}

  bool has_value() const { return v_.index() == 0; }
  explicit operator bool() const { return has_value(); }
  // On a failed Result, value() throws std::bad_variant_access from std::get, as error() does on a
  // successful one.
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  std::string& error() & { return std::get<1>(v_); }
  const std::string& error() const& { return std::get<1>(v_); }
  std::string&& error() && { return std::get<1>(std::move(v_)); }
  template <class U>
  T value_or(U&& other) const& {
    return has_value() ? value() : T(std::forward<U>(other));
  }

 private:
  std::variant<T, std::string> v_;
};

// void has no value to store, so a flag records success; default construction means success.
template <>
class Result<void> {
 public:
  Result() = default;
  Result(Failure failure) : ok_(false), text_(std::move(failure).error()) {}
  bool has_value() const { return ok_; }
  explicit operator bool() const { return ok_; }
  void value() const {}
  void operator*() const {}
  std::string& error() & { return text_; }
  const std::string& error() const& { return text_; }
  std::string&& error() && { return std::move(text_); }

 private:
  bool ok_ = true;
  std::string text_;
};

#endif

inline Failure fail(std::string text) { return Failure(std::move(text)); }

// Failure with a lead-in before another result's text: "Could not read storage root: " + cause.
template <class T>
Failure fail_with(std::string_view lead_in, const Result<T>& failed) {
  // Reads failed.error() unconditionally, so `failed` must be a failed result.
  return Failure(std::string(lead_in) + failed.error());
}

}  // namespace parvela

// Early return on failure, so a body reads as the numbered steps of its algorithm:
//   auto folder = PARVELA_TRY(config_dir(app));
#define PARVELA_TRY(...)                                                  \
  ({                                                                      \
    auto parvela_try_result_ = (__VA_ARGS__);                             \
    if (!parvela_try_result_)                                             \
      return ::parvela::fail(std::move(parvela_try_result_).error());     \
    std::move(parvela_try_result_).value();                               \
  })
