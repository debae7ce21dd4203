// The NF-e 55 issue service's talks with the engine: issue, the one transmission,
// consultation, cancellation, the resumption of an issue that stopped before its
// transmission and the operator's resending of a signed document the authority does not
// know.
#include <algorithm>
#include <charconv>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "app/common/app_error.h"
#include "app/common/clock.h"
#include "app/common/json_fields.h"
#include "app/common/peer_json.h"
#include "app/common/text.h"
#include "app/nfe55/pdv_nfe55_defaults.h"
#include "app/nfe55/pdv_nfe55_issue_service.h"
#include "app/platform/app_services.h"
#include "app/platform/pdv_engine_runner.h"
#include "app/platform/secure_storage.h"
#include "app/store/fiscal_secret_keys.h"
#include "app/store/local_store.h"
#include "app/store/nfe55_ledger_record.h"
#include "app/store/quote_record.h"
#include "app/store/sqlite_db.h"

namespace velmora {

namespace {

using S = Nfe55LedgerState;

// Whole text as an integer; -1 for anything else.
int64_t wholeOrMinusOne(const std::string& text) {
  // std::from_chars must consume the whole text. So "12" gives 12, while "12a", " 1", "+1" and ""
  // give -1. A plain "-5" parses as -5, and callers reject it by range.
  int64_t value = -1;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end || text.empty()) return -1;
  return value;
}

// A certificate reference that names an A1 file present on disk (not an A3 reference).
bool isA1File(const std::string& reference) {
  // References prefixed "a3:" are refused outright. The error_code overload makes a missing or
  // unreadable path return false instead of throwing.
  if (reference.empty() || reference.starts_with("a3:")) return false;
  std::error_code ec;
  return std::filesystem::is_regular_file(reference, ec);
}

// Characters (code points) of UTF-8 text.
size_t characters(const std::string& text) {
  size_t count = 0;
  // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx). For example, "ção" is 5
  // bytes and counts as 3 characters.
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++count;
  return count;
}

const contract::FiscalOperationResponse& fiscalOf(const contract::LocalNFe55Response& answer) {
  // An answer without a fiscal part reads as a default response: not authorised, not cancelled,
  // and with empty cstat and protocol. The reference stays valid because the object is static.
  static const contract::FiscalOperationResponse empty;
  return answer.fiscal ? *answer.fiscal : empty;
}

std::string firstOf(const std::string& a, const std::string& b) { return a.empty() ? b : a; }

// The refusal of a write whose row another operation moved on while this one waited for
// the engine (`found`: what the write found instead). A row now being transmitted is
// refused as the transmission's own guard refuses it; any other says what it became.
[[noreturn]] void refuseMovedOn(const nfe55_ledger::Moved& found) {
  // A write that found no row is refused like one that found a transmission. An unrecognised state
  // word is shown raw after "Situacao: ".
  const std::string word = found.stateWord();
  const std::optional<Nfe55LedgerState> state = nfe55LedgerStateFromWord(word);
  if (!found.row || state == S::Transmitindo) throwState("Transmissão já iniciada: consulte a chave fiscal.");
  throwState("Outra operação mudou a NF-e para \"" + (state ? operatorLabel(*state) : "Situacao: " + word) +
             "\" neste meio tempo: consulte a NF-e.");
}

// The engine's request about a row already signed: its key and signed XML travel as stored.
contract::LocalNFe55Request requestForRow(const char* acao, const Json& row, const std::string& certificatePath,
                                          const std::string& password, const std::string& cnpj,
                                          const std::string& uf) {
  // Key, signed XML and environment are taken from the row as stored. The password is copied into
  // the request, so callers wipe their own copy separately.
  contract::LocalNFe55Request run;
  run.acao = acao;
  run.certificate_path = certificatePath;
  run.certificate_password = password;
  run.emitente_cnpj = cnpj;
  run.uf = uf;
  run.ambiente = jsonFieldText(row, "ambiente");
  run.chave_acesso = jsonFieldText(row, "access_key");
  run.xml_assinado = jsonFieldText(row, "signed_xml");
  return run;
}

// Number and series default to 0 when the row lacks them. The message prefers the authority's
// reason and falls back to the error.
Json issueResult(const Json& row, const contract::FiscalOperationResponse& fiscal, const std::string& error) {
  return Json{{"state", jsonFieldText(row, "state")},
              {"numero", row.value("numero", Json(0))},
              {"serie", row.value("serie", Json(0))},
              {"access_key", jsonFieldText(row, "access_key")},
              {"cstat", fiscal.cstat},
              {"message", firstOf(fiscal.xmotivo, error)},
              {"protocolo", fiscal.protocolo},
              {"error", error}};
}

}  // namespace

