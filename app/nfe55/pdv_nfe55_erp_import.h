#pragma once
// PdvNfe55ErpImport: the record with which the ERP's manual NF-e save registers an
// invoice this till issued from a local quote, so that the ERP can bill it. Everything
// but the ledger row's key, state and protocol is read from the protocolled XML itself;
// only an authorised production invoice of local origin, with one deferred payment by
// duplicates, commercial items and a commercial nature of operation is accepted, and
// anything else is refused with a text that sends the operator to reconcile it by hand.
#include <string>

#include "app/common/json.h"

namespace velmora {

class PdvNfe55ErpImport {
 public:
  // The record (keys in the ERP's order) of the ledger row and its protocolled XML. Pure:
  // no input or output. The XML is read without any DTD or external entity. Refusals
  // are input errors with the operator's text; a field that is not a number where one is
  // needed gives "Campo fiscal inválido: <element>".
  static Json payload(const Json& row, const std::string& protocolXml);
};

}  // namespace velmora
