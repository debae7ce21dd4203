#include "sorvane_sefaz.h"

#include <unistd.h>

#include "sorvane_cli.h"

namespace brantel {
namespace {
constexpr std::string_view kSEFAZFallback = R"({"ok":false,"error":"Resposta inválida"})";
}  // namespace

void decodeLocalSEFAZRequest(const RecordReader& r, LocalSEFAZRequest& out) {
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
  r.integer("ano", out.ano);
  r.integer("serie", out.serie);
  r.integer("numero_inicial", out.numeroInicial);
  r.integer("numero_final", out.numeroFinal);
}

Json LocalSEFAZResponse::toJson() const {
  Json j = Json::object();
  j["ok"] = ok;
  putUnlessEmpty(j, "acao", acao);
  putUnlessEmpty(j, "error", error);
  putUnlessEmpty(j, "uf", uf);
  putUnlessEmpty(j, "ambiente", ambiente);
  putUnlessEmpty(j, "autorizador", autorizador);
  putUnlessEmpty(j, "endpoint", endpoint);
  putUnlessEmpty(j, "http_status", httpStatus);
  putUnlessEmpty(j, "cstat", cstat);
  putUnlessEmpty(j, "xmotivo", xmotivo);
  putUnlessEmpty(j, "elapsed_ms", elapsedMs);
  putUnlessEmpty(j, "autorizada", autorizada);
  putUnlessEmpty(j, "cancelada", cancelada);
  putUnlessEmpty(j, "inutilizada", inutilizada);
  putUnlessEmpty(j, "xml_pedido", xmlPedido);
  putUnlessEmpty(j, "protocolo", protocolo);
  putUnlessEmpty(j, "protocolo_cancelamento", protocoloCancelamento);
  putUnlessEmpty(j, "xml_retorno", xmlRetorno);
  putUnlessEmpty(j, "chave_acesso", chaveAcesso);
  putUnlessEmpty(j, "xml_protocolado", xmlProtocolado);
  return j;
}

int runLocalSEFAZ() {
  LocalSEFAZResponse answer;
  ModeCleanup cleanup;
  cleanup.defer([&] { writeAnswer(answer.toJson(), kSEFAZFallback); });
  return runGuarded(answer.error, [&] {
    RequestInput input = readRequest(STDIN_FILENO, kSEFAZRequestLimit);
    if (!input.ok) {
      answer.error = "Solicitação fiscal excede 3 MB.";
      return 1;
    }
    LocalSEFAZRequest request;
    if (!decodeRequest(input.bytes, request, decodeLocalSEFAZRequest)) {
      answer.error = "JSON de diagnóstico fiscal inválido.";
      return 1;
    }
    answer.acao = request.acao;
    wipeSecret(request.certificatePassword);
    answer.error = kModeNotAvailable;
    return 1;
  });
}

}  // namespace brantel
