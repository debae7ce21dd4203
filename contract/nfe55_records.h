#pragma once
// The records of the engine's NF-e model 55 mode (--sorvane-nfe55), shared by the app
// (which writes the requests and reads the answers) and the engine (which reads and
// writes them): one action per run, preparar (build and sign the document), transmitir,
// consultar and cancelar, and the result of one operation with the tax authority that
// the last three answer with.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "contract/json_record.h"
#include "contract/nfe_records.h"

namespace velmora::contract {

// The result of one operation with the tax authority. Keys in this order; every key
// but ok, ambiente, endpoint, http_status, xsd_validado and elapsed_ms is left out
// when false, 0 or empty.
struct FiscalOperationResponse {
  bool ok = false;
  bool autorizada = false;
  bool cancelada = false;
  bool inutilizada = false;
  bool carta_correcao = false;
  std::string ambiente;
  std::string endpoint;
  std::int64_t http_status = 0;
  std::string cstat;
  std::string xmotivo;
  std::string chave_acesso;
  std::string protocolo;
  std::string protocolo_autorizacao;
  std::string protocolo_cancelamento;
  std::string dh_recbto;
  std::string dh_cancelamento;
  std::string recibo;
  std::string xml_pedido;
  std::string xml_retorno;
  std::string xml_protocolado;
  std::string schema_referencia;
  bool xsd_validado = false;
  std::string xsd_validador;
  std::string diagnostico_resumo;
  std::vector<FiscalDiagnostic> diagnosticos;
  std::int64_t elapsed_ms = 0;
  bool operator==(const FiscalOperationResponse&) const = default;
};
template <class V>
void describe(FiscalOperationResponse& r, V& v) {
  v("ok", r.ok);
  v("autorizada", r.autorizada, kOmitEmpty);
  v("cancelada", r.cancelada, kOmitEmpty);
  v("inutilizada", r.inutilizada, kOmitEmpty);
  v("carta_correcao", r.carta_correcao, kOmitEmpty);
  v("ambiente", r.ambiente);
  v("endpoint", r.endpoint);
  v("http_status", r.http_status);
  v("cstat", r.cstat, kOmitEmpty);
  v("xmotivo", r.xmotivo, kOmitEmpty);
  v("chave_acesso", r.chave_acesso, kOmitEmpty);
  v("protocolo", r.protocolo, kOmitEmpty);
  v("protocolo_autorizacao", r.protocolo_autorizacao, kOmitEmpty);
  v("protocolo_cancelamento", r.protocolo_cancelamento, kOmitEmpty);
  v("dh_recbto", r.dh_recbto, kOmitEmpty);
  v("dh_cancelamento", r.dh_cancelamento, kOmitEmpty);
  v("recibo", r.recibo, kOmitEmpty);
  v("xml_pedido", r.xml_pedido, kOmitEmpty);
  v("xml_retorno", r.xml_retorno, kOmitEmpty);
  v("xml_protocolado", r.xml_protocolado, kOmitEmpty);
  v("schema_referencia", r.schema_referencia, kOmitEmpty);
  v("xsd_validado", r.xsd_validado);
  v("xsd_validador", r.xsd_validador, kOmitEmpty);
  v("diagnostico_resumo", r.diagnostico_resumo, kOmitEmpty);
  v("diagnosticos", r.diagnosticos, kOmitEmpty);
  v("elapsed_ms", r.elapsed_ms);
}

// One request of the mode; keys outside it are ignored and missing keys are empty.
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
  bool operator==(const LocalNFe55Request&) const = default;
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
// only when present. `error` speaks to the operator; `erro_tecnico`, left out when empty,
// holds libcurl's own text when an exchange with the authority failed in transport, for
// the failure log only.
struct LocalNFe55Response {
  bool ok = false;
  std::string acao;
  std::string error;
  std::string erro_tecnico;
  std::optional<PrepareNFeResponse> documento;
  std::optional<FiscalOperationResponse> fiscal;
  bool operator==(const LocalNFe55Response&) const = default;
};
template <class V>
void describe(LocalNFe55Response& r, V& v) {
  v("ok", r.ok);
  v("acao", r.acao);
  v("error", r.error, kOmitEmpty);
  v("erro_tecnico", r.erro_tecnico, kOmitEmpty);
  v("documento", r.documento, kOmitEmpty);
  v("fiscal", r.fiscal, kOmitEmpty);
}

}  // namespace velmora::contract
