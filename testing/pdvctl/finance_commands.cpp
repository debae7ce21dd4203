// pdvctl command of the finance area: bank-slip codes and the Bradesco CNAB 400 files.
// Pure operations: no store, no ERP.
//
//   finance action=boleto-codes bank=bradesco agency= wallet= account= nosso_numero= cents= due=
//   finance action=boleto-codes bank=itau agency= account= account_dac= wallet= nosso_numero= cents= due=
//       the barcode, the digitable line, the factor and the nosso-número check digit
//       (Bradesco) or DAC (Itaú); `due` is ISO 8601 (a date, or a date and time).
//   finance action=cnab400-remessa [now=<ISO 8601>] [test=true|false] [sequence=1] [out=<path>]
//       the ERP records as one JSON object on standard input: `beneficiary_name`,
//       `boletos`, `clients` (the payers) and `account`; the clock pinned by `now`
//       (else the system clock). Answers `file_name`, `total_value` and `content`; with
//       `out` the text is also saved there as Latin-1 bytes.
//   finance action=cnab400-retorno file=<path> [now=<ISO 8601>]
//       the events of a Bradesco return file (read as the CNAB page reads it: strict
//       UTF-8, else Latin-1), each as the ERP takes it (`now` stands for the moment of
//       the import where an event has no date).
//   finance action=boleto-bradesco boleto=<JSON object> out=<file.pdf> [logo=<file.svg>]
//       the Bradesco slip as an A4 PDF saved to `out`: keys aceite, agencia, beneficiario,
//       carteira, valor_centavos, cnpj_beneficiario, conta, digito_conta,
//       cpf_cnpj_pagador, data_documento, endereco_beneficiario, endereco_pagador,
//       especie, instrucoes, nosso_numero, numero_documento, pagador, registrado,
//       vencimento; `logo` in place of the shipped logo.
//   finance action=boleto-itau boleto=<JSON object> out=<file.pdf> [now=<ISO 8601>]
//       the Itaú slip as an A4 PDF saved to `out`: keys account, account_dac, agency,
//       bank_barcode, bank_line, beneficiary_name, beneficiary_address,
//       beneficiary_document, value_cents, document_number, due_date, document_date,
//       our_number, payer_name, payer_address, payer_document, wallet; `now` pins the
//       drawing's clock (the processing date).
//       In both, texts are JSON text (absent: empty), cents whole numbers, dates ISO 8601
//       text, `registrado` true or false; an unknown key or another type is refused by
//       name. A refused slip writes no file.
//   finance action=cnab-profile-remessa [now=<ISO 8601>] [sequence=1]
//       the remittance of any other bank and layout, by the wallet's layout profile: one
//       JSON object on standard input with `boletos` (the slips) and `integracao` (the
//       CNAB wallet: `homologado`, `configuracao_layout`, `banco_codigo`, `layout_cnab`
//       and any key its rules name); the clock pinned by `now`. Answers `file_name`,
//       `total_value` and `content`.
//   finance action=cnab-profile-retorno [now=<ISO 8601>]
//       the events of a return file by the wallet's profile: one JSON object on standard
//       input with `integracao` (`homologado`, `configuracao_layout`,
//       `ocorrencias_layout`) and `conteudo` (the file's text), each event as the ERP
//       takes it.
//
//   finance action=filter rows=<JSON list of titles> [choices=<JSON object>] [now=<ISO 8601>]
//       the finance page's title filters: `choices` holds `search`, `due_from`, `due_to`,
//       `status`, `period` and `order` as the page's filter panel gives them (absent: the
//       panel's starting values); `now` pins today. Answers `count` and `rows` (the titles
//       that pass, in order).
//
//   finance action=cnab-remit wallet=<id> slips=<JSON list of ids> file=<path> actor=<operator id> [now=]
//       the CNAB page's remittance against the linked ERP: fresh snapshot, checks, writer,
//       the Latin-1 file written to "<file>.PENDENTE", posted, then moved to `file` (in
//       place of the save dialog). Answers `answer` (the ERP's), `file_name` (the name
//       the page would propose) and `sequencial`.
//   finance action=cnab-return wallet=<id> file=<path> actor=<operator id> [now=]
//       the bank's return file read and posted as the page does; answers `answer`.
//   finance action=cnab-prepare title=<JSON id> wallet=<id> actor=  |  action=cnab-settle
//       event=<id> actor=  |  action=cnab-download id=<remittance id> folder=<dir>
//       the slip of a title, the settlement of a validated liquidation (looked up in a
//       fresh snapshot), a stored remittance saved under its own name in `folder`.
//       All five take [ca=PEM flags-folder=DIR] as the `erp` command does.
//
//   finance action=title-create kind=pagar|receber amount=<as typed> description= due=<AAAA-MM-DD> actor=
//       the finance page's new local title: the amount by the money entry rule (1.234,56),
//       then the title queue. Answers `id` and `message` (the page's line).
//   finance action=title-send kind=pagar|receber actor=
//       the pending titles of the kind sent to the linked ERP: `sent`, `skipped`,
//       `remaining` and `message`.
//   finance action=baixa-create title=<ERP title id> account=<ERP account id> value=<as typed>
//       date=<AAAA-MM-DD> actor=
//       the settlement of a title of a fresh finance snapshot into one of its active
//       accounts, by the page's rules; answers `id` and `message`.
//   finance action=baixa-send actor=
//       the settlement run: `confirmed`, `remaining` and `message`.
//       These four take [ca=PEM flags-folder=DIR] too; a refusal of theirs also answers
//       `message`, the page's line for it ("Erro: ...", "Títulos não confirmados: ..."),
//       which, like the page, carries the message without the kind's prefix.
//
// A refusal answers `ok` false with `error` (the Portuguese message), `error_kind`
// (state, format, argument or exception) and `error_text` (its text form).
#include <algorithm>
#include <filesystem>
#include <initializer_list>
#include <iostream>
#include <optional>
#include <vector>