PdvNfe55IssueService::PdvNfe55IssueService(AppServices& services, Nfe55EngineLimits limits)
    : _store(services.store()), _secrets(&services.secureStorage()), _engine(&services.engine()), _limits(limits) {}

contract::LocalNFe55Response PdvNfe55IssueService::engine(contract::LocalNFe55Request request) const {
  // The request is taken by value and carries the password, so it is wiped before the refusal is
  // thrown.
  if (!_engine) {
    wipeSecret(request.certificate_password);
    throwState(Nfe55EngineClient::kMissing);
  }
  return Nfe55EngineClient(*_engine, _limits).run(std::move(request));
}

std::string PdvNfe55IssueService::storedPassword() const {
  // Returns an empty string when there is no storage or no stored password. Every caller that
  // checks treats empty as missing.
  if (!_secrets) return {};
  return _secrets->read(fiscal_secret_keys::a1Password()).value_or(std::string());
}

void PdvNfe55IssueService::prepareRow(const Json& asked, const Json& request, const Json& company,
                                      const std::string& certificatePath, const std::string& password,
                                      nfe55_ledger::Step step) {
  using nfe55_ledger::Step;
  const nfe55_ledger::RowKey row = nfe55_ledger::RowKey::of(asked);
  // A resumption writes under the Resumption step; a first preparation uses Preparation and
  // PreparationFailure.
  const bool resuming = step == Step::Resumption;
  try {
    contract::LocalNFe55Request run;
    run.acao = "preparar";
    run.certificate_path = certificatePath;
    run.certificate_password = password;
    run.emitente_cnpj = digits(jsonField(company, "cnpj"));
    run.uf = jsonFieldText(company, "uf");
    run.ambiente = jsonFieldText(asked, "ambiente");
    try {
      // A stored request that no longer decodes is refused after wiping the password held in
      // `run`. The outer handler then records the failure on the row.
      run.documento = contract::decodePrepareNFeRequest(request);
    } catch (const contract::RecordDecodeError&) {
      wipeSecret(run.certificate_password);
      throwState("Requisição da NF-e 55 ilegível no registro.");
    }
    const contract::LocalNFe55Response answer = engine(std::move(run));
    if (!answer.ok || !answer.documento)
      throwState("Assinatura NF-e 55: " + (answer.error.empty() ? std::string("Falha") : answer.error));
    const std::string& key = answer.documento->chave_acesso;
    const std::string& xml = answer.documento->xml_assinado;
    // The key must be 44 characters with "55" at offset 20, and the signed XML must not be empty.
    // Anything else counts as a failed signature.
    if (xml.empty() || key.size() != 44 || key.substr(20, 2) != "55") throwState("Assinatura NF-e 55 incompleta.");
    sqlite::Transaction tx(_store.database());
    // The row is moved only if it still matches `asked`. In the same write it gains the signed XML
    // and key and its last error is cleared.
    const nfe55_ledger::Moved signedRow =
        nfe55_ledger::move(tx, row, resuming ? Step::Resumption : Step::Preparation, S::AssinadaSemEnvio,
                           {{"signed_xml", xml}, {"access_key", key}, {"last_error", ""}}, _store._now(), &asked);
    // The refusal falls into the handler below, which records it as a failure against the row as
    // it was asked.
    if (!signedRow.written) refuseMovedOn(signedRow);
    tx.commit();
  } catch (const std::exception& failure) {
    // Only the row as the preparation found it takes the failure; a signed row that fails
    // again stays signed (it was never sent).
    const bool signedBefore = nfe55_ledger::stateOf(asked) == S::AssinadaSemEnvio;
    sqlite::Transaction tx(_store.database());
    nfe55_ledger::move(tx, row, resuming ? Step::Resumption : Step::PreparationFailure,
                       resuming && signedBefore ? S::AssinadaSemEnvio : S::ErroPreparacao,
                       {{"last_error", failure.what()}}, _store._now(), &asked);
    tx.commit();
    throw;
  }
}

