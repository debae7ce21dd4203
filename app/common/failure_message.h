#pragma once
// The text an operator reads for a failure, whatever words a screen puts in front of it:
// the message alone, without the kind's prefix of AppError::textForm ("Bad state: ",
// "FormatException: ", ...), which is a diagnostic form and never shown.
#include <exception>
#include <string>

namespace velmora {

// An AppError's message or another exception's what(); `otherwise` for a failure that is
// no exception.
inline std::string failureMessage(std::exception_ptr error, const char* otherwise = "Falha inesperada.") {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return otherwise;
  }
}

}  // namespace velmora