#include "app/common/app_error.h"
#include "app/common/clock.h"
#include "app/common/json_fields.h"
#include "app/common/peer_json.h"
#include "app/finance/bradesco_boleto_pdf_service.h"
#include "app/finance/bradesco_cnab400_service.h"
#include "app/finance/cnab_layout_service.h"
#include "app/finance/cnab_records.h"
#include "app/finance/erp_finance_routes.h"
#include "app/finance/itau_boleto_pdf_service.h"
#include "app/finance/pdv_finance_filters.h"
#include "app/finance/pdv_finance_local_rules.h"
#include "app/finance/pdv_finance_page_rules.h"
#include "app/finance/pdv_cnab_cycle.h"
#include "app/erp/erp_bridge_production.h"
#include "app/platform/app_services.h"
#include "app/platform/http_client.h"
#include "contract/atomic_file.h"
#include "contract/text.h"
#include "pdvctl/commands.h"
#include "pdvctl/readers.h"

namespace {

using velmora::AppError;
using velmora::Json;

// The most standard input the remittance reads (10,000 slips with their payers take
// about 8 MB).
constexpr size_t kMaxRecordsBytes = 64u << 20;
// A return file larger than this is not a bank's return file.
constexpr uintmax_t kMaxReturnBytes = 2000000;

velmora::IsoDateTime isoParam(const pdvctl::Context& c, const std::string& name) {
  const std::string text = c.require(name);
  const auto read = velmora::parseIso8601(text);
  if (!read) velmora::throwInput("Data inválida em " + name + ": " + text);
  return *read;
}

velmora::TimePoint nowParam(const pdvctl::Context& c) {
  if (c.get("now").empty()) return velmora::SystemClock().now();
  return isoParam(c, "now").instant();
}

bool flagParam(const pdvctl::Context& c, const std::string& name, bool fallback) {
  const std::string value = c.get(name);
  if (value.empty()) return fallback;
  if (value == "true") return true;
  if (value == "false") return false;
  velmora::throwInput("Use true ou false em " + name + ".");
}

// The JSON object on standard input; `shape` names its keys in the refusal.
Json standardInputJson(const std::string& shape = "boletos, clients e account") {
  std::string text;
  char buffer[65536];
  while (std::cin.read(buffer, sizeof buffer) || std::cin.gcount() > 0) {
    text.append(buffer, static_cast<size_t>(std::cin.gcount()));
    if (text.size() > kMaxRecordsBytes) velmora::throwInput("Registros grandes demais na entrada padrão.");
  }
  Json records = velmora::parsePeerJson(text);
  if (records.is_discarded() || !records.is_object())
    velmora::throwInput("A entrada padrão deve ser um objeto JSON com " + shape + ".");
  return records;
}

Json boletoCodes(pdvctl::Context& c) {
  const std::string bank = c.require("bank");
  const int64_t cents = pdvctl::wholeParam(c, "cents");
  const auto due = isoParam(c, "due").date;
  if (bank == "bradesco") {
    using Service = velmora::BradescoBoletoPdfService;
    const std::string barcode =
        Service::barras(c.require("agency"), c.require("wallet"), cents, c.require("account"),
                        c.require("nosso_numero"), due);
    return Json{{"ok", true},
                {"barcode", barcode},
                {"line", Service::linha(barcode)},
                {"factor", Service::fator(due)},
                {"nosso_numero_dv", Service::dvNossoNumero(c.require("wallet"), c.require("nosso_numero"))},
                {"due", Service::data(due)}};
  }
  if (bank == "itau") {
    using Service = velmora::ItauBoletoPdfService;
    const std::string barcode = Service::barcode(c.require("account"), c.require("account_dac"), c.require("agency"),
                                                 cents, due, c.require("nosso_numero"), c.require("wallet"));
    return Json{{"ok", true},
                {"barcode", barcode},
                {"line", Service::line(barcode)},
                {"factor", Service::factor(due)},
                {"nosso_numero_dac", Service::nossoNumeroDac(c.require("agency"), c.require("account"),
                                                             c.require("wallet"), c.require("nosso_numero"))},
                {"due", velmora::BradescoBoletoPdfService::data(due)}};
  }
  velmora::throwArgument("Banco desconhecido: " + bank + " (use bradesco ou itau).");
}

Json remittance(pdvctl::Context& c) {
  const velmora::ManualClock clock(nowParam(c));
  const bool test = flagParam(c, "test", true);
  const int64_t sequence = pdvctl::wholeParam(c, "sequence", 1);
  const Json records = standardInputJson();
  const auto result = velmora::BradescoCnab400Service::gerar(
      velmora::jsonText(velmora::jsonField(records, "beneficiary_name")), velmora::jsonField(records, "boletos"),
      velmora::jsonField(records, "clients"), velmora::jsonField(records, "account"), test, sequence, clock);
  if (const std::string out = c.get("out"); !out.empty()) {
    const auto bytes = velmora::contract::text::encodeLatin1(result.content);
    if (!bytes) velmora::throwState("Remessa com caractere fora do Latin-1.");
    const std::string failure = velmora::contract::writeFileAtomically(out, *bytes, 0644);
    if (!failure.empty()) velmora::throwPlain("Não foi possível salvar a remessa: " + failure);
  }
  return Json{{"ok", true},
              {"file_name", result.fileName},
              {"total_value", result.totalValue},
              {"content", result.content}};
}

Json returnFile(pdvctl::Context& c) {
  const std::string path = c.require("file");
  std::error_code error;
  const uintmax_t size = std::filesystem::file_size(path, error);
  if (!error && (size == 0 || size > kMaxReturnBytes)) velmora::throwState("Arquivo de retorno vazio ou grande demais.");
  const std::string bytes = pdvctl::boundedFile(path, kMaxReturnBytes, "Arquivo de retorno");
  const bool utf8 = velmora::contract::text::isValidUtf8(bytes);
  const auto events = velmora::BradescoCnab400Service::lerRetorno(velmora::cnabReturnText(bytes));
  const velmora::TimePoint importedAt = nowParam(c);
  Json list = Json::array();
  for (const auto& event : events) list.push_back(velmora::cnabReturnEventJson(event, importedAt));
  return Json{{"ok", true}, {"encoding", utf8 ? "utf-8" : "latin-1"}, {"events", list}};
}

// The record of a slip given as the JSON object of `boleto=`: texts as JSON text (absent:
// empty), amounts in cents as whole numbers, dates as ISO 8601 text, flags as true or
// false. A key the record lacks, or a value of another type, is refused by name.
class SlipRecord {
 public:
  SlipRecord(const pdvctl::Context& c, std::initializer_list<const char*> keys) {
    constexpr size_t kMaxSlipBytes = 64 * 1024;
    const std::string text = c.require("boleto");
    if (text.size() > kMaxSlipBytes) velmora::throwInput("Boleto grande demais em boleto.");
    _json = velmora::parsePeerJson(text);
    if (_json.is_discarded() || !_json.is_object()) velmora::throwInput("Use um objeto JSON em boleto.");
    for (const auto& [key, value] : _json.items())
      if (std::find_if(keys.begin(), keys.end(), [&](const char* k) { return key == k; }) == keys.end())
        velmora::throwInput("Campo desconhecido em boleto: " + key + ".");
  }

