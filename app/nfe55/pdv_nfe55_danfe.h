#pragma once
// PdvNfe55Danfe: the DANFE of an authorised NF-e 55 as a multi-page A4 PDF, drawn from
// its ledger row: the signed XML gives every printed value, the row the number, series,
// access key and protocol. Every page repeats the header (the receipt stub on page 1
// only; the emitter, DANFE and access key boxes; the operation and issuer rows) and keeps
// at its foot a band as tall as the last page's footer (additional data and the footer
// line); the body (recipient, duplicates, tax totals, transport, the item table) flows
// between them, the item table breaking between rows and repeating its heading.
//
// Reads only: the company preferences for the logo and the portal address, the fonts.
// Nothing is written anywhere, and printing never touches the ledger.
#include <string>

#include "app/common/json.h"
#include "app/printing/pdv_print_port.h"

namespace velmora {

class LocalStore;

class PdvNfe55Danfe {
 public:
  static constexpr const char* kJobName = "DANFE NF-e 55 autorizada";
  // The address of the national NF-e portal printed in the key box, unless the company
  // preference `company_danfe_nfe55_portal` names another.
  static constexpr const char* kPortalAddress = "www.nfe.fazenda.gov.br/portal";

  explicit PdvNfe55Danfe(LocalStore& store) : _store(store) {}

  // The PDF of the ledger row (as lookupByKey gives it). State error "Somente NF-e 55
  // autorizada pode gerar DANFE." for another state; "DANFE: XML assinado, chave ou
  // protocolo ausente." without a protocol, with a key that is not a 44-character
  // model-55 key, or a signed XML that is empty or lacks the key; "XML da NF-e
  // incompleto para DANFE." when infNFe, ide, emit, dest or ICMSTot is missing or there
  // is no item; an XML that does not parse, the reader's input error. All before any
  // layout.
  std::string generate(const Json& row);
  // The print job: generated first (its errors come before any dialog), A4 with 2 cm
  // margins proposed, the same bytes whatever page the printer reports.
  PdfPrintJob job(const Json& row);
  // Prints through `port`; false when the operator cancelled the dialog.
  bool print(const Json& row, PdvPrintPort& port);

  // Text formats of the document.
  // A decimal amount (a comma read as the point) with two decimals and a decimal comma,
  // no "R$": 1234.5 gives 1234,50; empty or unreadable text gives 0,00.
  static std::string money(const std::string& text);
  // An ISO 8601 date or date-time as the day/month/year written in it (the issuer's local
  // date, never converted to UTC); any other text unchanged.
  static std::string date(const std::string& text);
  // Eight digits as 00000-000; anything else unchanged.
  static std::string postal(const std::string& text);
  // Fourteen digits as a CNPJ, eleven as a CPF; anything else unchanged.
  static std::string formattedDoc(const std::string& text);
  // The complementary information with every quote marker ("Orcamento" or "Orçamento",
  // blanks, optionally "Velmora" and blanks, digits; any letter case) written as
  // "Orçamento nº <digits>".
  static std::string complementaryInfo(const std::string& text);

 private:
  LocalStore& _store;
};

}  // namespace velmora
