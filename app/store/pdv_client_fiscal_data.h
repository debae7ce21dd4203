#pragma once
// PdvClientFiscalData: the fiscal record of a client (full address, municipality code,
// state registration, e-mail) kept beside the `clients` row, one JSON record per client
// in the table `pdv_client_fiscal_data`. Static operations only.
//
// The record has 12 text keys, always in this order: logradouro, numero, complemento,
// bairro, cidade, uf, cep, ibge, inscricao_estadual, indicador_ie, email, phone.
// Whenever the client row and its record are read together the row's columns win.
//
// Readers here: `ensure` (the table), `first` and `extract` (any client-like record to
// the 12 keys; also used for suppliers and carriers) and `lookup` (row plus record).
// Writers, with different authority: `saveComplete`, the operator's save from the person
// form (client row and whole record, marked `manual_override` 1), and `store`, the ERP
// client import's merge, which never overrides a value entered by hand.
#include <optional>
#include <string>
#include <vector>

#include "app/common/json.h"
#include "app/common/json_fields.h"
#include "app/store/sqlite_db.h"

namespace velmora {

class LocalStore;

// What PdvClientFiscalData::saveComplete takes beside the form's values.
struct PdvClientSaveOptions {
  std::optional<std::string> clientId;  // the client edited; none for a new client
  bool active = true;
};

class PdvClientFiscalData {
 public:
  // The 12 keys of the fiscal record, in their order.
  static const std::vector<std::string>& fiscalKeys();

  // Creates the table when missing and adds `manual_override` to a table made before it.
  static void ensure(sqlite::Executor& db);

  struct LookupQuery {
    std::string clientId;  // wins whenever given (after trimming)
    std::string document;  // used when no id: the one client whose document is these digits
  };
  // The client's row ({id, name, document, phone, active}) put over its fiscal record, or
  // an empty object when the client is not found, the document is shared by two clients
  // or holds no digit at all.
  static Json lookup(sqlite::Executor& db, const LookupQuery& query);

  // The first value of `record` among `keys` that, as text and trimmed, is neither empty
  // nor "null"; the empty text when none is. The common reader `jsonFirstText`.
  static std::string first(const Json& record, const std::vector<std::string>& keys) {
    return jsonFirstText(record, keys);
  }

  // The 12 keys read from any client-like record (top level first, then its `endereco`
  // object), through each key's synonyms: `uf` upper case and 2 characters, `cep` 8
  // digits, `ibge` 7 characters; a value out of that shape becomes empty.
  static Json extract(const Json& record);

  // The ERP import's merge of one client record, on the import's own transaction (the
  // import runs `ensure` once before it). The record is read through `extract`; an empty
  // client id or a record without any value writes nothing. A record entered by hand only
  // gains values in its empty fields; one written by the ERP alone takes every value that
  // came in. Gives true when an address value (logradouro, numero, bairro, cidade, uf,
  // cep, ibge) came in, whatever was written. `now` is the store's time of the write.
  // A stored record that is not a JSON object fails the import (a state error).
  static bool store(sqlite::Executor& tx, const std::string& clientId, const Json& record, const std::string& now);

  using SaveOptions = PdvClientSaveOptions;
  // The person form's save of a client: `values` holds name, document, phone and the 12
  // fiscal keys (other keys are ignored). Refuses an empty name and a document that is
  // not 0, 11 or 14 digits before the database; then one transaction: the operator's
  // clients.create (new) or clients.edit permission, the duplicate guard, the client row
  // (document as digits, phone as given) and the whole fiscal record (12 keys trimmed,
  // `manual_override` 1). Refusals are AppError with the operator's text and write
  // nothing. Gives the client's id (a new UUID v4 for a new client).
  static std::string saveComplete(LocalStore& store, const Json& values, const std::string& operatorId,
                                  const SaveOptions& options = {});

  // A stored or received value as text: strings as they are, numbers in plain decimal
  // form (3550308, never 3.55031e+06), booleans as true/false, null as empty text. The
  // common reader `jsonText`.
  static std::string valueText(const Json& value) { return jsonText(value); }
};

}  // namespace velmora
