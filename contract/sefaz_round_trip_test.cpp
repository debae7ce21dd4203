// The app writes the SEFAZ mode's requests from the shared record and reads the answers
// with it; the engine reads and writes the same record. Each direction must give back
// the record it started from, and a request carries the keys of its action only.
#include <gtest/gtest.h>

#include <functional>

#include <nlohmann/json.hpp>

#include "contract/sefaz_records.h"
#include "engine_json.h"    // the engine's answer writer
#include "sorvane_cli.h"    // the engine's request decoding
#include "sorvane_sefaz.h"  // the mode's request checks

using namespace velmora::contract;
using nlohmann::ordered_json;

namespace {

std::vector<std::string> keysOf(const ordered_json& j) {
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  return keys;
}

}  // namespace

TEST(EngineSefazContract, EachActionsRequestRoundTripsWithItsOwnKeys) {
  const std::vector<std::string> common = {"acao", "certificate_path", "certificate_password", "emitente_cnpj",
                                           "uf",   "ambiente",         "chave_acesso"};
  LocalSEFAZRequest base{"status",      "/home/loja/cert \"a1\".pfx", "senha ç \\ </x>", "11222333000181", "SP",
                         "homologacao", std::string(44, '3')};
  struct Case {
    std::string acao;
    std::function<void(LocalSEFAZRequest&)> edit;
    std::vector<std::string> extra;
  };
  const std::vector<Case> cases = {
      {"status", [](LocalSEFAZRequest&) {}, {}},
      {"consultar", [](LocalSEFAZRequest&) {}, {}},
      {"transmitir",
       [](LocalSEFAZRequest& r) { r.xml_assinado = "<NFe><infNFe Id=\"NFe1\"/></NFe>"; },
       {"xml_assinado"}},
      {"cancelar",
       [](LocalSEFAZRequest& r) {
         r.protocolo = "135260000000001";
         r.justificativa = "Cliente desistiu da compra no caixa";
       },
       {"protocolo", "justificativa"}},
      {"inutilizar",
       [](LocalSEFAZRequest& r) {
         r.ano = 26;
         r.serie = 1;
         r.numero_inicial = 10;
         r.numero_final = 12;
       },
       {"ano", "serie", "numero_inicial", "numero_final"}},
  };
  for (const auto& c : cases) {
    LocalSEFAZRequest sent = base;
    sent.acao = c.acao;
    c.edit(sent);
    const ordered_json written = toJson(encodeRecord(sent));  // as the app writes it
    std::vector<std::string> expected = common;
    expected.insert(expected.end(), c.extra.begin(), c.extra.end());
    EXPECT_EQ(keysOf(written), expected) << c.acao;
    std::string text = written.dump();
    LocalSEFAZRequest received;
    ASSERT_TRUE(brantel::decodeRequest(text, received)) << c.acao;  // as --sorvane-sefaz reads it
    EXPECT_EQ(received, sent) << c.acao;
  }
}

TEST(EngineSefazContract, AnswerRoundTrips) {
  LocalSEFAZResponse authorised;
  authorised.ok = true;
  authorised.acao = "transmitir";
  authorised.uf = "SP";
  authorised.ambiente = "homologacao";
  authorised.endpoint = "https://homologacao.nfce.fazenda.sp.gov.br/ws/NFeAutorizacao4.asmx";
  authorised.http_status = 200;
  authorised.cstat = "100";
  authorised.xmotivo = "Autorizado o uso da NF-e";
  authorised.autorizada = true;
  authorised.protocolo = "135260000000001";
  authorised.chave_acesso = std::string(44, '3');
  authorised.xml_protocolado = "<nfeProc><NFe/></nfeProc>";
  LocalSEFAZResponse refused;
  refused.error = "Chave de acesso inválida.";
  LocalSEFAZResponse unreachable;
  unreachable.acao = "status";
  unreachable.error = "Conexão TLS/SEFAZ: falha TLS/HTTP com a SEFAZ: Não foi possível conectar a sefaz.";
  unreachable.erro_tecnico = "falha de comunicação com https://sefaz/ws: Could not resolve host: sefaz (libcurl 6)";
  for (const LocalSEFAZResponse& sent : {authorised, refused, unreachable}) {
    const std::string line = brantel::encodeJson(toJson(encodeRecord(sent)));  // as the engine answers
    const ordered_json tree = ordered_json::parse(line);
    EXPECT_EQ(tree.contains("erro_tecnico"), !sent.erro_tecnico.empty()) << line;
    EXPECT_EQ(decodeRecord<LocalSEFAZResponse>(tree), sent) << line;  // as the app reads
  }
}

// The settings page's status test: exactly six keys, every one arriving as written.
TEST(EngineSefazContract, TheStatusTestSendsSixKeys) {
  LocalSEFAZRequest sent;
  sent.acao = "status";
  sent.ambiente = "homologacao";
  sent.uf = "SP";
  sent.emitente_cnpj = "11222333000181";
  sent.certificate_path = "/home/loja/certificados/empresa teste.pfx";
  sent.certificate_password = "senha \"secreta\" ç \\ </x>";
  const ordered_json written = toJson(encodeRecord(sent));  // as the app writes it
  const std::vector<std::string> keys = keysOf(written);
  EXPECT_EQ(keys, (std::vector<std::string>{"acao", "certificate_path", "certificate_password", "emitente_cnpj", "uf",
                                            "ambiente"}));
  std::string text = written.dump();
  brantel::LocalSEFAZRequest received;
  ASSERT_TRUE(brantel::decodeRequest(text, received));  // as --sorvane-sefaz reads it
  EXPECT_EQ(received.acao, "status");
  EXPECT_EQ(received.ambiente, sent.ambiente);
  EXPECT_EQ(received.uf, sent.uf);
  EXPECT_EQ(received.emitente_cnpj, sent.emitente_cnpj);
  EXPECT_EQ(received.certificate_path, sent.certificate_path);
  EXPECT_EQ(received.certificate_password, sent.certificate_password);
  EXPECT_EQ(received.chave_acesso, "");
  EXPECT_EQ(received.serie, 0);
  EXPECT_FALSE(brantel::validateLocalSEFAZRequest(received).has_value());
}
