#pragma once
// Test helpers of the NFC-e emission (tests only): the issuer profile of the engine's test
// A1, and a stand-in engine whose answers the test writes per action.
//
// The stand-in keeps every request it receives as last-<action>.json (action "preparar"
// for the preparation mode, else the request's `acao`), appends the action to `calls`,
// and answers with <action>.json, <action>.stderr and the exit status in <action>.exit.
// With <action>.wait present it writes <action>.started and then never answers.
#include <cstdio>
#include <filesystem>
#include <string>

#include "app/common/json.h"
#include "app/fiscal_settings/fiscal_engine_testing.h"
#include "app/fiscal_settings/fiscal_issuer_service.h"
#include "app/platform/secure_storage.h"
#include "app/store/sqlite_db.h"
#include "contract/json_record.h"
#include "contract/sefaz_records.h"
#include "testkit/test_certs.h"
#include "testkit/testkit.h"

namespace velmora::nfce_testing {

inline constexpr const char* kTestKey = "35260311222333000181650010000000011000000010";

// The access key of the stand-in's document number `numero` (44 digits).
inline std::string keyFor(int64_t numero) {
  char digits[10];
  std::snprintf(digits, sizeof digits, "%09lld", static_cast<long long>(numero));
  return std::string("3526031122233300018165001") + digits + "1000000010";
}

// "@KEY@" in an answer stands for the request's access key (in the preparation mode: the
// key of the document's number).
inline constexpr const char* kStandInEngine = R"SH(req="$DIR/req.$$"
cat > "$req"
if [ "$1" = "--sorvane-preparar" ]; then
  acao=preparar
  key=3526031122233300018165001$(printf %09d "$(sed -n 's/.*"numero":\([0-9][0-9]*\).*/\1/p' "$req")")1000000010
else
  acao=$(sed -n 's/.*"acao":"\([a-z]*\)".*/\1/p' "$req")
  key=$(sed -n 's/.*"chave_acesso":"\([0-9]*\)".*/\1/p' "$req")
fi
echo "$acao" >> "$DIR/calls"
mv "$req" "$DIR/last-$acao.json"
if [ -f "$DIR/$acao.wait" ]; then touch "$DIR/$acao.started"; exec sleep 1000; fi
[ -f "$DIR/$acao.stderr" ] && cat "$DIR/$acao.stderr" >&2
[ -f "$DIR/$acao.json" ] && sed "s/@KEY@/$key/g" "$DIR/$acao.json"
exit $(cat "$DIR/$acao.exit" 2>/dev/null || echo 0)
)SH";

