#pragma once
// pdvctl command registry. Each area adds a file pdvctl/<area>_commands.cpp that
// registers its commands with PDVCTL_COMMAND; main.cpp dispatches by name.
//
//   pdvctl [--empresa=<cnpj>] <command> [name=value ...]
//
// Every command prints one JSON object; failures print {"ok":false,"error":...}
// and exit 1.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/common/json.h"

namespace velmora {
class AppServices;
}

namespace pdvctl {

struct Context {
  // Arguments as the app would receive them (the --empresa= argument, if given).
  std::vector<std::string> appArguments;
  // name=value parameters of the command.
  std::map<std::string, std::string> params;

  // The named parameter; throws when missing.
  const std::string& require(const std::string& name) const;
  std::string get(const std::string& name, const std::string& fallback = "") const;

  // The process's services for the window the arguments name (the company argument is
  // validated as at start-up), built at the first call; the store in them is the one
  // store of this run.
  velmora::AppServices& services();

 private:
  std::shared_ptr<velmora::AppServices> _services;
};

using Handler = std::function<velmora::Json(Context&)>;

struct Registrar {
  Registrar(const std::string& name, const std::string& help, Handler handler);
};

}  // namespace pdvctl

#define PDVCTL_CONCAT2(a, b) a##b
#define PDVCTL_CONCAT(a, b) PDVCTL_CONCAT2(a, b)
#define PDVCTL_COMMAND(name, help, ...) \
  static ::pdvctl::Registrar PDVCTL_CONCAT(pdvctl_registrar_, __LINE__)(name, help, __VA_ARGS__)
