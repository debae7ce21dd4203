#pragma once
// --sorvane-sefaz: one NFC-e exchange with the tax authority per run.
#include <cstdint>
#include <string>

#include "engine_json.h"

namespace brantel {

// Request `localSEFAZRequest`.
struct LocalSEFAZRequest {
  std::string acao;
  std::string certificatePath;      // certificate_path
  std::string certificatePassword;  // certificate_password
  std::string emitenteCnpj;         // emitente_cnpj
  std::string uf;
  std::string ambiente;
  std::string chaveAcesso;   // chave_acesso
  std::string xmlAssinado;   // xml_assinado
  std::string protocolo;
  std::string justificativa;
  std::int64_t ano = 0;
  std::int64_t serie = 0;
  std::int64_t numeroInicial = 0;  // numero_inicial
  std::int64_t numeroFinal = 0;    // numero_final
};
void decodeLocalSEFAZRequest(const RecordReader& r, LocalSEFAZRequest& out);

// Answer `localSEFAZResponse`: every key but `ok` is omitted when empty.
struct LocalSEFAZResponse {
  bool ok = false;
  std::string acao;
  std::string error;
  std::string uf;
  std::string ambiente;
  std::string autorizador;
  std::string endpoint;
  std::int64_t httpStatus = 0;  // http_status
  std::string cstat;
  std::string xmotivo;
  std::int64_t elapsedMs = 0;  // elapsed_ms
  bool autorizada = false;
  bool cancelada = false;
  bool inutilizada = false;
  std::string xmlPedido;              // xml_pedido
  std::string protocolo;
  std::string protocoloCancelamento;  // protocolo_cancelamento
  std::string xmlRetorno;             // xml_retorno
  std::string chaveAcesso;            // chave_acesso
  std::string xmlProtocolado;         // xml_protocolado
  Json toJson() const;
};

}  // namespace brantel
