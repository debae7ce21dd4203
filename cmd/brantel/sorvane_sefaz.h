#pragma once
// --sorvane-sefaz: one NFC-e exchange with the tax authority per run.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "certs.h"
#include "engine_contract.h"

namespace brantel {

struct LocalSEFAZRequest {
  std::string acao;
  std::string certificate_path;
  std::string certificate_password;
  std::string emitente_cnpj;
  std::string uf;
  std::string ambiente;
  std::string chave_acesso;
  std::string xml_assinado;
  std::string protocolo;
  std::string justificativa;
  std::int64_t ano = 0;
  std::int64_t serie = 0;
  std::int64_t numero_inicial = 0;
  std::int64_t numero_final = 0;
};
template <class V>
void describe(LocalSEFAZRequest& r, V& v) {
  v("acao", r.acao);
  v("certificate_path", r.certificate_path);
  v("certificate_password", r.certificate_password);
  v("emitente_cnpj", r.emitente_cnpj);
  v("uf", r.uf);
  v("ambiente", r.ambiente);
  v("chave_acesso", r.chave_acesso);
  v("xml_assinado", r.xml_assinado);
  v("protocolo", r.protocolo);
  v("justificativa", r.justificativa);
  v("ano", r.ano);
  v("serie", r.serie);
  v("numero_inicial", r.numero_inicial);
  v("numero_final", r.numero_final);
}

// Every key but `ok` is omitted when empty.
struct LocalSEFAZResponse {
  bool ok = false;
  std::string acao;
  std::string error;
  std::string uf;
  std::string ambiente;
  std::string autorizador;
  std::string endpoint;
  std::int64_t http_status = 0;
  std::string cstat;
  std::string xmotivo;
  std::int64_t elapsed_ms = 0;
  bool autorizada = false;
  bool cancelada = false;
  bool inutilizada = false;
  std::string xml_pedido;
  std::string protocolo;
  std::string protocolo_cancelamento;
  std::string xml_retorno;
  std::string chave_acesso;
  std::string xml_protocolado;
};
template <class V>
void describe(LocalSEFAZResponse& r, V& v) {
  v("ok", r.ok);
  v("acao", r.acao, kOmitEmpty);
  v("error", r.error, kOmitEmpty);
  v("uf", r.uf, kOmitEmpty);
  v("ambiente", r.ambiente, kOmitEmpty);
  v("autorizador", r.autorizador, kOmitEmpty);
  v("endpoint", r.endpoint, kOmitEmpty);
  v("http_status", r.http_status, kOmitEmpty);
  v("cstat", r.cstat, kOmitEmpty);
  v("xmotivo", r.xmotivo, kOmitEmpty);
  v("elapsed_ms", r.elapsed_ms, kOmitEmpty);
  v("autorizada", r.autorizada, kOmitEmpty);
  v("cancelada", r.cancelada, kOmitEmpty);
  v("inutilizada", r.inutilizada, kOmitEmpty);
  v("xml_pedido", r.xml_pedido, kOmitEmpty);
  v("protocolo", r.protocolo, kOmitEmpty);
  v("protocolo_cancelamento", r.protocolo_cancelamento, kOmitEmpty);
  v("xml_retorno", r.xml_retorno, kOmitEmpty);
  v("chave_acesso", r.chave_acesso, kOmitEmpty);
  v("xml_protocolado", r.xml_protocolado, kOmitEmpty);
}

// The first refusal of a request (checked before any certificate is loaded), or none.
std::optional<std::string> validateLocalSEFAZRequest(const LocalSEFAZRequest& request);

// The NFC-e status service of a state: the authoriser's label, the address and the
// state's two-digit code, or `error`.
struct NFCeStatusEndpoint {
  std::string label;
  std::string url;
  std::string ufCode;
  std::string error;
  bool ok() const { return error.empty(); }
};
// The production address for the environment word exactly "producao", else homologation.
NFCeStatusEndpoint localNFCeStatusEndpointFor(std::string_view uf, std::string_view environment);

// An https address on the official domain: no user, port, query or fragment, and a
// host that ends in "." + the official suffix with something before it.
bool allowedLocalFiscalEndpoint(std::string_view address);

// The status test of the mode: SOAP 1.2, then SOAP 1.1 when the first answer had no
// status code. `answer` gets acao, ok, uf, ambiente, autorizador, endpoint and the
// last exchange's values; an error means no answer came.
std::optional<std::string> localNFCeStatus(const std::string& uf, const std::string& environment,
                                           const LoadedCertificate& certificate, LocalSEFAZResponse& answer);

// The 44 digits of the first `<infNFe` followed by white space and Id="NFe<44 digits>",
// or nullopt when the text holds no such place.
std::optional<std::string> signedDocumentKey(std::string_view xml);

}  // namespace brantel