Json PdvNfe55IssueService::issue(const std::string& ambiente, const Json& draft, const Json& form,
                                 const std::string& operatorId) {
  // 1-4. The operator, the environment and the defaults the dialog was opened with.
  _store.requirePermission(operatorId, "fiscal.emit");
  if (ambiente != "homologacao" && ambiente != "producao") throwInput("Ambiente NF-e 55 inválido.");
  const Json defaults = PdvNfe55Defaults(_store).read();
  PdvNfe55Defaults::validate(defaults);
  // Series, next number and environment must equal the saved defaults the window showed. A change
  // made elsewhere after the window opened refuses the issue.
  if (jsonFieldText(defaults, "ambiente") != ambiente || jsonFieldText(defaults, "serie") != jsonFieldText(form, "serie") ||
      jsonFieldText(defaults, "numero_inicial") != jsonFieldText(form, "numero_inicial"))
    throwState("Série, próximo número ou ambiente mudaram. Reabra a NF-e após conferir Configurações Fiscais.");
  // 5-9. The company, the issuer and its A1 certificate.
  ensure();
  const Json company = _store.company();
  if (digits(jsonField(company, "cnpj")) != jsonFieldText(draft, "empresa_cnpj")) throwState("Empresa diferente.");
  const auto profile = issuerProfile();
  if (!profile) throwState("Perfil fiscal do emitente ausente.");
  const std::string crt = jsonFieldText(*profile, "crt");
  // Only CRT 1 and 4 are accepted.
  if (crt != "1" && crt != "4") throwState("Emissão local 55 suporta somente CRT 1/4.");
  const std::string certificatePath = jsonFieldText(*profile, "certificate_path");
  if (!isA1File(certificatePath)) throwState("Configure certificado A1 válido no PDV.");
  std::string password = storedPassword();
  if (password.empty()) throwState("Senha A1 ausente.");
  // 10. A local quote must still be the revision the draft was made from.
  if (jsonFieldText(draft, "origem") == "local") {
    auto quote = quote_record::byId(_store.database(), jsonFieldText(draft, "orcamento_id"));
    if (!quote || jsonFieldText(*quote, "company_cnpj") != digits(jsonField(company, "cnpj"))) {
      wipeSecret(password);
      throwState("Orçamento não encontrado nesta empresa.");
    }
    if (jsonFieldText(*quote, "status") != "aberto" ||
        jsonFieldText(*quote, "updated_at") != jsonFieldText(draft, "revisao_orcamento")) {
      wipeSecret(password);
      throwState("Orçamento alterado. Refaça o rascunho.");
    }
  }
  // 11, 12. The number, reserved with its row and request in one transaction.
  const int64_t serie = wholeOrMinusOne(jsonFieldText(form, "serie"));
  const int64_t first = wholeOrMinusOne(jsonFieldText(form, "numero_inicial"));
  // The series must be 0 to 899 and the first number 1 to kMaxNumber. Unparsable text reads as -1
  // and fails both.
  if (serie < 0 || serie > 899 || first < 1 || first > nfe55_ledger::kMaxNumber) {
    wipeSecret(password);
    throwInput("Série ou número inicial inválido.");
  }
  Reservation reservation;
  try {
    // Any refusal from the reservation still wipes the password before it propagates.
    reservation = reserve(operatorId, ambiente, draft, form, serie, first, company, *profile);
  } catch (...) {
    wipeSecret(password);
    throw;
  }
  // 13. The signature; a failure leaves the row erro_preparacao and reaches the caller.
  try {
    prepareRow(reservation.row, reservation.request, company, certificatePath, password,
               nfe55_ledger::Step::Preparation);
  } catch (...) {
    wipeSecret(password);
    throw;
  }
  // 14. The one transmission.
  return _send(certificatePath, draft, operatorId, password, jsonFieldText(company, "uf"));
}

