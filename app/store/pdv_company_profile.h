#pragma once
// The window's company identity, fixed once at start-up for the life of the process.
//
// A window started without a company argument serves the main company; one started
// with `--empresa=<14 digits>` serves that company alone, with its own data folder,
// its own database and its own names for preferences and secure-storage keys.
#include <filesystem>
#include <string>
#include <vector>

namespace velmora {

class PdvCompanyProfile {
 public:
  // Takes the start arguments as the host passed them on. Accepts none or exactly one
  // `--empresa=` followed by 14 digits (input errors otherwise); other arguments are
  // ignored. Called once by the app's start before anything else.
  static void initialize(const std::vector<std::string>& arguments);

  // True in a company window.
  static bool isolated();
  // The window's CNPJ (14 digits), empty in the main window.
  static const std::string& windowCnpj();
  // "Empresa <cnpj>" or "Empresa principal".
  static std::string label();
  // <application data>/Velmora/SorvaneERP/empresas/<cnpj>: the company window's data
  // folder; in the main window the parent of every company folder.
  static std::filesystem::path dataDirectory();
  // The per-company name of a preference or secure-storage key: `<key>.empresa.<cnpj>`
  // in a company window, the key unchanged in the main window.
  static std::string scopedKey(const std::string& key);
  // In a company window, refuses a CNPJ (punctuation ignored) other than the window's.
  static void assertCompany(const std::string& cnpj);
  // The CNPJs of the company windows already started on this computer, sorted.
  static std::vector<std::string> knownCompanies();
  // Starts `program` (the app's own: AppServices::hostProgram()), detached, as the window
  // of another company.
  static void openWindow(const std::string& cnpj, const std::filesystem::path& program);
};

}  // namespace velmora
