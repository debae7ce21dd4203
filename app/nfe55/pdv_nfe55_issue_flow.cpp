// The NF-e 55 issue service's talks with the engine: issue, the one transmission,
// consultation, cancellation, the resumption of an issue that stopped before its
// transmission and the operator's resending of a signed document the authority does not
// know.
#include <algorithm>
#include <charconv>
#include <filesystem>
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
  int64_t value = -1;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end || text.empty()) return -1;
  return value;
}

// A certificate reference that names an A1 file present on disk (not an A3 reference).
bool isA1File(const std::string& reference) {
  if (reference.empty() || reference.starts_with("a3:")) return false;
  std::error_code ec;
  return std::filesystem::is_regular_file(reference, ec);
}

// Characters (code points) of UTF-8 text.
size_t characters(const std::string& text) {
  size_t count = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++count;
  return count;
}

const contract::FiscalOperationResponse& fiscalOf(const contract::LocalNFe55Response& answer) {
  static const contract::FiscalOperationResponse empty;
  return answer.fiscal ? *answer.fiscal : empty;
}

std::string firstOf(const std::string& a, const std::string& b) { return a.empty() ? b : a; }

// The engine's request about a row already signed: its key and signed XML travel as stored.
contract::LocalNFe55Request requestForRow(const char* acao, const Json& row, const std::string& certificatePath,
                                          const std::string& password, const std::string& cnpj,
                                          const std::string& uf) {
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
  if (!_engine) {
    wipeSecret(request.certificate_password);
    throwState(Nfe55EngineClient::kMissing);
  }
  return Nfe55EngineClient(*_engine, _limits).run(std::move(request));
}

std::string PdvNfe55IssueService::storedPassword() const {
  if (!_secrets) return {};
  return _secrets->read(fiscal_secret_keys::a1Password()).value_or(std::string());
}

