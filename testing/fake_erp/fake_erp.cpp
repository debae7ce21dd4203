// fake_erp: a fake cloud ERP for tests (README.md beside this file), over HTTPS on
// testkit::TestServer with the throw-away test CA.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "contract/base64.h"
#include "fake_cnab_store.h"
#include "testkit/test_server.h"
#include "testkit/testkit.h"

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

// Every handler builds its routes as this prefix plus a suffix, so changing it moves all of those
// routes at once. The /api/collections, /api/files and other /api/gestao paths are written out in
// full and do not move with it.
constexpr const char* kApi = "/api/gestao/sorvane/v1";

// Only listen, port and readyFile may be left unset. main prints the port that the server reports
// after start, so a caller reads the port from standard output or the ready file, not from this
// field.
struct Options {
  std::string cert, key, scenario, journal, readyFile, listen = "127.0.0.1";
  int port = 0;
};

// Writes the problem and the synopsis to stderr and ends the process with status 2. main also
// returns 2 for a scenario it cannot load, so the exit status alone does not tell these two
// failures apart.
[[noreturn]] void usage(const std::string& problem) {
  std::cerr << "fake_erp: " << problem << "\n"
            << "usage: fake_erp --cert PEM --key PEM --scenario JSON --journal JSONL [--listen ADDRESS] [--port N] "
               "[--ready-file FILE]\n";
  std::exit(2);
}

// Arguments are read strictly as name/value pairs, so every option, including a flag-like one,
// must take a value. When an option is repeated, its last value wins. Positional arguments are not
// accepted.
Options parseOptions(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    // This check runs before ++i, so argv[argc] is never read. A name left dangling at the end is
    // reported instead of being taken as empty.
    if (i + 1 >= argc) usage("missing value of " + name);
    const std::string value = argv[++i];
    if (name == "--cert")
      o.cert = value;
    else if (name == "--key")
      o.key = value;
    else if (name == "--scenario")
      o.scenario = value;
    else if (name == "--journal")
      o.journal = value;
    else if (name == "--ready-file")
      o.readyFile = value;
    else if (name == "--listen")
      o.listen = value;
    else if (name == "--port") {
      // std::stoi throws on text with no leading number and on values that overflow; both reach
      // usage. A value such as "12abc" is still taken as 12, because stoi stops at the first
      // character that is not a digit.
      try {
        o.port = std::stoi(value);
      } catch (...) {
        usage("invalid port " + value);
      }
    } else
      usage("unknown option " + name);
  }
  // Only the four file options are required. The listen address, port and ready file keep their
  // defaults.
  if (o.cert.empty() || o.key.empty() || o.scenario.empty() || o.journal.empty()) usage("missing options");
  return o;
}

// A leading '/' yields an empty first segment, so "/a/b" becomes {"", "a", "b"}. std::getline
// drops a trailing empty field, which is why the last line re-adds it. That keeps "/a/" as {"",
// "a", ""}, distinct from "/a". An empty path gives no segments at all.
std::vector<std::string> segments(const std::string& path) {
  std::vector<std::string> out;
  std::string part;
  std::istringstream in(path);
  while (std::getline(in, part, '/')) out.push_back(part);
  if (!path.empty() && path.back() == '/') out.emplace_back();
  return out;
}

// A pattern segment beginning ":" stands for any one non-empty segment.
bool pathMatches(const std::string& pattern, const std::string& path) {
  // Patterns and paths are compared segment by segment and must have the same count. Example:
  // "/v/eventos/:id" against "/v/eventos/abc" gives four segments each, and ":id" takes "abc".
  // "/v/eventos/abc/x" fails on the count alone.
  const auto p = segments(pattern), s = segments(path);
  if (p.size() != s.size()) return false;
  for (size_t i = 0; i < p.size(); ++i) {
    if (!p[i].empty() && p[i][0] == ':') {
      // The trailing empty segment that segments keeps for "/v/eventos/" is what stops a wildcard
      // from matching a path that ends in a slash.
      if (s[i].empty()) return false;
    } else if (p[i] != s[i]) {
      return false;
    }
  }
  return true;
}

// A shallow merge: each top-level key of `extra` replaces the same key of `base`. A nested object
// is replaced whole, never merged. A non-object `extra` leaves `base` as it was. `base` is taken
// by value, so the caller's object is not touched.
Json merged(Json base, const Json& extra) {
  if (extra.is_object())
    for (const auto& [k, v] : extra.items()) base[k] = v;
  return base;
}

// A key that holds a number or null also yields the fallback, not its text. For example {"id": 5}
// with fallback "" gives "". The same happens when `j` is not an object, including a parse result
// that was discarded.
std::string stringOr(const Json& j, const char* key, const std::string& fallback) {
  return j.is_object() && j.contains(key) && j[key].is_string() ? j[key].get<std::string>() : fallback;
}

// Holds the scenario and all the state kept across requests. handle may run on several server
// threads at once. Every map below is therefore read and written only under _mutex, while
// _scenario is only read after construction and is used without the lock.
class Fake {
 public:
  // The journal is opened for appending, so lines from an earlier run on the same file stay ahead
  // of the new ones. The CNAB store is created only for an object `cnab_store`. answerCnabStore
  // declines every request while it is null.
  Fake(Json scenario, const fs::path& journal, const std::string& controlFile)
      : _scenario(std::move(scenario)), _journal(journal, std::ios::app) {
    if (!_journal) throw std::runtime_error("cannot open the journal");
    if (_scenario.contains("cnab_store") && _scenario["cnab_store"].is_object())
      _cnab = std::make_unique<fake_erp::FakeCnabStore>(_scenario["cnab_store"], controlFile);
  }

  // Journals the request, then offers it to the answerers in a fixed order; the first one that
  // returns true has answered it. Scripted routes override everything, and answerReady, last, ends
  // with a 404 for anything left over.
  void handle(const httplib::Request& req, httplib::Response& res) {
    // The query is cut off so that routing and call counting use the bare path. The journal still
    // records the whole target.
    const std::string rawPath = req.target.substr(0, req.target.find('?'));
    int call = 0;
    {
      // One lock covers both the journal line and the call count. Journal lines are therefore
      // never interleaved, and their order matches the order in which call numbers were handed
      // out.
      std::lock_guard lock(_mutex);
      Json line{{"method", req.method}, {"path", rawPath}, {"target", req.target}};
      Json query = Json::object();
      for (const auto& [k, v] : req.params) query[k] = v;
      Json headers = Json::object();
      for (const auto& [k, v] : req.headers) headers[k] = v;
      line["query"] = query;
      line["headers"] = headers;
      line["body"] = req.body;
      _journal << line.dump() << "\n";
      // Flushed per line, and before any delay or hold below. A test reading the journal while an
      // answer is held already sees the request.
      _journal.flush();
      // Counts are kept per method and bare path, starting at 1. GET /x?page=1 and GET /x?page=2
      // share one counter, so a route's "call N" counts every page asked.
      call = ++_calls[req.method + " " + rawPath];
    }
    // The returned pointer points into _scenario, which lives as long as this object. It can be
    // used after the lock is released.
    if (const Json* answer = scripted(req.method, rawPath, call)) {
      answerWith(*answer, res);
      return;
    }
    if (answerEvent(req, rawPath, call, res)) return;
    if (answerSharedXml(req, rawPath, res)) return;
    // The stateful CNAB store is asked before answerFinanceAndBilling, which answers the same
    // /cnab paths from static data. With a `cnab_store` in the scenario, the store wins; without
    // one, the static answers are used.
    if (answerCnabStore(req, rawPath, res)) return;
    if (answerFinanceAndBilling(req, rawPath, call, res)) return;
    if (answerCatalog(req, rawPath, res)) return;
    if (answerAuxCatalog(req, rawPath, res)) return;
    if (answerEmployees(req, rawPath, res)) return;
    if (answerStock(req, rawPath, call, res)) return;
    if (answerAuxUpsert(req, rawPath, call, res)) return;
    if (answerPicture(req, rawPath, res)) return;
    if (answerQuotesAndOrders(req, rawPath, res)) return;
    if (answerOrderCreation(req, rawPath, res)) return;
    answerReady(req, rawPath, res);
  }

 private:
  // The entry of `events.<route>` for the Nth call: one object for every call, or a list
  // whose Nth entry answers the Nth call (the last one repeats).
  Json eventScript(const char* route, int call) const {
    // The scenario is read afresh on each call. A missing route, an empty list, or a value that is
    // neither a list nor an object all give {}, which answerEvent treats as "no script".
    const Json events = _scenario.value("events", Json::object());
    if (!events.is_object() || !events.contains(route)) return Json::object();
    const Json& script = events[route];
    if (script.is_array()) {
      if (script.empty()) return Json::object();
      // `call` is at least 1 because handle pre-increments the counter. Example with three
      // entries: call 1 takes index 0, and call 5 takes min(5,3)-1 = 2, the last entry, which then
      // repeats.
      return script[std::min<size_t>(static_cast<size_t>(call), script.size()) - 1];
    }
    return script.is_object() ? script : Json::object();
  }

