#pragma once
// The request of the engine's SEFAZ mode (--sorvane-sefaz) for the action "status": the
// app's status test writes exactly these six keys; the engine reads them into its own
// request of the mode (the other keys of that request stay empty).
#include <string>

#include "contract/json_record.h"

namespace velmora::contract {

struct LocalSEFAZStatusRequest {
  std::string acao = "status";
  std::string ambiente;  // "producao" or "homologacao"
  std::string uf;
  std::string emitente_cnpj;
  std::string certificate_path;
  std::string certificate_password;
  bool operator==(const LocalSEFAZStatusRequest&) const = default;
};
template <class V>
void describe(LocalSEFAZStatusRequest& r, V& v) {
  v("acao", r.acao);
  v("ambiente", r.ambiente);
  v("uf", r.uf);
  v("emitente_cnpj", r.emitente_cnpj);
  v("certificate_path", r.certificate_path);
  v("certificate_password", r.certificate_password);
}

}  // namespace velmora::contract
