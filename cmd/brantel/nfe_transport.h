#pragma once
// The place of delivery (`entrega`) and the transport group (`transp`) of an NF-e
// model 55. Pure builders; a refusal throws BuildError with the Portuguese text.
#include <string>
#include <vector>

#include "engine_contract.h"

namespace brantel {

// A group's text and the warnings it raised, in order.
struct XmlFragment {
  std::string xml;
  std::vector<std::string> warnings;
};

// The warning of a carrier that is dropped because the freight mode is 9.
inline constexpr const char* kCarrierWithoutTransportWarning =
    "Transportadora cadastrada, mas modalidade de frete é 9 (sem ocorrência de transporte); "
    "os dados da transportadora não foram enviados no XML.";

// `entrega`, identified by its own CNPJ/CPF or, when it has none, by the recipient's.
std::string deliveryXML(const NFeDelivery& delivery, const NFeParty& recipient);
// `transp` with the freight mode, the carrier and the volumes of the request.
XmlFragment transportXML(const PrepareNFeRequest& request);

}  // namespace brantel