  // Only the %XX form is decoded; '+' stays '+'. The test i + 2 < size makes sure two characters
  // follow the '%'. A '%' among the last two characters is copied unchanged, so "a%4" stays "a%4".
  static std::string percentDecode(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
      if (s[i] == '%' && i + 2 < s.size()) {
        out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
        i += 2;
      } else {
        out += s[i];
      }
    }
    return out;
  }

  // A script's `json` replaces the whole acknowledgement. Otherwise each field comes from the
  // script when present, else from the request's event id, the fallback state and a false
  // commercial_write. `remote_id` appears only when the script sets one.
  static Json acknowledgement(const Json& script, const std::string& eventId, const std::string& fallbackState) {
    if (script.contains("json")) return script["json"];
    Json ack{{"event_id", script.value("event_id", eventId)},
             {"state", script.value("state", fallbackState)},
             {"commercial_write", script.value("commercial_write", false)}};
    if (script.contains("remote_id")) ack["remote_id"] = script["remote_id"];
    return ack;
  }

  // POST V/eventos and GET V/eventos/<event id>, answered by the scenario's `events`.
  bool answerEvent(const httplib::Request& req, const std::string& path, int call, httplib::Response& res) {
    const std::string V = kApi;
    const bool post = req.method == "POST" && path == V + "/eventos";
    const bool state = req.method == "GET" && pathMatches(V + "/eventos/:id", path);
    if (!post && !state) return false;
    const Json script = eventScript(post ? "post" : "state", call);
    std::string eventId;
    if (post) {
      // An empty or malformed body parses to an empty or discarded value. stringOr then gives "",
      // so the acknowledgement is stored and echoed under the empty event id.
      const Json body = Json::parse(req.body.empty() ? "{}" : req.body, nullptr, false);
      eventId = stringOr(body, "event_id", "");
    } else {
      // The last path segment is percent-decoded, so an id sent as "ev%2F1" is looked up as
      // "ev/1". That matches the raw id the POST body carried.
      eventId = percentDecode(segments(path).back());
    }
    // A status outside 2xx answers only the message and stores nothing. A later state query for
    // that event then finds no acknowledgement unless a script answers it.
    const int status = script.value("status", 200);
    Json answer;
    if (status < 200 || status > 299) {
      answer = Json{{"message", script.value("message", "Falha simulada.")}};
    } else if (post) {
      answer = acknowledgement(script, eventId, "recebido");
      // The stored acknowledgement is what a later state query returns when its own script is
      // empty. The last POST for an id replaces the earlier one.
      std::lock_guard lock(_mutex);
      _received[eventId] = answer;
    } else {
      std::optional<Json> known;
      {
        std::lock_guard lock(_mutex);
        if (auto it = _received.find(eventId); it != _received.end()) known = it->second;
      }
      // Precedence for a state query: a non-empty `state` script, then the acknowledgement stored
      // by the POST, then 404.
      if (!script.empty())
        answer = acknowledgement(script, eventId, "recebido");
      else if (known)
        answer = *known;
      else {
        sendJson(res, 404, {{"message", "Evento não encontrado."}});
        return true;
      }
    }
    // The hold comes after the acknowledgement is stored. A state query arriving during a held
    // POST already sees the event as received.
    if (script.contains("hold_ms"))
      std::this_thread::sleep_for(std::chrono::milliseconds(script["hold_ms"].get<int>()));
    sendJson(res, status, answer);
    return true;
  }

  // The shared fiscal XML routes, answered from the scenario's `shared_xmls`:
  // `documents` (each {access_key, number, series, terminal, issued_at, xml} and an
  // optional `sha256` that replaces the true one), `page_size` (default 25),
  // `confirm_count` (POST confirms only the first N keys sent), `hold_first_ms` (the
  // first POST waits before answering), `drop_documents` (the lot answers that many documents fewer) and
  // `scope` (merged into every answer, e.g. a wrong `company`).
  bool answerSharedXml(const httplib::Request& req, const std::string& path, httplib::Response& res) {
    const std::string V = kApi;
    // Exactly these three paths are claimed. Any other path falls through to the later answerers.
    if (path != V + "/xmls" && path != V + "/xmls/lote" && path != V + "/xmls/documento") return false;
    const Json config = _scenario.value("shared_xmls", Json::object());
    const Json documents = config.value("documents", Json::array());
    // Every answer starts from the query's scope and is marked read-only. The scenario's `scope`,
    // merged at the end, can replace any of these values.
    Json answer{{"company", req.get_param_value("empresa")},
                {"terminal", req.get_param_value("terminal")},
                {"read_only", true},
                {"fiscal_write", false}};
    auto find = [&](const std::string& key) -> std::optional<Json> {
      for (const Json& d : documents)
        if (stringOr(d, "access_key", "") == key) return d;
      return std::nullopt;
    };
    // A document's own `sha256` wins over the hash computed from its XML. This lets a scenario
    // serve XML whose hash does not match.
    auto withHash = [](const Json& d) {
      const std::string xml = stringOr(d, "xml", "");
      return Json{{"access_key", d.value("access_key", Json())},
                  {"xml", xml},
                  {"sha256", d.contains("sha256") ? d["sha256"] : Json(velmora::testkit::sha256Hex(xml))}};
    };
    if (req.method == "POST" && path == V + "/xmls") {
      const Json body = Json::parse(req.body.empty() ? "{}" : req.body, nullptr, false);
      Json keys = Json::array();
      if (body.is_object() && body.contains("documents") && body["documents"].is_array())
        for (const Json& d : body["documents"]) keys.push_back(d.value("access_key", Json()));
      // Keys are dropped from the end. Example: five keys sent with confirm_count 2 answers the
      // first two in the order sent.
      if (config.contains("confirm_count")) {
        const size_t n = config["confirm_count"].get<size_t>();
        while (keys.size() > n) keys.erase(keys.size() - 1);
      }
      answer["keys"] = keys;
      bool first = false;
      {
        std::lock_guard lock(_mutex);
        // handle has already counted this request, so the first POST sees 1 here. Later POSTs see
        // higher counts and are answered without the hold.
        first = _calls["POST " + path] == 1;
      }
      if (first && config.contains("hold_first_ms"))
        std::this_thread::sleep_for(std::chrono::milliseconds(config["hold_first_ms"].get<int>()));
    } else if (req.method == "GET" && path == V + "/xmls") {
      // A missing or non-numeric page makes std::stoi throw, and the page stays 1. Zero or
      // negative pages are raised to 1.
      const size_t size = config.value("page_size", 25);
      size_t page = 1;
      try {
        page = std::max(1, std::stoi(req.get_param_value("page")));
      } catch (...) {
      }
      Json items = Json::array();
      // Example with 60 documents and size 25: page 2 takes indexes 25..49 and names next_page 3,
      // because 50 < 60. Page 3 takes 50..59 and names none, because 75 ≥ 60.
      for (size_t i = (page - 1) * size; i < std::min(documents.size(), page * size); ++i) {
        Json item = documents[i];
        // Listing pages carry no XML and no hash. Contents and hashes come only from the lote and
        // documento routes.
        item.erase("xml");
        item.erase("sha256");
        items.push_back(item);
      }
      answer["items"] = items;
      if (page * size < documents.size()) answer["next_page"] = page + 1;
    } else if (req.method == "GET" && path == V + "/xmls/lote") {
      Json list = Json::array();
      // `chaves` is split on commas. Unknown keys are skipped silently, and a key sent twice is
      // answered twice.
      std::istringstream keys(req.get_param_value("chaves"));
      std::string key;
      while (std::getline(keys, key, ','))
        if (auto d = find(key)) list.push_back(withHash(*d));
      // Documents are dropped from the end of the found list. drop_documents larger than the list
      // leaves it empty.
      for (int drop = config.value("drop_documents", 0); drop > 0 && !list.empty(); --drop) list.erase(list.size() - 1);
      answer["documents"] = list;
    } else if (req.method == "GET" && path == V + "/xmls/documento") {
      const auto d = find(req.get_param_value("chave"));
      if (!d) {
        sendJson(res, 404, {{"message", "XML nao encontrado."}});
        return true;
      }
      // The document's key, XML and hash are added beside the scope fields of the answer.
      answer = merged(answer, withHash(*d));
    } else {
      return false;
    }
    sendJson(res, 200, merged(answer, config.value("scope", Json::object())));
    return true;
  }

  // The multi-till, NF-e 55 billing, bank-account, CNAB and finance title routes
  // (README.md, "Shared sales, monitor, NF-e 55, CNAB and finance titles"). Each answer
  // echoes what the request carried and is merged with the scenario's object of the
  // route, so a test breaks any echo it wants.
  bool answerFinanceAndBilling(const httplib::Request& req, const std::string& path, int call,
                               httplib::Response& res) {
    const std::string V = kApi;
    // A non-object or malformed body becomes {}. `field` can then read any key and yields null for
    // a missing one.
    Json body = Json::parse(req.body.empty() ? "{}" : req.body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) body = Json::object();
    auto scenarioObject = [&](const char* key) {
      const Json value = _scenario.value(key, Json::object());
      return value.is_object() ? value : Json::object();
    };
    auto field = [](const Json& j, const char* key) { return j.contains(key) ? j[key] : Json(); };

    // `page` is parsed with std::atoi, so a missing or non-numeric value echoes 0. The single item
    // is fixed; a test changes it through `shared_sales`.
    if (req.method == "GET" && path == V + "/vendas-compartilhadas") {
      Json answer{{"company", req.get_param_value("empresa")},
                  {"terminal", req.get_param_value("terminal")},
                  {"read_only", true},
                  {"page", std::atoi(req.get_param_value("page").c_str())},
                  {"items", Json::array({{{"id", "venda_cx02_0001"}, {"terminal", "CX-02"}, {"total_cents", 1500}}})},
                  {"next_page", nullptr}};
      sendJson(res, 200, merged(answer, scenarioObject("shared_sales")));
      return true;
    }
    if (req.method == "GET" && path == V + "/monitor") {
      Json online{{"label", "Caixa 1"},        {"state", "online"},     {"cash_open", true},
                  {"cart_quantity", 2},        {"cart_total_cents", 1990}, {"heartbeat_at", "2025-12-15T12:00:00Z"},
                  {"device_id", "dispositivo-01"},
                  {"cart", Json::array({{{"name", "Café torrado"}, {"quantity", 2}, {"subtotal_cents", 1990}}})}};
      Json offline{{"label", "Caixa 2"}, {"state", "offline"}, {"device_id", "dispositivo-02"}};
      Json sale{{"local_number", 12},
                {"sale_id", "venda_cx01_0012"},
                {"total_cents", 123456},
                {"device_id", "dispositivo-01"},
                {"status", "recebida"},
                {"synced_at", "2025-12-15T11:59:00Z"},
                {"items", Json::array({{{"name", "Café torrado"}, {"sku", "SKU-1"}, {"quantity", 1}, {"total_cents", 123456}}})},
                {"payments", Json::array({{{"method", "pix"}, {"amount_cents", 123456}}})}};
      Json answer{{"company_id", req.get_param_value("empresa")},
                  {"read_only", true},
                  {"terminals", Json::array({online, offline})},
                  {"sales", Json::array({sale})}};
      sendJson(res, 200, merged(answer, scenarioObject("monitor")));
      return true;
    }
    if (req.method == "POST" && path == V + "/nfe55/cobranca") {
      Json answer{{"contract", "pdv-nfe55-billing/v1"},
                  {"company", field(body, "empresa")},
                  {"terminal", field(body, "terminal")},
                  {"chave", field(body, "chave")},
                  {"integracao", field(body, "integracao")},
                  {"bank_registered", false},
                  {"titulos", Json::array({{{"id", "tit_nfe_0001"}, {"parcela", "001"}}})}};
      sendJson(res, 200, merged(answer, scenarioObject("nfe55_billing")));
      return true;
    }
    // The fake holds the invoices of `nfe55.held` (keys) and those saved through it.
    const Json nfe55 = scenarioObject("nfe55");
    // An invoice saved through this fake takes precedence over the held list. A held key without a
    // save answers a fixed id, and any other key answers exists false.
    if (req.method == "POST" && path == V + "/nfe55/sync-status") {
      const std::string key = stringOr(body, "chave", "");
      std::optional<std::string> nota;
      {
        std::lock_guard lock(_mutex);
        if (auto it = _nfeSaved.find(key); it != _nfeSaved.end()) nota = it->second;
      }
      for (const Json& held : nfe55.value("held", Json::array()))
        if (held == key && !nota) nota = "nfe_previa_0001";
      Json answer{{"contract", "pdv-nfe55-sync/v1"},
                  {"company", field(body, "empresa")},
                  {"terminal", field(body, "terminal")},
                  {"chave", field(body, "chave")},
                  {"exists", nota.has_value()},
                  {"cliente", nfe55.value("cliente", Json("cli_0000000001"))}};
      if (nota) answer["nota"] = *nota;
      sendJson(res, 200, merged(answer, nfe55.value("sync", Json::object())));
      return true;
    }
    // The id comes from this route's call count, so the third save is "nfe_salva_3" whatever its
    // key. Saving the same access key again points it at the newer id.
    if (req.method == "POST" && path == "/api/gestao/nfe/manual/salvar") {
      const std::string id = "nfe_salva_" + std::to_string(call);
      {
        std::lock_guard lock(_mutex);
        _nfeSaved[stringOr(body, "chave_acesso", "")] = id;
      }
      Json answer{{"id", id}, {"status", "autorizada"}, {"numero", field(body, "numero")}, {"serie", field(body, "serie")}};
      sendJson(res, 200, merged(answer, nfe55.value("save", Json::object())));
      return true;
    }
    if (req.method == "POST" && path == V + "/financeiro/contas") {
      Json answer{{"contract", "velmora-pdv-finance-account-create/v1"},
                  {"company", field(body, "company")},
                  {"terminal", field(body, "terminal")},
                  {"local_id", field(body, "local_id")},
                  {"account_id", "conta_erp_0001"},
                  {"homologado", false},
                  {"bank_registered", false}};
      sendJson(res, 200, merged(answer, scenarioObject("finance_account")));
      return true;
    }
    if (req.method == "GET" && path == V + "/cnab") {
      Json answer{{"contract", "velmora-pdv-cnab/v1"},
                  {"company", req.get_param_value("empresa")},
                  {"terminal", req.get_param_value("terminal")},
                  {"integracoes", Json::array({{{"id", "integ_0001"}, {"banco_codigo", "237"}}})},
                  {"boletos", Json::array()}};
      sendJson(res, 200, merged(answer, scenarioObject("cnab")));
      return true;
    }
    // This static POST answer echoes the action word from the path. It answers only when there is
    // no CNAB store, which would have claimed the request first.
    if (req.method == "POST" && pathMatches(V + "/cnab/:action", path)) {
      Json answer{{"ok", true}, {"acao", segments(path).back()}, {"empresa", field(body, "empresa")}};
      sendJson(res, 200, merged(answer, scenarioObject("cnab_action")));
      return true;
    }
    // The id is percent-decoded from the path, and the content and file name are fixed. The
    // scenario's `cnab_remittance` can replace any of them.
    if (req.method == "GET" && pathMatches(V + "/cnab/remessa/:id", path)) {
      Json answer{{"id", percentDecode(segments(path).back())},
                  {"conteudo", "01REMESSA01COBRANCA\r\n9000002\r\n"},
                  {"arquivo_nome", "REM_237_15122025_000001_CNAB400.rem"}};
      sendJson(res, 200, merged(answer, scenarioObject("cnab_remittance")));
      return true;
    }
    // Finance titles: one ERP id per local id, kept across calls (a title posted again
    // gets the id of its first POST). `finance_titles`: `all` merged into every answer,
    // `answers` (the Nth entry merged into the Nth POST's answer), `hold_call` and
    // `hold_ms` (the answer to that POST waits).
    if (req.method == "POST" && path == V + "/financeiro/lancamentos") {
      const Json script = scenarioObject("finance_titles");
      const std::string localId = stringOr(body, "local_id", "");
      std::string erpId;
      {
        std::lock_guard lock(_mutex);
        // try_emplace inserts only for a new local id, and the number is the map size after that
        // insert. The first new title gets tit_erp_000001, and a repeat of the same local id keeps
        // its first id. An empty local_id is a key like any other.
        auto [it, added] = _titleIds.try_emplace(localId, "");
        if (added) {
          char number[16];
          std::snprintf(number, sizeof number, "%06zu", _titleIds.size());
          it->second = std::string("tit_erp_") + number;
        }
        erpId = it->second;
      }
      // erpId always begins with "tit_erp_", eight characters, so substr(8) keeps the digits.
      // tit_erp_000001 becomes LAN-000001.
      Json answer{{"contract", "velmora-pdv-financeiro-create/v1"},
                  {"company", field(body, "company")},
                  {"terminal", field(body, "terminal")},
                  {"local_id", field(body, "local_id")},
                  {"erp_id", erpId},
                  {"codigo", "LAN-" + erpId.substr(8)},
                  {"bank_registered", false},
                  {"payment_applied", false},
                  {"stock_changed", false}};
      answer = merged(answer, script.value("all", Json::object()));
      const Json answers = script.value("answers", Json::array());
      // The index is this route's call count, which includes repeated posts of the same title. The
      // third POST takes answers[2] even if it repeats the first title.
      if (answers.is_array() && call >= 1 && static_cast<size_t>(call) <= answers.size())
        answer = merged(answer, answers[static_cast<size_t>(call) - 1]);
      // hold_call defaults to 0, which never matches because call numbers start at 1. Without
      // hold_call nothing waits.
      if (script.value("hold_call", 0) == call)
        std::this_thread::sleep_for(std::chrono::milliseconds(script.value("hold_ms", 0)));
      sendJson(res, 200, answer);
      return true;
    }
    return false;
  }

  // The CNAB routes answered from the stateful store (README.md, "CNAB store"), when the
  // scenario has one. A fault's `delay_ms` waits before the store changes, its `hold_ms`
  // after (the change is made and journaled, the answer not yet sent), `drop` true closes
  // the connection after the change instead of answering; a `status` outside
  // 2xx answers its `message` and changes nothing; `merge` is merged into the answer.
  bool answerCnabStore(const httplib::Request& req, const std::string& path, httplib::Response& res) {
    if (!_cnab) return false;
    const std::string V = kApi;
    std::string route;
    // The route word chosen here is also the key looked up in the store's fault switches:
    // snapshot, download, or the action segment of the POST.
    if (req.method == "GET" && path == V + "/cnab")
      route = "snapshot";
    else if (req.method == "POST" && pathMatches(V + "/cnab/:action", path))
      route = segments(path).back();
    else if (req.method == "GET" && pathMatches(V + "/cnab/remessa/:id", path))
      route = "download";
    else
      return false;
    Json fault;
    {
      std::lock_guard lock(_mutex);
      // fault() reads the control file and applies its hooks, which changes the store. It
      // therefore runs under the same lock as every other use of the store.
      fault = _cnab->fault(route);
    }
    // The delay runs outside the lock, so other requests, including other CNAB routes, are
    // answered while this one waits.
    fake_erp::faultWait(fault, "delay_ms");
    const int faultStatus = fault.value("status", 200);
    // A fault status outside 2xx answers before the store is touched, so the action is not
    // applied.
    if (faultStatus < 200 || faultStatus > 299) {
      sendJson(res, faultStatus, {{"message", fault.value("message", std::string("Falha simulada."))}});
      return true;
    }
    int status = 200;
    Json answer;
    {
      std::lock_guard lock(_mutex);
      if (route == "snapshot") {
        answer = Json{{"contract", "velmora-pdv-cnab/v1"},
                      {"company", req.get_param_value("empresa")},
                      {"terminal", req.get_param_value("terminal")}};
        const Json lists = _cnab->snapshot();
        // The store's lists and beneficiary fields are copied over the scope fields, so the scope
        // comes only from the query.
        for (const auto& [k, v] : lists.items()) answer[k] = v;
      } else if (route == "download") {
        answer = _cnab->remittance(percentDecode(segments(path).back()));
        if (answer.is_null()) status = 404, answer = Json{{"message", "Remessa não encontrada."}};
      } else {
        Json body = Json::parse(req.body.empty() ? "{}" : req.body, nullptr, false);
        if (body.is_discarded() || !body.is_object()) body = Json::object();
        // An action word the store does not know answers 404 from act. A refused action answers
        // 422 or 409 with the store unchanged.
        std::tie(status, answer) = _cnab->act(route, body);
      }
    }
    // The hold comes after the change and outside the lock. Other requests, for example a
    // snapshot, see the change while this answer is still held.
    fake_erp::faultWait(fault, "hold_ms");
    // The drop happens whatever status the store gave, including a refused 409. A refused action
    // therefore changes nothing while the client still gets no answer.
    if (fault.value("drop", false) == true) {
      // The change is made; the answer's head goes out and the connection closes before
      // its body, so the client never reads an answer.
      res.status = status;
      res.set_content_provider(64, "application/json", [](size_t, size_t, httplib::DataSink&) { return false; });
      return true;
    }
    // `merge` is applied only to successful answers. A refusal's message from the store is sent
    // unchanged.
    sendJson(res, status, status >= 200 && status <= 299 ? merged(answer, fault.value("merge", Json::object())) : answer);
    return true;
  }

  // ---- catalogue and product pictures (README.md, "Catalogue") ----

  static std::string numbered(const char* prefix, size_t n) {
    // Numbers are zero-padded to six digits. Larger numbers simply get longer: 1234567 gives seven
    // digits.
    char digits[16];
    std::snprintf(digits, sizeof digits, "%06zu", n);
    return std::string(prefix) + digits;
  }

  // The records of `catalog.<key>`: a list as written, or {count, start, photos, ...}
  // generated (`pad` is added to the page's records only, by answerCatalog).
  Json catalogRecords(const std::string& key, const std::string& host) const {
    const Json catalog = _scenario.value("catalog", Json::object());
    const Json generated = catalog.value(key, Json::array());
    // A list written in the scenario is served as is. Only an object generates records, and a
    // missing key gives an empty list.
    if (generated.is_array()) return generated;
    Json out = Json::array();
    const size_t count = generated.value("count", 0);
    const size_t start = generated.value("start", 1);
    const std::string suffix = stringOr(generated, "name_suffix", "");
    // Example: start 5 and count 3 give PRODERP_000005 to PRODERP_000007, or CLIERP_000005 to
    // CLIERP_000007 for clients.
    for (size_t n = start; n < start + count; ++n) {
      if (key == "products") {
        Json p{{"id", numbered("PRODERP_", n)},
               {"code", numbered("ERP-", n)},
               {"name", "Produto ERP " + std::to_string(n) + suffix},
               {"price", static_cast<double>(n % 1000) + 0.99},
               {"barcode", ""},
               {"ncm", "21069090"}};
        // The picture URL is built from the request's Host header, so the client fetches it from
        // this same fake, where answerPicture serves it.
        if (generated.value("photos", false))
          p["image_url"] = "https://" + host + "/api/files/produtos/" + numbered("PRODERP_", n) + "/foto.png";
        out.push_back(p);
      } else {
        char cpf[16];
        // Documents are 40000000000 plus n as eleven digits; n = 7 gives "40000000007".
        std::snprintf(cpf, sizeof cpf, "%011zu", static_cast<size_t>(40000000000ULL + n));
        out.push_back(Json{{"id", numbered("CLIERP_", n)},
                           {"name", "Cliente ERP " + std::to_string(n) + suffix},
                           {"document", cpf},
                           {"phone", "11987654321"},
                           {"logradouro", "Rua das Flores"},
                           {"numero", std::to_string(n)},
                           {"bairro", "Centro"},
                           {"cidade", "São Paulo"},
                           {"uf", "SP"},
                           {"cep", "01001000"},
                           {"codigo_municipio_ibge", "3550308"}});
      }
    }
    return out;
  }

  // GET V/catalogo and V/clientes: pages of `catalog.page_size` (default 100) records,
  // `company` from the query, `per_page` (default 100), `next_page` while more follow;
  // `catalog.overrides.<catalogo|clientes>.<page>` is merged into that page's answer.
  bool answerCatalog(const httplib::Request& req, const std::string& path, httplib::Response& res) const {
    const std::string V = kApi;
    if (req.method != "GET" || (path != V + "/catalogo" && path != V + "/clientes")) return false;
    const bool products = path == V + "/catalogo";
    const Json catalog = _scenario.value("catalog", Json::object());
    const Json records = catalogRecords(products ? "products" : "clients", req.get_header_value("Host"));
    // page_size is raised to at least 1. With 0 every page would be empty yet, because 0 < size,
    // would always name a next page.
    const size_t size = std::max<size_t>(1, catalog.value("page_size", 100));
    size_t page = 1;
    try {
      page = std::max(1, std::stoi(req.get_param_value("page")));
    } catch (...) {
    }
    Json items = Json::array();
    for (size_t i = (page - 1) * size; i < std::min(records.size(), page * size); ++i) items.push_back(records[i]);
    const Json generated = catalog.value(products ? "products" : "clients", Json::array());
    // The padding is added only to the items of the page being answered. Example: pad 3 sets each
    // item's notes to "nnn". A list written in the scenario is never padded.
    if (const size_t pad = generated.is_object() ? generated.value("pad", 0) : 0; pad > 0)
      for (Json& item : items) item["notes"] = std::string(pad, 'n');
    Json answer{{"contract", "sorvane-erp/v1"},
                {"company", req.get_param_value("empresa")},
                {"terminal", req.get_param_value("terminal")},
                {"read_only", true},
                {"page", page},
                {"per_page", catalog.value("per_page", 100)},
                {"items", items},
                {"next_page", page * size < records.size() ? Json(page + 1) : Json(nullptr)}};
    const Json overrides = catalog.value("overrides", Json::object()).value(products ? "catalogo" : "clientes", Json::object());
    // Overrides are keyed by the page number as text, for example "2". They are merged last, so
    // they can replace items or next_page.
    answer = merged(answer, overrides.value(std::to_string(page), Json::object()));
    sendJson(res, 200, answer);
    return true;
  }

  // ---- auxiliary registers (README.md, "Auxiliary registers") ----

  // The records of `aux.<kind>`: a list as written, or {count, start, name_prefix}
  // generated (suppliers and carriers with a CNPJ and an address).
  Json auxRecords(const std::string& kind) const {
    const Json generated = _scenario.value("aux", Json::object()).value(kind, Json::array());
    if (generated.is_array()) return generated;
    Json out = Json::array();
    const size_t count = generated.value("count", 0);
    const size_t start = generated.value("start", 1);
    const std::string prefix = stringOr(generated, "name_prefix", kind == "categories" ? "Categoria ERP " : "Empresa ERP ");
    // Any kind other than suppliers and carriers gets the CATERP_ prefix. The default name prefix
    // is the category one only for "categories".
    const std::string idPrefix = kind == "suppliers" ? "FORNERP_" : kind == "carriers" ? "TRANSERP_" : "CATERP_";
    for (size_t n = start; n < start + count; ++n) {
      Json r{{"id", numbered(idPrefix.c_str(), n)},
             {"name", prefix + std::to_string(n)},
             {"updated", "2026-01-01T00:00:00Z"}};
      if (kind != "categories") {
        char cnpj[16];
        // Suppliers and carriers get a fourteen-digit number, 10000000000000 plus n, with a fixed
        // address. Categories get neither.
        std::snprintf(cnpj, sizeof cnpj, "%014zu", static_cast<size_t>(10000000000000ULL + n));
        r["document"] = cnpj;
        r["logradouro"] = "Rua do Comércio";
        r["numero"] = std::to_string(n);
        r["bairro"] = "Centro";
        r["cidade"] = "Curitiba";
        r["uf"] = "PR";
        r["cep"] = "80010000";
      }
      out.push_back(r);
    }
    return out;
  }

  // GET V/cadastros-auxiliares/<kind>: pages of `aux.page_size` (default 100) records with
  // the auxiliary contract, `company` and `terminal` from the query, `type` the kind,
  // `read_only` true; `aux.overrides.<kind>.<page>` is merged into that page's answer and
  // its `remove` list names keys taken out of it.
  bool answerAuxCatalog(const httplib::Request& req, const std::string& path, httplib::Response& res) const {
    const std::string prefix = std::string(kApi) + "/cadastros-auxiliares/";
    if (req.method != "GET" || path.rfind(prefix, 0) != 0) return false;
    // The kind is everything after the prefix, so a path with more segments yields a kind
    // containing slashes, and that kind usually generates nothing. GET
    // /cadastros-auxiliares/upsert is answered here as the kind "upsert".
    const std::string kind = path.substr(prefix.size());
    const Json aux = _scenario.value("aux", Json::object());
    const Json records = auxRecords(kind);
    // Clamped for the same reason as the catalogue page size: with 0, every page would be empty
    // yet would still name a next page.
    const size_t size = std::max<size_t>(1, aux.value("page_size", 100));
    size_t page = 1;
    try {
      page = std::max(1, std::stoi(req.get_param_value("page")));
    } catch (...) {
    }
    Json items = Json::array();
    for (size_t i = (page - 1) * size; i < std::min(records.size(), page * size); ++i) items.push_back(records[i]);
    Json answer{{"contract", "velmora-pdv-erp/auxiliary-catalog/v1"},
                {"company", req.get_param_value("empresa")},
                {"terminal", req.get_param_value("terminal")},
                {"type", kind},
                {"read_only", true},
                {"page", page},
                {"per_page", 100},
                {"items", items},
                {"next_page", page * size < records.size() ? Json(page + 1) : Json(nullptr)}};
    Json override =
        aux.value("overrides", Json::object()).value(kind, Json::object()).value(std::to_string(page), Json::object());
    // `remove` is taken out of the override before the merge, so it never appears in the answer.
    // Its keys are erased after the merge, so a key both merged and removed ends up absent.
    const Json remove = override.value("remove", Json::array());
    override.erase("remove");
    answer = merged(answer, override);
    for (const Json& key : remove) answer.erase(key.get<std::string>());
    sendJson(res, 200, answer);
    return true;
  }

  // GET V/vendedores: the scenario's `employees`: `items` a list as written, or `count`
  // generated (FUNCERP_000001 "Funcionário 1"); `override` merged into the answer.
  bool answerEmployees(const httplib::Request& req, const std::string& path, httplib::Response& res) const {
    if (req.method != "GET" || path != std::string(kApi) + "/vendedores") return false;
    const Json generated = _scenario.value("employees", Json::object());
    Json items = generated.value("items", Json::array());
    // Generated employees are appended after the ones written in `items`. Even numbers get
    // commission_enabled, so FUNCERP_000002 has it and FUNCERP_000001 does not.
    for (size_t n = 1; n <= generated.value("count", size_t{0}); ++n)
      items.push_back(Json{{"id", numbered("FUNCERP_", n)},
                           {"name", "Funcionário " + std::to_string(n)},
                           {"commission_enabled", n % 2 == 0}});
    Json answer{{"company", req.get_param_value("empresa")},
                {"terminal", req.get_param_value("terminal")},
                {"source", "funcionarios"},
                {"read_only", true},
                {"items", items}};
    sendJson(res, 200, merged(answer, generated.value("override", Json::object())));
    return true;
  }

  // GET V/estoque: one item per id of `ids`, its `stock` from the scenario's
  // `stock.balances.<id>` or `stock.default` (0). `stock.calls.<N>` changes the Nth
  // answer: `merge` (merged into it) and `items` one of "drop_last", "duplicate_first",
  // "numeric_first" (the id as a number), "foreign_first" (an id not asked).
  bool answerStock(const httplib::Request& req, const std::string& path, int call, httplib::Response& res) const {
    if (req.method != "GET" || path != std::string(kApi) + "/estoque") return false;
    const Json generated = _scenario.value("stock", Json::object());
    const Json balances = generated.value("balances", Json::object());
    Json items = Json::array();
    const std::string ids = req.get_param_value("ids");
    // The `<=` lets the piece after the last comma be read. Empty pieces are skipped, so "A,,B"
    // gives two items and an empty `ids` gives none.
    for (size_t start = 0; start <= ids.size();) {
      const size_t comma = std::min(ids.find(',', start), ids.size());
      const std::string id = ids.substr(start, comma - start);
      // A balance is looked up by the exact id text. Ids without a balance take `stock.default`,
      // or 0 when that is unset.
      if (!id.empty()) items.push_back(Json{{"id", id}, {"stock", balances.value(id, generated.value("default", Json(0)))}});
      start = comma + 1;
    }
    // The change is keyed by this route's call count as text. The third GET /estoque reads
    // calls."3".
    const Json change = generated.value("calls", Json::object()).value(std::to_string(call), Json::object());
    const std::string mutation = stringOr(change, "items", "");
    // Mutations apply only to a non-empty list. duplicate_first overwrites the last item with the
    // first, which leaves a one-item list as it was. numeric_first turns a digits-only id such as
    // "123" into the number 123.
    if (!items.empty()) {
      if (mutation == "drop_last") items.erase(items.size() - 1);
      if (mutation == "duplicate_first") items[items.size() - 1] = items[0];
      if (mutation == "numeric_first") items[0]["id"] = std::stoll(items[0]["id"].get<std::string>());
      if (mutation == "foreign_first") items[0]["id"] = "NAO_PEDIDO_01";
    }
    Json answer{{"company", req.get_param_value("empresa")},
                {"authoritative", true},
                {"source", "estoque_movimentacoes"},
                {"items", items}};
    sendJson(res, 200, merged(answer, change.value("merge", Json::object())));
    return true;
  }

  // POST V/cadastros-auxiliares/upsert: echoes the body's company, terminal, kind and
  // local_id with the contract, `erp_id` the body's or "AUX_" + the local id without
  // hyphens, `erp_updated` "v<N>" (the Nth call), `stock_write` and `finance_write` false.
  // `aux_upsert.calls.<N>` changes the Nth answer: `hold_ms` (wait before answering),
  // `merge` and `remove` (keys taken out).
  bool answerAuxUpsert(const httplib::Request& req, const std::string& path, int call, httplib::Response& res) const {
    if (req.method != "POST" || path != std::string(kApi) + "/cadastros-auxiliares/upsert") return false;
    // A malformed body parses to a discarded value. stringOr then yields "" for every field, so
    // the answer echoes empty strings and the erp_id "AUX_".
    const Json body = Json::parse(req.body, nullptr, false);
    const std::string localId = stringOr(body, "local_id", "");
    std::string erpId = stringOr(body, "erp_id", "");
    if (erpId.empty()) {
      erpId = "AUX_";
      // Example: local id "ab-12-cd" with no erp_id in the body gives "AUX_ab12cd".
      for (const char c : localId)
        if (c != '-') erpId += c;
    }
    Json answer{{"contract", "velmora-pdv-erp/auxiliary-upsert/v1"},
                {"company", stringOr(body, "company", "")},
                {"terminal", stringOr(body, "terminal", "")},
                {"kind", stringOr(body, "kind", "")},
                {"local_id", localId},
                {"erp_id", erpId},
                {"erp_updated", "v" + std::to_string(call)},
                {"stock_write", false},
                {"finance_write", false}};
    const Json change = _scenario.value("aux_upsert", Json::object())
                            .value("calls", Json::object())
                            .value(std::to_string(call), Json::object());
    // The hold comes before the merge and the answer. The upsert itself is only journaled, since
    // no state is kept for it.
    if (change.contains("hold_ms"))
      std::this_thread::sleep_for(std::chrono::milliseconds(change["hold_ms"].get<int>()));
    answer = merged(answer, change.value("merge", Json::object()));
    for (const Json& key : change.value("remove", Json::array())) answer.erase(key.get<std::string>());
    sendJson(res, 200, answer);
    return true;
  }

  // GET /api/files/...: the scenario's `pictures.<path>` or `pictures.default`:
  // {type (default image/png), bytes (default 100), status (default 200), location,
  // chunked (no content-length), hold_ms (the head and 16 bytes, then a wait)}.
  bool answerPicture(const httplib::Request& req, const std::string& path, httplib::Response& res) const {
    if (req.method != "GET" || path.rfind("/api/files/", 0) != 0) return false;
    const Json pictures = _scenario.value("pictures", Json::object());
    // An entry for the exact path wins, then `pictures.default`, then {}. The last gives a
    // 100-byte PNG with status 200.
    const Json generated = pictures.contains(path) ? pictures[path] : pictures.value("default", Json::object());
    const size_t bytes = generated.value("bytes", 100);
    // The image is built at full length before being cut. This keeps the header offsets that
    // declareSize writes present even when `bytes` is small. The substr below then trims the
    // result, so bytes 10 serves the first ten bytes of a PNG.
    std::string png = pngOfSize(std::max<size_t>(bytes, 67));
    if (generated.contains("width") || generated.contains("height"))
      declareSize(png, generated.value("width", 1u), generated.value("height", 1u));
    // The bytes are shared with the provider lambdas, which httplib calls after this method has
    // returned.
    auto body = std::make_shared<std::string>(png.substr(0, bytes));
    const std::string type = stringOr(generated, "type", "image/png");
    res.status = generated.value("status", 200);
    // `location` is sent as given, for any status. With status 302 it makes the picture a
    // redirect.
    if (generated.contains("location")) res.set_header("Location", generated["location"].get<std::string>());
    const int holdMs = generated.value("hold_ms", 0);
    // `chunked` takes precedence over `hold_ms`. A chunked picture is never held.
    if (generated.value("chunked", false)) {
      res.set_chunked_content_provider(type, [body](size_t offset, httplib::DataSink& sink) {
        if (offset >= body->size()) {
          sink.done();
          return true;
        }
        // The body is sent in pieces of at most 64 KiB. The call after the last piece ends the
        // chunked stream with done().
        const size_t n = std::min<size_t>(65536, body->size() - offset);
        return sink.write(body->data() + offset, n);
      });
    } else if (holdMs > 0) {
      // The first call sends up to 16 bytes and then waits. httplib calls again with the offset
      // moved past what was written, and the rest goes out in one write. A body of 16 bytes or
      // fewer is sent whole before the wait.
      res.set_content_provider(body->size(), type, [body, holdMs](size_t offset, size_t, httplib::DataSink& sink) {
        if (offset == 0) {
          const size_t n = std::min<size_t>(16, body->size());
          if (!sink.write(body->data(), n)) return false;
          std::this_thread::sleep_for(std::chrono::milliseconds(holdMs));
          return true;
        }
        return sink.write(body->data() + offset, body->size() - offset);
      });
    } else {
      res.set_content(*body, type);
    }
    return true;
  }

  // Routes are tried in scenario order. The first route whose method (default GET), path pattern
  // and optional `call` all match wins; a route without `call` matches every call.
  const Json* scripted(const std::string& method, const std::string& path, int call) const {
    if (!_scenario.contains("routes") || !_scenario["routes"].is_array()) return nullptr;
    for (const Json& r : _scenario["routes"]) {
      if (stringOr(r, "method", "GET") != method || !pathMatches(stringOr(r, "path", ""), path)) continue;
      if (r.contains("call") && r["call"].get<int>() != call) continue;
      return &r;
    }
    return nullptr;
  }

  // The delay comes before anything is written. The body is taken from the first of json, raw,
  // body_base64 or generate that is present; with none, it is empty. Invalid base64 also gives an
  // empty body.
  static void answerWith(const Json& a, httplib::Response& res) {
    if (a.contains("delay_ms")) std::this_thread::sleep_for(std::chrono::milliseconds(a["delay_ms"].get<int>()));
    res.status = a.value("status", 200);
    if (a.contains("headers"))
      for (const auto& [k, v] : a["headers"].items()) res.set_header(k, v.get<std::string>());
    std::string type = stringOr(a, "content_type", "application/json");
    std::string body;
    if (a.contains("json")) {
      body = a["json"].dump();
    } else if (a.contains("raw")) {
      body = a["raw"].get<std::string>();
    } else if (a.contains("body_base64")) {
      body = velmora::contract::base64Decode(a["body_base64"].get<std::string>()).value_or("");
    } else if (a.contains("generate")) {
      const Json& g = a["generate"];
      const std::string kind = stringOr(g, "kind", "");
      const size_t count = g.value("count", 0);
      // The HTML body switches the type to text/html only when the route names no content_type of
      // its own.
      if (kind == "html") {
        body = "<!DOCTYPE html><html><body><h1>Erro interno</h1></body></html>";
        if (!a.contains("content_type")) type = "text/html";
      } else if (kind == "json_list") {
        Json list = Json::array();
        for (size_t i = 0; i < count; ++i) list.push_back(Json{{"id", "item" + std::to_string(i)}});
        body = list.dump();
      } else if (kind == "chars") {
        // A JSON object of exactly `count` characters: {"x":"ccc..."}.
        const std::string c = stringOr(g, "char", "a");
        body = "{\"x\":\"";
        // The loop adds count − 8 copies of `char`, and the framing {"x":""} adds eight
        // characters. count 10 gives {"x":"aa"}. A count below 8 gives the framing alone, and a
        // multi-character `char` multiplies the length.
        for (size_t i = 0; i + 8 < count; ++i) body += c;
        body += "\"}";
      } else if (kind == "nested") {
        // {"<key>":[[[...]]]} with `depth` arrays, one inside the other.
        const size_t depth = g.value("depth", 0);
        // The key goes through the JSON serializer, so it is quoted and escaped. Depth 3 with key
        // "x" gives {"x":[[[]]]}.
        body = "{" + Json(stringOr(g, "key", "x")).dump() + ":" + std::string(depth, '[') + std::string(depth, ']') + "}";
      }
    }
    const int stallMs = a.value("stall_ms", 0);
    const int trickleMs = a.value("trickle_ms", 0);
    if (stallMs <= 0 && trickleMs <= 0) {
      res.set_content(body, type);
      return;
    }
    // The head goes out first; the body stalls after `stall_after` bytes, or trickles.
    const size_t stallAfter = a.value("stall_after", 1);
    const size_t trickleBytes = std::max<size_t>(1, a.value("trickle_bytes", 1));
    auto shared = std::make_shared<std::string>(std::move(body));
    res.set_content_provider(
        shared->size(), type,
        [shared, stallMs, stallAfter, trickleMs, trickleBytes](size_t offset, size_t, httplib::DataSink& sink) {
          if (stallMs > 0) {
            if (offset == 0) {
              // A stall sends the first stall_after bytes, waits, and lets httplib come back for
              // the rest. With stall_after 0 nothing goes out first; after the wait the whole body
              // is written in the same call.
              const size_t n = std::min(stallAfter, shared->size());
              if (n > 0 && !sink.write(shared->data(), n)) return false;
              std::this_thread::sleep_for(std::chrono::milliseconds(stallMs));
              if (n > 0) return true;
            }
            return sink.write(shared->data() + offset, shared->size() - offset);
          }
          // Each trickle call waits before it writes. Example: a 100-byte body with trickle_bytes
          // 10 and trickle_ms 50 takes ten calls, at least half a second.
          std::this_thread::sleep_for(std::chrono::milliseconds(trickleMs));
          const size_t n = std::min(trickleBytes, shared->size() - offset);
          return sink.write(shared->data() + offset, n);
        });
  }

  // Returns void, so the answerers can write `return sendJson(...)` in a void method. The comma
  // form `sendJson(...), true` does the same in a bool one.
  static void sendJson(httplib::Response& res, int status, const Json& body) {
    res.status = status;
    res.set_content(body.dump(), "application/json");
  }

  // The ready answers of the link, session and series routes.
  void answerReady(const httplib::Request& req, const std::string& path, httplib::Response& res) const {
    const std::string tenant = stringOr(_scenario, "tenant", "EMPRESA_01");
    const std::string V = kApi;
    // A discarded body becomes {}. A body that parses to a non-object stays as it is, and stringOr
    // then gives its fallbacks.
    Json body = Json::parse(req.body.empty() ? "{}" : req.body, nullptr, false);
    if (body.is_discarded()) body = Json::object();

    // The identity is compared only when the scenario names one; otherwise any identity passes.
    // The password must equal the scenario's `password`, or the default literal when the scenario
    // sets none.
    if (req.method == "POST" && path == "/api/collections/users/auth-with-password") {
      const bool identityOk =
          !_scenario.contains("identity") || stringOr(body, "identity", "") == _scenario["identity"].get<std::string>();
      if (!identityOk || stringOr(body, "password", "") != stringOr(_scenario, "password", "segredo"))
        return sendJson(res, 400, {{"message", "Falha ao autenticar."}});
      // The fixed record is merged with the scenario's `record`, so a test can change the user's
      // company, profile or active flag.
      Json record{{"id", "usr_0000001"}, {"empresa", tenant}, {"perfil", "gerente"}, {"ativo", true}};
      return sendJson(res, 200,
                      {{"token", stringOr(_scenario, "token", "tok_fake_0123456789")},
                       {"record", merged(record, _scenario.value("record", Json::object()))}});
    }
    if (req.method == "GET" && pathMatches("/api/collections/empresas/records/:id", path)) {
      const std::string id = segments(path).back();
      // Only the scenario's tenant id is found. The id is compared without percent-decoding,
      // unlike the event and order routes.
      if (id != tenant) return sendJson(res, 404, {{"message", "Empresa não encontrada."}});
      Json company{{"id", id}, {"nome", "Loja Fake"}, {"cnpj", stringOr(_scenario, "cnpj", "")}};
      return sendJson(res, 200, merged(company, _scenario.value("company", Json::object())));
    }
    // Finance snapshot: the scope echoed, read-only, the scenario's `finance_accounts`
    // (default none), merged with `finance`.
    if (req.method == "GET" && path == V + "/financeiro") {
      Json answer{{"contract", "velmora-pdv-financeiro-read/v1"},
                  {"company", req.get_param_value("empresa")},
                  {"terminal", req.get_param_value("terminal")},
                  {"read_only", true},
                  {"accounts", _scenario.value("finance_accounts", Json::array())},
                  {"payable", Json::array()},
                  {"receivable", Json::array()}};
      return sendJson(res, 200, merged(answer, _scenario.value("finance", Json::object())));
    }
    // Payment method to receiving account: the body's scope, method and account echoed,
    // merged with `payment_mapping`.
    if (req.method == "POST" && path == V + "/pagamentos/vincular") {
      Json answer{{"contract", "pdv-payment-mapping/v1"},           {"company", body.value("company", Json())},
                  {"terminal", body.value("terminal", Json())},     {"method", body.value("method", Json())},
                  {"account_id", body.value("account_id", Json())}, {"ok", true}};
      return sendJson(res, 200, merged(answer, _scenario.value("payment_mapping", Json::object())));
    }
    if (req.method == "POST" && path == V + "/terminais/vincular-dispositivo") {
      Json answer{{"empresa", body.value("empresa", Json())},
                  {"terminal", body.value("terminal", Json())},
                  {"dispositivo", body.value("dispositivo", Json())},
                  {"authorized", true}};
      // `series` is merged first and `device` last, so `device` wins where both set the same key.
      // The series route below uses the same order with `serie_fiscal`.
      if (_scenario.contains("series") && _scenario["series"].is_object()) answer = merged(answer, _scenario["series"]);
      return sendJson(res, 200, merged(answer, _scenario.value("device", Json::object())));
    }
    if (req.method == "GET" && path == V + "/status") {
      // Only "pilot_manual" turns on the commercial and production flags, and only "broken" turns
      // on stock_write. Any other word answers like "receive_only".
      const std::string profile = stringOr(_scenario, "profile", "receive_only");
      const bool pilot = profile == "pilot_manual";
      Json answer{{"contract", "sorvane-erp/v1"},
                  {"company", req.get_param_value("empresa")},
                  {"terminal", req.get_param_value("terminal")},
                  {"mode", pilot ? "pilot_manual" : "receive_only"},
                  {"commercial_write", pilot},
                  {"production_apply_enabled", pilot},
                  {"fiscal_write", false},
                  {"stock_write", profile == "broken"},
                  {"finance_write", false}};
      return sendJson(res, 200, merged(answer, _scenario.value("status", Json::object())));
    }
    if (req.method == "GET" && path == V + "/serie-fiscal") {
      Json answer{{"empresa", req.get_param_value("empresa")},
                  {"terminal", req.get_param_value("terminal")},
                  {"dispositivo", req.get_param_value("dispositivo")},
                  {"authorized", true},
                  {"modelo", "65"}};
      if (_scenario.contains("series") && _scenario["series"].is_object()) answer = merged(answer, _scenario["series"]);
      return sendJson(res, 200, merged(answer, _scenario.value("serie_fiscal", Json::object())));
    }
    // The WhatsApp routes are tried last. Anything they decline gets the 404 naming the method and
    // path.
    if (answerWhatsapp(req, path, body, res)) return;
    sendJson(res, 404, {{"message", "Rota não encontrada: " + req.method + " " + path}});
  }

  // Makes the IHDR of a PNG from pngOfSize declare `width` x `height` (its CRC made again);
  // the pixel data stays that of one pixel.
  static void declareSize(std::string& png, uint32_t width, uint32_t height) {
    // The width and height are written big-endian at offsets 16 and 20: after the 8-byte
    // signature, the 4-byte chunk length and the 4-byte chunk type. Example: width 300 is written
    // as 00 00 01 2C.
    for (int i = 0; i < 4; ++i) {
      png[16 + i] = static_cast<char>((width >> (24 - 8 * i)) & 0xFF);
      png[20 + i] = static_cast<char>((height >> (24 - 8 * i)) & 0xFF);
    }
    uint32_t crc = 0xFFFFFFFFu;
    // The CRC covers the 4 type bytes and the 13 data bytes, offsets 12 to 28, and is stored
    // big-endian right after them at 29. It is the bitwise reflected CRC-32 that PNG uses. The
    // term 0u − (crc & 1) is all ones when the low bit is set, so the polynomial is XORed in only
    // then.
    for (size_t at = 12; at < 29; ++at) {  // the chunk type and its data
      crc ^= static_cast<unsigned char>(png[at]);
      for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    crc ^= 0xFFFFFFFFu;
    for (int i = 0; i < 4; ++i) png[29 + i] = static_cast<char>((crc >> (24 - 8 * i)) & 0xFF);
  }

  // A PNG of `size` bytes (at least 67): a 1x1 grey image followed by zero bytes.
  static std::string pngOfSize(size_t size) {
    static const unsigned char onePixel[] = {
        0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52, 0x00,
        0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x00, 0x00, 0x00, 0x00, 0x3A, 0x7E, 0x9B, 0x55, 0x00,
        0x00, 0x00, 0x0A, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9C, 0x63, 0x60, 0x00, 0x00, 0x00, 0x02, 0x00, 0x01,
        0x48, 0xAF, 0xA4, 0x71, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
    std::string out(reinterpret_cast<const char*>(onePixel), sizeof onePixel);
    // A requested size below the image's own length returns the image whole. Callers that need
    // fewer bytes cut the result themselves, as answerPicture does.
    if (out.size() < size) out.append(size - out.size(), '\0');
    return out;
  }

  // The `conexao` of a connection answer for the scenario's `whatsapp.qr` word.
  Json whatsappConnection(const Json& whatsapp) const {
    // `qr_base64`, when present, wins over the `qr` word. The words below build the image cases
    // checked on the client side.
    const std::string qr = stringOr(whatsapp, "qr", "png");
    if (whatsapp.contains("qr_base64")) return Json{{"base64", whatsapp["qr_base64"]}};
    const auto b64 = [](const std::string& bytes) { return velmora::contract::base64Encode(bytes); };
    if (qr == "png") return Json{{"base64", b64(pngOfSize(90))}};  // 120 characters
    if (qr == "png_80") return Json{{"base64", b64(pngOfSize(80))}};
    // One character short of the 120 that a 90-byte image encodes to, so the base64 text is
    // truncated.
    if (qr == "short") return Json{{"base64", b64(pngOfSize(90)).substr(0, 119)}};
    // A pair on either side of exactly 1 MiB of image bytes: 1,048,576 and 1,048,577.
    if (qr == "max_png") return Json{{"base64", b64(pngOfSize(1'048'576))}};
    if (qr == "over_png") return Json{{"base64", b64(pngOfSize(1'048'577))}};
    // The "jpeg" and "gif" words give bytes that do not form a PNG, each padded with 120 filler
    // characters.
    if (qr == "jpeg") return Json{{"base64", b64(std::string("\xFF\xD8\xFF\xE0") + std::string(120, 'j'))}};
    if (qr == "gif") return Json{{"base64", b64("GIF89a" + std::string(120, 'g'))}};
    if (qr == "data_png") return Json{{"base64", "data:image/png;base64," + b64(pngOfSize(90))}};
    if (qr == "data_jpeg")
      return Json{{"qrCode", "data:image/jpeg;base64," + b64(std::string("\xFF\xD8\xFF\xE0") + std::string(120, 'j'))}};
    if (qr == "data_other") return Json{{"base64", "data:text/plain;base64," + b64(pngOfSize(90))}};
    if (qr == "qrcode_object") return Json{{"base64", nullptr}, {"qrcode", {{"base64", b64(pngOfSize(90))}}}};
    if (qr == "qrcode_text") return Json{{"qrcode", b64(pngOfSize(90))}};
    // Any word not listed above also ends here, not only "none".
    return Json{{"pairingCode", nullptr}};  // "none"
  }

  // The three WhatsApp routes from the scenario's `whatsapp` (README.md).
  bool answerWhatsapp(const httplib::Request& req, const std::string& path, const Json& body,
                      httplib::Response& res) const {
    const Json whatsapp = _scenario.value("whatsapp", Json::object());
    if (req.method == "POST" && path == "/api/gestao/whatsapp/enviar-documento") {
      Json answer{{"ok", true}, {"external_id", "wamid.fake.0001"}, {"numero", body.value("numero", Json())}};
      sendJson(res, 200, merged(answer, whatsapp.value("send", Json::object())));
      return true;
    }
    if (req.method == "GET" && pathMatches("/api/gestao/whatsapp/status/:tenant", path)) {
      // `connected` defaults to false. The connected number appears only when the status is
      // connected.
      const bool connected = whatsapp.value("connected", false);
      Json state{{"conectado", connected}, {"state", connected ? "open" : "close"}};
      if (connected) state["numero_conectado"] = "5511987654321";
      Json answer{{"ok", true},
                  {"empresa", percentDecode(segments(path).back())},
                  {"status", state},
                  {"configuracao", {{"provedor", "evolution"}, {"instancia", "loja_fake_01"}}}};
      sendJson(res, 200, merged(answer, whatsapp.value("status", Json::object())));
      return true;
    }
    if (req.method == "POST" && path == "/api/gestao/whatsapp/conectar") {
      Json answer{{"ok", true}, {"empresa", body.value("empresa", Json())}, {"conexao", whatsappConnection(whatsapp)}};
      sendJson(res, 200, merged(answer, whatsapp.value("connect", Json::object())));
      return true;
    }
    return false;
  }

  // ---- quotes, official orders and the order made from a quote ----

  // `count` generated quotes: ORCERP_000001 (code ORC-000001), approved, of the
  // "orcamentos" collection, for CLIERP_000001, `lines` lines (default 1) of products
  // PRODERP_000001, ... at 10.00 each.
  static Json generatedQuotes(const Json& shape) {
    Json out = Json::array();
    const int count = shape.value("count", 0), lines = std::max(1, shape.value("lines", 1));
    const int first = shape.value("start", 1);
    for (int n = first; n < first + count; ++n) {
      char id[32], code[32];
      std::snprintf(id, sizeof id, "ORCERP_%06d", n);
      std::snprintf(code, sizeof code, "ORC-%06d", n);
      Json items = Json::array();
      for (int l = 1; l <= lines; ++l) {
        char product[32];
        std::snprintf(product, sizeof product, "PRODERP_%06d", l);
        items.push_back({{"id", std::string(id) + "_L" + std::to_string(l)},
                         {"kind", "produto"},
                         {"product_id", product},
                         {"description", "Produto " + std::to_string(l)},
                         {"unit", "UN"},
                         {"quantity", 1},
                         {"unit_value", 10.0},
                         {"discount", 0},
                         {"total", 10.0}});
      }
      out.push_back({{"id", id},
                     {"code", code},
                     {"code_number", n},
                     {"status", "aprovado"},
                     {"workflow_status", "aberto"},
                     {"source_collection", "orcamentos"},
                     {"source_erp_id", id},
                     {"updated", "2026-01-10 10:00:00.000Z"},
                     {"revision", "r1"},
                     {"client_id", "CLIERP_000001"},
                     {"client_name", "Cliente ERP"},
                     {"gross", 10.0 * lines},
                     {"discount", 0},
                     {"increase", 0},
                     {"total", 10.0 * lines},
                     {"items", items}});
    }
    return out;
  }

  // The records of one download of `config` (quotes or orders): `snapshots` (a list; the
  // Nth download, counted by its first page, takes the Nth entry, the last repeating) or
  // the config itself; each {items, count}: the items as written, then `count` generated.
  Json downloadRecords(const Json& config, int download, bool quotes) const {
    // The download number picks a snapshot. Example with two snapshots: download 1 takes the
    // first, and download 3 takes min(3,2)−1, the last. A download of 0 is treated as the first.
    Json shape = config;
    if (config.contains("snapshots") && config["snapshots"].is_array() && !config["snapshots"].empty()) {
      const Json& list = config["snapshots"];
      shape = list[std::min<size_t>(static_cast<size_t>(std::max(download, 1)), list.size()) - 1];
    }
    Json records = shape.value("items", Json::array());
    // Generated quotes are appended only for quotes. For orders, only `items` as written are
    // served, and a `count` is ignored.
    if (quotes)
      for (const Json& q : generatedQuotes(shape)) records.push_back(q);
    return records;
  }

  // GET V/orcamentos and V/pedidos from the scenario's `quotes` and `orders`: pages of
  // `page_size` (default 50) under the route's contract, `overrides.<page>` merged into
  // that page's answer (its `remove` list takes keys out); `hold_ms` waits before each
  // answer.
  bool answerQuotesAndOrders(const httplib::Request& req, const std::string& path, httplib::Response& res) {
    const std::string V = kApi;
    if (req.method != "GET" || (path != V + "/orcamentos" && path != V + "/pedidos")) return false;
    const bool quotes = path == V + "/orcamentos";
    const Json config = _scenario.value(quotes ? "quotes" : "orders", Json::object());
    int page = 1;
    try {
      page = std::max(1, std::stoi(req.get_param_value("page")));
    } catch (...) {
    }
    int download = 0;
    {
      std::lock_guard lock(_mutex);
      // A download is counted only when page 1 is asked. All later pages of one download read the
      // same snapshot, even if the scenario lists several.
      if (page == 1) ++_downloads[path];
      download = _downloads[path];
    }
    const size_t size = std::max<size_t>(1, config.value("page_size", 50));
    Json items = Json::array();
    bool more = false;
    // Endless pages never end. Example with size 50: page 3 holds ORCERP_000101 to ORCERP_000150.
    // Order records are cut to id, code, a zero total and no items.
    if (config.value("endless", false)) {
      // Every page full and naming the next one, its records made for that page alone.
      const Json shape{{"count", static_cast<int>(size)}, {"start", (page - 1) * static_cast<int>(size) + 1}};
      for (Json record : generatedQuotes(shape)) {
        if (!quotes) record = Json{{"id", record["id"]}, {"code", record["code"]}, {"total", 0}, {"items", Json::array()}};
        items.push_back(record);
      }
      more = true;
    } else {
      const Json records = downloadRecords(config, download, quotes);
      for (size_t i = (page - 1) * size; i < std::min(records.size(), page * size); ++i) items.push_back(records[i]);
      more = page * size < records.size();
    }
    Json answer{{"contract", quotes ? "sorvane-erp/orcamentos/v1" : "velmora-pdv-erp/pedidos/v1"},
                {"read_only", true},
                {"company", req.get_param_value("empresa")},
                {"terminal", req.get_param_value("terminal")},
                {"page", page},
                {"per_page", 50},
                {"items", items},
                {"next_page", more ? Json(page + 1) : Json(nullptr)}};
    const Json overrides = config.value("overrides", Json::object());
    if (overrides.is_object() && overrides.contains(std::to_string(page))) {
      const Json& o = overrides[std::to_string(page)];
      // Keys listed in `remove` are erased after the merge. The `remove` list itself, merged in
      // with the rest, is erased last.
      answer = merged(answer, o);
      if (o.contains("remove"))
        for (const Json& k : o["remove"]) answer.erase(k.get<std::string>());
      answer.erase("remove");
    }
    // Unlike the order holds, this waits before every answer of the route, not only the first.
    if (config.contains("hold_ms"))
      std::this_thread::sleep_for(std::chrono::milliseconds(config["hold_ms"].get<int>()));
    sendJson(res, 200, answer);
    return true;
  }

  // The order's total in reais from an order body: each line's quantity times unit value
  // less its discount, less the body's discount, plus its increase, to the cent.
  static double orderTotal(const Json& body) {
    double total = 0;
    for (const Json& item : body.value("itens", Json::array()))
      total += item.value("quantidade", 0.0) * item.value("valor_unitario", 0.0) - item.value("desconto", 0.0);
    total += body.value("acrescimo", 0.0) - body.value("desconto", 0.0);
    return std::round(total * 100.0) / 100.0;
  }

  // POST /api/gestao/orcamentos/atualizar, POST /api/gestao/vendas/salvar-v2, GET
  // /api/collections/vendas/records/:id and POST /api/gestao/apps/tarvinel/pedido/buscar,
  // answered from the scenario's `quote_edit`, `order` and `sales_records` (see the README).
  bool answerOrderCreation(const httplib::Request& req, const std::string& path, httplib::Response& res) {
    const std::string V = kApi;
    Json body = Json::parse(req.body.empty() ? "{}" : req.body, nullptr, false);
    if (body.is_discarded()) body = Json::object();
    const Json config = _scenario.value("order", Json::object());
    // `hold.<route>`: the first answer of that route waits that long (the request is
    // journaled first); later ones do not.
    auto hold = [this](const Json& c, const char* route) {
      const Json holds = c.value("hold", Json::object());
      if (!holds.is_object() || !holds.contains(route)) return;
      {
        std::lock_guard lock(_mutex);
        if (++_holdCalls[route] != 1) return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(holds[route].get<int>()));
    };
    if (req.method == "POST" && path == V + "/orcamentos/atualizar") {
      const Json edit = _scenario.value("quote_edit", Json::object());
      hold(edit, "edit");
      // The hold runs before this check, so a conflicting edit also waits. Revisions compare as
      // JSON values, so "r1" and 1 differ. Without `revision` in the scenario, any expected
      // revision is accepted.
      if (edit.contains("revision") && body.value("expected_revision", Json()) != edit["revision"])
        return sendJson(res, 409, {{"message", "Orçamento alterado no ERP por outro usuário."}}), true;
      Json answer{{"contract", "sorvane-erp/orcamentos-edit/v1"},
                  {"company", body.value("company", Json())},
                  {"terminal", body.value("terminal", Json())},
                  {"source_collection", body.value("source_collection", Json())},
                  {"source_erp_id", body.value("source_erp_id", Json())},
                  {"state", "updated"},
                  {"stock_write", false},
                  {"fiscal_write", false}};
      sendJson(res, 200, merged(answer, edit.value("answer", Json::object())));
      return true;
    }
    if (req.method == "POST" && path == "/api/gestao/vendas/salvar-v2") {
      // One order per source: the source sale itself, or a new record naming its quote.
      const bool sourceSale = body.contains("id");
      const std::string source = sourceSale ? stringOr(body, "id", "") : stringOr(body, "orcamento_origem", "");
      Json answer;
      {
        std::lock_guard lock(_mutex);
        auto it = _orders.find(source);
        // `existente` is true for a source that already has an order, or for every save when the
        // scenario forces it.
        const bool existing = it != _orders.end() || config.value("existente", false);
        if (it == _orders.end()) {
          char id[32], code[32];
          // The number is the count of orders plus one, so the first new order is PEDERP_000001. A
          // source sale keeps its own id but still gets a new PED code.
          const int n = static_cast<int>(_orders.size()) + 1;
          std::snprintf(id, sizeof id, "PEDERP_%06d", n);
          std::snprintf(code, sizeof code, "PED-%06d", n);
          Json record{{"id", sourceSale ? source : std::string(id)},
                      {"empresa", body.value("empresa", Json())},
                      {"cliente", body.value("cliente", Json())},
                      {"orcamento_origem", sourceSale ? Json("") : Json(source)},
                      {"situacao_comercial", "pedido"},
                      {"etapa", "pedido"},
                      {"natureza", "venda"},
                      {"status", "aberto"},
                      {"codigo", code},
                      {"total", orderTotal(body)}};
          // Keyed by source, so a second save of the same sale or quote returns the first order
          // unchanged. Its total is not recomputed from the newer body.
          it = _orders.emplace(source, record).first;
        }
        answer = Json{{"id", it->second["id"]}, {"existente", existing}};
      }
      // The hold comes after the order is recorded. A retry sent during the hold finds it and
      // answers existente true.
      hold(config, "create");
      sendJson(res, 200, merged(answer, config.value("create", Json::object())));
      return true;
    }
    if (req.method == "GET" && pathMatches("/api/collections/vendas/records/:id", path)) {
      const std::string id = percentDecode(segments(path).back());
      std::optional<Json> record;
      {
        std::lock_guard lock(_mutex);
        // Orders are searched by their id, not by source. Saved orders are checked before the
        // scenario's `sales_records`.
        for (const auto& [source, order] : _orders)
          if (order["id"] == id) record = order;
      }
      if (record) {
        hold(config, "record");
        sendJson(res, 200, merged(*record, config.value("record", Json::object())));
        return true;
      }
      const Json sources = _scenario.value("sales_records", Json::object());
      // A record written in the scenario under that id is served as is, without the `record`
      // merge.
      if (sources.contains(id)) return sendJson(res, 200, sources[id]), true;
      sendJson(res, 404, {{"message", "Registro não encontrado."}});
      return true;
    }
    if (req.method == "POST" && path == "/api/gestao/apps/tarvinel/pedido/buscar") {
      std::optional<Json> record;
      {
        std::lock_guard lock(_mutex);
        // An order matches only when both its code and its company equal the body's. With no
        // match, the hold still runs before the 404.
        for (const auto& [source, order] : _orders)
          if (order["codigo"] == body.value("codigo", Json()) && order["empresa"] == body.value("empresa", Json()))
            record = order;
      }
      hold(config, "release");
      if (!record) return sendJson(res, 404, {{"message", "Pedido não encontrado."}}), true;
      Json pedido{{"id", (*record)["id"]}, {"cliente", (*record)["cliente"]}, {"total", (*record)["total"]}};
      sendJson(res, 200, Json{{"pedido", merged(pedido, config.value("release", Json::object()))}});
      return true;
    }
    return false;
  }

  Json _scenario;
  std::mutex _mutex;
  std::ofstream _journal;
  // Keyed by "METHOD path" without the query, as handle builds it. Every answerer's `call`
  // argument comes from here.
  std::map<std::string, int> _calls;
  std::map<std::string, Json> _received;  // event id -> the acknowledgement of its POST
  std::map<std::string, std::string> _nfeSaved;  // access key -> the id of its NF-e 55 save
  std::map<std::string, std::string> _titleIds;  // finance title local id -> its ERP id
  std::map<std::string, int> _downloads;         // route -> downloads begun (first pages asked)
  std::map<std::string, Json> _orders;           // quote source id -> the order made from it
  std::map<std::string, int> _holdCalls;         // held route -> its answers so far
  std::unique_ptr<fake_erp::FakeCnabStore> _cnab;  // the CNAB store, when the scenario has one
};

}  // namespace

