#pragma once
// A file name proposed to the operator, made from a title: what a file name cannot hold
// on the desktops the app runs on is replaced, so the save dialog neither reads the
// title as folders ("01/12/2026") nor refuses it.
#include <string>
#include <string_view>

namespace velmora {

// `name` (UTF-8) with the separators / \ : as "-" and * ? " < > | and control
// characters as "_"; everything else, accents included, kept.
inline std::string safeFileName(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || c == ':')
      out += '-';
    else if (byte < 0x20 || byte == 0x7F || c == '*' || c == '?' || c == '"' || c == '<' || c == '>' || c == '|')
      out += '_';
    else
      out += c;
  }
  return out;
}

}  // namespace velmora
