/*
 * Builds and prints the one-page vouchers for a cash session's opening and for each withdrawal or
 * supply movement. openingJob and movementJob take the amount, record id, reason, time and title
 * from their rows and pass them to _job. _job reads the company name from the store, lays out the
 * page through buildBytes and names the job. printOpening and printMovement hand those jobs to the
 * print port. The same page() format drives both the layout and the job's requested page, and the
 * layout callback returns the prebuilt bytes whatever page it is given.
 */
#include "app/printing/pdv_cash_voucher_service.h"

#include <QDateTime>
#include <QString>

#include "app/common/app_error.h"
#include "app/common/pdv_br_date.h"
#include "app/printing/pdv_pdf_service.h"
#include "app/printing/pdv_print_port.h"
#include "app/common/money_text.h"
#include "app/store/local_store.h"
#include "app/common/json_fields.h"

namespace velmora {

namespace {

constexpr const char* kOpeningTitle = "RELATORIO DE ABERTURA DE CAIXA";
constexpr const char* kWithdrawalTitle = "COMPROVANTE DE SANGRIA";
constexpr const char* kSupplyTitle = "COMPROVANTE DE SUPRIMENTO";
constexpr const char* kNoTime = "Horario nao informado";

// Catches an invalid parse result; brasiliaDateTime returns the same text earlier for null or
// blank input.
std::string brasilia(const QDateTime& value) {
  if (!value.isValid()) return kNoTime;
  return brasiliaDateTimeText(value);
}

// The voucher's page.
pdf::PageFormat page() {
  // With 2.5 mm on every side, the 80 mm width leaves 75 mm of printable width.
  const double margin = pdf::mm(2.5);
  return {pdf::mm(80), pdf::mm(125), margin, margin, margin, margin};
}

// The PDF bytes of one voucher.
std::string buildBytes(int64_t amountCents, const std::string& cashId, const std::string& companyName,
                       const std::string& recordId, const std::string& reason, const Json& time,
                       const std::string& title) {
  using pdf::Align;
  // QString uppercases accented letters as whole characters, which a byte-wise toupper over UTF-8
  // text would not do.
  const std::string upper = QString::fromStdString(companyName).toUpper().toStdString();
  std::vector<pdf::ElementPtr> body = {
      pdf::text(upper, {10, true, {}}, Align::Center),
      pdf::gap(6),
      pdf::text(title, {10, true, {}}, Align::Center),
      pdf::rule(0.8, 4, 4),
      pdf::text("Caixa: " + cashId, {8, false, {}}),
      pdf::text("Data/hora: " + PdvCashVoucherService::brasiliaDateTime(time), {8, false, {}}),
      pdf::gap(10),
      pdf::text(reais(amountCents), {18, true, {}}, Align::Center),
      pdf::rule(0.8, 4, 4),
      pdf::text("MOTIVO:", {8, true, {}}),
      // An empty reason still takes its line.
      pdf::text(reason.empty() ? " " : reason, {9, false, {}}),
      pdf::gap(8),
      pdf::text("Registro: " + recordId, {7, false, {}}),
      pdf::gap(11),
      pdf::text(std::string(32, '_'), {8, false, {}}, Align::Center),
      pdf::text("Assinatura do operador", {7, false, {}}, Align::Center),
      pdf::gap(9),
      pdf::text("COMPROVANTE NAO FISCAL - HORARIO DE BRASILIA", {6, false, {}}, Align::Center),
  };
  return pdf::singlePage(pdf::Theme::standard(), page(), body);
}

}  // namespace

std::string PdvCashVoucherService::brasiliaDateTime(const Json& time) {
  if (time.is_null()) return kNoTime;
  // A non-string value, such as a number, is read through its JSON text, so it still reaches the
  // parser and ends as the no-time text if unreadable.
  const std::string text = time.is_string() ? time.get<std::string>() : time.dump();
  const QString value = QString::fromStdString(text).trimmed();
  if (value.isEmpty()) return kNoTime;
  // Unreadable text parses to an invalid QDateTime, which brasilia turns into the no-time text.
  return brasilia(readIsoDateTime(value));
}

bool PdvCashVoucherService::printOpening(const Json& session) { return _port.print(openingJob(session)); }

bool PdvCashVoucherService::printMovement(const Json& session, const Json& movement) {
  return _port.print(movementJob(session, movement));
}

PdfPrintJob PdvCashVoucherService::openingJob(const Json& session) {
  // The opening voucher uses the session's own id as its record id and a fixed reason.
  return _job(jsonFieldInteger(session, "start_cents"), session, jsonFieldText(session, "id"), "Fundo inicial de troco",
              jsonField(session, "opened_at"), kOpeningTitle);
}

PdfPrintJob PdvCashVoucherService::movementJob(const Json& session, const Json& movement) {
  const std::string kind = jsonFieldText(movement, "kind");
  // The kind is checked before _job, so an unknown kind neither reads the store nor reaches the
  // port; the match is exact and case-sensitive.
  if (kind != "sangria" && kind != "suprimento") throwInput("Movimentacao nao reconhecida");
  return _job(jsonFieldInteger(movement, "amount_cents"), session, jsonFieldText(movement, "id"),
              jsonFieldText(movement, "reason"), jsonField(movement, "created_at"),
              kind == "sangria" ? kWithdrawalTitle : kSupplyTitle);
}

PdfPrintJob PdvCashVoucherService::_job(int64_t amountCents, const Json& session, const std::string& recordId,
                                        const std::string& reason, const Json& time, const std::string& title) {
  const Json company = _store.company();
  std::string name = jsonFieldText(company, "name");
  // A missing or empty company name falls back to the default, so the header line is never blank.
  if (name.empty()) name = "VELMORA PDV";
  // The Caixa line always shows the session id, even on movement vouchers, where recordId is the
  // movement's id.
  const std::string bytes = buildBytes(amountCents, jsonFieldText(session, "id"), name, recordId, reason, time, title);
  // Example: the title COMPROVANTE DE SANGRIA with record mov-1 gives
  // COMPROVANTE_DE_SANGRIA_mov-1.
  std::string job = title;
  for (char& c : job)
    if (c == ' ') c = '_';
  job += "_" + recordId;
  // A fixed job: the printer's page changes nothing.
  return PdfPrintJob{job, page(), [bytes](const pdf::PageFormat&) { return bytes; }};
}

}  // namespace velmora
