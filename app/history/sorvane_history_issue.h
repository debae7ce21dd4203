#pragma once
// The NFC-e issue of the sales history, one sale or a selection, after the operator has
// confirmed and chosen how the payment appears: today's receipts are first turned into
// fiscal requests (one by one), the payment choice is stored for the whole set (all or
// nothing), and only then is anything sent, always through the process's fiscal lane: one
// sale as an interactive job (issued, or consulted when it was transmitted before), a
// selection through the batch transmitter, oldest first. The panel and pdvctl both run
// these calls; they are synchronous (call them off the UI thread).
#include <functional>
#include <string>
#include <vector>

#include "app/common/json.h"
#include "app/nfce/nfce_emission_service.h"
#include "app/nfce/pdv_batch_transmitter.h"

namespace velmora {

class AppServices;

// The dialog texts of a one-sale issue.
struct SorvaneIssueQuestion {
  std::string title;
  std::string text;
  std::string confirm;
};

// One sale of a batch: its id, number and whether it is a receipt to convert first.
struct SorvaneIssueSale {
  std::string id;
  int64_t number = 0;
  bool convert = false;
};

// How a batch ended: the transmitter's result (zeros when it did not run), the blocked
// conversions "Venda #<n>: <error>" and the line the panel shows.
struct SorvaneBatchOutcome {
  PdvBatchResult result;
  std::vector<std::string> blocked;
  bool interrupted = false;
  std::string message;
};

class SorvaneHistoryIssueService {
 public:
  explicit SorvaneHistoryIssueService(AppServices& services);

  // The confirmation of one sale: conversion of a receipt, first issue or consultation.
  static SorvaneIssueQuestion oneQuestion(int64_t number, bool conversion, int64_t attempts);
  // The confirmation text of a batch of `size` sales, `conversions` of them receipts.
  static std::string batchQuestion(size_t size, size_t conversions);
  // "Processadas: p/t | Autorizadas: a | Consultadas: i | Falhas: f", the result's stop
  // message and the first blocked conversion, when there are.
  static std::string summary(const PdvBatchResult& result, const std::vector<std::string>& blocked);

  // One sale: conversion when asked, the payment choice for it, then issue (attempts
  // below 1) or consultation in the interactive lane. Any refusal is raised; what was
  // stored before it stays.
  NfceEmissionOutcome issueOne(const std::string& operatorId, const SorvaneIssueSale& sale, const std::string& choice,
                               int64_t attempts) const;
  // A batch in the given order. Conversions one by one (a refused one only leaves the
  // set), then the choice for the whole set, then the transmitter; its reports go to
  // `onProgress` (on the calling thread). Never raises: an interruption is in the outcome.
  SorvaneBatchOutcome issueBatch(const std::string& operatorId, const std::vector<SorvaneIssueSale>& sales,
                                 const std::string& choice,
                                 const std::function<void(const PdvBatchProgress&)>& onProgress) const;

 private:
  AppServices& _services;
};

}  // namespace velmora
