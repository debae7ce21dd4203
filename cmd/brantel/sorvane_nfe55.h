#pragma once
// --sorvane-nfe55: one NF-e model 55 action per run.
#include <string>

#include "engine_json.h"

namespace brantel {

// Request `localNFe55Request`.
struct LocalNFe55Request {
  std::string acao;
  std::string certificatePath;      // certificate_path
  std::string certificatePassword;  // certificate_password
  std::string emitenteCnpj;         // emitente_cnpj
  std::string uf;
  std::string ambiente;
  std::string chaveAcesso;  // chave_acesso
  std::string xmlAssinado;  // xml_assinado
  std::string protocolo;
  std::string justificativa;
};
void decodeLocalNFe55Request(const RecordReader& r, LocalNFe55Request& out);

// Answer `localNFe55Response`: `acao` is always written.
struct LocalNFe55Response {
  bool ok = false;
  std::string acao;
  std::string error;  // omitted when empty
  Json toJson() const;
};

}  // namespace brantel
