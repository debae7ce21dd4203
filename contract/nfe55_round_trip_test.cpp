// The app writes the NF-e 55 mode's requests from the shared records and reads its
// answers with them; the engine reads and writes the same records. Each direction must
// give back the record it started from.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "contract/nfe55_records.h"
#include "engine_json.h"     // the engine's answer writer
#include "sorvane_cli.h"     // the engine's request decoding
#include "sorvane_nfe55.h"   // the mode's request checks

using namespace velmora::contract;
using nlohmann::ordered_json;

// Builds one request per action (preparar, transmitir, cancelar) from a shared base and checks
// that the app's encoding, read back by the engine's decoder, gives an equal record.
TEST(EngineNfe55Contract, EachActionsRequestRoundTrips) {
  LocalNFe55Request base;
  // The path's embedded quotes and the password's cedilla, backslash and markup must be escaped by
  // the writer and restored by the reader; any loss shows up as inequality at the final check.
  base.certificate_path = "/home/loja/cert \"a1\".pfx";
  base.certificate_password = "senha ç \\ </x>";
  base.emitente_cnpj = "11222333000181";
  base.uf = "SP";
  base.ambiente = "homologacao";
  LocalNFe55Request prepare = base;
  prepare.acao = "preparar";
  prepare.documento.modelo = "55";
  prepare.documento.serie = "1";
  prepare.documento.numero = 5;
  prepare.documento.ambiente = "homologacao";
  prepare.documento.natureza_operacao = "Venda de mercadoria";
  prepare.documento.itens.resize(1);
  prepare.documento.itens[0].descricao = "Café torrado 500 g";
  prepare.documento.itens[0].quantidade = 0.375;
  LocalNFe55Request send = base;
  send.acao = "transmitir";
  send.chave_acesso = "35260111222333000181550010000000051000000051";
  send.xml_assinado = "<NFe><infNFe Id=\"NFe1\"/></NFe>";
  LocalNFe55Request cancel = base;
  cancel.acao = "cancelar";
  cancel.chave_acesso = send.chave_acesso;
  cancel.protocolo = "135260000000001";
  cancel.justificativa = "Cliente desistiu da compra no balcão";
  // Each copy leaves the fields it did not set empty, so transmitir and cancelar also carry a
  // default documento, which must come back default as well.
  for (const LocalNFe55Request& sent : {prepare, send, cancel}) {
    const ordered_json written = toJson(encodeRecord(sent));  // as the app writes it
    // acao comes first because the record's describe lists it first and the writer keeps that
    // order.
    EXPECT_EQ(written.begin().key(), "acao");
    std::string text = written.dump();
    LocalNFe55Request received;
    // decodeRequest answers with a bool; ASSERT ends the test on failure before a partly filled
    // record is compared.
    ASSERT_TRUE(brantel::decodeRequest(text, received)) << sent.acao;  // as --sorvane-nfe55 reads it
    EXPECT_EQ(received, sent) << sent.acao;
  }
}

// Encodes four answers through the engine's writer, parses the line back, checks that documento,
// fiscal, error and erro_tecnico appear exactly when set, then that the app's decoder rebuilds the
// record.
TEST(EngineNfe55Contract, AnswersRoundTripAndLeaveOutWhatIsAbsent) {
  LocalNFe55Response prepared;
  prepared.ok = true;
  prepared.acao = "preparar";
  prepared.documento.emplace();
  prepared.documento->ok = true;
  // A 44-character key: twenty 3s, then 55, then twenty-two 1s.
  prepared.documento->chave_acesso = std::string(20, '3') + "55" + std::string(22, '1');
  prepared.documento->xml_assinado = "<NFe xmlns=\"http://www.portalfiscal.inf.br/nfe\"/>";
  LocalNFe55Response authorised;
  authorised.ok = true;
  authorised.acao = "transmitir";
  authorised.fiscal.emplace();
  authorised.fiscal->autorizada = true;
  authorised.fiscal->cstat = "100";
  authorised.fiscal->xmotivo = "Autorizado o uso da NF-e";
  authorised.fiscal->protocolo = "135260000000001";
  authorised.fiscal->xml_protocolado = "<nfeProc><NFe/><protNFe/></nfeProc>";
  // refused and unreachable carry neither documento nor fiscal; only unreachable has erro_tecnico,
  // so the pair covers both sides of that key's omission.
  LocalNFe55Response refused;
  refused.acao = "cancelar";
  refused.error = "justificativa entre 15 e 255 caracteres";
  LocalNFe55Response unreachable;
  unreachable.acao = "consultar";
  unreachable.error = "falha TLS/HTTP com a SEFAZ: Não foi possível conectar a sefaz.";
  unreachable.erro_tecnico = "falha de comunicação com https://sefaz/ws: Could not resolve host: sefaz (libcurl 6)";
  for (const LocalNFe55Response& sent : {prepared, authorised, refused, unreachable}) {
    const std::string line = brantel::encodeJson(toJson(encodeRecord(sent)));      // as the engine answers
    const ordered_json tree = ordered_json::parse(line);
    EXPECT_EQ(tree.contains("documento"), sent.documento.has_value()) << line;
    EXPECT_EQ(tree.contains("fiscal"), sent.fiscal.has_value()) << line;
    EXPECT_EQ(tree.contains("error"), !sent.error.empty()) << line;
    EXPECT_EQ(tree.contains("erro_tecnico"), !sent.erro_tecnico.empty()) << line;
    // Equality also needs every key left out of fiscal and of the record itself to decode back to
    // its default.
    EXPECT_EQ(decodeRecord<LocalNFe55Response>(tree), sent) << line;  // as the app reads
  }
}
