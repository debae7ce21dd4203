// pdvctl's NF-e 55 command: instalment plans, the ledger, the reservation of numbers (for
// tests), the CPF/CNPJ check, drafts of quotes, issue, consultation, cancellation and
// resumption through the engine, and the ERP record of an authorised invoice.
//
// `engine=<folder>` runs the engine of that folder instead of the one beside pdvctl and
// `engine_limit_ms=` shortens the engine's time limit (tests). Forms and records are
// JSON (`draft=`, `form=`, `quote=`, `row=`), each also as @file.
#include <iostream>
#include <memory>

#include "app/common/app_error.h"
#include "app/common/json_fields.h"
#include "app/common/pdv_nfe55_installments.h"
#include "app/common/peer_json.h"
#include "app/nfe55/pdv_nfe55_danfe.h"
#include "app/nfe55/pdv_nfe55_erp_import.h"
#include "app/nfe55/pdv_nfe55_issue_service.h"
#include "app/nfe55/pdv_quote_nfe55_draft_service.h"
#include "app/platform/pdv_engine_runner.h"
#include "app/platform/app_services.h"
#include "app/store/local_store.h"
#include "contract/atomic_file.h"
#include "pdvctl/commands.h"
#include "pdvctl/crash_points.h"
#include "pdvctl/readers.h"