class StandInEngine : public fiscal_testing::EngineFolder {
 public:
  StandInEngine() : EngineFolder(kStandInEngine) {
    answer("preparar", signedAnswer());
    contract::LocalSEFAZResponse status;
    status.ok = true;
    status.acao = "status";
    status.cstat = "107";
    status.xmotivo = "Serviço em Operação";
    answer("status", sefazAnswer(status));
    answer("transmitir", authorised("transmitir"));
    answer("consultar", authorised("consultar"));
    contract::LocalSEFAZResponse cancelled;
    cancelled.ok = true;
    cancelled.acao = "cancelar";
    cancelled.http_status = 200;
    cancelled.cstat = "135";
    cancelled.xmotivo = "Evento registrado e vinculado a NF-e";
    cancelled.cancelada = true;
    cancelled.protocolo_cancelamento = "135260000000777";
    cancelled.xml_retorno = "<retEnvEvento/>";
    cancelled.chave_acesso = "@KEY@";
    answer("cancelar", sefazAnswer(cancelled));
  }
  // An answer of the engine's SEFAZ mode, as the engine writes it.
  static Json sefazAnswer(const contract::LocalSEFAZResponse& record) {
    return contract::toJson(contract::encodeRecord(record));
  }
  static Json signedAnswer(const std::string& key = "@KEY@") {
    return Json{{"ok", true},
                {"document",
                 {{"ok", true},
                  {"engine_version", "16.9.10.30"},
                  {"chave_acesso", key},
                  {"xml_assinado", "<NFe><infNFe Id=\"NFe" + key + "\"/></NFe>"},
                  {"xml_sha256", "abc123"},
                  {"assinatura_ok", true},
                  {"xsd_validado", true},
                  {"validacao_estrutural", true},
                  {"qr_code", "https://qr.example"}}},
                {"certificate_subject", "EMPRESA TESTE"}};
  }
  static Json authorised(const std::string& acao) {
    contract::LocalSEFAZResponse a;
    a.ok = true;
    a.acao = acao;
    a.http_status = 200;
    a.cstat = "100";
    a.xmotivo = "Autorizado o uso da NF-e";
    a.autorizada = true;
    a.protocolo = "135260000000123";
    a.chave_acesso = "@KEY@";
    if (acao == "transmitir") a.xml_protocolado = "<nfeProc><chNFe>@KEY@</chNFe></nfeProc>";
    return sefazAnswer(a);
  }
  void answer(const std::string& acao, const Json& body, int exit = 0) {
    testkit::writeFile(*this / (acao + ".json"), body.dump());
    testkit::writeFile(*this / (acao + ".exit"), std::to_string(exit));
  }
  void raw(const std::string& acao, const std::string& out, const std::string& err = "", int exit = 0) {
    testkit::writeFile(*this / (acao + ".json"), out);
    testkit::writeFile(*this / (acao + ".stderr"), err);
    testkit::writeFile(*this / (acao + ".exit"), std::to_string(exit));
  }
  void hang(const std::string& acao) { testkit::writeFile(*this / (acao + ".wait"), ""); }
  // The actions run so far, in order, joined by spaces.
  std::string calls() const {
    std::string out;
    if (!std::filesystem::exists(*this / "calls")) return out;
    for (char c : testkit::readFile(*this / "calls")) out += c == '\n' ? ' ' : c;
    return out.empty() ? out : out.substr(0, out.size() - 1);
  }
  Json request(const std::string& acao) const {
    return Json::parse(testkit::readFile(*this / ("last-" + acao + ".json")));
  }
};

// The issuer profile of the engine's test A1 (CNPJ 11222333000181, São Paulo).
inline void writeIssuerProfile(sqlite::Executor& db, const std::string& certificatePath) {
  db.run(
      "INSERT OR REPLACE INTO fiscal_issuer_profile(id, ie, crt, municipality_code, municipality, address_street, "
      "address_number, address_district, address_zip, qr_url, consulta_url, certificate_path, updated_at) VALUES "
      "(1, '110042490114', '1', '3550308', 'São Paulo', 'Avenida Paulista', '1000', 'Bela Vista', '01310100', "
      "'https://www.homologacao.nfce.fazenda.sp.gov.br/qrcode', "
      "'https://www.homologacao.nfce.fazenda.sp.gov.br/consulta', ?, '2026-01-01T00:00:00.000Z')",
      {certificatePath});
}

inline std::string testA1() { return (testkit::sharedEngineCerts() / "a1-cn.pfx").string(); }
inline std::string testA1Password() { return testkit::readFile(testkit::sharedEngineCerts() / "password"); }

// NFC-e enabled in São Paulo's test environment (series 1 from number 1) for the issuer
// of the test A1, its password in `secrets`.
inline void enableTestA1Emission(sqlite::Executor& db, platform::SecureStorage& secrets) {
  db.run(
      "INSERT INTO fiscal_settings(id, uf, ambiente, serie, next_number, enabled, updated_at) "
      "VALUES (1, 'SP', 2, 1, 1, 1, '2026-01-01T00:00:00.000Z')");
  writeIssuerProfile(db, testA1());
  secrets.write(FiscalIssuerService::_passwordKey(), testA1Password());
}

}  // namespace velmora::nfce_testing
