#pragma once
// PdvNfe55IssueService: the NF-e model 55 of a quote, from its number to its ledger row.
//
// The ledger (`pdv_nfe55_ledger`, one row per quote for ever, its states in
// app/store/nfe55_ledger_record.h) and the counter (`pdv_nfe55_counter`, the next free
// number per company, environment and series) are made and brought up to date by
// `ensure`, which every ledger operation runs first. `reserve` numbers a quote: in one
// transaction it refuses a quote that already has a row, takes the counter's next number
// (or the form's first number for a new series), builds the document request and writes
// the counter and a `reservada` row; any refusal rolls all of it back, so no number is
// consumed without its row and no row exists without its request.
//
// The document request (`fiscalDocument`) is the `documento` that the engine signs in its
// NF-e 55 mode, built after ten checks that every invoice of this till must pass; the
// issue dialog applies the operator's corrections to the draft first
// (`withFiscalCorrections`). These and `validDocument`, `timestamp` and `digits` are
// pure functions of their arguments (and of the clock they are given).
//
// `issue` checks the draft, the defaults, the issuer and its A1 certificate, reserves the
// number, has the engine sign the document and transmits it once (`_send`); `consult`
// asks the authority for the situation of the row's key and writes what it answers;
// `cancel` sends the cancellation event of an authorised invoice; `resume` takes up an
// issue that stopped before its transmission began (same number, same request), or sends
// the same signed document once more when a consultation made by that same call finds
// that the authority does not know its key. Every unclear outcome becomes a state that
// asks for a consultation; nothing is signed twice, given a second number or retried
// without the operator. These talk to the engine through `engine` (nfe55_engine_client.h) and read the
// A1 password from the secure storage at the call; it goes to the engine's standard
// input only and is wiped afterwards.
//
// A constant object without state of its own: everything is read at the call.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/common/clock.h"
#include "app/common/json.h"
#include "app/nfe55/nfe55_engine_client.h"
#include "app/store/nfe55_ledger_record.h"

namespace velmora {

class AppServices;
class Clock;
class LocalStore;
class PdvEngineRunner;
namespace platform {
class SecureStorage;
}
namespace sqlite {
class Executor;
class Statement;
class Transaction;
}
namespace contract {
struct PrepareNFeRequest;
}

class PdvNfe55IssueService {
 public:
  // The ledger alone (lookups, the reservation, the document request): no engine.
  explicit PdvNfe55IssueService(LocalStore& store) : _store(store) {}
  // With the engine and the secrets: every operation.
  PdvNfe55IssueService(LocalStore& store, platform::SecureStorage& secrets, const PdvEngineRunner& engine,
                       Nfe55EngineLimits limits = {})
      : _store(store), _secrets(&secrets), _engine(&engine), _limits(limits) {}
  explicit PdvNfe55IssueService(AppServices& services, Nfe55EngineLimits limits = {});

  // ---- issue, transmission, consultation, cancellation ----

  // A row older than this in `reservada` is taken to have lost its issue (the engine's
  // own limit is far shorter), so `resume` may take it up.
  static constexpr int64_t kStaleReservationSeconds = 600;

  // Checks, reserves, prepares and transmits: {state, numero, serie, access_key, cstat,
  // message, protocolo, error}. Fails before the reservation with nothing written, or in
  // the preparation with the row `erro_preparacao` (its text in last_error).
  Json issue(const std::string& ambiente, const Json& draft, const Json& form, const std::string& operatorId);
  // The situation of the key of the record's row (`empresa_cnpj`, `origem`,
  // `orcamento_id`) at the authority: {state, cstat, message, access_key}. An engine
  // failure reaches the caller with the row unchanged. The row's signed document goes
  // with the request: an authorisation whose protocol carries the row's key and the
  // document's digest comes back joined to it (the engine builds the `nfeProc`), and a
  // row without `protocol_xml` stores it; any other protocol is never joined. The answer
  // is written as recordConsultation says; `state` is the row's state afterwards.
  Json consult(const Json& record, const std::string& operatorId);
  // The cancellation event of the authorised invoice with `key`: {state, cstat, message,
  // access_key}. Refusals come before the row is touched; after that nothing is raised.
  Json cancel(const std::string& key, const std::string& justification, const std::string& operatorId);
  // "Retomar emissão": the row of the record, when it is keyless in `erro_preparacao`,
  // `reservada` for kStaleReservationSeconds or `assinada_sem_envio`, is prepared again
  // from its stored request (same number, date and duplicates) and transmitted once.
  // A signed row in `pendente_consulta`, or left `transmitindo` (transmissionLost), is
  // consulted first with its signed document; only when the authority answers 217 for
  // its key (it does not know it) and the row has not changed meanwhile is the same
  // signed XML transmitted, once (an authority that holds the key answers 204, and the
  // next consultation decides); any other answer is written as `consult` writes it.
  // Gives the issue result. Refusal: "Emissão não pode ser retomada: consulte a NF-e."
  // (any other state), "Reserva em andamento: aguarde 10 minutos antes de retomar." (a
  // recent reservation); when another operation moved the row while the engine signed or
  // consulted it: "Transmissão já iniciada: consulte a chave fiscal." (it is being
  // transmitted now), else "Outra operação mudou a NF-e para \"<label>\" neste meio tempo:
  // consulte a NF-e." with the state's label (operatorLabel), the row left as it became.
  Json resume(const Json& record, const std::string& operatorId);
  // Whether a row is `transmitindo` for longer than the engine's limit (`limit`, at least
  // the till's 180 s) at `now`, so that no issue can still be sending it: it counts as
  // `pendente_consulta`. A time that does not read counts as old.
  static bool transmissionLost(const Json& row, TimePoint now,
                               std::chrono::milliseconds limit = Nfe55EngineLimits::kDefaultRun);
  // One run of the engine's NF-e 55 mode (nfe55_engine_client.h); the request's password
  // is wiped.
  contract::LocalNFe55Response engine(contract::LocalNFe55Request request) const;
  // The transmission of the row of `draft` (`empresa_cnpj`, `origem`, `orcamento_id`),
  // which must be `assinada_sem_envio`: moved to `transmitindo` in its own transaction,
  // then sent once; the answer decides `autorizada` or `pendente_consulta` of that
  // transmission's row (a row moved on meanwhile keeps what it has, and the result says
  // so), and no failure of the engine is raised. `password` is wiped.
  Json _send(const std::string& certificatePath, const Json& draft, const std::string& operatorId,
             std::string& password, const std::string& uf);

