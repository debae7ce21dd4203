#pragma once
// --sorvane-nfe55: one NF-e model 55 action per run.
#include <optional>
#include <string>

#include "engine_contract.h"
#include "fiscal_soap.h"

namespace brantel {

struct LocalNFe55Request {
  std::string acao;
  std::string certificate_path;
  std::string certificate_password;
  std::string emitente_cnpj;
  std::string uf;
  std::string ambiente;
  PrepareNFeRequest documento;
  std::string chave_acesso;
  std::string xml_assinado;
  std::string protocolo;
  std::string justificativa;
};
template <class V>
void describe(LocalNFe55Request& r, V& v) {
  v("acao", r.acao);
  v("certificate_path", r.certificate_path);
  v("certificate_password", r.certificate_password);
  v("emitente_cnpj", r.emitente_cnpj);
  v("uf", r.uf);
  v("ambiente", r.ambiente);
  v("documento", r.documento);
  v("chave_acesso", r.chave_acesso);
  v("xml_assinado", r.xml_assinado);
  v("protocolo", r.protocolo);
  v("justificativa", r.justificativa);
}

// `acao` is always written; `documento` (preparar) and `fiscal` (the other actions)
// only when present.
struct LocalNFe55Response {
  bool ok = false;
  std::string acao;
  std::string error;
  std::optional<PrepareNFeResponse> documento;
  std::optional<FiscalOperationResponse> fiscal;
};
template <class V>
void describe(LocalNFe55Response& r, V& v) {
  v("ok", r.ok);
  v("acao", r.acao);
  v("error", r.error, kOmitEmpty);
  v("documento", r.documento, kOmitEmpty);
  v("fiscal", r.fiscal, kOmitEmpty);
}

// The first refusal of a request (checked before any certificate is loaded), or none.
std::optional<std::string> validateLocalNFe55Request(const LocalNFe55Request& request);

}  // namespace brantel
