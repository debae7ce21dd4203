#include "sorvane_nfe55.h"

#include <unistd.h>

#include "sorvane_cli.h"

namespace brantel {
namespace {
constexpr std::string_view kNFe55Fallback = R"({"ok":false,"error":"Falha ao serializar resposta NF-e 55"})";
}  // namespace

void decodeLocalNFe55Request(const RecordReader& r, LocalNFe55Request& out) {
  r.text("acao", out.acao);
  r.text("certificate_path", out.certificatePath);
  r.text("certificate_password", out.certificatePassword);
  r.text("emitente_cnpj", out.emitenteCnpj);
  r.text("uf", out.uf);
  r.text("ambiente", out.ambiente);
  r.text("chave_acesso", out.chaveAcesso);
  r.text("xml_assinado", out.xmlAssinado);
  r.text("protocolo", out.protocolo);
  r.text("justificativa", out.justificativa);
}

Json LocalNFe55Response::toJson() const {
  Json j = Json::object();
  j["ok"] = ok;
  j["acao"] = acao;
  putUnlessEmpty(j, "error", error);
  return j;
}

int runLocalNFe55() {
  LocalNFe55Response answer;
  ModeCleanup cleanup;
  cleanup.defer([&] { writeAnswer(answer.toJson(), kNFe55Fallback); });
  return runGuarded(answer.error, [&] {
    RequestInput input = readRequest(STDIN_FILENO, kNFe55RequestLimit);
    if (!input.ok) {
      answer.error = "Requisição NF-e 55 excede o limite de 4 MB.";
      return 1;
    }
    LocalNFe55Request request;
    if (!decodeRequest(input.bytes, request, decodeLocalNFe55Request)) {
      answer.error = "JSON NF-e 55 inválido";
      return 1;
    }
    answer.acao = request.acao;
    wipeSecret(request.certificatePassword);
    answer.error = kModeNotAvailable;
    return 1;
  });
}

}  // namespace brantel
