#pragma once
// Test helpers only: the fake ERP's CNAB store as the CNAB tests start it. One homologated
// Bradesco CNAB 400 wallet with two draft slips, one registered slip and an earlier
// remittance; a profile-driven CNAB 240 wallet not homologated; an Itaú account; the payers;
// a receivable title. The link scenario of erp_testing carries it.
#include <string>
#include <vector>

#include "app/common/json.h"
#include "app/erp/erp_testing.h"

namespace velmora::cnab_testing {

inline Json cnabAccounts() {
  return Json::array({
      {{"id", "acc_bradesco"}, {"banco_codigo", "237"}, {"boleto_layout_cnab", "400"}, {"boleto_homologado", true},
       {"boleto_sequencial_remessa", 5}, {"agencia", "1234"}, {"conta", "12345"}, {"digito_conta", "6"},
       {"boleto_carteira", "9"}, {"boleto_convenio", "4567890"}, {"boleto_especie", "DM"}},
      {{"id", "acc_profile"}, {"banco_codigo", "001"}, {"boleto_layout_cnab", "240"}, {"boleto_homologado", true}},
      {{"id", "acc_itau"}, {"banco_codigo", "341"}, {"boleto_layout_cnab", "400"}, {"boleto_homologado", true}},
  });
}

inline Json cnabSlip(const std::string& id, const std::string& nossoNumero, double valor, const std::string& status,
                     const std::string& wallet = "wal_bradesco", const std::string& account = "acc_bradesco") {
  return Json{{"id", id},           {"status", status},         {"remessa", ""},
              {"nosso_numero", nossoNumero}, {"seu_numero", "NF-" + nossoNumero}, {"valor", valor},
              {"vencimento", "2026-04-10"}, {"integracao", wallet},  {"conta_cobranca", account},
              {"cliente", "cli-1"},  {"modalidade", "cnab"}};
}

// The store: `boletos` b1, b2 (rascunho), b3 (registrado); remessas seq 7 and 3 of the
// Bradesco wallet and 40 of another.
inline Json cnabStore() {
  Json clients = Json::array();
  for (int i = 1; i <= 2; ++i)
    clients.push_back({{"id", "cli-" + std::to_string(i)},
                       {"nome_razao_social", i == 1 ? "Ação Comercial Ltda" : "João da Silva"},
                       {"cpf_cnpj", "11222333000181"},
                       {"cep", "01310100"},
                       {"logradouro", "Rua A"},
                       {"numero", "10"},
                       {"bairro", "Centro"},
                       {"cidade", "São Paulo"},
                       {"uf", "SP"}});
  return Json{
      {"beneficiary_name", "Velmora Comércio Ltda"},
      {"beneficiary_document", "11.222.333/0001-81"},
      {"beneficiary_address", "Av. Paulista, 1000, São Paulo, SP"},
      {"accounts", cnabAccounts()},
      {"integrations",
       Json::array({{{"id", "wal_bradesco"}, {"nome", "Bradesco cobrança"}, {"banco_codigo", "237"},
                     {"layout_cnab", "400"}, {"homologado", true}, {"conta_financeira", "acc_bradesco"}},
                    {{"id", "wal_profile"}, {"nome", "Banco do Brasil"}, {"banco_codigo", "001"},
                     {"layout_cnab", "240"}, {"homologado", false}, {"conta_financeira", "acc_profile"}}})},
      {"clients", clients},
      {"boletos", Json::array({cnabSlip("b1", "123", 10.25, "rascunho"), cnabSlip("b2", "124", 20.5, "rascunho"),
                               cnabSlip("b3", "125", 30, "registrado")})},
      {"remessas", Json::array({{{"id", "rem_anterior_07"}, {"arquivo_nome", "CB100301.REM"}, {"sequencial", 7},
                                 {"integracao", "wal_bradesco"}, {"valor_total", 50}},
                                {{"id", "rem_anterior_03"}, {"arquivo_nome", "CB090301.REM"}, {"sequencial", 3},
                                 {"integracao", "wal_bradesco"}},
                                {{"id", "rem_outra_40"}, {"arquivo_nome", "x.REM"}, {"sequencial", 40},
                                 {"integracao", "wal_profile"}}})},
      {"eligible", Json::array({{{"id", "tit_0001"}, {"codigo", "LAN-0001"}, {"descricao", "Venda a prazo"},
                                 {"vencimento", "2026-05-10"}, {"status", "aberto"}, {"valor", 99.9},
                                 {"cliente", "cli-2"}}})},
  };
}

// The link scenario with the CNAB store (changed by `edit` when given).
inline Json cnabScenario(const Json& store = cnabStore()) {
  Json scenario = erp_testing::linkScenario();
  scenario["cnab_store"] = store;
  return scenario;
}

// The bodies posted to the CNAB action `action`, in order.
inline std::vector<Json> cnabPosts(const erp_testing::FakeErp& fake, const std::string& action) {
  return fake.postedBodies("/api/gestao/sorvane/v1/cnab/" + action);
}

}  // namespace velmora::cnab_testing
