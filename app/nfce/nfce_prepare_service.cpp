// Preparation and number reservation of an NFC-e.
#include "app/nfce/nfce_prepare_service.h"

#include <time.h>

#include <chrono>
#include <cstdio>

#include "app/common/app_error.h"
#include "app/common/clock.h"
#include "app/common/money.h"
#include "app/common/text.h"
#include "app/erp/erp_fiscal_series_guard.h"
#include "app/fiscal_settings/fiscal_issuer_service.h"
#include "app/store/fiscal_issuer_party.h"
#include "app/fiscal_settings/pdv_a3_service.h"
#include "app/platform/pdv_engine_runner.h"
#include "app/nfce/fiscal_payment_override.h"
#include "app/nfce/nfce_emission_context.h"
#include "app/nfce/nfce_preflight.h"
#include "app/store/nfce_queue_record.h"
#include "app/platform/app_services.h"
#include "app/store/local_store.h"
#include "app/store/fiscal_state.h"
#include "app/store/status_words.h"
#include "app/common/json_fields.h"
#include "contract/nfe_records.h"

namespace velmora {

namespace {

// The engine's answer of a signed document, or none.
bool acceptedDocument(const contract::LocalSignResponse& answer) {
  // The engine must report success and every validation flag. The XML must be non-empty, and the
  // access key must be exactly 44 characters as counted by text::charCount.
  if (!answer.ok || !answer.document) return false;
  const contract::PrepareNFeResponse& document = *answer.document;
  return document.ok && document.assinatura_ok && document.xsd_validado && document.validacao_estrutural &&
         !document.xml_assinado.empty() && text::charCount(document.chave_acesso) == 44;
}

// The origin must be a single digit from '0' to '8'.
bool validOrigin(const std::string& v) { return v.size() == 1 && v[0] >= '0' && v[0] <= '8'; }
// This is an exact string match, with no trimming or case folding.
bool oneOf(const std::string& v, std::initializer_list<const char*> words) {
  for (const char* w : words)
    if (v == w) return true;
  return false;
}

// Any value other than 1 maps to homologation. signSale rejects values other than 1 or 2 before it
// gets here.
std::string environmentWord(int64_t ambiente) { return ambiente == 1 ? "producao" : "homologacao"; }

// A missing or non-numeric column gives 0.0. Otherwise the stored cents are read as a double and
// converted to reais.
double reais(const Json& row, const char* column) {
  auto it = row.find(column);
  if (it == row.end() || !it->is_number()) return 0;
  return Money::reaisOfCents(it->get<double>());
}

// This justification is sent only when the emission type is "9".
constexpr const char* kContingencyReason = "Problemas técnicos impedem a autorização da NFC-e em tempo real.";

}  // namespace

NfcePrepareService::NfcePrepareService(LocalStore& store, platform::SecureStorage& secrets,
                                       const PdvEngineRunner& engine, const PdvIntegrationModes& modes,
                                       NfceEngineLimits limits)
    : _store(store), _secrets(secrets), _modes(modes), _engine(engine, limits) {}

// Delegates to the other constructor with the services' store, secure storage, engine and
// integration modes.
NfcePrepareService::NfcePrepareService(AppServices& services, NfceEngineLimits limits)
    : NfcePrepareService(services.store(), services.secureStorage(), services.engine(), services.integrationModes(),
                         limits) {}

// Local time with its UTC offset, taken from the store clock. It becomes issued_at, the emission
// time written into the signed XML.
std::string NfcePrepareService::_timestamp() const {
  return isoLocalWithOffset(_store.clock().now());
}

// The queue row for the sale is attached, or null Json when there is none. reserve treats a null
// row as a reason to read it inside its transaction.
NfceEmissionContext NfcePrepareService::_context(const std::string& operatorId, const std::string& saleId) const {
  NfceEmissionContext c = readEmissionContext(_store.database(), operatorId, saleId);
  c.row = nfce_queue::bySale(_store.database(), saleId).value_or(Json());
  return c;
}

// The public entry point. It checks the permission, builds the context and passes inspected=false,
// so preflight always runs.
Json NfcePrepareService::signSale(const std::string& operatorId, const std::string& saleId) const {
  _store.requirePermission(operatorId, "fiscal.emit");
  NfceEmissionContext c = _context(operatorId, saleId);
  return signSale(c, false);
}

// All validation throws before reserve, so a rejected sale never consumes a number. After reserve
// commits, a failure in run leaves the number reserved and the row marked by preparationFailure.
Json NfcePrepareService::signSale(NfceEmissionContext& c, bool inspected) const {
  auto& db = _store.database();
  const std::string& saleId = c.saleId;
  if (!c.issuer) throwState("Configure o emitente, URLs oficiais e certificado A1/A3 na Configuração Fiscal.");
  const std::string reference = jsonFieldText(*c.issuer, "certificate_path");
  std::string password;
  // A3 references need no password. For A1, a missing or empty stored password stops the call
  // here.
  if (!PdvA3Service::isA3(reference)) {
    password = FiscalIssuerService::certificatePassword(_secrets).value_or("");
    if (password.empty()) throwState("Senha do certificado A1 não cadastrada neste computador.");
  }
  // The catch wipes the password on every failing path, and the success path wipes it after run
  // returns.
  try {
    ErpFiscalSeriesGuard::validateBeforeReserve(_store, _modes);
    const auto& settings = c.settings;
    // Only ambiente 1 or 2 passes. A missing settings row fails here too.
    if (!settings || (jsonFieldInteger(*settings, "ambiente") != 1 && jsonFieldInteger(*settings, "ambiente") != 2))
      throwState("Configure o ambiente fiscal (homologação ou produção).");
    const auto& company = c.company;
    if (!company) throwState("Empresa não configurada.");
    if (jsonFieldText(*settings, "uf") != jsonFieldText(*company, "uf"))
      throwState("UF da configuração fiscal diferente da empresa.");

    // Callers passing inspected=true have already run preflight themselves.
    if (!inspected) {
      const NfcePreflightReport report = NfcePreflightService(_store).inspect(c.operatorId, saleId);
      if (!report.blockers.empty()) {
        std::string joined;
        // At most the first three blockers are joined with "; " into the message.
        for (size_t i = 0; i < report.blockers.size() && i < 3; ++i) joined += (i ? "; " : "") + report.blockers[i];
        throwState("Corrija as pendências antes de preparar XML: " + joined);
      }
    }
    // Ordering by rowid keeps the XML items in insertion order. The inner join drops any item
    // whose product row no longer exists.
    const auto items = db.query(
        "SELECT i.*, p.sku FROM sale_items i JOIN products p ON p.id=i.product_id WHERE i.sale_id=? ORDER BY i.rowid",
        {saleId});
    if (items.empty()) throwState("Venda sem itens.");
    for (size_t n = 0; n < items.size(); ++n) {
      const Json& item = items[n];
      // This is stricter than preflight, which only warns on blank tax columns. Here each code
      // must come from a fixed list, and no default is filled in.
      const bool ok = validOrigin(jsonFieldText(item, "fiscal_origin")) &&
                      oneOf(jsonFieldText(item, "fiscal_csosn"), {"102", "103", "300", "400", "500"}) &&
                      oneOf(jsonFieldText(item, "fiscal_pis"), {"04", "05", "06", "07", "08", "09", "49", "99"}) &&
                      oneOf(jsonFieldText(item, "fiscal_cofins"), {"04", "05", "06", "07", "08", "09", "49", "99"}) &&
                      !jsonFieldText(item, "fiscal_unit").empty();
      if (!ok)
        throwState("Item " + std::to_string(n + 1) +
                   ": informe origem, CSOSN, CST PIS/COFINS e unidade na revisão fiscal. Não atribuímos tributação "
                   "automaticamente.");
    }
    // Only the presence of a payment is checked here. Amounts were checked by preflight.
    if (!db.queryOne("SELECT 1 FROM payments WHERE sale_id=?", {saleId})) throwState("Venda sem pagamento.");

    // reserve commits in its own transaction before the engine runs, so the reserved number
    // survives a failed signature.
    const Json reserved = reserve(c);
    Json result = run(c, reserved, items, password);
    wipeSecret(password);
    return result;
  } catch (...) {
    wipeSecret(password);
    throw;
  }
}

// The first pass guards the write with the row the context already holds. If another process
// changed that row, the loop rereads it and makes one unguarded pass, which either writes or
// throws.
Json NfcePrepareService::reserve(NfceEmissionContext& c) const {
  sqlite::Transaction tx(_store.database());
  const TimePoint nowPoint = _store.clock().now();
  const std::string now = isoUtc(nowPoint);
  // The sale status is read once, before the loop, and is reused on the retry.
  const Json status = tx.queryValue("SELECT status FROM sales WHERE id=?", {c.saleId});
  // First with the row the operation holds; when another process moved it meanwhile,
  // again with the row read now.
  for (bool known = !c.row.is_null();; known = false) {
    if (!known) c.row = nfce_queue::bySale(tx, c.saleId).value_or(Json());
    const Json& row = c.row;
    if (row.is_null()) throwState("Venda sem solicitação fiscal.");
    if (!status.is_string() || status.get<std::string>() != status_words::kSaleCompleted ||
        !nfce_queue::mayPrepare(row))
      throwState("Venda cancelada ou solicitação fiscal indisponível.");
    // Any of these columns being set means a signature exists, so a second one would create a
    // different document for the same sale.
    if (!jsonFieldText(row, "signed_at").empty() || !jsonFieldText(row, "xml").empty() ||
        !jsonFieldText(row, "access_key").empty())
      throwState("Documento já preparado. Use o histórico; não gere nova assinatura para a mesma venda.");
    if (nfce_queue::attempts(row) != 0)
      throwState("Documento com tentativa anterior. Não é seguro preparar novamente sem consulta fiscal.");

    const std::string state = jsonFieldText(row, "state");
    nfce_queue::Write change;
    // A null numero means no number was ever reserved for this row. Otherwise the reservation is
    // reused and only the state and times change.
    const bool numbering = row.value("numero", Json()).is_null();
    int64_t numero = 0;
    if (numbering) {
      // Contingency mode "9" applies only when the setting equals the JSON string "true". Any
      // other value or a missing row gives "1".
      const std::string mode =
          tx.queryValue("SELECT value FROM settings WHERE key='company_contingency_manual'") == Json("true") ? "9"
                                                                                                              : "1";
      const auto settings = tx.queryOne("SELECT * FROM fiscal_settings WHERE id=1");
      if (!settings) throwState("Configure o ambiente fiscal (homologação ou produção).");
      // For example, next_number 41 is written as numero 41, and settings are advanced to 42 only
      // after the row write succeeds.
      numero = jsonFieldInteger(*settings, "next_number");
      const int64_t serie = jsonFieldInteger(*settings, "serie");
      const int64_t ambiente = jsonFieldInteger(*settings, "ambiente");
      const std::string issuedAt = _timestamp();
      change.state = storedText(FiscalState::PreparandoAssinatura);
      change.columns = {{"numero", numero},
                        {"serie", serie},
                        {"ambiente", ambiente},
                        {"modelo", "65"},
                        {"emission_mode", mode},
                        {"issued_at", issuedAt},
                        {"contingency_started_at", mode == "9" ? Json(issuedAt) : Json()},
                        {"updated_at", now}};
      change.auditState = ambiente == 1 ? "numero_reservado_producao" : "numero_reservado_homologacao";
      change.auditDetail = "NFC-e modelo 65, série " + std::to_string(serie) + ", número " + std::to_string(numero) +
                           ", ambiente " + environmentWord(ambiente) + "; reserva sem envio.";
      // This condition stops two processes from numbering the same row: only one write can match
      // `numero IS NULL`.
      change.onlyWhere = "numero IS NULL";
    } else {
      // A preparation whose updated_at is newer than kLeaseSeconds is treated as still running. An
      // unparsable updated_at skips this lease check.
      if (isState(state, FiscalState::PreparandoAssinatura)) {
        TimePoint last;
        if (parseIsoUtc(jsonFieldText(row, "updated_at"), last) &&
            nowPoint - last < std::chrono::seconds(kLeaseSeconds))
          throwState("Outra preparação fiscal está em andamento. Aguarde 180 segundos antes de retomar.");
      }
      // Resuming is allowed only from a stale preparation or a failed one. Every other state with
      // a number already has a signature path of its own.
      if (!isState(state, FiscalState::PreparandoAssinatura) && !isState(state, FiscalState::ErroPreparacao))
        throwState("Numeração já reservada por outro processo fiscal.");
      change.state = storedText(FiscalState::PreparandoAssinatura);
      // Never transmitted (attempts is 0 here): the new signature carries the time it is
      // made, not the time of the first try.
      change.columns["issued_at"] = _timestamp();
      change.columns["updated_at"] = now;
    }
    // The guard goes on a copy, so the plain change can be applied to the in-memory row below.
    nfce_queue::Write guarded = change;
    if (known) onlyIfUnchanged(guarded, row);
    const int64_t written = nfce_queue::write(tx, row, guarded, now);
    // A guarded write that missed means the row moved. The loop continues with known=false, so
    // this branch cannot repeat.
    if (known && written != 1) continue;
    if (numbering) {
      // On the unguarded pass, a failed numbering write means another process reserved the number
      // first.
      if (written != 1) throwState("Numeração já reservada por outro processo fiscal.");
      // Runs in the same transaction as the row write, so the counter and the row's number commit
      // together.
      tx.run("UPDATE fiscal_settings SET next_number=? WHERE id=1", {numero + 1});
    }
    // The context now holds the row as written. run's onlyIfUnchanged guard compares against this.
    c.row = applied(row, change);
    break;
  }
  tx.commit();
  Json reserved = c.row;
  // Only the returned copy gets "1" for a blank mode. The stored row keeps its blank value.
  if (nfce_queue::blank(reserved, "emission_mode")) reserved["emission_mode"] = "1";
  return reserved;
}

// Rebuilds the context with an empty operator and rereads the items. No permission is checked
// here.
contract::PrepareNFeRequest NfcePrepareService::_documentRequest(const std::string& saleId,
                                                                const Json& reserved) const {
  const NfceEmissionContext c = _context("", saleId);
  return documentRequest(
      c, reserved,
      _store.database().query(
          "SELECT i.*, p.sku FROM sale_items i JOIN products p ON p.id=i.product_id WHERE i.sale_id=? ORDER BY i.rowid",
          {saleId}));
}

// The sale row is read fresh here, while the items come from the caller in the order it chose.
contract::PrepareNFeRequest NfcePrepareService::documentRequest(const NfceEmissionContext& c, const Json& reserved,
                                                                const std::vector<Json>& items) const {
  auto& db = _store.database();
  const std::string& saleId = c.saleId;
  const auto sale = db.queryOne("SELECT * FROM sales WHERE id=?", {saleId});
  if (!sale) throwState("Venda não encontrada.");
  if (!c.company || !c.issuer || !c.settings)
    throwState("Configure o emitente, URLs oficiais e certificado A1/A3 na Configuração Fiscal.");
  const Json& company = *c.company;
  const Json& issuer = *c.issuer;

  contract::PrepareNFeRequest d;
  d.empresa_id = jsonFieldText(company, "cnpj");
  d.referencia = saleId;
  d.ambiente = environmentWord(jsonFieldInteger(*c.settings, "ambiente"));
  d.modelo = "65";
  d.serie = std::to_string(jsonFieldInteger(reserved, "serie"));
  d.numero = jsonFieldInteger(reserved, "numero");
  d.natureza_operacao = "VENDA DE MERCADORIA";
  d.data_emissao = jsonFieldText(reserved, "issued_at");
  d.tipo_emissao = nfce_queue::blank(reserved, "emission_mode") ? "1" : jsonFieldText(reserved, "emission_mode");
  // Contingency emission needs a start time. When none was stored, the emission time is used.
  if (d.tipo_emissao == "9") {
    d.data_contingencia = nfce_queue::blank(reserved, "contingency_started_at")
                              ? jsonFieldText(reserved, "issued_at")
                              : jsonFieldText(reserved, "contingency_started_at");
    d.justificativa_contingencia = kContingencyReason;
  }
  d.consumidor_final = true;
  d.indicador_presenca = "1";
  d.emitente = fiscalIssuerParty(jsonFieldText(company, "cnpj"), company, issuer);
  // Totals come from the sale row in cents and are converted to reais. Missing values become 0.
  d.valores.total = reais(*sale, "total_cents");
  d.valores.desconto = reais(*sale, "discount_cents");
  d.valores.outros = reais(*sale, "freight_cents");
  d.qrcode_url = jsonFieldText(issuer, "qr_url");
  d.consulta_url = jsonFieldText(issuer, "consulta_url");
  for (const Json& item : items) {
    contract::NFeItemPrepare it;
    it.codigo = jsonFieldText(item, "sku");
    it.descricao = jsonFieldText(item, "fiscal_name");
    it.gtin = jsonFieldText(item, "fiscal_gtin");
    it.ncm = jsonFieldText(item, "fiscal_ncm");
    it.cfop = jsonFieldText(item, "fiscal_cfop");
    it.cest = jsonFieldText(item, "fiscal_cest");
    it.origem = jsonFieldText(item, "fiscal_origin");
    it.csosn = jsonFieldText(item, "fiscal_csosn");
    it.cst_pis = jsonFieldText(item, "fiscal_pis");
    it.cst_cofins = jsonFieldText(item, "fiscal_cofins");
    it.unidade = jsonFieldText(item, "fiscal_unit");
    // A non-numeric or missing quantity is sent as 0.
    it.quantidade = item.value("quantity", Json(0)).is_number() ? item["quantity"].get<double>() : 0;
    it.valor_unitario = reais(item, "unit_cents");
    it.total = reais(item, "total_cents");
    d.itens.push_back(std::move(it));
  }
  const auto payments = db.query("SELECT method, amount_cents FROM payments WHERE sale_id=? ORDER BY rowid", {saleId});
  // The stored payments pass through the override rules together with the sale total. Each
  // resulting record is decoded into the contract payment type.
  const SorvaneFiscalPaymentOverride override(_store);
  for (const Json& payment : SorvaneFiscalPaymentOverride::fiscalPaymentsForXml(
           payments, jsonFieldInteger(*sale, "total_cents"), override.getChoice(saleId)))
    d.pagamentos.push_back(contract::decodeRecord<contract::NFePayment>(payment));
  return d;
}

// The engine call runs outside any transaction. On success the signed XML and key are written in
// one transaction. On a std::exception, the row is marked failed only if it is still being
// prepared, and the exception is rethrown.
Json NfcePrepareService::run(NfceEmissionContext& c, const Json& reserved, const std::vector<Json>& items,
                             const std::string& password) const {
  const std::string& saleId = c.saleId;
  const int64_t numero = jsonFieldInteger(reserved, "numero");
  const std::string mode = jsonFieldText(reserved, "emission_mode");
  try {
    contract::LocalSignRequest request;
    request.certificate_path = jsonFieldText(*c.issuer, "certificate_path");
    request.document = documentRequest(c, reserved, items);
    request.certificate_password = password;
    const contract::LocalSignResponse answer = _engine.prepare(std::move(request));
    // A response that fails any check in acceptedDocument is thrown here and handled by the catch
    // below.
    if (!acceptedDocument(answer)) throwState("XML reprovado em assinatura, XSD, estrutura ou chave de acesso.");
    const contract::PrepareNFeResponse& document = *answer.document;

    sqlite::Transaction tx(_store.database());
    const std::string now = _store._now();
    // Mode "9" documents wait for later transmission. Every other mode is signed but not yet sent.
    const std::string state =
        mode == "9" ? storedText(FiscalState::ContingenciaPendente) : storedText(FiscalState::AssinadaSemEnvio);
    nfce_queue::Write change;
    change.state = state;
    change.columns = {{"xml", document.xml_assinado},
                      {"access_key", document.chave_acesso},
                      {"emission_mode", mode.empty() ? "1" : mode},
                      {"signature_sha256", document.xml_sha256},
                      {"signer_version", document.engine_version},
                      {"signed_at", now},
                      {"updated_at", now},
                      {"last_error", nullptr}};
    change.mirror = state;
    change.auditState = state;
    // The audit text depends on the row's ambiente, so it is rebuilt whenever the row is reread.
    auto describe = [&](const Json& row) {
      change.auditDetail = mode == "9" ? "NFC-e contingência manual tpEmis=9: assinada e pendente de autorização. "
                                         "Número e chave preservados; transmissão posterior obrigatória."
                                       : "XML assinado e validado XSD em " +
                                             environmentWord(jsonFieldInteger(row, "ambiente")) +
                                             ". Não enviado à SEFAZ nesta fase.";
    };
    describe(c.row);
    // The row as the reservation left it is still the one to sign; when another process
    // moved it, it is read again and checked.
    nfce_queue::Write guarded = change;
    onlyIfUnchanged(guarded, c.row);
    // A missed guarded write is still accepted when the row keeps the same number, is still
    // preparing and has no XML. Only then is the change written without a guard.
    if (nfce_queue::write(tx, c.row, guarded, now) != 1) {
      auto row = nfce_queue::bySale(tx, saleId);
      if (!row || jsonFieldInteger(*row, "numero") != numero ||
          !isState(jsonFieldText(*row, "state"), FiscalState::PreparandoAssinatura) ||
          !jsonFieldText(*row, "xml").empty())
        throwState("Fila fiscal alterada durante assinatura. Operação interrompida.");
      c.row = *row;
      describe(c.row);
      nfce_queue::write(tx, c.row, change, now);
    }
    c.row = applied(c.row, change);
    tx.commit();
    return Json{{"numero", numero},
                {"chave", document.chave_acesso},
                {"xml", document.xml_assinado},
                {"qr_code", document.qr_code},
                {"status", state}};
  } catch (const std::exception& failure) {
    sqlite::Transaction tx(_store.database());
    const std::string now = _store._now();
    auto row = nfce_queue::bySale(tx, saleId);
    // Only a row still in preparation is marked failed. A row another process already moved is
    // left untouched.
    if (row && isState(jsonFieldText(*row, "state"), FiscalState::PreparandoAssinatura)) {
      nfce_queue::write(tx, *row, nfce_queue::preparationFailure(failure.what(), now), now);
      tx.commit();
    }
    throw;
  }
}

// Returns false when there is nothing to redo or nothing changed, throws when the row is blocked
// or unsafe, and returns true after clearing the signature. numero and serie stay, and the state
// becomes ErroPreparacao, the state reserve resumes from when signing again.
bool NfcePrepareService::refreshUnsentDraft(const std::string& operatorId, const std::string& saleId) const {
  sqlite::Transaction tx(_store.database());
  _store.requirePermission(operatorId, "fiscal.emit", &tx);
  const std::string now = _store._now();
  auto row = nfce_queue::bySale(tx, saleId);
  if (!row) throwState("Venda sem fila fiscal.");
  const std::string state = jsonFieldText(*row, "state");
  // Any sign of a transmission returns false rather than throwing, because that document must keep
  // its key.
  if (nfce_queue::attempts(*row) >= 1 || !jsonFieldText(*row, "protocolo").empty() ||
      !jsonFieldText(*row, "xml_protocolado").empty() || isState(state, FiscalState::PendenteConsulta) ||
      isState(state, FiscalState::Transmitindo))
    return false;
  if (nfce_queue::hidden(*row) || isStateOneOf(state, {FiscalState::Autorizada, FiscalState::Cancelada,
                                                       FiscalState::RetiradaFila, FiscalState::DispensadaRecibo}))
    throwState("Documento fiscal bloqueado ou arquivado.");
  const std::string mode = jsonFieldText(*row, "emission_mode");
  // Mode "9" returns false here, so the contingency error below is raised only for other modes
  // that are not "1".
  if (mode == "9" || jsonFieldText(*row, "xml").empty()) return false;
  if (row->value("numero", Json()).is_null() || row->value("serie", Json()).is_null() ||
      !isStateOneOf(state,
                    {FiscalState::AssinadaSemEnvio, FiscalState::AguardandoConexao, FiscalState::ErroPreparacao}))
    throwState("XML assinado sem condicoes seguras para refazer.");
  if (!mode.empty() && mode != "1")
    throwState("NFC-e em contingencia: preservar XML e data original. A transmissao deve usar a mesma chave.");
  nfce_queue::Write change;
  change.state = storedText(FiscalState::ErroPreparacao);
  change.columns = {{"xml", nullptr},
                    {"access_key", nullptr},
                    {"signed_at", nullptr},
                    {"signature_sha256", nullptr},
                    {"signer_version", nullptr},
                    {"last_error", nullptr},
                    {"issued_at", nullptr},
                    {"updated_at", now}};
  change.mirror = storedText(FiscalState::ErroPreparacao);
  change.auditState = "rascunho_assinado_substituido_sem_envio";
  change.auditDetail =
      "Nova assinatura exigida para atualizar data/hora. Numero/serie preservados; nenhuma tentativa SEFAZ "
      "registrada.";
  // The write counts only if attempts is still 0 when it runs. When it matched no row, the
  // function returns false before commit.
  change.onlyWhere = "attempts = 0";
  if (nfce_queue::write(tx, *row, change, now) == 0) return false;
  tx.commit();
  return true;
}

}  // namespace velmora
