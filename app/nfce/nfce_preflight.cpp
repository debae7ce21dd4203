// Local pre-validation of a sale for the NFC-e.
#include "app/nfce/nfce_preflight.h"

#include <cmath>

#include "app/common/app_error.h"
#include "app/common/json_fields.h"
#include "app/common/money.h"
#include "app/common/text.h"
#include "app/store/local_store.h"
#include "app/store/status_words.h"

namespace velmora {

namespace {

// A stored amount in cents; null (and anything unreadable) is 0.
int64_t preflightCentsOf(const Json& row, const char* column) {
  // A column that is absent from the row, for example one the query did not select, also reads as
  // 0. It does not fail.
  auto it = row.find(column);
  if (it == row.end()) return 0;
  return Money::fromJsonCents(*it).cents();
}

// The string needs both the exact length and only digits. A CNPJ of "123" fails on length alone.
// Every caller passes a count of 4 or more, so an empty value never passes.
bool digits(const std::string& value, size_t count) { return value.size() == count && text::isAllDigits(value); }

// Accepts a non-negative integer, a float with no fraction (2.0 but not 2.5), or a non-empty
// all-digit string such as "001". Null and every other JSON type fail, and there is no upper
// bound.
bool validSerie(const Json& value) {
  if (value.is_number_integer()) return value.get<int64_t>() >= 0;
  if (value.is_number_float()) {
    const double d = value.get<double>();
    return d >= 0 && std::floor(d) == d;
  }
  if (value.is_string()) {
    const std::string s = value.get<std::string>();
    return !s.empty() && text::isAllDigits(s);
  }
  return false;
}

// Only two uppercase ASCII letters pass, so a lowercase "sp" is rejected.
bool validUf(const std::string& uf) {
  return uf.size() == 2 && uf[0] >= 'A' && uf[0] <= 'Z' && uf[1] >= 'A' && uf[1] <= 'Z';
}

// The check digit is not verified. Only the digits and a length of 8 or 12 to 14 are checked, so a
// 9-digit "123456789" fails on length. The caller skips empty GTINs before calling this.
bool validGtin(const std::string& gtin) {
  if (!text::isAllDigits(gtin)) return false;
  return gtin.size() == 8 || (gtin.size() >= 12 && gtin.size() <= 14);
}

}  // namespace

// Apart from the permission check, this throws only when the sale or company row is missing. Every
// other problem is collected into the report, in the order the checks appear below, and nothing is
// written.
NfcePreflightReport NfcePreflightService::inspect(const std::string& operatorId, const std::string& saleId,
                                                  sqlite::Executor* executor) const {
  // Without an executor the reads use the store's database. The permission call still receives the
  // original pointer, which may be null.
  sqlite::Executor& db = executor ? *executor : static_cast<sqlite::Executor&>(_store.database());
  _store.requirePermission(operatorId, "sales.history", executor);

  auto sale =
      db.queryOne("SELECT status, number, total_cents, discount_cents, freight_cents FROM sales WHERE id=?", {saleId});
  if (!sale) throwState("Venda não encontrada neste banco local.");
  auto settings = db.queryOne("SELECT enabled, serie, uf FROM fiscal_settings WHERE id=1");
  auto company = db.queryOne("SELECT cnpj, uf FROM company LIMIT 1");
  if (!company) throwState("Empresa não configurada.");
  const auto items = db.query(
      "SELECT quantity, unit_cents, total_cents, fiscal_name, fiscal_ncm, fiscal_cfop, fiscal_gtin, "
      "snapshot_origin, fiscal_origin, fiscal_csosn, fiscal_pis, fiscal_cofins, fiscal_unit "
      "FROM sale_items WHERE sale_id=?",
      {saleId});
  const auto payments = db.query("SELECT amount_cents FROM payments WHERE sale_id=?", {saleId});

  NfcePreflightReport report;
  // The number is read with the cents reader, so a null sale number gives 0.
  report.saleNumber = preflightCentsOf(*sale, "number");
  auto blocker = [&](std::string message) { report.blockers.push_back(std::move(message)); };
  auto warning = [&](std::string message) { report.warnings.push_back(std::move(message)); };

  // A missing settings row adds one blocker. Each later settings check is guarded by `settings &&`
  // and is skipped.
  if (!settings) blocker("Configuração da NFC-e não cadastrada (UF, série e ambiente).");
  // A disabled emission only warns, so a sale can still be pre-validated while NFC-e is off.
  if (settings && preflightCentsOf(*settings, "enabled") != 1)
    warning("Emissão NFC-e desativada. Para transmitir, ative em Configuração fiscal.");
  if (settings && !validSerie((*settings)["serie"])) blocker("Série fiscal inválida.");
  if (!digits(jsonFieldText(*company, "cnpj"), 14)) blocker("CNPJ da empresa deve conter 14 dígitos.");
  const std::string companyUf = jsonFieldText(*company, "uf");
  if (!validUf(companyUf)) blocker("UF do estabelecimento inválida.");
  // This compares against the company UF even when that UF already failed the format check.
  // Settings 'RJ' against company 'sp' therefore yields both blockers.
  if (settings && jsonFieldText(*settings, "uf") != companyUf) blocker("UF da configuração fiscal difere da UF da empresa.");
  if (items.empty()) blocker("Venda sem itens.");

  int64_t itemsCents = 0;
  int n = 0;
  for (const auto& item : items) {
    const std::string index = std::to_string(++n);
    // A null fiscal name is labelled "Produto" in every message for this item. The index n is
    // 1-based.
    const std::string name = item["fiscal_name"].is_null() ? "Produto" : jsonFieldText(item, "fiscal_name");
    const std::string label = "Item " + index + " (" + name + "): ";
    const std::string origin = jsonFieldText(item, "snapshot_origin");
    // Only a snapshot taken at sale time or one marked as manually reviewed is accepted. This
    // blocker uses the index without the item name.
    if (origin != "sale" && origin != "manual_reviewed")
      blocker("Item " + index +
              ": venda histórica sem fotografia fiscal original. Revise manualmente antes de qualquer emissão.");
    if (!digits(jsonFieldText(item, "fiscal_ncm"), 8)) blocker(label + "informe NCM de 8 dígitos.");
    if (!digits(jsonFieldText(item, "fiscal_cfop"), 4)) blocker(label + "informe CFOP de 4 dígitos.");
    // Each item gets at most one warning for its tax columns, because the loop stops at the first
    // blank one. A value of only spaces, such as ' ', counts as blank after trim.
    for (const char* column : {"fiscal_origin", "fiscal_csosn", "fiscal_pis", "fiscal_cofins", "fiscal_unit"}) {
      if (text::trim(jsonFieldText(item, column)).empty()) {
        warning(label + "falta origem/CSOSN/CST PIS-COFINS/unidade para preparar o XML assinado.");
        break;
      }
    }
    const std::string gtin = jsonFieldText(item, "fiscal_gtin");
    // An empty GTIN is allowed. Only a non-empty, malformed one blocks.
    if (!gtin.empty() && !validGtin(gtin)) blocker(label + "GTIN/EAN inválido.");
    // The quantity must be strictly positive, but a unit price or total of 0 passes, so free items
    // are allowed.
    if (preflightCentsOf(item, "unit_cents") < 0 || jsonFieldNumber(item, "quantity") <= 0 || preflightCentsOf(item, "total_cents") < 0)
      blocker(label + "preço, quantidade ou total inválido.");
    // Every item's total is summed, even when that item already produced blockers.
    itemsCents += preflightCentsOf(item, "total_cents");
  }

  const int64_t freight = preflightCentsOf(*sale, "freight_cents");
  const int64_t discount = preflightCentsOf(*sale, "discount_cents");
  const int64_t total = preflightCentsOf(*sale, "total_cents");
  if (freight < 0) blocker("Acréscimo inválido.");
  // The discount may not exceed the item sum. For example, items totalling 1000 with a discount of
  // 2000 block here, and the total check below fails too.
  if (discount < 0 || discount > itemsCents) blocker("Desconto da venda invalido para a NFC-e.");
  if (jsonFieldText(*sale, "status") != status_words::kSaleCompleted) blocker("Venda ainda não está concluída.");
  // For example, items 1000 plus freight 0 minus discount 0 must equal a total of 1000. A
  // difference of one cent blocks.
  if (itemsCents + freight - discount != total)
    blocker("Somatório dos produtos menos desconto mais acréscimo difere do total da NFC-e.");
  int64_t paid = 0;
  // With no payment rows, paid stays 0, so the check passes only when the sale total is 0.
  for (const auto& payment : payments) paid += preflightCentsOf(payment, "amount_cents");
  if (paid != total) blocker("Pagamentos não fecham com o valor da venda.");
  // These two fixed warnings are always appended last. A report with no other findings therefore
  // has exactly these two warnings.
  warning(
      "A pré-validação não confere a assinatura, o XSD nem os endereços oficiais; esses controles são aplicados "
      "durante a preparação fiscal.");
  warning(
      "Se não houver confirmação da SEFAZ, consulte a mesma chave antes de reenviar. A contingência requer regras "
      "específicas da UF.");
  return report;
}

}  // namespace velmora
