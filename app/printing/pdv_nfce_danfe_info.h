#pragma once
// PdvNfceDanfeInfo: what the DANFE NFC-e prints as the authorised XML states it (issuer,
// consumer, payments, discount, change, other charges), formatted for printing. Missing
// groups give empty texts and zero amounts; only a text that is not XML fails.
#include <string>
#include <vector>

namespace velmora {

struct PdvNfceDanfeInfo {
  std::string issuerName;
  std::string issuerCnpj;
  std::string issuerIe;
  std::string addressLine;
  std::string cityLine;
  std::string consumerLine;
  std::vector<std::string> paymentLines;
  double discount = 0;      // reais
  double change = 0;        // reais
  double otherCharges = 0;  // reais: vOutro + vFrete + vSeg

  // Reads the document; an input error with the XML reader's message when it is not XML.
  static PdvNfceDanfeInfo fromXml(const std::string& xml);

  // The label of an NFC-e payment code ("17" -> "PIX"; unknown: "Meio <code>").
  static std::string paymentLabel(const std::string& code);
  // Digits only, masked when there are 11 (CPF), 14 (CNPJ) or 8 (CEP); else as given.
  static std::string _formatCpf(const std::string& value);
  static std::string _formatCnpj(const std::string& value);
  static std::string _formatCep(const std::string& value);
};

}  // namespace velmora
