#pragma once
// PdvQuoteService: the till's local quotes (orçamentos) in `pdv_quotes` of the company
// database. It holds no state and opens no connection of its own: every operation runs on
// the store's one handle. Here: the table itself, which the ERP event outbox also reads
// (a sale whose quote came from an ERP order is the ERP's own order).
namespace velmora {

class LocalStore;

class PdvQuoteService {
 public:
  explicit PdvQuoteService(LocalStore& store) : _store(store) {}

  // Creates pdv_quotes when it is missing. Safe from any thread.
  void ensure() const;

 private:
  LocalStore& _store;
};

}  // namespace velmora
