/*
 * Builds the parameter of the version 3 NFC-e QR code and checks that configured NFC-e addresses
 * are https addresses under the official domain. The parameter starts with the access key, the
 * version 3 and the environment code. In offline contingency (tipo_emissao "9") it is extended
 * with the day, total and recipient, that text is signed over its SHA-1 digest, and the base64
 * signature is appended. officialNfceAddressError parses scheme, authority, an optional bracketed
 * host and the port by hand, then accepts only hosts under kOfficialDomainSuffix.
 */
#include "nfce_qrcode.h"

#include <cstdio>

#include "endpoints.h"
#include "nfe_format.h"

namespace brantel {
namespace {

std::string baseParameter(std::string_view accessKey, const PrepareNFeRequest& request) {
  // tpAmb turns "producao" into "1" and "homologacao" into "2", as the tests expect.
  return std::string(accessKey) + "|3|" + tpAmb(request.ambiente);
}

}  // namespace

std::string offlineQrSignedText(std::string_view accessKey, const EmissionTime& emission, double vNF,
                                const PrepareNFeRequest& request) {
  char day[4];
  // The day comes from the emission's own offset: 01:30 UTC seen at UTC-3 gives "05", the day
  // before.
  std::snprintf(day, sizeof day, "%02d", civilTime(emission).day);
  std::string tpIdDest;
  std::string idDest;
  std::string cnpj = text::digitsOnly(request.destinatario.cnpj);
  std::string cpf = text::digitsOnly(request.destinatario.cpf);
  // A 14-digit CNPJ wins over a CPF when both are filled; with neither, both fields stay empty and
  // the text ends in "|48.30||".
  if (cnpj.size() == 14) {
    tpIdDest = "1";
    idDest = cnpj;
  } else if (cpf.size() == 11) {
    tpIdDest = "2";
    idDest = cpf;
  }
  return baseParameter(accessKey, request) + "|" + day + "|" + moneyText(vNF) + "|" + tpIdDest + "|" + idDest;
}

NfceQrCode buildNFCeQRCodeV3(std::string_view accessKey, const EmissionTime& emission, double vNF,
                             const PrepareNFeRequest& request, const SigningCertificate& certificate) {
  std::string base = text::trim(request.qrcode_url);
  // Checked first, so a blank address fails for normal emission too.
  if (base.empty()) throw BuildError("URL de QR-Code da NFC-e não configurada para a UF do emitente");
  std::string p = baseParameter(accessKey, request);
  if (request.tipo_emissao == "9") {
    std::string signedText = offlineQrSignedText(accessKey, emission, vNF, request);
    // Only contingency needs a signer; normal emission works with an empty certificate.
    if (certificate.signer == nullptr) throw BuildError("certificado sem assinador para QR Code offline");
    std::string signature;
    try {
      signature = signSha1Digest(certificate, sha1(signedText));
    } catch (const BuildError& e) {
      // Keeps the signer's own message after a fixed prefix, so the caller sees both.
      throw BuildError(std::string("não foi possível assinar QR Code offline: ") + e.what());
    }
    p = signedText + "|" + base64Encode(signature);
  }
  // An address that already carries a query gets "&p=", any other gets "?p=".
  bool hasQuery = base.find('?') != std::string::npos;
  return {base + (hasQuery ? "&" : "?") + "p=" + p, text::trim(request.consulta_url)};
}

std::optional<std::string> officialNfceAddressError(std::string_view url) {
  static const std::string kNotHttps = "Configure os endereços HTTPS oficiais da NFC-e para a UF.";
  std::string text = text::trim(url);
  // Runs after trimming, so only spaces, control bytes and DEL inside the address are refused.
  for (char c : text) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return kNotHttps;
  }
  std::size_t colon = text.find(':');
  // The scheme comparison ignores case, so "HTTPS:" passes; a text without a colon has no scheme
  // and is refused.
  if (colon == std::string::npos || text::toLower(text.substr(0, colon)) != "https") return kNotHttps;
  if (text.compare(colon + 1, 2, "//") != 0) return kNotHttps;
  std::size_t start = colon + 3;
  std::size_t end = text.find_first_of("/?#", start);
  std::string authority = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
  if (authority.find('@') != std::string::npos) return kNotHttps;
  std::string host = authority;
  std::string port;
  // A bracketed host runs up to ']' and whatever follows must start with ':'; otherwise the last
  // ':' splits host from port.
  if (!host.empty() && host.front() == '[') {
    std::size_t close = host.find(']');
    if (close == std::string::npos) return kNotHttps;
    port = host.substr(close + 1);
    host = host.substr(1, close - 1);
    if (!port.empty() && port.front() != ':') return kNotHttps;
    if (!port.empty()) port.erase(0, 1);
  } else if (std::size_t portColon = host.rfind(':'); portColon != std::string::npos) {
    port = host.substr(portColon + 1);
    host = host.substr(0, portColon);
  }
  // An empty port, as in "host:", passes; any non-digit is refused.
  for (char c : port) {
    if (c < '0' || c > '9') return kNotHttps;
  }
  if (host.empty()) return kNotHttps;
  host = text::toLower(host);
  std::string suffix(kOfficialDomainSuffix);
  // Either the bare suffix, or at least one character, a dot and the suffix: "fakegov.br" ends in
  // "gov.br" but has 'k' before it and is refused.
  bool official = host == suffix || (host.size() > suffix.size() + 1 &&
                                     host.compare(host.size() - suffix.size(), suffix.size(), suffix) == 0 &&
                                     host[host.size() - suffix.size() - 1] == '.');
  if (!official) return "Os endereços NFC-e devem pertencer a domínios oficiais ." + suffix + ".";
  return std::nullopt;
}

}  // namespace brantel