Json PdvNfe55IssueService::_send(const std::string& certificatePath, const Json& draft, const std::string& operatorId,
                                 std::string& password, const std::string& uf) {
  // The ledger row is identified by company, origin and quote id, read from the draft's field
  // names.
  const nfe55_ledger::RowKey key{jsonFieldText(draft, "empresa_cnpj"), jsonFieldText(draft, "origem"),
                                 jsonFieldText(draft, "orcamento_id")};
  Json row;
  try {
    // The permission is checked again because resume also enters here.
    _store.requirePermission(operatorId, "fiscal.emit");
    sqlite::Transaction tx(_store.database());
    // Only a row the TransmissionStart step accepts becomes "transmitindo". Any other refusal,
    // including a row already transmitting, is reported as a transmission already started.
    nfe55_ledger::Moved moved = nfe55_ledger::move(tx, key, nfe55_ledger::Step::TransmissionStart, S::Transmitindo,
                                                   {}, _store._now());
    if (!moved.written) throwState("Transmissão já iniciada: consulte a chave fiscal.");
    tx.commit();
    // The committed transmitting row is what transmit() sends and later matches against.
    row = std::move(*moved.row);
  } catch (...) {
    wipeSecret(password);
    throw;
  }
  return transmit(certificatePath, std::move(row), password, uf);
}

Json PdvNfe55IssueService::transmit(const std::string& certificatePath, Json row, std::string& password,
                                   const std::string& uf) {
  contract::LocalNFe55Request run =
      requestForRow("transmitir", row, certificatePath, password, jsonFieldText(row, "company_cnpj"), uf);
  // The password is wiped as soon as it is copied into the request. An engine failure is kept as
  // the error text rather than thrown, so the row still records an outcome.
  wipeSecret(password);
  contract::LocalNFe55Response answer;
  std::string error;
  try {
    answer = engine(std::move(run));
    error = answer.error;
  } catch (const std::exception& failure) {
    error = failure.what();
    answer = {};
  }
  const contract::FiscalOperationResponse& fiscal = fiscalOf(answer);
  // Authorised only when the answer says so and carries both the protocol and the protocolled XML.
  // Anything less leaves the row pendente_consulta.
  const bool authorised = fiscal.autorizada && !fiscal.xml_protocolado.empty() && !fiscal.protocolo.empty();
  std::vector<nfe55_ledger::Column> columns = {{"last_error", error}};
  if (authorised) columns.insert(columns.begin(), {{"protocolo", fiscal.protocolo}, {"protocol_xml", fiscal.xml_protocolado}});
  // The answer belongs to the transmission that moved the row: a row that moved on
  // meanwhile (a consultation settled it, a resending began) keeps what it has.
  sqlite::Transaction tx(_store.database());
  const nfe55_ledger::Moved moved =
      nfe55_ledger::move(tx, nfe55_ledger::RowKey::of(row), nfe55_ledger::Step::Transmission,
                         authorised ? S::Autorizada : S::PendenteConsulta, columns, _store._now(), &row);
  tx.commit();
  // When the move found no row, the result reports the state the row had when it was sent.
  row["state"] = moved.row ? moved.stateWord() : jsonFieldText(row, "state");
  return issueResult(row, fiscal, error);
}

bool PdvNfe55IssueService::withinEngineLimit(const Json& row, TimePoint now, std::chrono::milliseconds limit) {
  TimePoint changed;
  // An unparsable updated_at counts as beyond the limit. The limit is never shorter than
  // kDefaultRun.
  if (!parseIsoUtc(jsonFieldText(row, "updated_at"), changed)) return false;
  return now - changed <= std::max(limit, Nfe55EngineLimits::kDefaultRun);
}

// A row still transmitting after the engine's limit is treated as a transmission that never got
// its answer.
bool PdvNfe55IssueService::transmissionLost(const Json& row, TimePoint now, std::chrono::milliseconds limit) {
  return nfe55_ledger::stateOf(row) == S::Transmitindo && !withinEngineLimit(row, now, limit);
}

