// pdvctl's NF-e 55 command: instalment plans, the ledger, the reservation of numbers (for
// tests) and the CPF/CNPJ check.
#include <iostream>

#include "app/common/app_error.h"
#include "app/common/json_fields.h"
#include "app/common/pdv_nfe55_installments.h"
#include "app/common/peer_json.h"
#include "app/nfe55/pdv_nfe55_danfe.h"
#include "app/nfe55/pdv_nfe55_issue_service.h"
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

Json installments(pdvctl::Context& c) {
  if (!c.get("count").empty())
    return Json{{"ok", true},
                {"offsets", PdvNfe55Installments::schedule(pdvctl::wholeParam(c, "count"),
                                                            pdvctl::wholeParam(c, "interval"))}};
  return Json{{"ok", true},
              {"installments", PdvNfe55Installments::toJson(PdvNfe55Installments::build(
                                   pdvctl::wholeParam(c, "total"), c.require("offsets"), c.require("date")))}};
}

Json ledger(pdvctl::Context& c) {
  PdvNfe55IssueService service(c.services().store());
  if (!c.get("key").empty()) return Json{{"ok", true}, {"row", service.lookupByKey(c.get("key"))}};
  if (!c.get("id").empty()) {
    const std::string cnpj = PdvNfe55IssueService::digits(c.services().store().company()["cnpj"]);
    return Json{{"ok", true},
                {"row", service.lookup({{"empresa_cnpj", cnpj}, {"origem", c.get("origin", "local")},
                                        {"orcamento_id", c.get("id")}})}};
  }
  return Json{{"ok", true}, {"rows", service.list()}};
}

// The DANFE of the invoice with access key `key`, written to `out`.
Json danfe(pdvctl::Context& c) {
  auto& store = c.services().store();
  const std::string out = c.require("out");
  const Json row = PdvNfe55IssueService(store).lookupByKey(c.require("key"));
  const std::string bytes = velmora::PdvNfe55Danfe(store).generate(row);
  const std::string failure = velmora::contract::writeFileAtomically(out, bytes, 0644);
  if (!failure.empty()) velmora::throwState("Não foi possível salvar o PDF: " + failure);
  return Json{{"ok", true}, {"out", out}, {"bytes", bytes.size()}};
}

// drafts=[{"draft": {...}, "form": {...}, "ambiente": "producao"}, ...] (or @file): each
// reserved in order with the form's serie and numero_inicial; lines=1 prints one line per
// committed reservation.
Json reserve(pdvctl::Context& c) {
  std::string text = c.require("drafts");
  if (!text.empty() && text[0] == '@') text = pdvctl::boundedFile(text.substr(1), kMaxDraftsBytes, "drafts");
  if (text.size() > kMaxDraftsBytes) velmora::throwInput("Lista de rascunhos grande demais.");
  const Json drafts = velmora::parsePeerJson(text);
  if (drafts.is_discarded() || !drafts.is_array()) velmora::throwInput("Lista de rascunhos inválida.");
  auto& store = c.services().store();
  PdvNfe55IssueService service(store);
  const Json company = store.company();
  const auto profile = service.issuerProfile();
  if (!profile) velmora::throwState("Perfil fiscal do emitente ausente.");
  const std::string actor = c.require("actor");
  const bool lines = c.get("lines") == "1";
  const bool crashTest = pdvctl::armCrashAt(c, store.database());

  Json reserved = Json::array();
  for (const Json& entry : drafts) {
    if (!entry.is_object()) velmora::throwInput("Lista de rascunhos inválida.");
    const Json& form = velmora::jsonField(entry, "form");
    const std::string ambiente =
        entry.contains("ambiente") ? velmora::jsonFieldText(entry, "ambiente") : c.get("ambiente", "homologacao");
    const int64_t serie = pdvctl::wholeNumber(velmora::jsonFieldText(form, "serie"), "serie");
    const int64_t first = pdvctl::wholeNumber(velmora::jsonFieldText(form, "numero_inicial"), "numero_inicial");
    const Json& draft = velmora::jsonField(entry, "draft");
    const auto done = service.reserve(actor, ambiente, draft, form, serie, first, company, *profile);
    Json line{{"quote", velmora::jsonFieldText(draft, "orcamento_id")},
              {"origin", velmora::jsonFieldText(draft, "origem")},
              {"ambiente", ambiente},
              {"serie", serie},
              {"numero", done.numero}};
    if (lines) std::cout << line.dump() << std::endl;
    reserved.push_back(std::move(line));
  }
  Json answer{{"ok", true}, {"reserved", std::move(reserved)}};
  if (crashTest) answer["events"] = pdvctl::statementEvents();
  return answer;
}

PDVCTL_COMMAND("nfe55",
               "action=installments total= offsets= date= | action=installments count= interval= | "
               "action=ledger [id= [origin=local] | key=] | "
               "action=reserve actor= drafts=<JSON list of {draft, form[, ambiente]}>|@file [ambiente=] [lines=1] "
               "[crash_at=K] | action=valid-document document= | action=danfe key= out=<file.pdf>",
               [](pdvctl::Context& c) {
                 const std::string action = c.require("action");
                 if (action == "installments") return installments(c);
                 if (action == "ledger") return ledger(c);
                 if (action == "reserve") return reserve(c);
                 if (action == "danfe") return danfe(c);
                 if (action == "valid-document")
                   return Json{{"ok", true}, {"valid", PdvNfe55IssueService::validDocument(c.require("document"))}};
                 velmora::throwArgument("Ação desconhecida: " + action);
               });

}  // namespace
