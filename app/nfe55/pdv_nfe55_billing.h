#pragma once
// PdvNfe55Billing: the bank slips of an authorised production NF-e 55 sold on deferred
// payment (payment code 14 or 15 with duplicates), prepared at the linked ERP.
//
// `installments` decides whether an invoice may be billed at all (an empty list: it may
// not) and is what the documents page and the issue dialog ask before they offer
// "Gerar boletos". `open` checks the operator and the invoice and shows the billing
// dialog: the operator chooses a homologated CNAB wallet, the ERP registers a locally
// issued invoice first, answers one receivable title per instalment and prepares one
// bank slip per title; registered Itaú CNAB 400 slips print on A4 from there, and
// "Boletos / remessas" opens the CNAB page. Nothing here writes the local database: the
// ledger row is only read.
//
// The pure checks (`installments`, `authorizedXml`, `validatedTitles`) and `saveXml`
// run anywhere; `open` is the screen's and must be called on the UI thread.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/common/json.h"
#include "app/common/save_file_chooser.h"

class QWidget;

namespace velmora {

class AppServices;
struct PdvNfe55EntryPoints;

// One instalment of an invoice's duplicates, as the ERP's titles must repeat it.
struct Nfe55BillingInstallment {
  int parcela = 0;             // from 1
  int64_t valorCentavos = 0;   // at least 1
  std::string vencimento;      // AAAA-MM-DD
  bool operator==(const Nfe55BillingInstallment&) const = default;
};

class PdvNfe55Billing {
 public:
  using Installment = Nfe55BillingInstallment;

  // The most characters of a protocolled XML that is read.
  static constexpr size_t kMaxProtocolXml = 3'000'000;

  // The instalments of a ledger row (as `list`/`lookupByKey` of PdvNfe55IssueService
  // give it): an authorised production invoice with a model-55 key, one deferred payment
  // (14 or 15, indicator 1) and 1 to 120 duplicates numbered "001", "002", ... whose
  // cents add up to the request's total. Anything else, or a row that cannot be read,
  // gives an empty list. Never fails.
  static std::vector<Installment> installments(const Json& row);
  // The same for a row whose `request_json` the caller has already decoded into `request`
  // (a list decodes each row once).
  static std::vector<Installment> installments(const Json& row, const Json& request);

  // The row's protocolled XML, unchanged, once it is checked against the row (read with
  // no DTD and no external entity). Refusals: "NF-e de produção autorizada
  // obrigatória.", "XML protocolado original indisponível.", "XML/protocolo não
  // corresponde à NF-e autorizada." (a parse failure: the parser's message).
  static std::string authorizedXml(const Json& row);

  // The `titulos` of the ERP's billing answer, in instalment order, each equal to its
  // instalment and with an id not repeated. Refusals: "Quantidade de títulos
  // divergente.", "Parcela ERP diverge da NF-e. Nenhum boleto novo será preparado.".
  static std::vector<Json> validatedTitles(const std::vector<Installment>& installments, const Json& answer);

  // "Salvar XML autorizado": asks `choose` where to save "<key>-nfe.xml" (type "XML
  // autorizado", extension xml) and writes the checked XML there in UTF-8, replacing a
  // file there. False when the operator cancelled; failures (authorizedXml's, the
  // file's) are raised.
  static bool saveXml(const Json& row, const SaveFileChooser& choose);

  // Checks `fiscal.emit` and `sales.create` for the operator, reads the row of
  // `accessKey`, refuses an invoice without instalments ("NF-e de produção autorizada
  // com duplicatas é obrigatória.") and shows the billing dialog over `context`. `done`
  // runs once: with the failure's message, or with an empty text when the dialog
  // closed (or was not shown because `context` was hidden meanwhile). It never runs once
  // `context` is gone.
  // `points` lends the dialog the screens of other areas it opens.
  static void open(QWidget* context, AppServices& services, const PdvNfe55EntryPoints& points,
                   const std::string& accessKey, const std::string& operatorId,
                   std::function<void(std::string failure)> done);
};

}  // namespace velmora
