#pragma once
// The records of the engine's SEFAZ mode (--sorvane-sefaz), shared by the app (which
// writes the requests and reads the answers) and the engine (which reads and writes
// them): one exchange with the tax authority per run (status, transmission,
// consultation, cancellation event, number voiding).
#include <cstdint>
#include <string>

#include "contract/json_record.h"

namespace velmora::contract {

// The keys of one action and nothing more: the access key, the document, the
// cancellation's protocol and reason and the voided range are left out when empty (the
// status test of the settings page sends no key; the emission's status pre-check does).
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
  bool operator==(const LocalSEFAZRequest&) const = default;
};
template <class V>
void describe(LocalSEFAZRequest& r, V& v) {
  v("acao", r.acao);
  v("certificate_path", r.certificate_path);
  v("certificate_password", r.certificate_password);
  v("emitente_cnpj", r.emitente_cnpj);
  v("uf", r.uf);
  v("ambiente", r.ambiente);
  v("chave_acesso", r.chave_acesso, kOmitEmpty);
  v("xml_assinado", r.xml_assinado, kOmitEmpty);
  v("protocolo", r.protocolo, kOmitEmpty);
  v("justificativa", r.justificativa, kOmitEmpty);
  v("ano", r.ano, kOmitEmpty);
  v("serie", r.serie, kOmitEmpty);
  v("numero_inicial", r.numero_inicial, kOmitEmpty);
  v("numero_final", r.numero_final, kOmitEmpty);
}

// Every key but `ok` is omitted when empty. `error` speaks to the operator; `erro_tecnico`
// holds libcurl's own text when an exchange with the authority failed in transport, for
// the failure log only.
struct LocalSEFAZResponse {
  bool ok = false;
  std::string acao;
  std::string error;
  std::string erro_tecnico;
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
  bool operator==(const LocalSEFAZResponse&) const = default;
};
template <class V>
void describe(LocalSEFAZResponse& r, V& v) {
  v("ok", r.ok);
  v("acao", r.acao, kOmitEmpty);
  v("error", r.error, kOmitEmpty);
  v("erro_tecnico", r.erro_tecnico, kOmitEmpty);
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

}  // namespace velmora::contract