  // ---- the ledger ----

  // Brings both tables up to date (through LocalStore::ensure, once per store).
  void ensure();
  // The first step of `ensure`, safe to run again: the counter, the ledger, the four
  // cancel_ columns each added when the table lacks it, the index of access keys. The
  // later steps add the list index and the cards of the documents page (cardList).
  static void _ledgerTables(sqlite::Executor& db);

  // The rows of the window's company, most recently changed first (then by number, origin
  // and quote, highest first: a key no two rows share), with the columns of
  // nfe55_ledger::kListColumns.
  std::vector<Json> list();
  // The rows of list() for the documents page's cards: the same rows in the same order,
  // with `card_request` in place of `request_json`: an object of the request's
  // `destinatario` (its `endereco` left out), `valores` (its `total` alone), `pagamentos`
  // and `duplicatas` (null where the request has none; a part that is not an object as it
  // is; "{}" for a request that is not valid JSON). SQLite cuts it out when the row
  // is written or its request changes and keeps it in `pdv_nfe55_cards` beside the row,
  // so the list reads neither the requests nor the ledger's rows, only its list index and
  // the cards. The order's key (updated_at, numero, origin, quote_id) comes last.
  std::vector<Json> cardList();
  // The rows of cardList one at a time, each the statement's current row (the columns of
  // cardList, in its order), nothing built for a row: `visit` only copies what it keeps.
  // The read gives the connection way to a thread that waits for it (a sale) and goes on
  // after the last row given (sqlite::Database::readGivingWay), so the rows are those of one
  // read, each row once: when the ledger changed while it gave way so that a row moved
  // across the read's place (a quote comes again, the list down to the last row given is
  // not just the quotes given, or the newest row is another), `startOver` is called, the
  // caller drops what it kept, and the rows come again from the first. With `first`, only
  // the first `first` rows (the list's index walked no further).
  void eachCard(const std::function<void(const sqlite::Statement&)>& visit, const std::function<void()>& startOver,
                std::optional<size_t> first = {});
  // The row of the record's `empresa_cnpj`, `origem` and `orcamento_id` (a draft, or a
  // record of those three keys), every column; an empty object when there is none.
  Json lookup(const Json& record);
  // The row of the window's company with the access key `key`. Input error "Chave da
  // NF-e 55 invalida." (before the database is touched) unless the key is 44 digits with
  // "55" as its 21st and 22nd characters; state error "Nota nao encontrada nesta
  // empresa." when no row has it.
  Json lookupByKey(const std::string& key);

  // The reservation of a number and its `reservada` row.
  struct Reservation {
    int64_t numero = 0;
    Json request;  // the document request, as stored in request_json
    Json row;      // the `reservada` row as written
  };
  // Reserves the number of `draft` (corrected by withFiscalCorrections) in `ambiente` and
  // `serie`, one transaction with the operator's fiscal.emit check first: a quote with a
  // row (any state) is refused with "Já existe uma NF-e para este orçamento. Consulte.";
  // the number is the counter's next one, or `firstNumber` (the defaults' numero_inicial)
  // when the series has none; above 999,999,999 "Numeração esgotada."; then the request
  // is built (fiscalDocument, its refusals as they are), the counter set to the number
  // plus one and the row inserted. `company` is the company row (cnpj, name, uf),
  // `profile` the issuer profile row.
  Reservation reserve(const std::string& operatorId, const std::string& ambiente, const Json& draft, const Json& form,
                      int64_t serie, int64_t firstNumber, const Json& company, const Json& profile);
  // The issuer profile row (the first of fiscal_issuer_profile), or none.
  std::optional<Json> issuerProfile();

