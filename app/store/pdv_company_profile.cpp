/*
 * Keeps one process-wide CNPJ, set from the start arguments by initialize. Every other method
 * reads it to derive the window's label, data folder, key names, a guard against other companies'
 * data, the list of company folders and the launch of another window. An empty CNPJ means the main
 * window; otherwise it holds exactly 14 digits. Calling initialize again replaces the value, and
 * calling it with no company argument resets it to the main window.
 */
#include "app/store/pdv_company_profile.h"

#include <algorithm>
#include <regex>

#include "app/common/app_error.h"
#include "app/common/text.h"
#include "app/platform/app_data.h"
#include "app/platform/detached_process.h"

namespace velmora {

namespace {

// A function-local static, so the string exists on first use whatever the order of static
// initialisation; its emptiness is the whole isolated/main switch.
std::string& cnpjOfWindow() {
  static std::string cnpj;
  return cnpj;
}

// Anchored and compiled once; "11.222.333/0001-81", " 11222333000181" and "" all fail, so
// formatted input must go through digitsOnly first.
bool isFourteenDigits(const std::string& s) {
  static const std::regex pattern("^\\d{14}$");
  return std::regex_match(s, pattern);
}

const char* kArgumentPrefix = "--empresa=";

}  // namespace

void PdvCompanyProfile::initialize(const std::vector<std::string>& arguments) {
  std::vector<std::string> company;
  for (const auto& a : arguments)
    if (a.rfind(kArgumentPrefix, 0) == 0) company.push_back(a);
  // Checked before any validation, so two arguments get this message even when one of them is
  // malformed.
  if (company.size() > 1) throwInput("Use uma unica empresa por janela.");
  if (company.size() == 1) {
    std::string cnpj = company.front().substr(std::string(kArgumentPrefix).size());
    if (!isFourteenDigits(cnpj)) throwInput("Identificador de empresa invalido. Use CNPJ com 14 digitos.");
    cnpjOfWindow() = cnpj;
  } else {
    cnpjOfWindow().clear();
  }
}

bool PdvCompanyProfile::isolated() { return !cnpjOfWindow().empty(); }

const std::string& PdvCompanyProfile::windowCnpj() { return cnpjOfWindow(); }

std::string PdvCompanyProfile::label() { return isolated() ? "Empresa " + cnpjOfWindow() : "Empresa principal"; }

std::filesystem::path PdvCompanyProfile::dataDirectory() {
  std::filesystem::path appData;
  try {
    // A failure and an empty result both end in the same state error below.
    appData = platform::appDataFolder();
  } catch (const std::exception&) {
  }
  if (appData.empty()) throwState("APPDATA indisponivel para isolamento multiempresa.");
  // The CNPJ passed the 14-digit check in initialize, so it cannot steer the path.
  auto companies = appData / "Velmora" / "SorvaneERP" / "empresas";
  return isolated() ? companies / cnpjOfWindow() : companies;
}

std::string PdvCompanyProfile::scopedKey(const std::string& key) {
  // For example "k" becomes "k.empresa.11222333000181".
  return isolated() ? key + ".empresa." + cnpjOfWindow() : key;
}

void PdvCompanyProfile::assertCompany(const std::string& cnpj) {
  if (!isolated()) return;
  // Punctuation is dropped, so "11.222.333/0001-81" passes; in the main window any text, even
  // non-digits, passes.
  if (text::digitsOnly(cnpj) != cnpjOfWindow())
    throwState("CNPJ divergente do perfil desta janela. Dados de outra empresa bloqueados.");
}

std::vector<std::string> PdvCompanyProfile::knownCompanies() {
  auto folder = dataDirectory();
  // Climbs from the company's own folder, so both kinds of window list the same folder.
  if (isolated()) folder = folder.parent_path();
  std::vector<std::string> found;
  if (!std::filesystem::exists(folder)) return found;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    // symlink_status does not follow links, so a link to a company folder is skipped rather than
    // listed twice.
    if (entry.symlink_status().type() != std::filesystem::file_type::directory) continue;
    std::string name = entry.path().filename().string();
    if (isFourteenDigits(name) && std::filesystem::exists(entry.path() / "sorvane.db")) found.push_back(name);
  }
  // directory_iterator order is unspecified; sorting gives a stable list.
  std::sort(found.begin(), found.end());
  return found;
}

void PdvCompanyProfile::openWindow(const std::string& cnpj, const std::filesystem::path& program) {
  std::string digits = text::digitsOnly(cnpj);
  if (!isFourteenDigits(digits)) throwInput("Informe o CNPJ com 14 digitos.");
  if (isolated() && digits == cnpjOfWindow()) throwState("Esta empresa ja esta nesta janela.");
  std::error_code ec;
  // The error_code overload reports false instead of throwing when the path cannot be examined.
  if (program.empty() || !std::filesystem::is_regular_file(program, ec)) throwState("Executavel nao encontrado.");
  try {
    platform::startDetached(program, {kArgumentPrefix + digits}, program.parent_path());
  } catch (const AppError&) {
    // Only AppError is mapped to this message; other exception types pass through.
    throwState("Nao foi possivel abrir a segunda janela.");
  }
}


}  // namespace velmora
