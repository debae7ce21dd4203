// clients_perftest: the person form's client save on a company of 100,000 clients.
//
// What it measures: `PdvClientFiscalData::saveComplete` timed from the call to its return
// (checks, `ensure`, the transaction with the permission check, the duplicate guard, both
// writes and the commit's sync), on the window's store opened as the app opens it (WAL,
// synchronous=FULL, its idle checkpoint worker running). The duplicate guard reads the
// name and document of every other client on each save, so the table's size is what
// counts. Three series of `--saves` each, after `--warmup` untimed saves:
//   - a new client without document (its name is compared with every client's);
//   - a new client with a CPF (every document compared, and the names of the clients
//     without one);
//   - an edit of a listed client with a CNPJ (the client itself left out of the scan).
//
// The company holds `--clients` clients (default 100,000) written in bulk: random UUID v4
// ids, names made of Brazilian first names and surnames with their accents (some of
// them companies), three in five with a document (CPF or CNPJ, one in four of those
// with punctuation as older writers stored it), a phone, and one in three with a fiscal
// record.
//
// Each series prints one JSON object: the wall time of each save (p50, p95, p99 and
// worst, judged against 150 ms at p95 and worst), the thread's CPU time, the machine's
// load before and after and the process's memory.
//
//   build/bin/clients_perftest [--clients=100000] [--saves=50] [--warmup=3]
#include <charconv>
#include <functional>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "app/common/clock.h"
#include "app/common/uuid.h"
#include "app/store/local_store.h"
#include "app/store/pdv_client_fiscal_data.h"
#include "app/store/pdv_company_profile.h"
#include "perf_report.h"
#include "testkit/testkit.h"

namespace {

using namespace velmora;

const char* kCnpj = "11222333000181";
const std::string kOperator = "op-bench";

const std::vector<std::string> kFirstNames = {"Ana",       "José",    "João",     "Maria",     "Antônio", "Francisco",
                                              "Conceição", "Luís",    "Márcia",   "Fábio",     "Sônia",   "Rogério",
                                              "Cláudia",   "Inês",    "Patrícia", "Júlio",     "Débora",  "Célia",
                                              "Vinícius",  "Letícia", "Raimundo", "Sebastião", "Lúcia",   "Gonçalo",
                                              "Tânia",     "André",   "Mônica",   "Benedito",  "Aurélio", "Vitória"};
const std::vector<std::string> kSurnames = {"da Silva", "dos Santos", "Oliveira", "Souza",     "Conceição",
                                            "Araújo",   "Gonçalves",  "Gomes",    "Simões",    "Magalhães",
                                            "Brandão",  "Falcão",     "Azevedo",  "Guimarães", "Lopes",
                                            "Peixoto",  "Assunção",   "Sampaio",  "Romão",     "Calixto"};
const std::vector<std::string> kCompanies = {"Padaria", "Mercearia",     "Açougue",     "Farmácia", "Papelaria",
                                             "Oficina", "Distribuidora", "Transportes", "Comércio", "Serralheria"};

std::string digits(std::mt19937_64& random, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += static_cast<char>('0' + random() % 10);
  return out;
}

std::string pick(std::mt19937_64& random, const std::vector<std::string>& list) { return list[random() % list.size()]; }

std::string personName(std::mt19937_64& random) {
  return pick(random, kFirstNames) + " " + pick(random, kSurnames) + " " + pick(random, kSurnames);
}

// `clients` clients, their fiscal records, the company and the operator.
void fill(LocalStore& store, int clients) {
  auto& db = store.database();
  PdvClientFiscalData::ensure(db);
  std::mt19937_64 random(20261215);
  sqlite::Transaction tx(db);
  tx.run("INSERT INTO company(id, name, cnpj, uf) VALUES (1, 'Loja', ?, 'SP')", {kCnpj});
  tx.run("INSERT INTO operators(id, name, login, salt, password_hash, role) VALUES (?, 'Op', 'op', '-', '-', 'admin')",
         {kOperator});
  const std::vector<std::string> ids = newUuidsV4(static_cast<size_t>(clients));
  for (int i = 0; i < clients; ++i) {
    const bool company = random() % 10 == 0;
    std::string name = company ? pick(random, kCompanies) + " " + pick(random, kSurnames) + " " + std::to_string(i)
                               : personName(random);
    std::string document;
    if (random() % 5 < 3) {
      document = company ? digits(random, 14) : digits(random, 11);
      if (random() % 4 == 0)
        document = company ? document.substr(0, 2) + "." + document.substr(2, 3) + "." + document.substr(5, 3) + "/" +
                                 document.substr(8, 4) + "-" + document.substr(12)
                           : document.substr(0, 3) + "." + document.substr(3, 3) + "." + document.substr(6, 3) + "-" +
                                 document.substr(9);
    }
    tx.run("INSERT INTO clients(id, name, document, phone, active) VALUES (?, ?, ?, ?, ?)",
           {ids[i], name, document, "11 9" + digits(random, 8), random() % 20 == 0 ? 0 : 1});
    if (random() % 3 == 0)
      tx.run(
          "INSERT INTO pdv_client_fiscal_data(client_id, fiscal_json, updated_at, manual_override) VALUES (?, ?, ?, 0)",
          {ids[i],
           Json{{"logradouro", "Rua " + pick(random, kSurnames)},
                {"numero", std::to_string(random() % 2000)},
                {"cidade", "São Paulo"},
                {"uf", "SP"},
                {"cep", digits(random, 8)},
                {"ibge", "3550308"}}
               .dump(),
           store._now()});
  }
  tx.commit();
}

Json form(const std::string& name, const std::string& document, std::mt19937_64& random) {
  return {{"name", name},
          {"document", document},
          {"phone", "11 9" + digits(random, 8)},
          {"logradouro", "Avenida Paulista"},
          {"numero", std::to_string(random() % 3000)},
          {"complemento", ""},
          {"bairro", "Bela Vista"},
          {"cidade", "São Paulo"},
          {"uf", "SP"},
          {"cep", "01310100"},
          {"ibge", "3550308"},
          {"inscricao_estadual", ""},
          {"indicador_ie", "9"},
          {"email", "cliente@exemplo.com.br"}};
}

bool readInt(const std::string& text, int& out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size() && out >= 0;
}

}  // namespace