Json PdvNfe55IssueService::resend(const Json& row, const Json& company, const std::string& certificatePath,
                                  std::string& password) {
  const std::string key = jsonFieldText(row, "access_key");
  const std::string uf = jsonFieldText(company, "uf");
  // The consultation of this call decides; its engine failure reaches the caller with the
  // row unchanged.
  contract::LocalNFe55Request run =
      requestForRow("consultar", row, certificatePath, password, jsonFieldText(row, "company_cnpj"), uf);
  contract::LocalNFe55Response answer;
  try {
    answer = engine(std::move(run));
  } catch (...) {
    wipeSecret(password);
    throw;
  }
  const contract::FiscalOperationResponse& fiscal = fiscalOf(answer);
  // A retransmission happens only on cstat 217 for this same key, with neither authorisation nor
  // cancellation. Any other answer is recorded as a consultation.
  const bool unknown = fiscal.cstat == "217" && !fiscal.autorizada && !fiscal.cancelada && fiscal.chave_acesso == key;
  Json moved;
  try {
    sqlite::Transaction tx(_store.database());
    // Both writes need the row as it was consulted: whoever moved it meanwhile owns it.
    nfe55_ledger::Moved written =
        unknown ? nfe55_ledger::move(tx, nfe55_ledger::RowKey::of(row), nfe55_ledger::Step::Resending,
                                     S::Transmitindo, {{"last_error", firstOf(fiscal.xmotivo, answer.error)}},
                                     _store._now(), &row)
                : recordConsultation(tx, row, answer);
    if (!written.written) refuseMovedOn(written);
    tx.commit();
    moved = std::move(*written.row);
  } catch (...) {
    wipeSecret(password);
    throw;
  }
  // When the authority knows the key, its consultation is the outcome and nothing is sent; the
  // password is wiped here.
  if (!unknown) {
    wipeSecret(password);
    return issueResult(moved, fiscal, answer.error);
  }
  // Sends the same signed XML again; transmit() wipes the password.
  return transmit(certificatePath, std::move(moved), password, uf);
}

Json PdvNfe55IssueService::resume(const Json& record, const std::string& operatorId) {
  _store.requirePermission(operatorId, "fiscal.emit");
  ensure();
  const Json company = _store.company();
  Json row = lookup(record);
  if (row.empty()) throwState("NF-e nao encontrada.");
  const auto state = nfe55_ledger::stateOf(row);
  const bool keyless = jsonFieldText(row, "access_key").empty();
  // A signed row whose transmission may never have reached the authority: consulted
  // first, sent again only when the authority does not know its key.
  const bool resending = nfe55_ledger::isAccessKey(jsonFieldText(row, "access_key")) &&
                         !jsonFieldText(row, "signed_xml").empty() &&
                         (state == S::PendenteConsulta || transmissionLost(row, _store.clock().now(), _limits.run));
  if (!resending) {
    // A reservation younger than kStaleReservationSeconds is refused. One whose updated_at cannot
    // be parsed is resumed.
    if (state == S::Reservada) {
      TimePoint changed;
      if (parseIsoUtc(jsonFieldText(row, "updated_at"), changed) &&
          _store.clock().now() - changed < std::chrono::seconds(kStaleReservationSeconds))
        throwState("Reserva em andamento: aguarde 10 minutos antes de retomar.");
    } else if (!(state == S::ErroPreparacao && keyless) && state != S::AssinadaSemEnvio) {
      throwState("Emissão não pode ser retomada: consulte a NF-e.");
    }
  }
  const auto profile = issuerProfile();
  if (!profile) throwState("Perfil fiscal do emitente ausente.");
  const std::string certificatePath = jsonFieldText(*profile, "certificate_path");
  if (!isA1File(certificatePath)) throwState("Configure certificado A1 válido no PDV.");
  std::string password = storedPassword();
  if (password.empty()) throwState("Senha A1 ausente.");
  if (resending) return resend(row, company, certificatePath, password);
  // The reserved request is parsed again from its stored JSON. Text that cannot be read is refused
  // inside the try, so the password is wiped.
  const Json request = parsePeerJson(jsonFieldText(row, "request_json"));
  try {
    if (request.is_discarded() || !request.is_object()) throwState("Requisição da NF-e 55 ilegível no registro.");
    prepareRow(row, request, company, certificatePath, password, nfe55_ledger::Step::Resumption);
  } catch (...) {
    wipeSecret(password);
    throw;
  }
  // The row's column names (company_cnpj, origin, quote_id) are mapped to the draft field names
  // _send reads its key from.
  const Json identity{{"empresa_cnpj", jsonFieldText(row, "company_cnpj")},
                      {"origem", jsonFieldText(row, "origin")},
                      {"orcamento_id", jsonFieldText(row, "quote_id")}};
  return _send(certificatePath, identity, operatorId, password, jsonFieldText(company, "uf"));
}