  std::string text(const char* key) const {
    if (!_json.contains(key)) return {};
    if (!_json[key].is_string()) velmora::throwInput(std::string("Use texto em ") + key + ".");
    return _json[key].get<std::string>();
  }
  int64_t cents(const char* key) const {
    if (!_json.contains(key) || !_json[key].is_number_integer())
      velmora::throwInput(std::string("Use centavos inteiros em ") + key + ".");
    return _json[key].get<int64_t>();
  }
  bool flag(const char* key) const {
    if (!_json.contains(key)) return false;
    if (!_json[key].is_boolean()) velmora::throwInput(std::string("Use true ou false em ") + key + ".");
    return _json[key].get<bool>();
  }
  std::chrono::year_month_day date(const char* key) const {
    const auto read = velmora::parseIso8601(text(key));
    if (!read) velmora::throwInput(std::string("Data inválida em ") + key + ": " + text(key));
    return read->date;
  }

 private:
  Json _json;
};

Json savedSlip(pdvctl::Context& c, const std::string& bytes) {
  const std::string out = c.require("out");
  const std::string failure = velmora::contract::writeFileAtomically(out, bytes, 0644);
  if (!failure.empty()) velmora::throwPlain("Não foi possível salvar o boleto: " + failure);
  return Json{{"ok", true}, {"out", out}, {"bytes", bytes.size()}};
}

Json bradescoSlip(pdvctl::Context& c) {
  c.require("out");
  const SlipRecord r(c, {"aceite", "agencia", "beneficiario", "carteira", "valor_centavos", "cnpj_beneficiario",
                         "conta", "digito_conta", "cpf_cnpj_pagador", "data_documento", "endereco_beneficiario",
                         "endereco_pagador", "especie", "instrucoes", "nosso_numero", "numero_documento", "pagador",
                         "registrado", "vencimento"});
  velmora::BradescoBoleto b;
  b.aceite = r.text("aceite");
  b.agencia = r.text("agencia");
  b.beneficiario = r.text("beneficiario");
  b.carteira = r.text("carteira");
  b.valorCentavos = r.cents("valor_centavos");
  b.cnpjBeneficiario = r.text("cnpj_beneficiario");
  b.conta = r.text("conta");
  b.digitoConta = r.text("digito_conta");
  b.cpfCnpjPagador = r.text("cpf_cnpj_pagador");
  b.dataDocumento = r.date("data_documento");
  b.enderecoBeneficiario = r.text("endereco_beneficiario");
  b.enderecoPagador = r.text("endereco_pagador");
  b.especie = r.text("especie");
  b.instrucoes = r.text("instrucoes");
  b.nossoNumero = r.text("nosso_numero");
  b.numeroDocumento = r.text("numero_documento");
  b.pagador = r.text("pagador");
  b.registrado = r.flag("registrado");
  b.vencimento = r.date("vencimento");
  const std::string logo = c.get("logo");
  using Service = velmora::BradescoBoletoPdfService;
  return savedSlip(c, logo.empty() ? Service::gerarBoleto(b) : Service::gerarBoleto(b, logo));
}

Json itauSlip(pdvctl::Context& c) {
  c.require("out");
  const SlipRecord r(c, {"account", "account_dac", "agency", "bank_barcode", "bank_line", "beneficiary_name",
                         "beneficiary_address", "beneficiary_document", "value_cents", "document_number", "due_date",
                         "document_date", "our_number", "payer_name", "payer_address", "payer_document", "wallet"});
  velmora::ItauBoleto b;
  b.account = r.text("account");
  b.accountDac = r.text("account_dac");
  b.agency = r.text("agency");
  b.bankBarcode = r.text("bank_barcode");
  b.bankLine = r.text("bank_line");
  b.beneficiaryName = r.text("beneficiary_name");
  b.beneficiaryAddress = r.text("beneficiary_address");
  b.beneficiaryDocument = r.text("beneficiary_document");
  b.valueCents = r.cents("value_cents");
  b.documentNumber = r.text("document_number");
  b.dueDate = r.date("due_date");
  b.documentDate = r.date("document_date");
  b.ourNumber = r.text("our_number");
  b.payerName = r.text("payer_name");
  b.payerAddress = r.text("payer_address");
  b.payerDocument = r.text("payer_document");
  b.wallet = r.text("wallet");
  const velmora::ManualClock clock(nowParam(c));
  return savedSlip(c, velmora::ItauBoletoPdfService::generate(b, clock));
}

Json profileRemittance(pdvctl::Context& c) {
  const velmora::ManualClock clock(nowParam(c));
  const int64_t sequence = pdvctl::wholeParam(c, "sequence", 1);
  const Json records = standardInputJson("boletos e integracao");
  const auto result = velmora::CnabLayoutService::generateRemittance(
      velmora::jsonField(records, "boletos"), velmora::jsonField(records, "integracao"), sequence, clock);
  return Json{{"ok", true},
              {"file_name", result.fileName},
              {"total_value", result.totalValue},
              {"content", result.content}};
}

Json profileReturn(pdvctl::Context& c) {
  const velmora::TimePoint importedAt = nowParam(c);
  const Json records = standardInputJson("integracao e conteudo");
  const Json& content = velmora::jsonField(records, "conteudo");
  if (!content.is_string()) velmora::throwInput("Informe o texto do arquivo de retorno em conteudo.");
  const auto events = velmora::CnabLayoutService::parseReturn(content.get_ref<const std::string&>(),
                                                              velmora::jsonField(records, "integracao"));
  Json list = Json::array();
  for (const auto& event : events) list.push_back(velmora::cnabReturnEventJson(event, importedAt));
  return Json{{"ok", true}, {"events", list}};
}

const char* kindWord(AppError::Kind kind) {
  switch (kind) {
    case AppError::Kind::State:
      return "state";
    case AppError::Kind::Input:
      return "format";
    case AppError::Kind::Argument:
      return "argument";
    case AppError::Kind::Plain:
      break;
  }
  return "exception";
}

}  // namespace

