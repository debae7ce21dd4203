#pragma once
// The public registry services as loopback HTTPS fakes (test CA), for the lookups of the
// registers and of the fiscal settings: the IBGE localities service
// (GET /api/v1/localidades/estados/<UF>/municipios) and the CNPJ registry
// (GET /api/cnpj/v1/<14 digits>). The test scripts the answers; the journal keeps every
// request. Clients trust sharedTestCerts().caCert (HttpClientFactory::trustOnlyForTesting).
//
//   FakePublicRegistry registry;
//   registry.municipios("SP", R"([{"id":3550308,"nome":"São Paulo"}])");
//   registry.cnpj("11222333000181", R"({"uf":"SP","municipio":"SAO PAULO"})");
//   registry.start();
//   ... PdvIbgeMunicipalityService::find(http, registry.url(), "SP", "sao paulo") ...
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "testkit/test_certs.h"
#include "testkit/test_server.h"

namespace velmora::testkit {

class FakePublicRegistry {
 public:
  FakePublicRegistry() : _server(TestServer::Tls{sharedTestCerts().serverCert, sharedTestCerts().serverKey, {}}) {
    _server.route("GET", R"(/api/v1/localidades/estados/([A-Za-z]+)/municipios)",
                  [this](const httplib::Request& req, httplib::Response& res) {
                    answer(_municipios, req.matches[1].str(), res);
                  });
    _server.route("GET", R"(/api/cnpj/v1/([0-9]+))", [this](const httplib::Request& req, httplib::Response& res) {
      answer(_cnpj, req.matches[1].str(), res);
    });
  }

  // The body (and status) answered for a state's municipalities; unscripted: 404.
  void municipios(const std::string& uf, const std::string& body, int status = 200) {
    std::lock_guard lock(_mutex);
    _municipios[uf] = {status, body};
  }
  // The body (and status) answered for a CNPJ; unscripted: 404.
  void cnpj(const std::string& digits, const std::string& body, int status = 200) {
    std::lock_guard lock(_mutex);
    _cnpj[digits] = {status, body};
  }

  void start() { _server.start(); }
  // "https://127.0.0.1:<port>": the base address of both services.
  std::string url() const { return _server.url(); }
  std::vector<JournalEntry> journal() const { return _server.journal(); }

 private:
  using Scripted = std::map<std::string, std::pair<int, std::string>>;
  void answer(const Scripted& table, const std::string& key, httplib::Response& res) {
    std::lock_guard lock(_mutex);
    auto it = table.find(key);
    if (it == table.end()) {
      res.status = 404;
      res.set_content(R"({"message":"não encontrado"})", "application/json");
      return;
    }
    res.status = it->second.first;
    res.set_content(it->second.second, "application/json; charset=utf-8");
  }

  std::mutex _mutex;
  Scripted _municipios, _cnpj;
  TestServer _server;
};

}  // namespace velmora::testkit
