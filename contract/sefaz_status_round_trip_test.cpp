// The app writes the status request of the SEFAZ mode from the shared record; the engine
// reads it into its own request of the mode. Exactly the six keys travel, and every one
// arrives as written.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "contract/sefaz_status_records.h"
#include "sorvane_cli.h"    // the engine's request decoding
#include "sorvane_sefaz.h"  // the mode's request

using namespace velmora::contract;
using nlohmann::ordered_json;

TEST(EngineSefazContract, StatusRequestRoundTrips) {
  LocalSEFAZStatusRequest sent;
  sent.ambiente = "homologacao";
  sent.uf = "SP";
  sent.emitente_cnpj = "11222333000181";
  sent.certificate_path = "/home/loja/certificados/empresa teste.pfx";
  sent.certificate_password = "senha \"secreta\" ç \\ </x>";
  const ordered_json written = toJson(encodeRecord(sent));  // as the app writes it
  std::vector<std::string> keys;
  for (auto it = written.begin(); it != written.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"acao", "ambiente", "uf", "emitente_cnpj", "certificate_path",
                                            "certificate_password"}));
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