// The finance page's title filters over the rows given.
Json filterTitles(pdvctl::Context& c) {
  const Json rows = velmora::parsePeerJson(c.require("rows"));
  if (rows.is_discarded() || !rows.is_array()) velmora::throwInput("Use uma lista JSON de títulos em rows.");
  Json choices = Json::object();
  if (!c.get("choices").empty()) {
    choices = velmora::parsePeerJson(c.get("choices"));
    if (choices.is_discarded() || !choices.is_object()) velmora::throwInput("Use um objeto JSON em choices.");
  }
  velmora::PdvFinanceFilterChoice choice;
  auto text = [&choices](const char* key, QString& into) {
    if (choices.contains(key)) into = QString::fromStdString(velmora::jsonFieldText(choices, key));
  };
  text("search", choice.search);
  text("due_from", choice.dueFrom);
  text("due_to", choice.dueTo);
  text("status", choice.status);
  text("period", choice.period);
  text("order", choice.order);
  std::vector<Json> titles;
  for (const Json& row : rows)
    if (row.is_object()) titles.push_back(row);
  const velmora::ManualClock clock(nowParam(c));
  const std::vector<Json> passed = velmora::PdvFinanceFilters::apply(titles, choice, clock);
  return Json{{"ok", true}, {"count", passed.size()}, {"rows", passed}};
}