int main(int argc, char** argv) {
  int clients = 100000, saves = 50, warmup = 3;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    bool ok = false;
    for (auto [prefix, target] : {std::pair{"--clients=", &clients}, {"--saves=", &saves}, {"--warmup=", &warmup}})
      if (arg.rfind(prefix, 0) == 0) ok = readInt(arg.substr(std::string(prefix).size()), *target);
    if (!ok) {
      std::fprintf(stderr, "usage: clients_perftest [--clients=100000] [--saves=50] [--warmup=3]\n");
      return 2;
    }
  }
  PdvCompanyProfile::initialize({std::string("--empresa=") + kCnpj});
  testkit::TempDir dir;
  testkit::EnvGuard appData("APPDATA", dir.path().string());
  SystemClock clock;
  LocalStore store(clock);
  const double fillMs = timed([&] { fill(store, clients); });
  std::fprintf(stderr, "filled %d clients in %.1f s\n", clients, fillMs / 1000);

  std::mt19937_64 random(7);
  int serial = 0;
  // Names no client has: the guard compares them all and lets the save through.
  auto newName = [&] { return personName(random) + " Bench " + std::to_string(++serial); };
  const std::vector<std::string> edited = [&] {
    std::vector<std::string> ids;
    for (auto& row :
         store.database().query("SELECT id FROM clients WHERE length(document)=14 LIMIT ?", {saves + warmup}))
      ids.push_back(row["id"].get<std::string>());
    return ids;
  }();

  struct Series {
    const char* name;
    std::function<void(int)> save;
  };
  const std::vector<Series> series = {
      {"new client without document",
       [&](int) { PdvClientFiscalData::saveComplete(store, form(newName(), "", random), kOperator); }},
      {"new client with a CPF",
       [&](int) {
         PdvClientFiscalData::saveComplete(store, form(newName(), "9" + digits(random, 10), random), kOperator);
       }},
      {"edit of a client with a CNPJ",
       [&](int i) {
         const std::string& id = edited.at(static_cast<size_t>(i));
         const Json row = store.database().queryOne("SELECT document FROM clients WHERE id=?", {id}).value();
         PdvClientFiscalData::saveComplete(store, form(newName(), row["document"].get<std::string>(), random),
                                           kOperator, {.clientId = id});
       }},
  };
  for (const auto& s : series) {
    for (int i = 0; i < warmup; ++i) s.save(saves + i);
    const Json loadBefore = machineLoad();
    TimedSeries timedSaves;
    for (int i = 0; i < saves; ++i) timedSaves.add([&] { s.save(i); });
    Json out{{"series", s.name},
             {"clients", store.database().queryValue("SELECT COUNT(*) FROM clients")},
             {"saves", saves},
             {"wall", summary(timedSaves.wallMs, 150.0)},
             {"thread_cpu", summary(timedSaves.cpuMs, 150.0)},
             {"memory", processMemory()},
             {"load_before", loadBefore},
             {"load_after", machineLoad()}};
    std::printf("%s\n", out.dump().c_str());
    std::fflush(stdout);
  }
  return 0;
}