void PdvNfe55IssueService::prepareRow(const Json& draft, const Json& request, const std::string& ambiente,
                                      const Json& company, const std::string& certificatePath,
                                      const std::string& password, const std::string& failureState) {
  const std::string cnpj = jsonFieldText(draft, "empresa_cnpj");
  const std::string origin = jsonFieldText(draft, "origem");
  const std::string quoteId = jsonFieldText(draft, "orcamento_id");
  try {
    contract::LocalNFe55Request run;
    run.acao = "preparar";
    run.certificate_path = certificatePath;
    run.certificate_password = password;
    run.emitente_cnpj = digits(jsonField(company, "cnpj"));
    run.uf = jsonFieldText(company, "uf");
    run.ambiente = ambiente;
    try {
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
    if (xml.empty() || key.size() != 44 || key.substr(20, 2) != "55") throwState("Assinatura NF-e 55 incompleta.");
    sqlite::Transaction tx(_store.database());
    const int64_t changed = tx.run(
        "UPDATE pdv_nfe55_ledger SET signed_xml=?, access_key=?, state=?, last_error='', updated_at=? "
        "WHERE company_cnpj=? AND origin=? AND quote_id=? AND state IN (?, ?, ?)",
        {xml, key, storedText(S::AssinadaSemEnvio), _store._now(), cnpj, origin, quoteId, storedText(S::Reservada),
         storedText(S::ErroPreparacao), storedText(S::AssinadaSemEnvio)});
    if (changed != 1) throwState("Transmissão já iniciada: consulte a chave fiscal.");
    tx.commit();
  } catch (const std::exception& failure) {
    const std::string text = failure.what();
    // Only a row still before its transmission takes the failure.
    _store.database().run(
        "UPDATE pdv_nfe55_ledger SET state=?, last_error=?, updated_at=? "
        "WHERE company_cnpj=? AND origin=? AND quote_id=? AND state IN (?, ?, ?)",
        {failureState, text, _store._now(), cnpj, origin, quoteId, storedText(S::Reservada),
         storedText(S::ErroPreparacao), storedText(S::AssinadaSemEnvio)});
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
  if (serie < 0 || serie > 899 || first < 1 || first > nfe55_ledger::kMaxNumber) {
    wipeSecret(password);
    throwInput("Série ou número inicial inválido.");
  }
  Reservation reservation;
  try {
    reservation = reserve(operatorId, ambiente, draft, form, serie, first, company, *profile);
  } catch (...) {
    wipeSecret(password);
    throw;
  }
  // 13. The signature; a failure leaves the row erro_preparacao and reaches the caller.
  try {
    prepareRow(draft, reservation.request, ambiente, company, certificatePath, password,
               storedText(S::ErroPreparacao));
  } catch (...) {
    wipeSecret(password);
    throw;
  }
  // 14. The one transmission.
  return _send(certificatePath, draft, operatorId, password, jsonFieldText(company, "uf"));
}

Json PdvNfe55IssueService::_send(const std::string& certificatePath, const Json& draft, const std::string& operatorId,
                                 std::string& password, const std::string& uf) {
  const std::string cnpj = jsonFieldText(draft, "empresa_cnpj");
  const std::string origin = jsonFieldText(draft, "origem");
  const std::string quoteId = jsonFieldText(draft, "orcamento_id");
  Json row;
  try {
    _store.requirePermission(operatorId, "fiscal.emit");
    sqlite::Transaction tx(_store.database());
    auto found = nfe55_ledger::rowForQuote(tx, cnpj, origin, quoteId);
    if (!found || jsonFieldText(*found, "state") != storedWord(S::AssinadaSemEnvio))
      throwState("Transmissão já iniciada: consulte a chave fiscal.");
    tx.run("UPDATE pdv_nfe55_ledger SET state=?, updated_at=? WHERE company_cnpj=? AND origin=? AND quote_id=?",
           {storedText(S::Transmitindo), _store._now(), cnpj, origin, quoteId});
    tx.commit();
    row = std::move(*found);
  } catch (...) {
    wipeSecret(password);
    throw;
  }
  return transmit(certificatePath, std::move(row), password, uf);
}

Json PdvNfe55IssueService::transmit(const std::string& certificatePath, Json row, std::string& password,
                                   const std::string& uf) {
  const std::string cnpj = jsonFieldText(row, "company_cnpj");
  const std::string origin = jsonFieldText(row, "origin");
  const std::string quoteId = jsonFieldText(row, "quote_id");
  contract::LocalNFe55Request run = requestForRow("transmitir", row, certificatePath, password, cnpj, uf);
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
  const bool authorised = fiscal.autorizada && !fiscal.xml_protocolado.empty() && !fiscal.protocolo.empty();
  if (authorised)
    _store.database().run(
        "UPDATE pdv_nfe55_ledger SET state=?, protocolo=?, protocol_xml=?, last_error=?, updated_at=? "
        "WHERE company_cnpj=? AND origin=? AND quote_id=?",
        {storedText(S::Autorizada), fiscal.protocolo, fiscal.xml_protocolado, error, _store._now(), cnpj, origin,
         quoteId});
  else
    _store.database().run(
        "UPDATE pdv_nfe55_ledger SET state=?, last_error=?, updated_at=? WHERE company_cnpj=? AND origin=? AND "
        "quote_id=?",
        {storedText(S::PendenteConsulta), error, _store._now(), cnpj, origin, quoteId});
  row["state"] = storedText(authorised ? S::Autorizada : S::PendenteConsulta);
  return issueResult(row, fiscal, error);
}

bool PdvNfe55IssueService::transmissionLost(const Json& row, TimePoint now, std::chrono::milliseconds limit) {
  if (jsonFieldText(row, "state") != storedWord(S::Transmitindo)) return false;
  TimePoint changed;
  if (!parseIsoUtc(jsonFieldText(row, "updated_at"), changed)) return true;
  return now - changed > std::max(limit, Nfe55EngineLimits::kDefaultRun);
}

Json PdvNfe55IssueService::resend(const Json& row, const Json& company, const std::string& certificatePath,
                                  std::string& password) {
  const std::string cnpj = jsonFieldText(row, "company_cnpj");
  const std::string origin = jsonFieldText(row, "origin");
  const std::string quoteId = jsonFieldText(row, "quote_id");
  const std::string key = jsonFieldText(row, "access_key");
  const std::string uf = jsonFieldText(company, "uf");
  // The consultation of this call decides; its engine failure reaches the caller with the
  // row unchanged.
  contract::LocalNFe55Request run = requestForRow("consultar", row, certificatePath, password, cnpj, uf);
  contract::LocalNFe55Response answer;
  try {
    answer = engine(std::move(run));
  } catch (...) {
    wipeSecret(password);
    throw;
  }
  const contract::FiscalOperationResponse& fiscal = fiscalOf(answer);
  const bool unknown = fiscal.cstat == "217" && !fiscal.autorizada && !fiscal.cancelada && fiscal.chave_acesso == key;
  Json moved = row;
  try {
    sqlite::Transaction tx(_store.database());
    // Nobody else may have moved the row meanwhile: whoever did owns it.
    const auto found = nfe55_ledger::rowForQuote(tx, cnpj, origin, quoteId);
    for (const char* column : {"state", "updated_at", "access_key", "signed_xml"})
      if (!found || jsonFieldText(*found, column) != jsonFieldText(row, column))
        throwState("Transmissão já iniciada: consulte a chave fiscal.");
    if (!unknown) {
      moved["state"] = recordConsultation(tx, cnpj, origin, quoteId, key, answer);
      tx.commit();
      wipeSecret(password);
      return issueResult(moved, fiscal, answer.error);
    }
    tx.run("UPDATE pdv_nfe55_ledger SET state=?, last_error=?, updated_at=? WHERE company_cnpj=? AND origin=? AND "
           "quote_id=?",
           {storedText(S::Transmitindo), firstOf(fiscal.xmotivo, answer.error), _store._now(), cnpj, origin,
            quoteId});
    tx.commit();
  } catch (...) {
    wipeSecret(password);
    throw;
  }
  return transmit(certificatePath, std::move(moved), password, uf);
}

Json PdvNfe55IssueService::resume(const Json& record, const std::string& operatorId) {
  _store.requirePermission(operatorId, "fiscal.emit");
  ensure();
  const Json company = _store.company();
  Json row = lookup(record);
  if (row.empty()) throwState("NF-e nao encontrada.");
  const auto state = nfe55LedgerStateFromWord(jsonFieldText(row, "state"));
  const bool keyless = jsonFieldText(row, "access_key").empty();
  // A signed row whose transmission may never have reached the authority: consulted
  // first, sent again only when the authority does not know its key.
  const bool resending = nfe55_ledger::isAccessKey(jsonFieldText(row, "access_key")) &&
                         !jsonFieldText(row, "signed_xml").empty() &&
                         (state == S::PendenteConsulta || transmissionLost(row, _store.clock().now(), _limits.run));
  if (!resending) {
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
  const Json identity{{"empresa_cnpj", jsonFieldText(row, "company_cnpj")},
                      {"origem", jsonFieldText(row, "origin")},
                      {"orcamento_id", jsonFieldText(row, "quote_id")}};
  const Json request = parsePeerJson(jsonFieldText(row, "request_json"));
  try {
    if (request.is_discarded() || !request.is_object()) throwState("Requisição da NF-e 55 ilegível no registro.");
    // A signed row that fails again keeps its state: it was never sent.
    prepareRow(identity, request, jsonFieldText(row, "ambiente"), company, certificatePath, password,
               state == S::AssinadaSemEnvio ? storedText(S::AssinadaSemEnvio) : storedText(S::ErroPreparacao));
  } catch (...) {
    wipeSecret(password);
    throw;
  }
  return _send(certificatePath, identity, operatorId, password, jsonFieldText(company, "uf"));
}

Json PdvNfe55IssueService::consult(const Json& record, const std::string& operatorId) {
  _store.requirePermission(operatorId, "fiscal.emit");
  const Json row = lookup(record);
  const std::string key = jsonFieldText(row, "access_key");
  if (key.size() != 44) throwState("Ainda não existe chave de acesso para consulta.");
  const auto profile = issuerProfile();
  if (!profile) throwState("Perfil fiscal do emitente ausente.");
  const Json company = _store.company();

  std::string password = storedPassword();
  contract::LocalNFe55Request run = requestForRow("consultar", row, jsonFieldText(*profile, "certificate_path"),
                                                  password, jsonFieldText(record, "empresa_cnpj"),
                                                  jsonFieldText(company, "uf"));
  wipeSecret(password);
  const contract::LocalNFe55Response answer = engine(std::move(run));
  const contract::FiscalOperationResponse& fiscal = fiscalOf(answer);
  const std::string state =
      recordConsultation(_store.database(), jsonFieldText(record, "empresa_cnpj"), jsonFieldText(record, "origem"),
                         jsonFieldText(record, "orcamento_id"), key, answer);
  return Json{{"state", state}, {"cstat", fiscal.cstat}, {"message", firstOf(fiscal.xmotivo, answer.error)},
              {"access_key", key}};
}

std::string PdvNfe55IssueService::recordConsultation(sqlite::Executor& db, const std::string& cnpj,
                                                     const std::string& origin, const std::string& quoteId,
                                                     const std::string& key,
                                                     const contract::LocalNFe55Response& answer) {
  const contract::FiscalOperationResponse& fiscal = fiscalOf(answer);
  const std::string message = firstOf(fiscal.xmotivo, answer.error);
  S state = S::PendenteConsulta;
  if (fiscal.cancelada && !fiscal.xml_retorno.empty()) {
    state = S::Cancelada;
    db.run("UPDATE pdv_nfe55_ledger SET state=?, cancel_protocol=?, cancel_xml=?, last_error=?, updated_at=? "
           "WHERE company_cnpj=? AND origin=? AND quote_id=?",
           {storedText(state), fiscal.protocolo_cancelamento, fiscal.xml_retorno, message, _store._now(), cnpj, origin,
            quoteId});
  } else if (fiscal.autorizada && (fiscal.chave_acesso.empty() || fiscal.chave_acesso == key)) {
    // A protocol of another key authorises nothing here.
    state = S::Autorizada;
    // The engine joins only the protocol of this key and of this document's digest; a row
    // that already holds its protocolled XML keeps it.
    const std::string& joined = fiscal.xml_protocolado;
    const std::string protocolled = joined.find(key) != std::string::npos ? joined : std::string();
    db.run("UPDATE pdv_nfe55_ledger SET state=?, protocolo=?, "
           "protocol_xml=CASE WHEN protocol_xml='' THEN ? ELSE protocol_xml END, last_error=?, updated_at=? "
           "WHERE company_cnpj=? AND origin=? AND quote_id=?",
           {storedText(state), fiscal.protocolo, protocolled, message, _store._now(), cnpj, origin, quoteId});
  } else {
    db.run("UPDATE pdv_nfe55_ledger SET state=?, last_error=?, updated_at=? "
           "WHERE company_cnpj=? AND origin=? AND quote_id=?",
           {storedText(state), message, _store._now(), cnpj, origin, quoteId});
  }
  return storedText(state);
}

Json PdvNfe55IssueService::cancel(const std::string& key, const std::string& justification,
                                  const std::string& operatorId) {
  _store.requirePermission(operatorId, "fiscal.cancel");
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
    if (jsonFieldText(*found, "state") != storedWord(S::Autorizada) || jsonFieldText(*found, "protocolo").empty() ||
        jsonFieldText(*found, "protocol_xml").empty())
      throwState("Somente NF-e autorizada pode ser cancelada. Em caso de duvida, consulte primeiro a SEFAZ.");
    tx.run("UPDATE pdv_nfe55_ledger SET state=?, cancel_reason=?, updated_at=? WHERE company_cnpj=? AND access_key=?",
           {storedText(S::CancelamentoEmAndamento), reason, _store._now(), cnpj, key});
    tx.commit();
    row = std::move(*found);
  }

  contract::LocalNFe55Response answer;
  std::string error;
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
  const bool cancelled = fiscal.cancelada && (fiscal.cstat == "135" || fiscal.cstat == "155") &&
                         !fiscal.xml_retorno.empty() && fiscal.chave_acesso == key;
  const S state = cancelled ? S::Cancelada : S::CancelamentoPendenteConsulta;
  if (cancelled)
    _store.database().run(
        "UPDATE pdv_nfe55_ledger SET state=?, cancel_protocol=?, cancel_xml=?, cancel_at=?, last_error=?, "
        "cancel_reason=?, updated_at=? WHERE company_cnpj=? AND access_key=?",
        {storedText(state), firstOf(fiscal.protocolo_cancelamento, fiscal.protocolo), fiscal.xml_retorno,
         _store._now(), message, reason, _store._now(), cnpj, key});
  else
    _store.database().run(
        "UPDATE pdv_nfe55_ledger SET state=?, last_error=?, cancel_reason=?, updated_at=? "
        "WHERE company_cnpj=? AND access_key=?",
        {storedText(state), message, reason, _store._now(), cnpj, key});
  return Json{{"state", storedText(state)}, {"cstat", fiscal.cstat}, {"message", message}, {"access_key", key}};
}

}  // namespace velmora
