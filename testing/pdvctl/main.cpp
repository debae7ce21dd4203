// pdvctl: a headless driver over the app's services, for tests and checks.
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <exception>
#include <iostream>

#include "app/common/app_error.h"
#include "app/shell/app_services.h"
#include "app/store/pdv_company_profile.h"
#include "pdvctl/commands.h"

namespace pdvctl {
namespace {
struct Entry {
  std::string help;
  Handler handler;
};
std::map<std::string, Entry>& registry() {
  static std::map<std::string, Entry> commands;
  return commands;
}
}  // namespace

Registrar::Registrar(const std::string& name, const std::string& help, Handler handler) {
  registry()[name] = Entry{help, std::move(handler)};
}

const std::string& Context::require(const std::string& name) const {
  auto it = params.find(name);
  if (it == params.end()) throw std::runtime_error("parâmetro ausente: " + name);
  return it->second;
}

std::string Context::get(const std::string& name, const std::string& fallback) const {
  auto it = params.find(name);
  return it == params.end() ? fallback : it->second;
}

namespace {
// The port parameter `name`, or nothing when absent.
std::optional<int> portParam(const Context& c, const char* name) {
  const std::string value = c.get(name);
  if (value.empty()) return std::nullopt;
  const int port = std::atoi(value.c_str());
  if (port < 1 || port > 65535) velmora::throwArgument(std::string("Porta inválida: ") + name);
  return port;
}
}  // namespace

velmora::AppServices& Context::services() {
  if (!_services) {
    velmora::AppServices::Parts parts;
    // The ports of test peers in place of the device programs' own.
    velmora::PdvDevicePorts ports;
    ports.bridge = portParam(*this, "bridge_port").value_or(ports.bridge);
    ports.agent = portParam(*this, "agent_port").value_or(ports.agent);
    parts.devicePorts = ports;
    velmora::PdvCompanyProfile::initialize(appArguments);
    // The folder of the integration flags file, in place of the program's own.
    parts.integrationFolder = get("flags-folder");
    _services = std::make_shared<velmora::AppServices>(std::move(parts));
  }
  return *_services;
}

PDVCTL_COMMAND("version", "prints the build's version", [](Context&) {
  return velmora::Json{{"ok", true}, {"version", VELMORA_VERSION}};
});

}  // namespace pdvctl

int main(int argc, char** argv) {
  // The C library's locale from the environment, as the app's application object sets
  // it: the services run here under the desktop's locale as they do in the app.
  std::setlocale(LC_ALL, "");
  pdvctl::Context context;
  std::string command;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a.rfind("--empresa=", 0) == 0) {
      context.appArguments.push_back(a);
    } else if (command.empty()) {
      command = a;
    } else {
      auto eq = a.find('=');
      if (eq == std::string::npos)
        context.params[a] = "";
      else
        context.params[a.substr(0, eq)] = a.substr(eq + 1);
    }
  }
  auto& commands = pdvctl::registry();
  auto it = commands.find(command);
  if (it == commands.end()) {
    std::cerr << "usage: pdvctl [--empresa=<cnpj>] <command> [name=value ...]\ncommands:\n";
    for (const auto& [name, entry] : commands) std::cerr << "  " << name << "  " << entry.help << "\n";
    return 2;
  }
  try {
    velmora::Json answer = it->second.handler(context);
    std::cout << answer.dump() << std::endl;
    return answer.value("ok", true) ? 0 : 1;
  } catch (const std::exception& e) {
    // A refusal may quote a parameter as given: bytes that are not UTF-8 are replaced.
    std::cout << velmora::Json{{"ok", false}, {"error", e.what()}}.dump(-1, ' ', false,
                                                                         velmora::Json::error_handler_t::replace)
              << std::endl;
    return 1;
  }
}
