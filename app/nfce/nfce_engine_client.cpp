// The NFC-e's runs of the fiscal engine.
#include "app/nfce/nfce_engine_client.h"

#include <optional>

#include "app/common/peer_json.h"
#include "app/common/text.h"
#include "app/platform/engine_request_line.h"
#include "app/platform/pdv_engine_runner.h"

namespace velmora {

namespace {

// Thrown as NfceEngineBrokenPipe only by sefaz, when the runner reports that the engine closed its
// input early.
constexpr const char* kBrokenPipe = "o motor fiscal fechou a entrada antes de receber a requisição (broken pipe)";

// The answer object as the contract's record; none when a value has the wrong type.
template <class R>
std::optional<R> decodeAnswer(const Json& answer) {
  // Only RecordDecodeError becomes an empty optional; any other exception from decoding reaches
  // the caller.
  try {
    return contract::decodeRecord<R>(answer);
  } catch (const contract::RecordDecodeError&) {
    return std::nullopt;
  }
}

}  // namespace

contract::LocalSEFAZResponse NfceEngineClient::sefaz(contract::LocalSEFAZRequest request) const {
  const EngineRunMode mode{"--sorvane-sefaz", _limits.sefaz, kSefazTimeout, kEngineMissing, false};
  const EngineRunResult run = _runner.run(mode, engineRequestLine(request, request.certificate_password));
  // Checked before the output is read, so whatever the engine printed after a broken pipe is never
  // decoded.
  if (run.inputBroken) throw NfceEngineBrokenPipe(kBrokenPipe);
  const std::string output = text::trim(run.output);
  const std::string errors = text::trim(run.errors);
  const std::string code = std::to_string(run.exitCode);
  // With empty trimmed output the message carries the exit code plus the first 480 UTF-16 units of
  // stderr, or a hint about the engine version when stderr is empty too.
  if (output.empty())
    throwState(
        "O motor fiscal encerrou sem retornar JSON (código de saída " + code + "). " +
        (errors.empty() ? std::string("Verifique a versão do motor fiscal instalada.") : text::leftUtf16(errors, 480)));
  const Json tree = parsePeerJson(output);
  if (tree.is_discarded())
    throwState("Resposta inválida do motor fiscal (código " + code +
               "). Nenhuma resposta fiscal estruturada foi recebida. " + text::leftUtf16(errors, 300));
  std::optional<contract::LocalSEFAZResponse> answer;
  // A tree that parses but is not an object, such as an array, leaves the answer empty and gets
  // the same message as a failed decode.
  if (tree.is_object()) answer = decodeAnswer<contract::LocalSEFAZResponse>(tree);
  if (!answer) throwState("O motor fiscal retornou JSON em formato inesperado.");
  keepEngineTechnicalText(mode, run, answer->erro_tecnico);
  // Example: exit status 2, ok false and an empty error give "Motor fiscal encerrado com código
  // 2."; an answer with ok true keeps its fields whatever the exit status.
  if (run.exitCode != 0 && !answer->ok && answer->error.empty())
    answer->error = "Motor fiscal encerrado com código " + code + ".";
  return std::move(*answer);
}

// Unlike sefaz, the output is parsed untrimmed, inputBroken is not checked, and the parser's own
// error text is thrown.
contract::LocalSignResponse NfceEngineClient::prepare(contract::LocalSignRequest request) const {
  const EngineRunMode mode{"--sorvane-preparar", _limits.prepare, kPrepareTimeout,
                           "Motor fiscal local ausente. Reinstale o PDV com o pacote completo.", true};
  const EngineRunResult run = _runner.run(mode, engineRequestLine(request, request.certificate_password));
  std::string error;
  const Json tree = parsePeerJson(run.output, &error);
  if (tree.is_discarded()) throwState(error);
  std::optional<contract::LocalSignResponse> answer;
  if (tree.is_object()) answer = decodeAnswer<contract::LocalSignResponse>(tree);
  if (!answer) throwState("Resposta inválida do motor fiscal local.");
  // Both conditions are needed: exit status 0 with ok false, or ok true with a nonzero exit
  // status, goes on to the failure messages below.
  if (run.exitCode == 0 && answer->ok) return std::move(*answer);
  if (!answer->error.empty()) throwState(answer->error);
  throwState("Motor fiscal retornou falha.");
}

}  // namespace velmora