  // ---- the document request ----

  // The document request for `numero` and `serie`, its fields in the engine protocol's
  // order for this invoice (amounts in reais as JSON decimal numbers). Input errors, in
  // the order checked: "Destinatário precisa de CPF/CNPJ, CEP, UF e IBGE.", "Complete o
  // campo obrigatório: <key>", "Indicador IE inválido.", "Contribuinte deve informar
  // inscrição estadual.", "Selecione a forma de pagamento da NF-e.", "Acréscimos exigem
  // rateio fiscal por item.", "Frete inválido no rascunho.", "Informe se o transporte é
  // contratado pelo remetente ou próprio.", "Tributação incompleta no produto <sku>.
  // Revise o cadastro fiscal.", then the instalment plan's own (deferred payments); a
  // draft value of the wrong kind gives "Rascunho da NF-e 55 inválido: <key>.".
  static Json fiscalDocument(const std::string& ambiente, const Json& company, const Json& draft, const Json& form,
                             const std::string& emittedAt, const Json& profile, int64_t numero, int64_t serie);
  // The same request as the engine's record (what the engine decodes from fiscalDocument).
  static contract::PrepareNFeRequest fiscalRecord(const std::string& ambiente, const Json& company, const Json& draft,
                                                  const Json& form, const std::string& emittedAt,
                                                  const Json& profile, int64_t numero, int64_t serie);
  // The record written as fiscalDocument writes it.
  static Json requestJson(const contract::PrepareNFeRequest& request);

  // A copy of `draft` with the recipient's name (trimmed) and document (digits) and each
  // item's seven tax codes from `corrections` (a list of one map per item, in order;
  // trimmed and upper-cased). Input errors: "Informe o nome ou razão social do
  // destinatário.", "Informe um CPF/CNPJ válido para a NF-e 55.", "Itens do orçamento não
  // conferem com a revisão fiscal.", "Item <n>: informe NCM (8 dígitos) e CFOP de
  // saída." and "Item <n>: confira origem, CSOSN, CST PIS/COFINS e unidade.".
  static Json withFiscalCorrections(const std::string& document, const Json& draft, const std::string& name,
                                    const Json& corrections);
  // True when the digits of `text` are a valid CPF (11) or CNPJ (14).
  static bool validDocument(const std::string& text);
  // The emission time: local time to the second with its UTC offset
  // (2026-03-05T14:07:09-03:00); its first ten characters are the issue date.
  static std::string timestamp(const Clock& clock);
  // The digits of a value's text; "" for an absent (null) value.
  static std::string digits(const Json& value);

 private:
  std::string companyDigits();
  // The one transmission of `row`, already moved to `transmitindo`: `transmitir` with its
  // signed XML, then `autorizada` or `pendente_consulta`; no engine failure is raised.
  // `password` is wiped. Gives the issue result.
  Json transmit(const std::string& certificatePath, Json row, std::string& password, const std::string& uf);
  // The resending of a signed row in `pendente_consulta` or lost in `transmitindo` (see
  // `resume`). `password` is wiped.
  Json resend(const Json& row, const Json& company, const std::string& certificatePath, std::string& password);
  // Writes a consultation's answer on the row as it was consulted (`asked`), through the
  // ledger's one write: cancelled with a return document, else authorised (a protocol of
  // another key authorises nothing), else pending; an answer that settles nothing leaves a
  // settled row, a transmission or cancellation still within the engine's limit keeps its
  // state unless the answer ends it (authorised or cancelled; cancelled), and a row that
  // moved since it was consulted is not written.
  nfe55_ledger::Moved recordConsultation(sqlite::Transaction& tx, const Json& asked,
                                         const contract::LocalNFe55Response& answer);
  // The signing of the row `asked` from its stored request, written as
  // `assinada_sem_envio` by `step` (Preparation in `issue`, Resumption); on failure the
  // row becomes `erro_preparacao` (PreparationFailure, or Resumption; a signed row being
  // resumed stays signed) with the text, and the failure is raised.
  void prepareRow(const Json& asked, const Json& request, const Json& company, const std::string& certificatePath,
                  const std::string& password, nfe55_ledger::Step step);
  // Whether the row's `updated_at` is within the engine's limit (`limit`, at least the
  // till's 180 s) at `now`; a time that does not read is not.
  static bool withinEngineLimit(const Json& row, TimePoint now, std::chrono::milliseconds limit);
  std::string storedPassword() const;
  LocalStore& _store;
  platform::SecureStorage* _secrets = nullptr;
  const PdvEngineRunner* _engine = nullptr;
  Nfe55EngineLimits _limits;
};

}  // namespace velmora