namespace {

using velmora::Json;
using velmora::PdvNfe55Installments;
using velmora::PdvNfe55IssueService;

// The longest drafts= list, as text or as a file.
constexpr size_t kMaxDraftsBytes = 4 * 1024 * 1024;

// Two modes, chosen by count= alone: when count= is non-empty, only count= and interval= are read
// and the answer holds the schedule's offsets; otherwise total=, offsets= and date= are all
// required and the answer holds the built instalments as JSON.
Json installments(pdvctl::Context& c) {
  if (!c.get("count").empty())
    return Json{{"ok", true},
                {"offsets", PdvNfe55Installments::schedule(pdvctl::wholeParam(c, "count"),
                                                            pdvctl::wholeParam(c, "interval"))}};
  return Json{{"ok", true},
              {"installments", PdvNfe55Installments::toJson(PdvNfe55Installments::build(
                                   pdvctl::wholeParam(c, "total"), c.require("offsets"), c.require("date")))}};
}

// The lookup is chosen by precedence: key= wins over id=, and with neither the answer lists every
// row the service returns.
Json ledger(pdvctl::Context& c) {
  PdvNfe55IssueService service(c.services().store());
  if (!c.get("key").empty()) return Json{{"ok", true}, {"row", service.lookupByKey(c.get("key"))}};
  if (!c.get("id").empty()) {
    // The ledger identity uses only the digits of the company's CNPJ, so a formatted CNPJ in the
    // company record still matches its ledger rows.
    const std::string cnpj = PdvNfe55IssueService::digits(c.services().store().company()["cnpj"]);
    return Json{{"ok", true},
                {"row", service.lookup({{"empresa_cnpj", cnpj}, {"origem", c.get("origin", "local")},
                                        {"orcamento_id", c.get("id")}})}};
  }
  return Json{{"ok", true}, {"rows", service.list()}};
}

// The DANFE of the invoice with access key `key`, written to `out`.
Json danfe(pdvctl::Context& c) {
  // out= is required before the invoice is looked up, so a missing out= fails before the DANFE is
  // generated.
  auto& store = c.services().store();
  const std::string out = c.require("out");
  const Json row = PdvNfe55IssueService(store).lookupByKey(c.require("key"));
  const std::string bytes = velmora::PdvNfe55Danfe(store).generate(row);
  // The file is replaced atomically with mode 0644; a non-empty text is the failure and becomes a
  // state error.
  const std::string failure = velmora::contract::writeFileAtomically(out, bytes, 0644);
  if (!failure.empty()) velmora::throwState("Não foi possível salvar o PDF: " + failure);
  return Json{{"ok", true}, {"out", out}, {"bytes", bytes.size()}};
}

// drafts=[{"draft": {...}, "form": {...}, "ambiente": "producao"}, ...] (or @file): each
// reserved in order with the form's serie and numero_inicial; lines=1 prints one line per
// committed reservation.
Json reserve(pdvctl::Context& c) {
  // A leading @ reads the list from that file, bounded to kMaxDraftsBytes; inline text gets the
  // same limit on the next line.
  std::string text = c.require("drafts");
  if (!text.empty() && text[0] == '@') text = pdvctl::boundedFile(text.substr(1), kMaxDraftsBytes, "drafts");
  if (text.size() > kMaxDraftsBytes) velmora::throwInput("Lista de rascunhos grande demais.");
  const Json drafts = velmora::parsePeerJson(text);
  // A discarded value (text that did not parse) and any JSON that is not an array are refused
  // alike.
  if (drafts.is_discarded() || !drafts.is_array()) velmora::throwInput("Lista de rascunhos inválida.");
  auto& store = c.services().store();
  PdvNfe55IssueService service(store);
  const Json company = store.company();
  const auto profile = service.issuerProfile();
  // The issuer's fiscal profile is checked once, before the loop, so without it no entry is
  // reserved.
  if (!profile) velmora::throwState("Perfil fiscal do emitente ausente.");
  const std::string actor = c.require("actor");
  const bool lines = c.get("lines") == "1";
  // armCrashAt reads crash_at= against the store's database; when it is armed, the answer also
  // carries the recorded statement events.
  const bool crashTest = pdvctl::armCrashAt(c, store.database());

  Json reserved = Json::array();
  for (const Json& entry : drafts) {
    if (!entry.is_object()) velmora::throwInput("Lista de rascunhos inválida.");
    const Json& form = velmora::jsonField(entry, "form");
    // An entry's own ambiente wins over ambiente= of the command, which defaults to homologacao.
    const std::string ambiente =
        entry.contains("ambiente") ? velmora::jsonFieldText(entry, "ambiente") : c.get("ambiente", "homologacao");
    // serie and numero_inicial come from the form as text and must be whole numbers; the error
    // names the field that failed.
    const int64_t serie = pdvctl::wholeNumber(velmora::jsonFieldText(form, "serie"), "serie");
    const int64_t first = pdvctl::wholeNumber(velmora::jsonFieldText(form, "numero_inicial"), "numero_inicial");
    const Json& draft = velmora::jsonField(entry, "draft");
    // Entries are reserved one at a time in list order; an error on a later entry throws out of
    // the loop, so no answer is returned, though lines=1 has already printed the earlier ones.
    const auto done = service.reserve(actor, ambiente, draft, form, serie, first, company, *profile);
    Json line{{"quote", velmora::jsonFieldText(draft, "orcamento_id")},
              {"origin", velmora::jsonFieldText(draft, "origem")},
              {"ambiente", ambiente},
              {"serie", serie},
              {"numero", done.numero}};
    // std::endl flushes, so each reservation's line is out before the next entry is tried.
    if (lines) std::cout << line.dump() << std::endl;
    reserved.push_back(std::move(line));
  }
  Json answer{{"ok", true}, {"reserved", std::move(reserved)}};
  if (crashTest) answer["events"] = pdvctl::statementEvents();
  return answer;
}

// A JSON argument (or @file), at most 4 MiB, which must be an object.
Json objectParam(pdvctl::Context& c, const std::string& name) {
  // Same reading as drafts=: @file bounded to 4 MiB, the same limit on inline text, and only a
  // parsed JSON object is accepted.
  std::string text = c.require(name);
  if (!text.empty() && text[0] == '@') text = pdvctl::boundedFile(text.substr(1), kMaxDraftsBytes, name);
  if (text.size() > kMaxDraftsBytes) velmora::throwInput("Argumento " + name + " grande demais.");
  Json value = velmora::parsePeerJson(text);
  if (value.is_discarded() || !value.is_object()) velmora::throwInput("Argumento " + name + " inválido.");
  return value;
}

// The issue service with the engine and limit the arguments name.
struct Issuing {
  // Owned only when engine= names a folder; otherwise it stays null and the service uses the app's
  // engine.
  std::unique_ptr<velmora::PdvEngineRunner> runner;
  // Built from whichever runner was chosen; the runner is kept on the heap beside it, so returning
  // Issuing by value does not move that runner.
  std::unique_ptr<PdvNfe55IssueService> service;
};
Issuing issuingFor(pdvctl::Context& c) {
  auto& services = c.services();
  velmora::Nfe55EngineLimits limits;
  // Without engine_limit_ms= the default limits stay; with it the run limit must be 0 to
  // 86,400,000 ms.
  if (!c.get("engine_limit_ms").empty())
    limits.run = std::chrono::milliseconds(pdvctl::wholeParam(c, "engine_limit_ms", std::nullopt, 0, 86'400'000));
  Issuing i;
  const velmora::PdvEngineRunner* runner = &services.engine();
  if (!c.get("engine").empty()) {
    i.runner = std::make_unique<velmora::PdvEngineRunner>(c.get("engine"));
    runner = i.runner.get();
  }
  i.service = std::make_unique<PdvNfe55IssueService>(services.store(), services.secureStorage(), *runner, limits);
  return i;
}

// The ledger identity of a quote: record=<JSON> or id= [origin=local].
Json recordParam(pdvctl::Context& c) {
  // record= wins over id=; with neither, c.require("id") throws.
  if (!c.get("record").empty()) return objectParam(c, "record");
  const std::string cnpj = PdvNfe55IssueService::digits(c.services().store().company()["cnpj"]);
  return Json{{"empresa_cnpj", cnpj}, {"origem", c.get("origin", "local")}, {"orcamento_id", c.require("id")}};
}

// origin= defaults to local, which prepares the draft from the quote id; erp needs a quote= object
// and tenant=; any other origin is refused.
Json draft(pdvctl::Context& c) {
  velmora::PdvQuoteNfe55DraftService drafts(c.services().store());
  const std::string origin = c.get("origin", "local");
  if (origin == "local") return Json{{"ok", true}, {"draft", drafts.prepareLocal(c.require("actor"), c.require("id"))}};
  if (origin == "erp")
    return Json{{"ok", true},
                {"draft", drafts.prepareErp(c.require("actor"), objectParam(c, "quote"), c.require("tenant"))}};
  velmora::throwArgument("Origem inválida");
}

// Everything the engine is asked is done through the issue service.
Json engineAction(pdvctl::Context& c, const std::string& action) {
  // A fresh runner and service are built for each call, so engine= and engine_limit_ms= only apply
  // to this action.
  const Issuing issuing = issuingFor(c);
  PdvNfe55IssueService& service = *issuing.service;
  const std::string actor = c.require("actor");
  Json result;
  // Any action that is not issue, consult or resume falls through to cancel; the dispatcher only
  // sends cancel there.
  if (action == "issue")
    result = service.issue(c.get("ambiente", "homologacao"), objectParam(c, "draft"), objectParam(c, "form"), actor);
  else if (action == "consult")
    result = service.consult(recordParam(c), actor);
  else if (action == "resume")
    result = service.resume(recordParam(c), actor);
  else
    result = service.cancel(c.require("key"), c.require("justificativa"), actor);
  Json answer{{"ok", true}};
  // The result's keys are copied over the answer, so a result that holds "ok": false replaces the
  // true set above.
  for (auto it = result.begin(); it != result.end(); ++it) answer[it.key()] = it.value();
  return answer;
}

// The ERP record of the row (row=<JSON> or key=) and its protocolled XML (xml=@file, or
// the row's protocol_xml).
Json erpPayload(pdvctl::Context& c) {
  // key= wins: the row is then read from the ledger and row= is not parsed.
  const Json row = c.get("key").empty() ? objectParam(c, "row")
                                        : PdvNfe55IssueService(c.services().store()).lookupByKey(c.get("key"));
  // An xml= without @ is taken as the XML text itself; an empty or absent xml= falls back to the
  // row's protocol_xml.
  std::string xml = c.get("xml");
  if (!xml.empty() && xml[0] == '@') xml = pdvctl::boundedFile(xml.substr(1), kMaxDraftsBytes, "xml");
  if (xml.empty()) xml = velmora::jsonFieldText(row, "protocol_xml");
  return Json{{"ok", true}, {"payload", velmora::PdvNfe55ErpImport::payload(row, xml)}};
}

PDVCTL_COMMAND("nfe55",
               "action=installments total= offsets= date= | action=installments count= interval= | "
               "action=ledger [id= [origin=local] | key=] | "
               "action=reserve actor= drafts=<JSON list of {draft, form[, ambiente]}>|@file [ambiente=] [lines=1] "
               "[crash_at=K] | action=valid-document document= | action=danfe key= out=<file.pdf> | "
               "action=draft actor= origin=local id= | action=draft actor= origin=erp quote=<JSON> tenant= | "
               "action=issue actor= ambiente= draft=<JSON> form=<JSON> | action=consult|resume actor= "
               "(id= [origin=local] | record=<JSON>) | action=cancel actor= key= justificativa= | "
               "action=erp-payload (key= | row=<JSON>) [xml=@file] [engine=<folder>] [engine_limit_ms=]",
               [](pdvctl::Context& c) {
                 const std::string action = c.require("action");
                 if (action == "installments") return installments(c);
                 if (action == "ledger") return ledger(c);
                 if (action == "reserve") return reserve(c);
                 if (action == "danfe") return danfe(c);
                 if (action == "draft") return draft(c);
                 // These four actions all need the engine, so they share engineAction.
                 if (action == "issue" || action == "consult" || action == "cancel" || action == "resume")
                   return engineAction(c, action);
                 if (action == "erp-payload") return erpPayload(c);
                 if (action == "valid-document")
                   return Json{{"ok", true}, {"valid", PdvNfe55IssueService::validDocument(c.require("document"))}};
                 // The argument error carries the unknown action's name.
                 velmora::throwArgument("Ação desconhecida: " + action);
               });

}  // namespace
