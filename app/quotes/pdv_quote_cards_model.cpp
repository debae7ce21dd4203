/*
 * Builds the texts of the quotes page's cards and the list model that shows them. The model keeps
 * two shared QuoteCardSets plus two index lists, and shows the chosen local rows first, then the
 * chosen ERP rows. `at` maps a row to its record and tells which set it came from. `data` gives
 * the card heading for display and accessible text, and the summary line for the accessible
 * description; other roles give nothing.
 */
#include "app/quotes/pdv_quote_cards_model.h"

#include <QStringList>

#include "app/common/json_fields.h"
#include "app/common/money_text.h"
#include "app/common/text.h"
#include "app/quotes/pdv_quote_service.h"

namespace velmora {

namespace {

QString qcText(const std::string& s) { return QString::fromStdString(s); }

// A name that is empty or only whitespace shows the placeholder instead of a blank.
QString clientOrUnknown(const std::string& name) {
  return text::trim(name).empty() ? QStringLiteral("Consumidor não identificado") : qcText(name);
}

// A quantity as the operator reads it: the record's number with a decimal comma.
QString quantityText(const Json& value) {
  // The stored number is taken as text and its point turned into a comma: 1.5 → "1,5".
  QString t = qcText(jsonText(value));
  t.replace('.', ',');
  return t;
}

}  // namespace

QString quote_cards::localHeading(const Json& quote) {
  const Json& details = jsonField(quote, "details");
  // Only the NF-e 55 invoiced status changes the heading; converted and cancelled quotes still
  // read "Orçamento".
  const bool invoiced = jsonFieldText(quote, "status") == quote_status::kInvoicedNfe55;
  return (invoiced ? QStringLiteral("Pedido faturado") : QStringLiteral("Orçamento")) + QStringLiteral(" #") +
         qcText(jsonFieldText(quote, "number")) + QStringLiteral(" • Cliente: ") +
         clientOrUnknown(jsonFieldText(details, "client_name"));
}

QString quote_cards::localLine(const Json& quote) {
  const Json& details = jsonField(quote, "details");
  const std::string status = jsonFieldText(quote, "status");
  // The date helper gives an empty text when the date is absent or unreadable ("ontem" in the
  // tests), which drops the whole validity part.
  const std::string validUntil = quotes_page::date(jsonField(details, "valid_until"));
  // joinNonEmpty skips empty parts, so a missing date, validity or status leaves no stray " • "
  // behind.
  return qcText(text::joinNonEmpty(
      {quotes_page::date(jsonField(quote, "created_at")), validUntil.empty() ? std::string() : "Validade " + validUntil,
       status == quote_status::kInvoicedNfe55 ? "Pedido faturado por NF-e 55" : status},
      " • "));
}

QString quote_cards::localStatusNote(const Json& quote) {
  const std::string status = jsonFieldText(quote, "status");
  if (status == quote_status::kInvoicedNfe55)
    return QStringLiteral(
        "NF-e 55 autorizada. Veja em Fiscal > Notas fiscais. A emissao nao cria outra venda ou baixa de estoque.");
  if (status == quote_status::kConverted)
    return QStringLiteral("Convertido em venda; consulte o Histórico e a Integração ERP.");
  return {};
}

QString quote_cards::erpHeading(const Json& record) {
  // Records from the "vendas" collection are labelled as commercial ERP quotes; any other
  // collection is a plain ERP quote.
  const bool sale = jsonFieldText(record, "source_collection") == "vendas";
  return (sale ? QStringLiteral("Orçamento comercial ERP") : QStringLiteral("Orçamento ERP")) + QStringLiteral(" #") +
         qcText(jsonFieldText(record, "code")) + QStringLiteral(" • Cliente: ") +
         clientOrUnknown(jsonFieldText(record, "client_name"));
}

QString quote_cards::erpLine(const Json& record) {
  const std::string status = jsonFieldText(record, "erp_status");
  return qcText(text::joinNonEmpty({"Origem: ERP Online", status.empty() ? std::string() : "Situação: " + status,
                                    quotes_page::date(jsonField(record, "date"))},
                                   " • "));
}

// The caller names the code key ("sku" for local items, "product_code" for ERP ones). An empty
// code leaves only the name, with no separator.
QString quote_cards::itemTitle(const Json& item, const char* codeKey) {
  QStringList parts;
  for (const std::string& part : {jsonFieldText(item, codeKey), jsonFieldText(item, "name")})
    if (!part.empty()) parts << qcText(part);
  return parts.join(QStringLiteral(" · "));
}

QString quote_cards::itemSubtitle(const Json& item) {
  // The unit price is read as integer cents: 500 → "R$ 5,00".
  return quantityText(jsonField(item, "quantity")) + QStringLiteral(" x ") +
         qcText(reais(jsonFieldInteger(item, "unit_cents")));
}

QString quote_cards::itemsHeading(const Json& record, bool erp) {
  const Json& items = erp ? jsonField(record, "items") : jsonField(jsonField(record, "details"), "items");
  // Items that are not a list count as 0. Inside a list, every entry is counted, objects or not.
  const size_t count = items.is_array() ? items.size() : 0;
  return QString::number(qulonglong(count)) +
         (erp ? QStringLiteral(" item(ns) do ERP") : QStringLiteral(" produto(s)"));
}

int PdvQuoteCardsModel::rowCount(const QModelIndex& parent) const {
  // A flat list: a valid parent has no children, as the list-model contract requires.
  return parent.isValid() ? 0 : int(_localRows.size() + _erpRows.size());
}

QVariant PdvQuoteCardsModel::data(const QModelIndex& index, int role) const {
  bool erp = false;
  // `at` checks the row's range and reports whether it is an ERP row in the same call.
  const Json* record = index.isValid() ? at(index.row(), &erp) : nullptr;
  if (!record) return {};
  if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
    return erp ? quote_cards::erpHeading(*record) : quote_cards::localHeading(*record);
  if (role == Qt::AccessibleDescriptionRole)
    return erp ? quote_cards::erpLine(*record) : quote_cards::localLine(*record);
  return {};
}

void PdvQuoteCardsModel::reset(std::shared_ptr<const quotes_page::QuoteCardSet> local, std::vector<uint32_t> localRows,
                               std::shared_ptr<const quotes_page::QuoteCardSet> erp, std::vector<uint32_t> erpRows) {
  beginResetModel();
  _local = std::move(local);
  _erp = std::move(erp);
  // Rows given without their set are dropped, so `at` never indexes through a null set.
  _localRows = _local ? std::move(localRows) : std::vector<uint32_t>{};
  _erpRows = _erp ? std::move(erpRows) : std::vector<uint32_t>{};
  endResetModel();
}

const Json* PdvQuoteCardsModel::at(int i, bool* erp) const {
  if (i < 0) return nullptr;
  const size_t row = size_t(i);
  if (row < _localRows.size()) {
    if (erp) *erp = false;
    // Rows are indexes into the shared set; they are not re-checked here, so they must fit the set
    // they came with.
    return &_local->at(_localRows[row]);
  }
  // Reached only when row ≥ the local count, so the unsigned subtraction cannot wrap. Example: 2
  // local and 1 ERP row, row 2 → ERP index 0.
  if (row - _localRows.size() < _erpRows.size()) {
    if (erp) *erp = true;
    return &_erp->at(_erpRows[row - _localRows.size()]);
  }
  return nullptr;
}

void PdvQuoteCardsModel::repaintAll() {
  const int n = rowCount();
  // One signal covers every row. An empty list emits nothing, since index(-1) would not be valid.
  if (n > 0) Q_EMIT dataChanged(index(0), index(n - 1));
}

}  // namespace velmora
