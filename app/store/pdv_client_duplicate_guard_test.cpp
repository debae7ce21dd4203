#include "app/store/pdv_client_duplicate_guard.h"

#include <gtest/gtest.h>

#include "app/store/store_testing.h"
#include "testkit/app_error_testing.h"

using namespace velmora;
using namespace velmora::store_testing;
using velmora::testkit::failure;

namespace {

TEST(ClientNormalizedName, CaseAccentsAndBlanksOnly) {
  const std::pair<std::string, std::string> cases[] = {
      {"  JOSÉ   da\tSILVA ", "jose da silva"},
      {"ÁÀÂÃÄ ÉÈÊË ÍÌÎÏ ÓÒÔÕÖ ÚÙÛÜ Ç", "aaaaa eeee iiii ooooo uuuu c"},
      {"Conceição\u00a0\u2003Araújo", "conceicao araujo"},  // no-break and em space
      {"D'Ávila & Cia.", "d'avila & cia."},                 // punctuation stays
      {"Ana-Lima", "ana-lima"},
      {"ÑANDÚ Ltda", "ñandu ltda"},   // ñ is not one of the 23
      {" \tX\xFF  Y \n", "x\xFF y"},  // an invalid byte is kept
      {"", ""},
  };
  for (const auto& [name, normalized] : cases)
    EXPECT_EQ(PdvClientDuplicateGuard::normalizedName(name), normalized) << name;
}

class ClientDuplicateGuard : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    store().database().run(
        "INSERT INTO clients(id, name, document) VALUES "
        "('c1', 'Padaria São João', '11.222.333/0001-81'), ('c2', 'José  da Silva', ''), "
        "('c3', 'Maria Souza', '12345678909'), ('c4', 'Ana Lima', ' \t'), ('c5', 'Rui', ' 987 654 321-00\t')");
  }
  std::string check(const std::string& document, const std::optional<std::string>& clientId, const std::string& name) {
    sqlite::Transaction tx(store().database());
    return failure([&] { PdvClientDuplicateGuard::check(tx, document, clientId, name); });
  }
};

TEST_F(ClientDuplicateGuard, DocumentsThenNames) {
  const std::string sameName =
      "Já existe cliente com este nome e sem identificação suficiente. Confira o cadastro existente ou informe o "
      "CPF/CNPJ correto.";
  struct Case {
    std::string document;
    std::optional<std::string> clientId;
    std::string name;
    std::string expected;
  };
  const std::vector<Case> cases = {
      // A stored document counts without its punctuation, blanks and tabs.
      {"11222333000181", std::nullopt, "Outra",
       "CPF/CNPJ já cadastrado: Padaria São João. Utilize o cadastro existente."},
      {"98765432100", std::nullopt, "Outro", "CPF/CNPJ já cadastrado: Rui. Utilize o cadastro existente."},
      // The document is refused before a name that also matches.
      {"123.456.789-09", std::nullopt, "José da Silva",
       "CPF/CNPJ já cadastrado: Maria Souza. Utilize o cadastro existente."},
      // An edit never meets the client itself.
      {"11222333000181", "c1", "Padaria São João", "(ok)"},
      {"", "c2", "jose da silva", "(ok)"},
      // Without a document: every other client's name.
      {"", std::nullopt, "  JOSE DA  SILVA", sameName},
      {"", std::nullopt, "maria   souza", sameName},
      {"", "c2", "Maria Souza", sameName},
      // With a document: only the names of clients without one (blanks count as none).
      {"52998224725", std::nullopt, "José da Silva", sameName},
      {"52998224725", std::nullopt, "ANA LIMA", sameName},
      {"52998224725", std::nullopt, "Maria Souza", "(ok)"},
      {"", std::nullopt, "Ana-Lima", "(ok)"},  // punctuation is significant
      {"", std::nullopt, "Novo Cliente", "(ok)"},
      {"123", std::nullopt, "Novo", "Informe um CPF/CNPJ com 11 ou 14 dígitos."},
  };
  for (const auto& c : cases)
    EXPECT_EQ(check(c.document, c.clientId, c.name), c.expected) << c.document << " / " << c.name;
}

}  // namespace
