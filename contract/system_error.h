#pragma once
// The operator's Portuguese words for a failure of the operating system (an errno value),
// shared by the app and the engine wherever a file step reports why it failed.
#include <string>

namespace velmora::contract {

// A short Portuguese phrase in lower case without a final period ("disco cheio", "sem
// permissão de acesso", ...). A value without a phrase of its own gives "falha do
// sistema" with the system's text in parentheses, for support.
std::string systemErrorText(int error);

}  // namespace velmora::contract
