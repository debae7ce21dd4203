#pragma once
// The app's one error type: a Portuguese message for the operator and its kind.
//   input    - a value given by the caller is malformed (raised before the database is touched)
//   state    - the stored data forbids the operation
//   argument - a code or action outside the fixed tables, or a value of the wrong type
//   plain    - a failure of none of these kinds (an outside step that did not complete)
// A screen shows a failure by its message alone (failureMessage, failure_message.h); the
// text form (`textForm`: the message behind the kind's prefix, "Bad state: ",
// "FormatException: ", "Invalid argument(s): " or "Exception: ") is a diagnostic form.
#include <stdexcept>
#include <string>

namespace velmora {

class AppError : public std::runtime_error {
 public:
  enum class Kind { Input, State, Argument, Plain };

  AppError(Kind kind, const std::string& message) : std::runtime_error(message), _kind(kind) {}

  Kind kind() const noexcept { return _kind; }
  std::string message() const { return what(); }
  // The kind's prefix followed by the message: "Bad state: Nenhum boleto selecionado.".
  std::string textForm() const { return prefix(_kind) + message(); }

  // The text form's prefix of `kind`.
  static std::string prefix(Kind kind) {
    switch (kind) {
      case Kind::Input:
        return "FormatException: ";
      case Kind::State:
        return "Bad state: ";
      case Kind::Argument:
        return "Invalid argument(s): ";
      case Kind::Plain:
        break;
    }
    return "Exception: ";
  }

 private:
  Kind _kind;
};

[[noreturn]] inline void throwInput(const std::string& message) { throw AppError(AppError::Kind::Input, message); }
[[noreturn]] inline void throwState(const std::string& message) { throw AppError(AppError::Kind::State, message); }
[[noreturn]] inline void throwArgument(const std::string& message) {
  throw AppError(AppError::Kind::Argument, message);
}
[[noreturn]] inline void throwPlain(const std::string& message) { throw AppError(AppError::Kind::Plain, message); }

}  // namespace velmora
