/*
 * Defines the bank-account fields, their help texts and the checks that turn the form's texts into
 * the account object sent to the ERP. fields() gives each key its label, required flag and initial
 * text, and Input::text falls back to that initial when the form holds no text for a key. collect
 * validates the bank codes, agency and account, the CNAB wallet data and the balance date, then
 * builds the object with number() and json(), checking percentages last. save checks
 * settings.manage before calling the ERP route, and two builders word a failure that happened
 * after or before the request left.
 */
#include "app/finance/pdv_finance_bank_rules.h"

#include <chrono>
#include <cmath>

#include "app/common/app_error.h"
#include "app/common/clock.h"
#include "app/common/peer_json.h"
#include "app/common/text.h"
#include "app/erp/erp_bridge_production.h"
#include "app/finance/bradesco_boleto_pdf_service.h"
#include "app/finance/erp_finance_routes.h"
#include "app/finance/pdv_finance_local_rules.h"
#include "app/store/local_store.h"
#include "contract/json_depth.h"

namespace velmora::finance::bank {

namespace {

// Caps both JSON fields in UTF-16 units, the same 15000 as their field length; the refusal text
// repeats the number, so both must change together.
constexpr size_t kMaxBankJsonChars = 15000;

struct BankHelpText {
  const char* key;
  const char* text;
};
// Looked up by key in help(); a key without an entry, such as "nome", gets empty text, and the
// form then shows no help button for it.
const BankHelpText kBankHelpTexts[] = {
    {"banco_codigo",
     "COMPE é o número oficial de três dígitos que identifica o banco nas operações bancárias e nos arquivos de "
     "remessa. Exemplo: Bradesco 237. Consulte o banco ou seu contrato de cobrança; não use números aleatórios."},
    {"banco_ispb",
     "ISPB identifica uma instituição participante do Sistema de Pagamentos Brasileiro. Possui oito dígitos. Nem "
     "sempre coincide com o código COMPE. Confira no seu banco."},
    {"boleto_layout_cnab",
     "CNAB é o padrão de arquivo usado para trocar informações de cobrança com o banco. Os formatos 240 e 400 têm "
     "registros diferentes. A escolha deve ser exatamente a prevista no contrato bancário."},
    {"boleto_layout_versao",
     "Versão específica das regras do CNAB adotadas pelo banco. Pode variar entre instituições e contratos. Utilize "
     "o manual de cobrança fornecido pelo banco."},
    {"boleto_carteira",
     "A carteira identifica a modalidade de cobrança de boletos contratada com o banco. Não é o número da conta. "
     "Confira no seu convênio de cobrança."},
    {"boleto_convenio",
     "Número do contrato ou convênio que autoriza sua empresa a registrar boletos no banco. Algumas instituições "
     "usam o código do beneficiário no lugar do convênio."},
    {"boleto_codigo_beneficiario",
     "Código da sua empresa como beneficiária de cobrança, informado pelo banco. É diferente de CNPJ, agência e "
     "conta em algumas instituições."},
    {"boleto_nosso_numero_inicial",
     "Número inicial da sequência de identificação dos boletos no banco. O banco define as regras, os dígitos e o "
     "intervalo permitido. Não duplique números já utilizados."},
    {"boleto_sequencial_remessa",
     "Número incremental que identifica cada arquivo de remessa enviado ao banco. Deve continuar a sequência "
     "anterior para evitar rejeições ou duplicidades."},
    {"boleto_especie",
     "Espécie do documento de cobrança. Exemplos: DM (duplicata mercantil) e DS (duplicata de serviços), conforme "
     "operação e manual bancário."},
    {"boleto_aceite",
     "Indica se o pagador aceitou formalmente o título. N significa sem aceite; A significa com aceite. Deve "
     "refletir o documento comercial."},
    {"boleto_protesto_dias",
     "Prazo em dias para solicitar protesto após o vencimento, quando autorizado e contratado com o banco. Use 0 "
     "caso não haja instrução de protesto."},
    {"boleto_baixa_dias",
     "Prazo para o banco efetuar baixa automática de títulos vencidos, conforme o convênio. Isso não é a baixa de "
     "pagamento no ERP."},
    {"boleto_juros_percentual",
     "Juros aplicáveis ao boleto em atraso, conforme contrato e regras do banco. Confirme a periodicidade prevista "
     "no layout."},
    {"boleto_multa_percentual",
     "Multa cobrada por atraso no boleto, quando prevista na cobrança e permitida pelo contrato."},
    {"boleto_instrucoes",
     "Orientações que serão enviadas ao banco e podem aparecer no boleto, como prazos e orientações de pagamento."},
    {"boleto_diretorio_remessa",
     "Pasta opcional para salvar os arquivos de remessa gerados. Não significa envio automático ao banco."},
    {"boleto_configuracao_layout",
     "Configuração avançada em JSON: um conjunto de campos no formato {\"campo\":\"valor\"}, usado para parâmetros "
     "adicionais específicos do layout. Só preencha seguindo instruções técnicas do banco. Nunca coloque senhas ou "
     "tokens."},
    {"boleto_ocorrencias_layout",
     "JSON com códigos de eventos devolvidos nos arquivos de retorno do banco, por exemplo registro, rejeição, "
     "liquidação ou baixa. Use apenas a tabela oficial do manual CNAB."},
};

// Trimmed text, with the field's initial text when the form holds none for the key.
std::string bankTrimmed(const Input& input, const char* key) { return text::trim(input.text(key)); }

// "AAAA-MM-DD" of a real calendar day.
bool bankCalendarDate(const std::string& text) { return parseIsoDay(text).has_value(); }

}  // namespace

const std::vector<Field>& fields() {
  // Built once on first call. After the required flag come the maximum length (3 for
  // banco_codigo), then, where given, the initial text (saldo_inicial "0", the JSON fields "{}")
  // and the placeholder ("237").
  static const std::vector<Field> all = {
      {"nome", "Nome da conta", true},
      {"banco_codigo", "Código COMPE", true, 3, 1, "", "237", true},
      {"banco_ispb", "ISPB", false, 8, 1, "", "", true},
      {"banco_nome", "Nome do banco", true},
      {"agencia", "Agência", true, 15},
      {"conta", "Conta", true, 25},
      {"digito_conta", "Dígito", false, 5},
      {"pix_chave", "Chave Pix (opcional)", false, 180},
      {"saldo_inicial", "Saldo inicial (R$)", false, 150, 1, "0", "", true},
      {"saldo_data", "Data do saldo", false, 10, 1, "", "AAAA-MM-DD"},
      {"observacoes", "Observações", false, 1000, 2},
      {"boleto_layout_versao", "Versão do layout", false, 150, 1, "", "Conforme contrato do banco", false, true},
      {"boleto_carteira", "Carteira", true, 15, 1, "", "", false, true},
      {"boleto_convenio", "Convênio", false, 35, 1, "", "", false, true},
      {"boleto_codigo_beneficiario", "Código beneficiário", false, 35, 1, "", "", false, true},
      {"boleto_nosso_numero_inicial", "Nosso número inicial", false, 25, 1, "1", "", false, true},
      {"boleto_sequencial_remessa", "Sequencial da remessa", false, 12, 1, "1", "", true, true},
      {"boleto_especie", "Espécie documento", false, 10, 1, "DM", "", false, true},
      {"boleto_protesto_dias", "Protesto (dias)", false, 150, 1, "0", "", true, true},
      {"boleto_baixa_dias", "Baixa após (dias)", false, 150, 1, "0", "", true, true},
      {"boleto_juros_percentual", "Juros (%)", false, 150, 1, "0", "", true, true},
      {"boleto_multa_percentual", "Multa (%)", false, 150, 1, "0", "", true, true},
      {"boleto_instrucoes", "Instruções ao banco", false, 1000, 3, "", "", false, true},
      {"boleto_diretorio_remessa", "Diretório para remessas", false, 300, 1, "", "", false, true},
      {"boleto_configuracao_layout", "Configuração do layout (JSON)", false, 15000, 3, "{}", "", false, true},
      {"boleto_ocorrencias_layout", "Códigos de ocorrência (JSON)", false, 15000, 3, "{}", "", false, true},
  };
  return all;
}

const Field* field(const std::string& key) {
  // Linear search; the pointer points into the static vector and stays valid for the program's
  // life.
  for (const Field& f : fields())
    if (key == f.key) return &f;
  return nullptr;
}

std::string help(const std::string& key) {
  for (const BankHelpText& h : kBankHelpTexts)
    if (key == h.key) return h.text;
  return {};
}

const char* homologationHelp() {
  return "Depois de salvar a conta no ERP, selecione Homologação CNAB na lista de Contas Bancárias. É possível "
         "preparar remessa de teste e importar o retorno no próprio PDV. O banco precisa aprovar a carteira; não "
         "basta marcar um campo no sistema.";
}

std::string Input::text(const std::string& key) const {
  // Only an absent key falls back to the initial, so a field cleared to "" stays empty instead of
  // turning back to "0" or "{}".
  if (const auto it = texts.find(key); it != texts.end()) return it->second;
  const Field* f = field(key);
  return f ? f->initial : "";
}

Json number(const Input& input, const std::string& key, bool whole) {
  std::string text = text::trim(input.text(key));
  // A cleared numeric field counts as zero, not as an error.
  if (text.empty()) return whole ? Json(0) : Json(0.0);
  // With a comma, every dot is dropped and the comma becomes the point: "1.234,56" gives
  // "1234.56". Without a comma a dot stays decimal, so "1.234" reads as 1.234.
  if (text.find(',') != std::string::npos) {
    std::string plain;
    for (const char c : text)
      if (c != '.') plain += c == ',' ? '.' : c;
    text = std::move(plain);
  }
  const auto value = readPlainDecimal(text);
  // Whole values must have no fraction and be at most 9e15, which keeps the int64 cast in range;
  // "2.5" protest days is refused with the key in the text.
  if (!value || (whole && (*value != std::floor(*value) || *value > 9e15)))
    throwInput("Valor inválido para " + key + ".");
  if (whole) return Json(static_cast<int64_t>(*value));
  return Json(*value);
}

Json json(const Input& input, const std::string& key) {
  const std::string text = text::trim(input.text(key));
  if (text.empty()) return Json::object();
  // Length is measured in UTF-16 units and checked before depth and parsing, so oversized text is
  // never parsed.
  if (text::utf16Length(text) > static_cast<int>(kMaxBankJsonChars))
    throwInput("JSON de " + key + " excede 15000 caracteres.");
  if (!contract::jsonDepthWithin(text)) throwInput("JSON de " + key + " aninhado além do limite.");
  std::string error;
  Json value = parsePeerJson(text, &error);
  if (value.is_discarded()) throwInput(error);
  // Arrays and scalars are refused: "[]" gives "... precisa ser um objeto JSON.".
  if (!value.is_object()) throwInput(key + " precisa ser um objeto JSON.");
  return value;
}

Json collect(const Input& input) {
  // Only the digits returned by digitos count; "2a7" fails this size check.
  const std::string compe = BradescoBoletoPdfService::digitos(input.text("banco_codigo"));
  if (compe.size() != 3) throwInput("Informe o código COMPE oficial do banco (três dígitos).");
  const std::string ispb = BradescoBoletoPdfService::digitos(input.text("banco_ispb"));
  // ISPB is optional: empty passes, otherwise exactly eight digits.
  if (!ispb.empty() && ispb.size() != 8) throwInput("ISPB deve possuir oito dígitos.");
  if (bankTrimmed(input, "agencia").empty() || bankTrimmed(input, "conta").empty())
    throwInput("Agência e conta são obrigatórias.");
  const bool cnab = input.layout != "nenhum";
  // Any layout except "nenhum" needs carteira plus either convênio or beneficiary code; the form
  // marks only carteira required, so this check covers the pair.
  if (cnab && (bankTrimmed(input, "boleto_carteira").empty() ||
               (bankTrimmed(input, "boleto_convenio").empty() && bankTrimmed(input, "boleto_codigo_beneficiario").empty())))
    throwInput("Para CNAB, informe carteira e convênio ou código do beneficiário.");
  const std::string saldoData = bankTrimmed(input, "saldo_data");
  if (!saldoData.empty() && !bankCalendarDate(saldoData)) throwInput("Data de saldo: use AAAA-MM-DD.");

  // Keys are added in a fixed order, 31 in all with "nome" first, and the ERP receives them in
  // that order.
  Json account = Json::object();
  account["nome"] = bankTrimmed(input, "nome");
  account["tipo"] = input.type;
  account["ativo"] = input.active;
  account["banco_codigo"] = compe;
  account["banco_nome"] = bankTrimmed(input, "banco_nome");
  account["banco_ispb"] = ispb;
  for (const char* key : {"agencia", "conta", "digito_conta", "pix_chave", "observacoes"})
    account[key] = bankTrimmed(input, key);
  account["saldo_inicial"] = number(input, "saldo_inicial");
  account["saldo_data"] = saldoData;
  // "nenhum" goes out as an empty layout, while the wallet keys below are still sent with whatever
  // they hold.
  account["boleto_layout_cnab"] = cnab ? input.layout : std::string();
  for (const char* key : {"boleto_layout_versao", "boleto_carteira", "boleto_convenio", "boleto_codigo_beneficiario",
                          "boleto_nosso_numero_inicial"})
    account[key] = bankTrimmed(input, key);
  account["boleto_sequencial_remessa"] = number(input, "boleto_sequencial_remessa", true);
  account["boleto_especie"] = bankTrimmed(input, "boleto_especie");
  account["boleto_aceite"] = input.aceite;
  account["boleto_protesto_dias"] = number(input, "boleto_protesto_dias", true);
  account["boleto_baixa_dias"] = number(input, "boleto_baixa_dias", true);
  account["boleto_juros_percentual"] = number(input, "boleto_juros_percentual");
  account["boleto_multa_percentual"] = number(input, "boleto_multa_percentual");
  account["boleto_instrucoes"] = bankTrimmed(input, "boleto_instrucoes");
  account["boleto_diretorio_remessa"] = bankTrimmed(input, "boleto_diretorio_remessa");
  account["boleto_configuracao_layout"] = json(input, "boleto_configuracao_layout");
  account["boleto_ocorrencias_layout"] = json(input, "boleto_ocorrencias_layout");
  // Always false: homologation is done later from the account list, as homologationHelp tells.
  account["boleto_homologado"] = false;
  // Checked after building, so a bad number or JSON is reported before a percentage; exactly 100
  // passes, 100.01 is refused.
  for (const char* key : {"boleto_juros_percentual", "boleto_multa_percentual"})
    if (account[key].get<double>() > 100) throwInput(std::string(key) + " não pode exceder 100%.");
  return account;
}

Json save(LocalStore& store, ErpBridgeProduction& erp, const std::string& operatorId, const Json& account,
          const std::string& localId) {
  // The permission check comes first, so a refused operator causes no request at all.
  store.requirePermission(operatorId, "settings.manage");
  // localId is passed on unchanged, so each retry of one form carries the same id.
  return ErpFinanceRoutes(erp).createFinanceBankAccount(account, localId);
}

std::string saveFailedMessage(const std::string& failureText) {
  return "Não foi possível cadastrar no ERP: " + failureText +
         ". A conta NÃO foi confirmada. Confira no ERP antes de tentar novamente.";
}

std::string saveRefusedMessage(const std::string& failureText) {
  // Used when nothing left the till; no separator is added, so the failure text ends its own
  // sentence, e.g. "Vincule o PDV ao ERP." before " Nada foi enviado ao ERP.".
  return "Conta não cadastrada: " + failureText + " Nada foi enviado ao ERP.";
}

}  // namespace velmora::finance::bank
