#pragma once
// The fake ERP's small stateful CNAB store (README.md, "CNAB store"): the snapshot the
// CNAB page reads, changed by the four actions as the ERP would change it, a remittance
// kept for its download, fault switches per route and hooks that tests append to a
// control file beside the scenario (one JSON object a line) to change a slip or the
// faults while the fake runs. Not thread-safe by itself: the fake calls it under its lock.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

namespace fake_erp {

using Json = nlohmann::ordered_json;

class FakeCnabStore {
 public:
  // `config` is the scenario's `cnab_store`; `controlFile` the hooks' file.
  FakeCnabStore(const Json& config, std::string controlFile) : _control(std::move(controlFile)) {
    _snapshot = Json::object();
    for (const char* list : {"eligible", "boletos", "remessas", "retornos", "integrations", "accounts", "clients"})
      _snapshot[list] = config.contains(list) && config[list].is_array() ? config[list] : Json::array();
    for (const char* text : {"beneficiary_name", "beneficiary_document", "beneficiary_address"})
      _snapshot[text] = config.value(text, std::string("Velmora Comércio Ltda"));
    if (config.contains("faults") && config["faults"].is_object()) _faults = config["faults"];
    // The remittances the ERP already keeps can be downloaded: their `conteudo` or two lines.
    for (const Json& r : _snapshot["remessas"])
      if (r.is_object() && r.contains("id"))
        _files[text(r, "id")] = Json{{"id", r["id"]},
                                     {"conteudo", r.value("conteudo", Json("01REMESSA01COBRANCA\r\n9000002"))},
                                     {"arquivo_nome", r.value("arquivo_nome", Json(""))}};
  }

  // The fault switch of a route word (snapshot, preparar, remessa, retorno, baixar,
  // download): {status, message, delay_ms, hold_ms, merge}, or an empty object.
  Json fault(const std::string& route) {
    applyControl();
    return _faults.contains(route) && _faults[route].is_object() ? _faults[route] : Json::object();
  }

  Json snapshot() {
    applyControl();
    return _snapshot;
  }

  // Applies an action to the store; {status, answer}. A refused action changes nothing.
  std::pair<int, Json> act(const std::string& action, const Json& body) {
    applyControl();
    if (action == "preparar") return prepare(body);
    if (action == "remessa") return remit(body);
    if (action == "retorno") return importReturn(body);
    if (action == "baixar") return settle(body);
    return {404, {{"message", "Ação desconhecida."}}};
  }

  // The stored remittance `id` for its download, or null.
  Json remittance(const std::string& id) {
    applyControl();
    if (auto it = _files.find(id); it != _files.end()) return it->second;
    return Json();
  }

 private:
  static std::string text(const Json& j, const char* key) {
    if (!j.is_object() || !j.contains(key)) return {};
    return j[key].is_string() ? j[key].get<std::string>() : j[key].dump();
  }
  static std::string numbered(const char* prefix, int n) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%06d", n);
    return prefix + std::string(digits);
  }
  Json* find(const char* list, const char* key, const Json& value) {
    for (Json& entry : _snapshot[list])
      if (entry.is_object() && entry.contains(key) && entry[key] == value) return &entry;
    return nullptr;
  }

  // The hooks appended since the last look: {"boleto": id, "set": {...}} merges into
  // that slip; {"faults": {...}} replaces the fault switches.
  void applyControl() {
    std::ifstream in(_control, std::ios::binary);
    if (!in) return;
    const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t start = 0, n = 0;
    for (size_t end; (end = all.find('\n', start)) != std::string::npos; start = end + 1) {  // whole lines only
      if (++n <= _applied) continue;
      _applied = n;
      const Json hook = Json::parse(all.substr(start, end - start), nullptr, false);
      if (!hook.is_object()) continue;
      if (hook.contains("faults")) _faults = hook["faults"].is_object() ? hook["faults"] : Json::object();
      if (hook.contains("boleto") && hook.contains("set") && hook["set"].is_object())
        if (Json* slip = find("boletos", "id", hook["boleto"]))
          for (const auto& [k, v] : hook["set"].items()) (*slip)[k] = v;
    }
  }

  std::pair<int, Json> prepare(const Json& body) {
    Json* title = find("eligible", "id", body.value("lancamento", Json()));
    Json* wallet = find("integrations", "id", body.value("integracao", Json()));
    if (!title || !wallet) return {422, {{"message", "Título ou carteira não encontrados."}}};
    const std::string id = numbered("bol_fake_", ++_counter);
    Json slip{{"id", id},
              {"status", "rascunho"},
              {"remessa", ""},
              {"nosso_numero", title->value("nosso_numero", Json(std::to_string(90000 + _counter)))},
              {"seu_numero", text(*title, "codigo")},
              {"valor", title->value("valor", Json(0))},
              {"vencimento", title->value("vencimento", Json(""))},
              {"integracao", (*wallet)["id"]},
              {"conta_cobranca", wallet->value("conta_financeira", Json())},
              {"cliente", title->value("cliente", Json())},
              {"lancamento", body["lancamento"]}};
    _snapshot["boletos"].push_back(slip);
    Json kept = Json::array();
    for (const Json& t : _snapshot["eligible"])
      if (!(t.is_object() && t.value("id", Json()) == body["lancamento"])) kept.push_back(t);
    _snapshot["eligible"] = kept;
    return {200, {{"ok", true}, {"company", body.value("empresa", Json())}, {"boleto", slip}}};
  }