// The CNAB cycle against the linked ERP, as the CNAB page runs it (one ERP client).
std::optional<Json> cnabCycle(pdvctl::Context& c, const std::string& action) {
  using velmora::PdvCnabCycle;
  if (action != "cnab-remit" && action != "cnab-return" && action != "cnab-prepare" && action != "cnab-settle" &&
      action != "cnab-download")
    return std::nullopt;
  auto& services = c.services();
  if (const std::string ca = c.get("ca"); !ca.empty()) services.http().trustOnlyForTesting(ca);
  velmora::ErpBridgeProduction erp(services);
  struct Disposer {
    velmora::ErpBridgeProduction& erp;
    ~Disposer() { erp.dispose(); }
  } disposer{erp};
  if (action == "cnab-remit") {
    const Json list = velmora::parsePeerJson(c.require("slips"));
    std::vector<std::string> ids;
    if (!list.is_array()) velmora::throwInput("Use uma lista JSON de boletos em slips.");
    for (const Json& id : list) ids.push_back(velmora::cnab::val(id));
    const velmora::ManualClock clock(nowParam(c));
    const auto plan =
        PdvCnabCycle::planRemittance(services.store(), c.require("actor"), erp, c.require("wallet"), ids, clock);
    const Json answer = PdvCnabCycle::commitRemittance(erp, plan, c.require("file"), velmora::CnabFileSteps::system());
    return Json{{"ok", true},
                {"answer", answer},
                {"file_name", plan.request.suggestedName},
                {"sequencial", plan.body["sequencial"]}};
  }
  if (action == "cnab-return") {
    const std::filesystem::path file = c.require("file");
    const std::string bytes = PdvCnabCycle::readReturnFile(file);
    return Json{{"ok", true},
                {"answer", PdvCnabCycle::importReturn(services.store(), c.require("actor"), erp, c.require("wallet"),
                                                      file.filename().string(), bytes, nowParam(c))}};
  }
  if (action == "cnab-prepare") {
    const Json title = velmora::parsePeerJson(c.require("title"));
    if (title.is_discarded()) velmora::throwInput("Use o id JSON do título em title.");
    return Json{{"ok", true},
                {"answer", PdvCnabCycle::prepare(services.store(), c.require("actor"), erp, title, c.require("wallet"))}};
  }
  if (action == "cnab-settle") {
    const std::string actor = c.require("actor");
    PdvCnabCycle::requireManager(services.store(), actor);
    Json event;
    const Json fresh = velmora::ErpFinanceRoutes(erp).cnabSnapshot();
    for (const Json& e : velmora::cnab::items(&fresh, "retornos"))
      if (velmora::cnab::val(velmora::jsonField(e, "id")) == c.require("event")) event = e;
    if (event.is_null()) velmora::throwState("Ocorrência não encontrada no ERP.");
    return Json{{"ok", true}, {"answer", PdvCnabCycle::settle(services.store(), actor, erp, event)}};
  }
  const auto stored = PdvCnabCycle::fetchRemittance(erp, c.require("id"));
  const std::filesystem::path target = std::filesystem::path(c.require("folder")) / stored.request.suggestedName;
  velmora::CnabFileSteps::system().replace(target, stored.latin1);
  return Json{{"ok", true}, {"file", target.string()}, {"extension", stored.request.extension}};
}

