#pragma once
// The app's one error type: a Portuguese message for the operator and its kind.
//   input    - a value given by the caller is malformed (raised before the database is touched)
//   state    - the stored data forbids the operation
//   argument - a code or action outside the fixed tables
#include <stdexcept>
#include <string>

namespace velmora {

class AppError : public std::runtime_error {
 public:
  enum class Kind { Input, State, Argument };

  AppError(Kind kind, const std::string& message) : std::runtime_error(message), _kind(kind) {}

  Kind kind() const noexcept { return _kind; }
  std::string message() const { return what(); }

 private:
  Kind _kind;
};

[[noreturn]] inline void throwInput(const std::string& message) { throw AppError(AppError::Kind::Input, message); }
[[noreturn]] inline void throwState(const std::string& message) { throw AppError(AppError::Kind::State, message); }
[[noreturn]] inline void throwArgument(const std::string& message) {
  throw AppError(AppError::Kind::Argument, message);
}

}  // namespace velmora
