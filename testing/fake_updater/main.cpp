// VelmoraUpdateLauncher for tests: stands in for the outside updater in the hand-off.
//
// It reads its mode from `fake_updater_mode` in the folder of the program path it is
// given (argument 5), records its arguments and working folder as JSON in
// `fake_updater_record.json` there, and then, by mode:
//   ready        writes launcher.ready and waits (at most 60 s) for launcher.approved,
//                recording its text under "approved";
//   error:<text> writes <text> into launcher.error;
//   silent       writes nothing.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

namespace fs = std::filesystem;

namespace {

std::string readText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void writeText(const fs::path& file, const std::string& text) {
  const fs::path part = file.string() + ".part";
  {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    out << text;
  }
  fs::rename(part, file);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) return 2;
  const fs::path programFolder = fs::path(argv[5]).parent_path();
  std::string mode = readText(programFolder / "fake_updater_mode");
  while (!mode.empty() && (mode.back() == '\n' || mode.back() == '\r')) mode.pop_back();

  nlohmann::json record = nlohmann::json::object();
  record["arguments"] = nlohmann::json::array();
  for (int i = 1; i < argc; ++i) record["arguments"].push_back(argv[i]);
  record["working_folder"] = fs::current_path().string();
  record["mode"] = mode;
  const fs::path recordFile = programFolder / "fake_updater_record.json";
  writeText(recordFile, record.dump());

  if (mode == "ready") {
    writeText("launcher.ready", "ready");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      // The app creates the file, then writes it: wait for its text.
      const std::string approved = fs::exists("launcher.approved") ? readText("launcher.approved") : "";
      if (!approved.empty()) {
        record["approved"] = approved;
        writeText(recordFile, record.dump());
        return 0;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return 1;
  }
  if (mode.rfind("error:", 0) == 0) {
    writeText("launcher.error", mode.substr(6));
    return 0;
  }
  return 0;
}
