// NFC-e emission, consultation and cancellation.
#include "app/nfce/nfce_emission_service.h"

#include "app/common/app_error.h"
#include "app/common/text.h"
#include "app/erp/erp_fiscal_series_guard.h"
#include "app/fiscal_settings/fiscal_issuer_service.h"
#include "app/fiscal_settings/pdv_a3_service.h"
#include "app/platform/pdv_engine_runner.h"
#include "app/nfce/nfce_emission_context.h"
#include "app/nfce/nfce_prepare_service.h"
#include "app/store/nfce_queue_record.h"
#include "app/platform/app_services.h"
#include "app/store/local_store.h"
#include "app/store/fiscal_state.h"
#include "app/common/json_fields.h"
#include "app/store/sale_cancellation_store.h"

namespace velmora {

namespace {

// The reason of an answer: `xmotivo`, else `error`, else "".
std::string reason(const contract::LocalSEFAZResponse& answer) {
  return answer.xmotivo.empty() ? answer.error : answer.xmotivo;
}

// The answer's HTTP status as text, "" when it carries none.
std::string httpStatus(const contract::LocalSEFAZResponse& answer) {
  return answer.http_status == 0 ? std::string() : std::to_string(answer.http_status);
}

// The answer's protocolled document when it is the one of `key`, else "".
std::string protocolledFor(const contract::LocalSEFAZResponse& answer, const std::string& key) {
  // An empty key would match any document, because find("") returns 0. A document is therefore
  // accepted only for a non-empty key that it contains.
  return !key.empty() && answer.xml_protocolado.find(key) != std::string::npos ? answer.xml_protocolado
                                                                                : std::string();
}

// An empty code becomes no value, so callers pass an absent cStat or protocol as such rather than
// as "".
std::optional<std::string> codeOrNone(const std::string& code) {
  if (code.empty()) return std::nullopt;
  return code;
}

// Exact string match against each word; a prefix or padded value does not match.
bool emissionOneOf(const std::string& v, std::initializer_list<const char*> words) {
  for (const char* w : words)
    if (v == w) return true;
  return false;
}

// Joins at most `count` entries with "; ". For example, {"a","b","c","d"} with count 3 gives "a;
// b; c".
std::string joinFirst(const std::vector<std::string>& list, size_t count) {
  std::string out;
  for (size_t i = 0; i < list.size() && i < count; ++i) out += (i ? "; " : "") + list[i];
  return out;
}

}  // namespace

// Absent protocol or key become JSON null. The state is written as its stored text.
Json NfceEmissionOutcome::toJson() const {
  return Json{{"fiscal_status", storedText(fiscalStatus)},
              {"message", message},
              {"protocol", protocol ? Json(*protocol) : Json()},
              {"access_key", accessKey ? Json(*accessKey) : Json()}};
}

// The engine client is built from the same runner and limits that the prepare service later
// receives.
NfceEmissionService::NfceEmissionService(LocalStore& store, platform::SecureStorage& secrets,
                                         const PdvEngineRunner& engine, const PdvIntegrationModes& modes,
                                         NfceEngineLimits limits)
    : _store(store), _secrets(secrets), _runner(engine), _modes(modes), _limits(limits), _client(engine, limits) {}

NfceEmissionService::NfceEmissionService(AppServices& services, NfceEngineLimits limits)
    : NfceEmissionService(services.store(), services.secureStorage(), services.engine(), services.integrationModes(),
                          limits) {}

// Every entry point reads the queue row through this, so a sale with no row fails with a state
// error before any engine call.
Json NfceEmissionService::_queue(const std::string& saleId) const {
  auto row = nfce_queue::bySale(_store.database(), saleId);
  if (!row) throwState("Venda sem solicitação de NFC-e.");
  return *row;
}

// Fallback write used by settle. It re-reads the row inside its own transaction and writes without
// the column guard. A row that is already settled is left as it is, with nothing committed.
void NfceEmissionService::_state(const std::string& saleId, const std::string& state, const std::string& message,
                                 const std::optional<std::string>& code, const std::optional<std::string>& protocol,
                                 const std::string& xml) const {
  sqlite::Transaction tx(_store.database());
  const std::string now = _store._now();
  auto row = nfce_queue::bySale(tx, saleId);
  if (!row || nfce_queue::settled(*row)) return;
  nfce_queue::write(tx, *row, nfce_queue::sefazResult(state, message, code, protocol, xml, now), now);
  tx.commit();
}

NfceEmissionContext NfceEmissionService::_context(const std::string& operatorId, const std::string& saleId) const {
  return readEmissionContext(_store.database(), operatorId, saleId);
}

// Records an engine result. The write is first guarded so it hits only the row this operation last
// saw. On a hit, `c.row` becomes that row with the unguarded change applied. If the row is
// settled, or another process moved it and the write hits 0 rows, the result goes through _state
// on the current row, and `c.row` stays as it was.
void NfceEmissionService::settle(NfceEmissionContext& c, const std::string& state, const std::string& message,
                                 const std::optional<std::string>& code, const std::optional<std::string>& protocol,
                                 const std::string& xml) const {
  if (!nfce_queue::settled(c.row)) {
    sqlite::Transaction tx(_store.database());
    const std::string now = _store._now();
    const nfce_queue::Write change = nfce_queue::sefazResult(state, message, code, protocol, xml, now);
    nfce_queue::Write guarded = change;
    onlyIfUnchanged(guarded, c.row);
    if (nfce_queue::write(tx, c.row, guarded, now) == 1) {
      tx.commit();
      c.row = applied(c.row, change);
      return;
    }
  }
  // Moved by another process meanwhile: recorded unless it is settled now.
  _state(c.saleId, state, message, code, protocol, xml);
}

// Builds the engine request and refuses before any call when the company, settings or issuer are
// missing. It also refuses when the row's ambiente differs from the settings' ambiente, or when
// the key is not 44 characters.
contract::LocalSEFAZRequest NfceEmissionService::_payload(const NfceEmissionContext& c,
                                                          const std::string& action) const {
  const Json& row = c.row;
  if (!c.company) throwState("Empresa não configurada.");
  if (!c.settings) throwState("Configure o ambiente fiscal (homologação ou produção).");
  if (!c.issuer) throwState("Configure o emitente, URLs oficiais e certificado A1/A3 na Configuração Fiscal.");
  const Json settingsAmbiente = c.settings->value("ambiente", Json());
  if (row.value("ambiente", Json()) != settingsAmbiente)
    throwState("O ambiente da NFC-e difere da configuração atual.");
  const std::string key = jsonFieldText(row, "access_key");
  if (text::charCount(key) != 44) throwState("Chave NFC-e incompleta.");
  contract::LocalSEFAZRequest request;
  request.certificate_path = jsonFieldText(*c.issuer, "certificate_path");
  // A3 certificates need no password here; any other certificate needs the stored A1 password.
  if (!PdvA3Service::isA3(request.certificate_path)) {
    request.certificate_password = FiscalIssuerService::certificatePassword(_secrets).value_or("");
    if (request.certificate_password.empty()) throwState("Cadastre a senha A1 na configuração fiscal.");
  }
  request.acao = action;
  request.emitente_cnpj = jsonFieldText(*c.company, "cnpj");
  request.uf = jsonFieldText(*c.company, "uf");
  // Only ambiente 1 selects producao; any other value, null included, selects homologacao.
  request.ambiente = settingsAmbiente == Json(1) ? "producao" : "homologacao";
  request.chave_acesso = key;
  // Only a transmission carries the signed XML. recover attaches it to its consultation itself.
  if (action == "transmitir") request.xml_assinado = jsonFieldText(row, "xml");
  return request;
}

contract::LocalSEFAZResponse NfceEmissionService::_engine(contract::LocalSEFAZRequest request) const {
  return _client.sefaz(std::move(request));
}

// True when some item still lacks a fiscal column and should take the company defaults. An item
// qualifies if its product is flagged to use the defaults ("1") or has all five tax columns blank.
// For example, a product with the flag 0 but tax_csosn set is skipped.
bool NfceEmissionService::needsCompanyDefaults(const std::string& saleId) const {
  for (const Json& item : _store.database().query(
           "SELECT i.fiscal_cfop,i.fiscal_origin,i.fiscal_csosn,i.fiscal_pis,i.fiscal_cofins,i.fiscal_unit,"
           "p.use_company_tax_defaults,p.tax_origin,p.tax_csosn,p.tax_pis,p.tax_cofins,p.tax_unit "
           "FROM sale_items i JOIN products p ON p.id=i.product_id WHERE i.sale_id=?",
           {saleId})) {
    bool untaxed = true;
    for (const char* column : {"tax_origin", "tax_csosn", "tax_pis", "tax_cofins", "tax_unit"})
      if (!nfce_queue::blank(item, column)) untaxed = false;
    if (jsonFieldText(item, "use_company_tax_defaults") != "1" && !untaxed) continue;
    for (const char* column :
         {"fiscal_cfop", "fiscal_origin", "fiscal_csosn", "fiscal_pis", "fiscal_cofins", "fiscal_unit"})
      if (nfce_queue::blank(item, column)) return true;
  }
  return false;
}

// Issue order: permission, context, an enabled flag equal to 1, series guard, queue row, then the
// state gates. After those come preparation and signing if needed, then recovery or contingency.
// Only otherwise do the status check and the single transmission follow.
NfceEmissionOutcome NfceEmissionService::issue(const std::string& operatorId, const std::string& saleId) const {
  _store.requirePermission(operatorId, "fiscal.emit");
  NfceEmissionContext c = _context(operatorId, saleId);
  if (!c.settings || c.settings->value("enabled", Json()) != Json(1))
    throwState("Emissão fiscal desativada. Habilite em Configuração fiscal.");
  ErpFiscalSeriesGuard::validateBeforeReserve(_store, _modes);
  c.row = _queue(saleId);
  const Json& row = c.row;
  const std::string state = jsonFieldText(row, "state");
  if (nfce_queue::hidden(row))
    throwState("Cupom retirado da fila pelo operador. Transmissao bloqueada ate reexibicao manual.");
  if (nfce_queue::isWithdrawn(state))
    throwState(
        "Documento retirado da fila pelo operador. A transmissão não será reiniciada automaticamente. Histórico "
        "fiscal preservado.");
  if (isState(state, FiscalState::Autorizada))
    return {FiscalState::Autorizada, "NFC-e já autorizada.", codeOrNone(jsonFieldText(row, "protocolo")), std::nullopt};
  if (isState(state, FiscalState::CancelamentoPendenteConsulta))
    throwState("Cancelamento pendente. Consulte a SEFAZ antes de emitir.");

  const NfcePrepareService prepare(_store, _secrets, _runner, _modes, _limits);
  // An unsent draft, outside contingency mode 9 and with no attempt yet, may be rebuilt. The row
  // is re-read only when the refresh reports a change.
  if (jsonFieldText(row, "emission_mode") != "9" && nfce_queue::attempts(row) == 0 &&
      !jsonFieldText(row, "xml").empty()) {
    if (prepare.refreshUnsentDraft(operatorId, saleId)) c.row = _queue(saleId);
  }
  if (jsonFieldText(c.row, "xml").empty()) {
    // Company defaults and the fiscal validation apply only before a number is reserved. A
    // numbered draft resumes signing with its number kept, as in the killed-preparation test.
    const bool numbered = !c.row.value("numero", Json()).is_null();
    if (!numbered && needsCompanyDefaults(saleId)) {
      FiscalReviewService(_store).applyCompanyDefaultsToDraft(operatorId, saleId);
      c.row = _queue(saleId);
    }
    if (!numbered) {
      const NfcePreflightReport report = FiscalReviewService(_store).validateSale(c);
      if (!report.blockers.empty()) throwState("Pendências fiscais: " + joinFirst(report.blockers, 3));
    }
    prepare.signSale(c, !numbered);
  }
  if (jsonFieldText(c.row, "xml").empty() || jsonFieldText(c.row, "signed_at").empty())
    throwState("XML não assinado. Conferir detalhes fiscais.");
  // Any recorded attempt sends the issue to consultation, never to a second transmission. This is
  // what keeps each document sent at most once across crashes and concurrent runs.
  if (nfce_queue::attempts(c.row) >= 1) return recover(c);
  // Under manual contingency the signed document is kept with its key and the issue returns
  // without contacting the authority.
  if (jsonFieldText(c.row, "emission_mode") == "9" &&
      _store.database().queryValue("SELECT value FROM settings WHERE key='company_contingency_manual'") == Json("true"))
    return {FiscalState::ContingenciaPendente,
            "NFC-e assinada em CONTINGÊNCIA MANUAL (tpEmis=9), gravada com a chave original e pendente de "
            "autorização. Imprima o DANFE NFC-e em contingência. Após desativar a contingência, transmita os cupons "
            "pendentes.",
            std::nullopt, codeOrNone(jsonFieldText(c.row, "access_key"))};
  if (auto stopped = precheck(c)) return *stopped;
  return transmit(c);
}

// Asks the service status before transmitting. A broken pipe leaves the document waiting for the
// connection; any other AppError leaves it signed and unsent. Other exceptions propagate. A
// nullopt result means transmission may go ahead.
std::optional<NfceEmissionOutcome> NfceEmissionService::precheck(NfceEmissionContext& c) const {
  const std::string saleId = c.saleId;
  contract::LocalSEFAZRequest request = _payload(c, "status");
  const std::string uf = request.uf;
  const std::string label = request.ambiente == "producao" ? "PRODUÇÃO" : "HOMOLOGAÇÃO";
  contract::LocalSEFAZResponse answer;
  try {
    answer = _engine(std::move(request));
  } catch (const NfceEngineBrokenPipe& failure) {
    const std::string message = "Conexão de rede com a SEFAZ " + uf + " (" + label +
                                ") indisponível: " + failure.what() + ". Nenhum XML transmitido.";
    settle(c, storedText(FiscalState::AguardandoConexao), message);
    return NfceEmissionOutcome{FiscalState::AguardandoConexao, message, std::nullopt, std::nullopt};
  } catch (const AppError& failure) {
    const std::string message = "Falha na pré-consulta SEFAZ " + uf + " (" + label + "): " + failure.what() +
                                ". Não houve transmissão. Confira certificado A1/A3, endpoint e configuração fiscal.";
    settle(c, storedText(FiscalState::AssinadaSemEnvio), message);
    return NfceEmissionOutcome{FiscalState::AssinadaSemEnvio, message, std::nullopt, std::nullopt};
  }
  const std::string cstat = text::trim(answer.cstat);
  const std::string why = text::trim(reason(answer));
  // Only an ok answer with cStat 107 lets the issue continue; every other answer stops it here.
  if (answer.ok && cstat == "107") return std::nullopt;
  std::vector<std::string> parts = {"Pré-consulta SEFAZ " + uf + " (" + label + "): transmissão NÃO iniciada."};
  if (!cstat.empty()) parts.push_back("cStat " + cstat);
  if (!httpStatus(answer).empty()) parts.push_back("HTTP " + httpStatus(answer));
  if (!why.empty()) parts.push_back(why);
  if (!answer.endpoint.empty()) parts.push_back("Serviço: " + answer.endpoint);
  if (cstat.empty() && why.empty()) parts.push_back("O motor fiscal não retornou motivo conclusivo.");
  parts.push_back("NFC-e mantida sem envio; confira o serviço antes de tentar novamente.");
  std::string message;
  // Parts are joined with " · ", for example "Pré-consulta SEFAZ <uf> (HOMOLOGAÇÃO): transmissão
  // NÃO iniciada. · cStat 108 · …".
  for (const auto& part : parts) message += (message.empty() ? "" : " · ") + part;
  // cStat 108 or 109 means waiting for the connection, as in the paralysed-service test; any other
  // stop means signed without sending.
  const FiscalState state =
      cstat == "108" || cstat == "109" ? FiscalState::AguardandoConexao : FiscalState::AssinadaSemEnvio;
  settle(c, storedText(state), message, codeOrNone(cstat));
  return NfceEmissionOutcome{state, message, std::nullopt, std::nullopt};
}

NfceEmissionOutcome NfceEmissionService::transmit(NfceEmissionContext& c) const {
  const std::string& saleId = c.saleId;
  const std::string key = jsonFieldText(c.row, "access_key");
  // The request is built before the attempt is recorded, so configuration errors throw while
  // attempts is still 0.
  contract::LocalSEFAZRequest request = _payload(c, "transmitir");
  {
    sqlite::Transaction tx(_store.database());
    const std::string now = _store._now();
    const nfce_queue::Write start = nfce_queue::transmissionStart(key, now);
    // The single attempt starts from the row this issue holds, or, when another process
    // moved it meanwhile, from the row as it is now if that may still start it.
    nfce_queue::Write guarded = start;
    onlyIfUnchanged(guarded, c.row);
    // If the held row may not start transmission, or the guarded write missed, the row is re-read.
    // `require` throws the refusal unless the current row may still start. The start is then
    // written without the guard inside the same transaction.
    if (!nfce_queue::mayStartTransmission(c.row, key) || nfce_queue::write(tx, c.row, guarded, now) != 1) {
      c.row = nfce_queue::require(
          nfce_queue::bySale(tx, saleId), [&](const Json& r) { return nfce_queue::mayStartTransmission(r, key); },
          "NFC-e já em transmissão ou com tentativa anterior.");
      nfce_queue::write(tx, c.row, start, now);
    }
    c.row = applied(c.row, start);
    // The attempt is committed before the engine is called. A crash during the exchange then
    // leaves attempts 1, and the next issue only consults.
    tx.commit();
  }
  contract::LocalSEFAZResponse answer;
  try {
    answer = _engine(std::move(request));
  } catch (const std::exception&) {
    settle(c, storedText(FiscalState::PendenteConsulta), "Resposta incerta da SEFAZ. Consultar sem retransmitir.");
    return {FiscalState::PendenteConsulta, "Sem resposta conclusiva. Consultar NFC-e pela mesma chave.", std::nullopt,
            std::nullopt};
  }
  const std::string& cstat = answer.cstat;
  const std::string why = reason(answer);
  const std::string& protocol = answer.protocolo;
  const std::string& answerKey = answer.chave_acesso;
  const std::string protocolled = protocolledFor(answer, key);
  // Authorised only when the flag, cStat 100 or 150, the echoed key, a protocol and a protocolled
  // document for this key all agree.
  if (answer.autorizada && (cstat == "100" || cstat == "150") && answerKey == key && !protocol.empty() &&
      !protocolled.empty()) {
    settle(c, storedText(FiscalState::Autorizada), why, codeOrNone(cstat), protocol, protocolled);
    return {FiscalState::Autorizada, "NFC-e autorizada. Protocolo " + protocol, protocol, key};
  }
  // A definite rejection: a status code of its own, no failure of the exchange and no
  // authorisation code. An authorisation code without a clean authorisation (the exchange
  // broke off after the answer, or the protocol is incomplete) is unclear: the
  // consultation decides.
  if (!cstat.empty() && !answer.autorizada && answer.error.empty() &&
      !emissionOneOf(cstat, {"100", "150", "103", "104", "105", "106", "204", "217", "218", "539", "656"})) {
    settle(c, storedText(FiscalState::Rejeitada), why, codeOrNone(cstat));
    return {FiscalState::Rejeitada, "NFC-e rejeitada: cStat " + cstat + " · " + why, std::nullopt, std::nullopt};
  }
  settle(c, storedText(FiscalState::PendenteConsulta), why, codeOrNone(cstat));
  return {FiscalState::PendenteConsulta, "Situação não confirmada. Consultar chave antes de qualquer reenvio.",
          std::nullopt, std::nullopt};
}

// Public entry that checks the permission and reads a fresh context before consulting.
NfceEmissionOutcome NfceEmissionService::recover(const std::string& operatorId, const std::string& saleId) const {
  _store.requirePermission(operatorId, "fiscal.emit");
  NfceEmissionContext c = _context(operatorId, saleId);
  c.row = _queue(saleId);
  return recover(c);
}

NfceEmissionOutcome NfceEmissionService::recover(NfceEmissionContext& c) const {
  const std::string& saleId = c.saleId;
  const Json row = c.row;
  const std::string state = jsonFieldText(row, "state");
  // consultCancellation checks the fiscal.cancel permission itself and reads its own context.
  if (isState(state, FiscalState::CancelamentoPendenteConsulta)) return consultCancellation(c.operatorId, saleId);
  if (isState(state, FiscalState::Autorizada))
    return {FiscalState::Autorizada, "NFC-e já autorizada.", codeOrNone(jsonFieldText(row, "protocolo")), std::nullopt};
  const std::string key = jsonFieldText(row, "access_key");
  // A consultation needs the full 44-character key; without one this throws before any engine
  // call.
  if (text::charCount(key) != 44) throwState("Documento sem chave para consulta.");
  contract::LocalSEFAZRequest request = _payload(c, "consultar");
  // With the signed document the engine joins it to the protocol the answer carries.
  request.xml_assinado = jsonFieldText(row, "xml");
  contract::LocalSEFAZResponse answer;
  try {
    answer = _engine(std::move(request));
  } catch (const std::exception&) {
    settle(c, storedText(FiscalState::PendenteConsulta), "Consulta indisponível.");
    return {FiscalState::PendenteConsulta, "SEFAZ sem resposta. Consultar novamente.", std::nullopt, std::nullopt};
  }
  const std::string& protocol = answer.protocolo;
  const std::string& answerKey = answer.chave_acesso;
  // Authorised when the answer echoes the key with a protocol. The stored protocolled XML is "" if
  // the answer's document does not contain the key.
  if (answer.autorizada && answerKey == key && !protocol.empty()) {
    settle(c, storedText(FiscalState::Autorizada), "Autorização confirmada pela consulta.", codeOrNone(answer.cstat),
           protocol, protocolledFor(answer, key));
    return {FiscalState::Autorizada, "Autorização confirmada. Protocolo " + protocol, protocol, answerKey};
  }
  settle(c, storedText(FiscalState::PendenteConsulta), reason(answer), codeOrNone(answer.cstat));
  return {FiscalState::PendenteConsulta, "Consulta não confirmou autorização. Reenvio automático bloqueado.",
          std::nullopt, std::nullopt};
}

// Cancels an authorised NFC-e. The preconditions and the request are checked before the store
// records the cancellation's start. Only after that is the event sent.
NfceEmissionOutcome NfceEmissionService::cancelAuthorized(const std::string& operatorId, const std::string& reasonText,
                                                          const std::string& saleId) const {
  _store.requirePermission(operatorId, "fiscal.cancel");
  NfceEmissionContext c = _context(operatorId, saleId);
  c.row = _queue(saleId);
  const Json& row = c.row;
  const std::string key = jsonFieldText(row, "access_key");
  if (!isState(jsonFieldText(row, "state"), FiscalState::Autorizada) || jsonFieldText(row, "protocolo").empty() ||
      text::charCount(key) != 44)
    throwState("Somente NFC-e autorizada com protocolo pode ser cancelada.");
  contract::LocalSEFAZRequest request = _payload(c, "cancelar");
  request.protocolo = jsonFieldText(row, "protocolo");
  request.justificativa = text::trim(reasonText);
  try {
    SaleCancellationStore(_store).beginFiscalCancellation(operatorId, reasonText, saleId);
  } catch (...) {
    wipeSecret(request.certificate_password);
    throw;
  }
  contract::LocalSEFAZResponse answer;
  try {
    answer = _engine(std::move(request));
  } catch (const std::exception& failure) {
    // No store write happens here; the row stays as the cancellation's start left it, to be
    // settled by consultCancellation.
    return {FiscalState::CancelamentoPendenteConsulta,
            std::string("Sem resposta conclusiva da SEFAZ: ") + failure.what() +
                ". Nao repetir o evento sem consultar a situacao fiscal.",
            std::nullopt, std::nullopt};
  }
  const std::string cstat = text::trim(answer.cstat);
  const std::string answerKey = text::trim(answer.chave_acesso);
  const std::string cancelProtocol = text::trim(answer.protocolo_cancelamento);
  const std::string& xml = answer.xml_retorno;
  const bool http200 = answer.http_status == 200;
  // Confirmed only with ok and cancelada, cStat 135 or 155, the echoed key, a cancellation
  // protocol of at least 10 characters and the returned XML.
  if (answer.ok && answer.cancelada && (cstat == "135" || cstat == "155") && answerKey == key &&
      text::charCount(cancelProtocol) >= 10 && !xml.empty()) {
    SaleCancellationStore(_store).completeFiscalCancellation(key, cstat, operatorId, cancelProtocol, saleId, xml);
    return {FiscalState::Cancelada, "Cancelamento confirmado pela SEFAZ, protocolo " + cancelProtocol, cancelProtocol,
            key};
  }
  // cStat 501 with HTTP 200, this key and XML, and no cancellation, resolves the NFC-e as still
  // authorised.
  if (http200 && cstat == "501" && answerKey == key && !xml.empty() && !answer.cancelada) {
    std::string why = answer.xmotivo;
    if (why.empty()) why = "Prazo de cancelamento excedido.";
    SaleCancellationStore(_store).resolveCancellationStillAuthorized(key, "501", why, operatorId, saleId, xml);
    return {FiscalState::CancelamentoRejeitado,
            "Cancelamento rejeitado (501): " + why + ". A NFC-e permanece autorizada.", std::nullopt, key};
  }
  const std::string why = reason(answer);
  // Any other complete answer for this key is recorded as the pending response. An incomplete one
  // writes nothing.
  if (http200 && answerKey == key && !cstat.empty() && !xml.empty())
    SaleCancellationStore(_store).recordPendingCancellationResponse(key, cstat, why, operatorId, saleId, xml);
  return {FiscalState::CancelamentoPendenteConsulta,
          "SEFAZ nao confirmou o cancelamento (cStat " + cstat + "). " + why +
              ". Consulte a situacao fiscal antes de qualquer nova tentativa.",
          std::nullopt, std::nullopt};
}

// Settles a pending cancellation by consultation. Engine failures propagate from here rather than
// becoming an outcome.
NfceEmissionOutcome NfceEmissionService::consultCancellation(const std::string& operatorId,
                                                             const std::string& saleId) const {
  _store.requirePermission(operatorId, "fiscal.cancel");
  NfceEmissionContext c = _context(operatorId, saleId);
  c.row = _queue(saleId);
  const Json& row = c.row;
  if (!isState(jsonFieldText(row, "state"), FiscalState::CancelamentoPendenteConsulta))
    throwState("Não há cancelamento pendente de consulta.");
  const std::string key = jsonFieldText(row, "access_key");
  const contract::LocalSEFAZResponse answer = _engine(_payload(c, "consultar"));
  const std::string& answerKey = answer.chave_acesso;
  const std::string& cstat = answer.cstat;
  const std::string& cancelProtocol = answer.protocolo_cancelamento;
  const std::string& xml = answer.xml_retorno;
  if (answer.http_status == 200 && answerKey == key && !xml.empty()) {
    // Cancelled when the answer says cancelada with cStat 101, 151, 135 or 155 and a cancellation
    // protocol of at least 10 characters.
    if (answer.cancelada && emissionOneOf(cstat, {"101", "151", "135", "155"}) &&
        text::charCount(cancelProtocol) >= 10) {
      SaleCancellationStore(_store).completeFiscalCancellation(key, cstat, operatorId, cancelProtocol, saleId, xml);
      return {FiscalState::Cancelada, "Cancelamento confirmado na consulta à SEFAZ.", cancelProtocol, std::nullopt};
    }
    // Still authorised only when the answer's protocol equals the one stored on the row.
    if (answer.autorizada && !answer.cancelada && (cstat == "100" || cstat == "150") &&
        answer.protocolo == jsonFieldText(row, "protocolo")) {
      SaleCancellationStore(_store).resolveCancellationStillAuthorized(
          key, cstat, "Consulta SEFAZ: NFC-e continua autorizada.", operatorId, saleId, xml);
      return {FiscalState::CancelamentoRejeitado,
              "A consulta confirmou que a NFC-e continua autorizada. O cancelamento fiscal não foi efetivado.",
              std::nullopt, std::nullopt};
    }
  }
  // Nothing is written, so the row stays pending for the next consultation.
  return {FiscalState::CancelamentoPendenteConsulta,
          "Consulta sem resultado conclusivo (cStat " + cstat + "). Não repita o evento nem estorne a venda.",
          std::nullopt, std::nullopt};
}

FiscalReviewService::Consultation NfceEmissionService::consultation() const {
  // The callable captures `this` and so must not outlive the service. It consults with an empty
  // operator and no permission check, using the given row as it stands.
  return [this](const Json& row) {
    NfceEmissionContext c = _context("", jsonFieldText(row, "sale_id"));
    c.row = row;
    const contract::LocalSEFAZResponse answer = _engine(_payload(c, "consultar"));
    return FiscalReviewService::ConsultationAnswer{answer.cstat, answer.chave_acesso, reason(answer)};
  };
}

}  // namespace velmora