Json PdvNfe55IssueService::consult(const Json& record, const std::string& operatorId) {
  _store.requirePermission(operatorId, "fiscal.emit");
  const Json row = lookup(record);
  const std::string key = jsonFieldText(row, "access_key");
  // Only a 44-character key can be consulted. A row that was never signed, or no row at all, has
  // none.
  if (key.size() != 44) throwState("Ainda não existe chave de acesso para consulta.");
  const auto profile = issuerProfile();
  if (!profile) throwState("Perfil fiscal do emitente ausente.");
  const Json company = _store.company();

  std::string password = storedPassword();
  contract::LocalNFe55Request run = requestForRow("consultar", row, jsonFieldText(*profile, "certificate_path"),
                                                  password, jsonFieldText(record, "empresa_cnpj"),
                                                  jsonFieldText(company, "uf"));
  wipeSecret(password);
  // An engine failure here propagates with the row unchanged.
  const contract::LocalNFe55Response answer = engine(std::move(run));
  const contract::FiscalOperationResponse& fiscal = fiscalOf(answer);
  sqlite::Transaction tx(_store.database());
  const nfe55_ledger::Moved moved = recordConsultation(tx, row, answer);
  tx.commit();
  return Json{{"state", moved.stateWord()}, {"cstat", fiscal.cstat},
              {"message", firstOf(fiscal.xmotivo, answer.error)}, {"access_key", key}};
}

nfe55_ledger::Moved PdvNfe55IssueService::recordConsultation(sqlite::Transaction& tx, const Json& asked,
                                                             const contract::LocalNFe55Response& answer) {
  const contract::FiscalOperationResponse& fiscal = fiscalOf(answer);
  const std::string key = jsonFieldText(asked, "access_key");
  const std::string message = firstOf(fiscal.xmotivo, answer.error);
  S to = S::PendenteConsulta;
  std::vector<nfe55_ledger::Column> columns;
  // A cancellation counts only when it comes with the returned XML.
  if (fiscal.cancelada && !fiscal.xml_retorno.empty()) {
    to = S::Cancelada;
    columns = {{"cancel_protocol", fiscal.protocolo_cancelamento}, {"cancel_xml", fiscal.xml_retorno}};
  } else if (fiscal.autorizada && (fiscal.chave_acesso.empty() || fiscal.chave_acesso == key)) {
    // A protocol of another key authorises nothing here.
    to = S::Autorizada;
    // The engine joins only the protocol of this key and of this document's digest; a row
    // that already holds its protocolled XML keeps it.
    const std::string& joined = fiscal.xml_protocolado;
    columns = {{"protocolo", fiscal.protocolo},
               {"protocol_xml", joined.find(key) != std::string::npos ? joined : std::string(), true}};
  }
  // Every consultation records the authority's reason, or the engine error, as the last error.
  columns.push_back({"last_error", message});
  // A transmission or cancellation still within the engine's limit may yet be answered:
  // until then only an answer that ends it the way it can end moves the row, so that its
  // own answer is not overtaken (a key the authority has not yet processed reads 217).
  const auto state = nfe55_ledger::stateOf(asked);
  // Example: a row transmitting for less than the limit that reads pendente is left alone, because
  // the answer to its own transmission may still arrive.
  const bool running = (state == S::Transmitindo || state == S::CancelamentoEmAndamento) &&
                       withinEngineLimit(asked, _store.clock().now(), _limits.run);
  // A transmission ends on any state other than pendente_consulta; a cancellation ends only on
  // cancelada.
  const bool ends = state == S::Transmitindo ? to != S::PendenteConsulta : to == S::Cancelada;
  // Returns the row as it now stands, with no write.
  if (running && !ends) {
    nfe55_ledger::Moved left;
    left.row = nfe55_ledger::rowForQuote(tx, jsonFieldText(asked, "company_cnpj"), jsonFieldText(asked, "origin"),
                                         jsonFieldText(asked, "quote_id"));
    return left;
  }
  return nfe55_ledger::move(tx, nfe55_ledger::RowKey::of(asked), nfe55_ledger::Step::Consultation, to, columns,
                            _store._now(), &asked);
}