  std::pair<int, Json> remit(const Json& body) {
    const Json walletId = body.value("integracao", Json());
    Json* wallet = find("integrations", "id", walletId);
    if (!wallet || !body.contains("boletos") || !body["boletos"].is_array() || !body.contains("conteudo"))
      return {422, {{"message", "Remessa incompleta."}}};
    // One index of the slips by id (a remittance may carry tens of thousands).
    std::map<std::string, Json*> byId;
    for (Json& slip : _snapshot["boletos"])
      if (slip.is_object() && slip.contains("id")) byId.emplace(slip["id"].dump(), &slip);
    std::vector<Json*> slips;
    for (const Json& id : body["boletos"]) {
      const auto found = byId.find(id.dump());
      if (found == byId.end() || !text(*found->second, "remessa").empty())
        return {409, {{"message", "Boleto já remetido ou ausente."}}};
      slips.push_back(found->second);
    }
    const std::string id = numbered("rem_fake_", ++_counter);
    Json* account = find("accounts", "id", wallet->value("conta_financeira", Json()));
    Json entry{{"id", id},
               {"arquivo_nome", body.value("arquivo_nome", Json(""))},
               {"banco_codigo", account ? account->value("banco_codigo", Json("")) : Json("")},
               {"sequencial", body.value("sequencial", Json(0))},
               {"status", "gerada"},
               {"quantidade", body["boletos"].size()},
               {"valor_total", body.value("valor_total", Json(0))},
               {"integracao", walletId}};
    _snapshot["remessas"].push_back(entry);
    _files[id] = Json{{"id", id}, {"conteudo", body["conteudo"]}, {"arquivo_nome", entry["arquivo_nome"]}};
    for (Json* slip : slips) {
      (*slip)["remessa"] = id;
      (*slip)["status"] = "remetido";
    }
    return {200, {{"ok", true}, {"remessa", id}}};
  }

  // Each event once (nosso número, code and credit date); a liquidation is validated when
  // its nosso número is a slip of the wallet and it paid at least the slip's value.
  std::pair<int, Json> importReturn(const Json& body) {
    if (!body.contains("eventos") || !body["eventos"].is_array() || body["eventos"].empty())
      return {422, {{"message", "Retorno sem eventos."}}};
    int inserted = 0, duplicates = 0;
    for (const Json& event : body["eventos"]) {
      const std::string key =
          text(event, "nosso_numero") + "|" + text(event, "codigo_ocorrencia") + "|" + text(event, "data_credito");
      if (!_seenEvents.emplace(key, true).second) {
        ++duplicates;
        continue;
      }
      ++inserted;
      const std::string category = text(event, "categoria_ocorrencia");
      Json* slip = find("boletos", "nosso_numero", event.value("nosso_numero", Json()));
      bool validated = false;
      if (slip && category == "liquidacao") {
        const double paid = event.value("valor_pago", 0.0);
        const Json value = slip->value("valor", Json(0));
        validated = value.is_number() && paid + 0.005 >= value.get<double>();
        if (validated) (*slip)["status"] = "liquidacao_confirmada";
      } else if (slip && category == "registro") {
        (*slip)["status"] = "registrado";
      } else if (slip && category == "rejeicao") {
        (*slip)["status"] = "rejeitado";
        (*slip)["remessa"] = "";
      }
      _snapshot["retornos"].push_back(Json{{"id", numbered("ret_fake_", ++_counter)},
                                           {"nosso_numero", event.value("nosso_numero", Json(""))},
                                           {"codigo_ocorrencia", event.value("codigo_ocorrencia", Json(""))},
                                           {"categoria_ocorrencia", category},
                                           {"status", "importado"},
                                           {"data_evento", event.value("data_evento", Json(""))},
                                           {"valor_pago", event.value("valor_pago", Json(0))},
                                           {"liquidacao_validada", validated},
                                           {"baixa_aplicada", false}});
    }
    return {200, {{"ok", true}, {"inserted", inserted}, {"duplicates", duplicates}}};
  }

  std::pair<int, Json> settle(const Json& body) {
    Json* event = find("retornos", "id", body.value("evento", Json()));
    if (!event) return {404, {{"message", "Ocorrência não encontrada."}}};
    if (event->value("liquidacao_validada", false) != true) return {409, {{"message", "Liquidação não validada."}}};
    if (event->value("baixa_aplicada", false) == true) return {409, {{"message", "Baixa já aplicada."}}};
    (*event)["baixa_aplicada"] = true;
    (*event)["status"] = "baixado";
    return {200, {{"ok", true}, {"baixa", numbered("baixa_fake_", ++_counter)}}};
  }

  std::string _control;
  size_t _applied = 0;
  int _counter = 0;
  Json _snapshot;
  Json _faults = Json::object();
  std::map<std::string, Json> _files;
  std::map<std::string, bool> _seenEvents;
};

// Waits `key` milliseconds of a fault switch when it holds some.
inline void faultWait(const Json& fault, const char* key) {
  if (fault.contains(key) && fault[key].is_number_integer())
    std::this_thread::sleep_for(std::chrono::milliseconds(fault[key].get<int>()));
}

}  // namespace fake_erp
