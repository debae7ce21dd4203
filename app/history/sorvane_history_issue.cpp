// The one-sale and batch NFC-e issue of the sales history.
#include "app/history/sorvane_history_issue.h"

#include <set>

#include "app/common/background.h"
#include "app/nfce/fiscal_conversion_service.h"
#include "app/nfce/fiscal_payment_override.h"
#include "app/nfce/pdv_fiscal_priority_lane.h"
#include "app/platform/app_services.h"

namespace velmora {

namespace {

// Only meaningful inside a catch block, where a current exception exists.
std::string currentError() { return errorText(std::current_exception()); }

}  // namespace

SorvaneHistoryIssueService::SorvaneHistoryIssueService(AppServices& services) : _services(services) {}

// Conversion takes the title first. Otherwise attempts below 1 mean a first issue, and any attempt
// means consulting the original key. For example, number 7 with conversion and 0 attempts gives
// "Converter…" with "Venda #7. … A SEFAZ sera consultada." and the "Emitir" button.
SorvaneIssueQuestion SorvaneHistoryIssueService::oneQuestion(int64_t number, bool conversion, int64_t attempts) {
  SorvaneIssueQuestion q;
  q.title = conversion     ? "Converter recibo do dia e emitir NFC-e?"
            : attempts < 1 ? "Emitir NFC-e desta venda?"
                           : "Consultar NFC-e anterior?";
  q.text = "Venda #" + std::to_string(number) + ". ";
  if (conversion) q.text += "Venda sem NFC-e, sera criada uma nova solicitacao fiscal sem alterar a venda. ";
  q.text += attempts < 1 ? "A SEFAZ sera consultada." : "A chave original sera consultada.";
  q.confirm = attempts < 1 ? "Emitir" : "Consultar";
  return q;
}

std::string SorvaneHistoryIssueService::batchQuestion(size_t size, size_t conversions) {
  std::string text = "Processar " + std::to_string(size) + " venda(s), da mais antiga para a mais recente. ";
  if (conversions > 0)
    text += std::to_string(conversions) +
            " venda(s) com recibo nao fiscal do dia serao convertidas em solicitacoes de NFC-e, sem alterar estoque "
            "nem pagamentos. ";
  text +=
      "A venda atual tem prioridade. Documentos com tentativa anterior serao consultados pela mesma chave e o lote "
      "sera interrompido caso haja resultado fiscal incerto.";
  return text;
}

std::string SorvaneHistoryIssueService::summary(const PdvBatchResult& r, const std::vector<std::string>& blocked) {
  std::string line = "Processadas: " + std::to_string(r.processed) + "/" + std::to_string(r.total) +
                     " | Autorizadas: " + std::to_string(r.authorized) +
                     " | Consultadas: " + std::to_string(r.inconclusive) + " | Falhas: " + std::to_string(r.failed);
  if (!r.message.empty()) line += " | " + r.message;
  // Only the count and the first blocked entry are shown. Two blocked give "Conversoes bloqueadas:
  // 2 - " followed by the first one.
  if (!blocked.empty())
    line += " | Conversoes bloqueadas: " + std::to_string(blocked.size()) + " - " + blocked.front();
  return line;
}

NfceEmissionOutcome SorvaneHistoryIssueService::issueOne(const std::string& operatorId, const SorvaneIssueSale& sale,
                                                         const std::string& choice, int64_t attempts) const {
  // A refused conversion raises before the payment choice is stored. A failure in setForSales
  // leaves the conversion done.
  if (sale.convert) SorvaneFiscalConversionService(_services.store()).requestToday(operatorId, sale.id);
  SorvaneFiscalPaymentOverride(_services.store()).setForSales(operatorId, choice, {sale.id});
  const NfceEmissionService emission(_services);
  return _services.fiscalLane().interactive([&] {
    // One attempt or more means the sale was transmitted before, so it is recovered instead of
    // issued again.
    return attempts < 1 ? emission.issue(operatorId, sale.id) : emission.recover(operatorId, sale.id);
  });
}

SorvaneBatchOutcome SorvaneHistoryIssueService::issueBatch(
    const std::string& operatorId, const std::vector<SorvaneIssueSale>& sales, const std::string& choice,
    const std::function<void(const PdvBatchProgress&)>& onProgress) const {
  SorvaneBatchOutcome outcome;
  std::vector<std::string> kept;
  const SorvaneFiscalConversionService conversion(_services.store());
  // The sales are converted one at a time. A refusal is recorded as "Venda #n: error" and only
  // that sale leaves the set; kept keeps the input order.
  for (const SorvaneIssueSale& sale : sales) {
    if (sale.convert) {
      try {
        conversion.requestToday(operatorId, sale.id);
      } catch (...) {
        outcome.blocked.push_back("Venda #" + std::to_string(sale.number) + ": " + currentError());
        continue;
      }
    }
    kept.push_back(sale.id);
  }
  try {
    // When every sale was refused, the throw is caught below. The message becomes "Lote
    // interrompido: Nenhuma venda apta. " followed by the refusals joined by "; ".
    if (kept.empty()) {
      std::string joined;
      for (size_t i = 0; i < outcome.blocked.size(); ++i) joined += (i ? "; " : "") + outcome.blocked[i];
      throw std::runtime_error("Nenhuma venda apta. " + joined);
    }
    // If storing the choice fails, nothing is sent, but the conversions made above remain.
    SorvaneFiscalPaymentOverride(_services.store()).setForSales(operatorId, choice, kept);
    const PdvBatchTransmitter transmitter(_services);
    outcome.result = transmitter.sendAll(
        [&](const PdvBatchProgress& progress) {
          // The wrapper lets an empty onProgress pass without a call.
          if (onProgress) onProgress(progress);
        },
        operatorId, {}, std::set<std::string>(kept.begin(), kept.end()));
    outcome.message = summary(outcome.result, outcome.blocked);
  } catch (...) {
    // Any failure, from the choice or the transmitter, ends here. The result then keeps whatever
    // it held, zeros if sendAll never returned.
    outcome.interrupted = true;
    outcome.message = "Lote interrompido: " + currentError();
  }
  return outcome;
}

}  // namespace velmora