namespace {

// ---- the finance page's local titles and settlements ----

// The refusal of one of these actions with the page's line for it.
Json pageRefusal(const AppError& e, const std::string& line) {
  return Json{{"ok", false},
              {"error", e.message()},
              {"error_kind", kindWord(e.kind())},
              {"error_text", e.textForm()},
              {"message", line}};
}

// The ERP client of one action, disposed when it ends.
struct FinanceActionClient {
  explicit FinanceActionClient(pdvctl::Context& c) : erp(trusted(c)) {}
  ~FinanceActionClient() { erp.dispose(); }
  static velmora::AppServices& trusted(pdvctl::Context& c) {
    auto& services = c.services();
    if (const std::string ca = c.get("ca"); !ca.empty()) services.http().trustOnlyForTesting(ca);
    return services;
  }
  velmora::ErpBridgeProduction erp;
};

Json titleCreate(pdvctl::Context& c) {
  try {
    const velmora::finance::LocalTitleInput input{c.get("amount"), c.get("description"), c.get("due"), c.get("kind")};
    const std::string id = velmora::finance::createLocalTitle(c.services().store(), input, c.require("actor"));
    return Json{{"ok", true}, {"id", id}, {"message", velmora::finance::titleStoredMessage()}};
  } catch (const AppError& e) {
    return pageRefusal(e, "Erro: " + e.message());
  }
}

Json titleSend(pdvctl::Context& c) {
  FinanceActionClient client(c);
  try {
    const auto result = velmora::finance::sendTitles(client.erp, c.get("kind"), c.require("actor"));
    Json answer{{"ok", true}};
    for (const auto& [key, value] : result) answer[key] = value;
    answer["message"] = velmora::finance::titlesSentMessage(result);
    return answer;
  } catch (const AppError& e) {
    return pageRefusal(e, velmora::finance::titlesFailedMessage(e.message()));
  }
}

Json baixaCreate(pdvctl::Context& c) {
  FinanceActionClient client(c);
  try {
    const Json snapshot = velmora::ErpFinanceRoutes(client.erp).financeSnapshot();
    const std::string id = c.require("title");
    Json title;
    for (const char* list : {"payable", "receivable"})
      for (const Json& row : velmora::finance::rows(&snapshot, list))
        if (velmora::finance::label(velmora::jsonField(row, "id")).toStdString() == id) title = row;
    if (title.is_null()) velmora::throwState("Título não encontrado no ERP.");
    const velmora::finance::BaixaStart start = velmora::finance::baixaStart(title, &snapshot);
    if (!start.target) return Json{{"ok", false}, {"error", start.message}, {"message", start.message}};
    const velmora::finance::BaixaInput input{c.get("account"), c.get("value"), c.get("date")};
    const std::string made =
        velmora::finance::createBaixa(c.services().store(), client.erp, c.require("actor"), *start.target, input);
    return Json{{"ok", true}, {"id", made}, {"message", velmora::finance::baixaStoredMessage()}};
  } catch (const AppError& e) {
    return pageRefusal(e, velmora::finance::baixaFailedMessage(e.message()));
  }
}

Json baixaSend(pdvctl::Context& c) {
  FinanceActionClient client(c);
  try {
    const auto result = velmora::finance::sendBaixas(c.services().store(), client.erp, c.require("actor"));
    Json answer{{"ok", true}};
    for (const auto& [key, value] : result) answer[key] = value;
    answer["message"] = velmora::finance::baixasSentMessage(result);
    return answer;
  } catch (const AppError& e) {
    return pageRefusal(e, velmora::finance::baixasFailedMessage(e.message()));
  }
}

// Every action of the command, by its name.
using FinanceAction = Json (*)(pdvctl::Context&);
Json cnabCycleAction(pdvctl::Context& c) { return *cnabCycle(c, c.require("action")); }
const std::pair<const char*, FinanceAction> kFinanceActions[] = {
    {"filter", filterTitles},
    {"boleto-codes", boletoCodes},
    {"cnab400-remessa", remittance},
    {"cnab400-retorno", returnFile},
    {"boleto-bradesco", bradescoSlip},
    {"boleto-itau", itauSlip},
    {"cnab-profile-remessa", profileRemittance},
    {"cnab-profile-retorno", profileReturn},
    {"cnab-remit", cnabCycleAction},
    {"cnab-return", cnabCycleAction},
    {"cnab-prepare", cnabCycleAction},
    {"cnab-settle", cnabCycleAction},
    {"cnab-download", cnabCycleAction},
    {"title-create", titleCreate},
    {"title-send", titleSend},
    {"baixa-create", baixaCreate},
    {"baixa-send", baixaSend},
};

}  // namespace

