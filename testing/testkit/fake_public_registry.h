#pragma once
// The public registry services as loopback HTTPS fakes (test CA), for the lookups of the
// registers and of the fiscal settings: the IBGE localities service
// (GET /api/v1/localidades/estados/<UF>/municipios), the CNPJ registry
// (GET /api/cnpj/v1/<14 digits>) and the CEP service (GET /ws/<cep>/json/). The test
// scripts the answers (status, body, a delay before answering); the journal keeps every
// request with its headers and times. Clients trust sharedTestCerts().caCert
// (HttpClientFactory::trustOnlyForTesting).
//
//   FakePublicRegistry registry;
//   registry.municipios("SP", R"([{"id":3550308,"nome":"São Paulo"}])");
//   registry.cnpj("11222333000181", R"({"uf":"SP","municipio":"SAO PAULO"})");
//   registry.cep("01310100", {.body = R"({"cep":"01310-100"})", .delay = 11s});
//   registry.start();
//   ... PdvIbgeMunicipalityService::find(http, registry.url(), "SP", "sao paulo") ...
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "testkit/test_certs.h"
#include "testkit/test_server.h"

namespace velmora::testkit {

class FakePublicRegistry {
 public:
  // One scripted answer. The body goes out as it is, so it may hold bytes that are not
  // UTF-8; `delay` holds the answer back (a delay past a client's limit: the client gives
  // up first; closing the fake ends the wait).
  struct Answer {
    int status = 200;
    std::string body;
    std::chrono::milliseconds delay{0};
  };

  FakePublicRegistry() : _server(TestServer::Tls{sharedTestCerts().serverCert, sharedTestCerts().serverKey, {}}) {
    _server.route("GET", R"(/api/v1/localidades/estados/([A-Za-z]+)/municipios)",
                  [this](const httplib::Request& req, httplib::Response& res) {
                    answer(_municipios, req.matches[1].str(), res);
                  });
    _server.route("GET", R"(/api/cnpj/v1/([0-9]+))", [this](const httplib::Request& req, httplib::Response& res) {
      answer(_cnpj, req.matches[1].str(), res);
    });
    _server.route("GET", R"(/ws/([0-9]+)/json/)", [this](const httplib::Request& req, httplib::Response& res) {
      answer(_cep, req.matches[1].str(), res);
    });
  }
  // Stops serving before the scripted answers the handlers read go.
  ~FakePublicRegistry() { _server.stop(); }
  FakePublicRegistry(const FakePublicRegistry&) = delete;
  FakePublicRegistry& operator=(const FakePublicRegistry&) = delete;

  // What is answered for a state's municipalities, a CNPJ or a CEP (its 8 digits);
  // unscripted: 404.
  void municipios(const std::string& uf, const std::string& body, int status = 200) {
    municipios(uf, Answer{status, body});
  }
  void municipios(const std::string& uf, Answer answer) { script(_municipios, uf, std::move(answer)); }
  void cnpj(const std::string& digits, const std::string& body, int status = 200) {
    cnpj(digits, Answer{status, body});
  }
  void cnpj(const std::string& digits, Answer answer) { script(_cnpj, digits, std::move(answer)); }
  void cep(const std::string& digits, const std::string& body, int status = 200) { cep(digits, Answer{status, body}); }
  void cep(const std::string& digits, Answer answer) { script(_cep, digits, std::move(answer)); }

  void start() { _server.start(); }
  // "https://127.0.0.1:<port>": the base address of the three services.
  std::string url() const { return _server.url(); }
  // Every request, in order, with its headers, its arrival and the time its answer was
  // ready (after any scripted delay).
  std::vector<JournalEntry> journal() const { return _server.journal(); }
  void clearJournal() { _server.clearJournal(); }

 private:
  using Scripted = std::map<std::string, Answer>;
  void script(Scripted& table, const std::string& key, Answer answer) {
    std::lock_guard lock(_mutex);
    table[key] = std::move(answer);
  }
  void answer(const Scripted& table, const std::string& key, httplib::Response& res) {
    Answer scripted;
    {
      std::lock_guard lock(_mutex);
      auto it = table.find(key);
      if (it == table.end()) {
        res.status = 404;
        res.set_content(R"({"message":"não encontrado"})", "application/json");
        return;
      }
      scripted = it->second;
    }
    _server.holdAnswer(scripted.delay);
    res.status = scripted.status;
    res.set_content(scripted.body, "application/json; charset=utf-8");
  }

  std::mutex _mutex;
  Scripted _municipios, _cnpj, _cep;
  TestServer _server;
};

}  // namespace velmora::testkit