Json PdvNfe55IssueService::cancel(const std::string& key, const std::string& justification,
                                  const std::string& operatorId) {
  _store.requirePermission(operatorId, "fiscal.cancel");
  // The justification is trimmed before counting characters. A 14-character reason is refused, and
  // so is one that is all spaces.
  const std::string reason = text::trim(justification);
  const size_t length = characters(reason);
  if (length < 15 || length > 255) throwInput("Justificativa de 15 a 255 caracteres obrigatoria.");
  ensure();
  const std::string cnpj = companyDigits();
  Json row;
  {
    sqlite::Transaction tx(_store.database());
    auto found = tx.queryOne("SELECT * FROM pdv_nfe55_ledger WHERE company_cnpj=? AND access_key=?", {cnpj, key});
    if (!found) throwState("NF-e nao encontrada.");
    const char* refused = "Somente NF-e autorizada pode ser cancelada. Em caso de duvida, consulte primeiro a SEFAZ.";
    // Only a row holding both a protocol and protocolled XML can be cancelled.
    if (jsonFieldText(*found, "protocolo").empty() || jsonFieldText(*found, "protocol_xml").empty()) throwState(refused);
    // The row is moved to cancelamento_em_andamento and committed before the engine runs, so any
    // concurrent operation already sees the cancellation.
    nfe55_ledger::Moved moved = nfe55_ledger::move(tx, nfe55_ledger::RowKey::of(*found),
                                                   nfe55_ledger::Step::CancellationStart, S::CancelamentoEmAndamento,
                                                   {{"cancel_reason", reason}}, _store._now());
    if (!moved.written) throwState(refused);
    tx.commit();
    row = std::move(*moved.row);
  }

  contract::LocalNFe55Response answer;
  std::string error;
  // Missing profile, certificate or password are caught like engine failures. The row still moves
  // on, to cancelamento_pendente_consulta, instead of staying in progress.
  try {
    const auto profile = issuerProfile();
    if (!profile) throwState("Emissor fiscal nao configurado.");
    const std::string certificatePath = jsonFieldText(*profile, "certificate_path");
    if (!isA1File(certificatePath)) throwState("Configure certificado A1 local valido.");
    contract::LocalNFe55Request run;
    run.certificate_password = storedPassword();
    if (run.certificate_password.empty()) throwState("Senha A1 nao disponivel.");
    run.acao = "cancelar";
    run.certificate_path = certificatePath;
    run.emitente_cnpj = jsonFieldText(row, "company_cnpj");
    run.uf = jsonFieldText(_store.company(), "uf");
    run.ambiente = jsonFieldText(row, "ambiente");
    run.chave_acesso = key;
    run.protocolo = jsonFieldText(row, "protocolo");
    run.justificativa = reason;
    answer = engine(std::move(run));
    error = answer.error;
  } catch (const std::exception& failure) {
    error = failure.what();
    answer = {};
  }
  const contract::FiscalOperationResponse& fiscal = fiscalOf(answer);
  const std::string message = firstOf(fiscal.xmotivo, error);
  // A cancellation counts only with a cancelled flag, cstat 135 or 155, returned XML and the same
  // key.
  const bool cancelled = fiscal.cancelada && (fiscal.cstat == "135" || fiscal.cstat == "155") &&
                         !fiscal.xml_retorno.empty() && fiscal.chave_acesso == key;
  const std::string now = _store._now();
  std::vector<nfe55_ledger::Column> columns = {{"last_error", message}, {"cancel_reason", reason}};
  if (cancelled)
    columns.insert(columns.begin(), {{"cancel_protocol", firstOf(fiscal.protocolo_cancelamento, fiscal.protocolo)},
                                     {"cancel_xml", fiscal.xml_retorno},
                                     {"cancel_at", now}});
  // The answer belongs to the cancellation that moved the row (a consultation may have
  // settled it meanwhile).
  sqlite::Transaction tx(_store.database());
  // Passing the row as it was moved means a row a consultation settled meanwhile keeps its state.
  const nfe55_ledger::Moved moved =
      nfe55_ledger::move(tx, nfe55_ledger::RowKey::of(row), nfe55_ledger::Step::Cancellation,
                         cancelled ? S::Cancelada : S::CancelamentoPendenteConsulta, columns, now, &row);
  tx.commit();
  return Json{{"state", moved.stateWord()}, {"cstat", fiscal.cstat}, {"message", message}, {"access_key", key}};
}

}  // namespace velmora
