// The NFC-e's runs of the fiscal engine.
#include "app/nfce/nfce_engine_client.h"

#include "app/common/text.h"
#include "app/fiscal_settings/pdv_engine_runner.h"

namespace velmora {

namespace {

constexpr const char* kBrokenPipe = "o motor fiscal fechou a entrada antes de receber a requisição (broken pipe)";

}  // namespace

Json NfceEngineClient::sefaz(std::string request) const {
  const EngineRunMode mode{"--sorvane-sefaz", _limits.sefaz, kSefazTimeout, kEngineMissing, false};
  const EngineRunResult run = _runner.run(mode, std::move(request));
  if (run.inputBroken) throw NfceEngineBrokenPipe(kBrokenPipe);
  const std::string output = text::trim(run.output);
  const std::string errors = text::trim(run.errors);
  const std::string code = std::to_string(run.exitCode);
  if (output.empty())
    throwState(
        "O motor fiscal encerrou sem retornar JSON (código de saída " + code + "). " +
        (errors.empty() ? std::string("Verifique a versão do motor fiscal instalada.") : text::leftUtf16(errors, 480)));
  Json answer = Json::parse(output, nullptr, false);
  if (answer.is_discarded())
    throwState("Resposta inválida do motor fiscal (código " + code +
               "). Nenhuma resposta fiscal estruturada foi recebida. " + text::leftUtf16(errors, 300));
  if (!answer.is_object()) throwState("O motor fiscal retornou JSON em formato inesperado.");
  const auto ok = answer.find("ok");
  const bool succeeded = ok != answer.end() && ok->is_boolean() && ok->get<bool>();
  const auto error = answer.find("error");
  const bool noError =
      error == answer.end() || error->is_null() || (error->is_string() && error->get<std::string>().empty());
  if (run.exitCode != 0 && !succeeded && noError) answer["error"] = "Motor fiscal encerrado com código " + code + ".";
  return answer;
}

Json NfceEngineClient::prepare(std::string request) const {
  const EngineRunMode mode{"--sorvane-preparar", _limits.prepare, kPrepareTimeout,
                           "Motor fiscal local ausente. Reinstale o PDV com o pacote completo.", true};
  const EngineRunResult run = _runner.run(mode, std::move(request));
  Json answer;
  try {
    answer = Json::parse(run.output);
  } catch (const Json::exception& e) {
    throwState(e.what());
  }
  if (!answer.is_object()) throwState("Resposta inválida do motor fiscal local.");
  const auto ok = answer.find("ok");
  if (run.exitCode == 0 && ok != answer.end() && ok->is_boolean() && ok->get<bool>()) return answer;
  const auto error = answer.find("error");
  if (error != answer.end() && error->is_string() && !error->get<std::string>().empty())
    throwState(error->get<std::string>());
  throwState("Motor fiscal retornou falha.");
}

}  // namespace velmora
