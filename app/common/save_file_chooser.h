#pragma once
// How a service asks the operator where to save a file it made: a title, a proposed
// file name and one file type. In the app the screen hands in the system's save dialog
// (ui::pdvSaveFileChooser); tests and pdvctl answer with a path of their own. No
// answer means the operator cancelled.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace velmora {

struct SaveFileRequest {
  std::string title;
  std::string suggestedName;  // e.g. relatorio_vendas.pdf
  std::string typeLabel;      // e.g. "PDF"
  std::string extension;      // without the dot, e.g. "pdf"
};

using SaveFileChooser = std::function<std::optional<std::filesystem::path>(const SaveFileRequest&)>;

}  // namespace velmora