PDVCTL_COMMAND("finance",
               "action=filter rows=<JSON list> [choices=<JSON>] [now=] | action=boleto-codes bank=bradesco|itau "
               "agency= wallet= account= [account_dac=] nosso_numero= cents= due= | action=cnab400-remessa [now=] "
               "[test=] [sequence=] [out=] (records on stdin) | action=cnab400-retorno file= [now=] | "
               "action=boleto-bradesco boleto=<JSON> out= [logo=] | action=boleto-itau boleto=<JSON> out= [now=] | "
               "action=cnab-profile-remessa [now=] [sequence=] (boletos and integracao on stdin) | "
               "action=cnab-profile-retorno [now=] (integracao and conteudo on stdin) | action=cnab-remit wallet= "
               "slips=<JSON list> file= actor= [now=] | action=cnab-return wallet= file= actor= [now=] | "
               "action=cnab-prepare title=<JSON> wallet= actor= | action=cnab-settle event= actor= | "
               "action=cnab-download id= folder= | action=title-create kind=pagar|receber amount= description= "
               "due= actor= | action=title-send kind=pagar|receber actor= | action=baixa-create title= account= "
               "value= date= actor= | action=baixa-send actor= | [ca=PEM flags-folder=DIR]",
               [](pdvctl::Context& c) {
                 const std::string action = c.require("action");
                 for (const auto& [name, run] : kFinanceActions) {
                   if (action != name) continue;
                   try {
                     return run(c);
                   } catch (const AppError& e) {
                     return Json{{"ok", false},
                                 {"error", e.message()},
                                 {"error_kind", kindWord(e.kind())},
                                 {"error_text", e.textForm()}};
                   }
                 }
                 velmora::throwArgument("Ação desconhecida: " + action);
               });