// Exit status 2 means bad options or a scenario or journal that could not be loaded; 3 means the
// server would not start.
int main(int argc, char** argv) {
  const Options options = parseOptions(argc, argv);
  // The set returned here is the one sigwait waits on below. It is taken before the server exists,
  // so any threads the server starts come after it.
  const sigset_t stopSignals = velmora::testkit::blockStopSignals();

  std::unique_ptr<Fake> fake;
  std::unique_ptr<velmora::testkit::TestServer> server;
  try {
    // A scenario that is not valid JSON throws here and ends with status 2, the same as a scenario
    // that is valid JSON but not an object.
    Json scenario = Json::parse(velmora::testkit::readFile(options.scenario));
    if (!scenario.is_object()) throw std::runtime_error("the scenario must be a JSON object");
    // The CNAB store reads its hooks from this file, named as the scenario path plus ".control".
    fake = std::make_unique<Fake>(std::move(scenario), options.journal, options.scenario + ".control");
    server = std::make_unique<velmora::testkit::TestServer>(
        velmora::testkit::TestServer::Tls{options.cert, options.key, {}});
  } catch (const std::exception& e) {
    std::cerr << "fake_erp: " << e.what() << "\n";
    return 2;
  }
  auto handler = [&fake](const httplib::Request& req, httplib::Response& res) { fake->handle(req, res); };
  // One pattern matching any path is registered for each of the five methods. All routing happens
  // inside Fake::handle, and the journal sees every request, including those answered with 404.
  for (const char* method : {"GET", "POST", "PUT", "PATCH", "DELETE"}) server->route(method, ".*", handler);
  try {
    server->start(options.port, options.listen);
  } catch (const std::exception& e) {
    std::cerr << "fake_erp: " << e.what() << "\n";
    return 3;
  }
  // The port is printed and flushed by std::endl before the ready file is written. A launcher can
  // wait on either one.
  std::cout << server->port() << std::endl;
  if (!options.readyFile.empty()) velmora::testkit::writeReadyFile(options.readyFile, server->port());

  int signal = 0;
  // The main thread does nothing else until a stop signal arrives; requests are served on the
  // server's threads meanwhile.
  sigwait(&stopSignals, &signal);
  // A stalled answer holds a server thread: end without waiting for it.
  std::_Exit(0);
}
