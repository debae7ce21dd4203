#pragma once
// The bank account and CNAB wallet that the finance page registers in the ERP, as
// services (no widgets): the form's field table and help texts, the account object built
// from what was typed (31 keys in a fixed order, checks in a fixed order), and the save
// on the ERP client of that one save. The form (pdv_finance_bank_form) and its tests use
// these; nothing here is stored on the till.
#include <map>
#include <string>
#include <vector>

#include "app/common/json.h"

namespace velmora {

class ErpBridgeProduction;
class LocalStore;

namespace finance::bank {

// One text field of the form.
struct Field {
  const char* key;
  const char* label;
  bool required = false;
  int max = 150;
  int lines = 1;
  const char* initial = "";
  const char* hint = "";
  bool numeric = false;
  bool wallet = false;  // in the wallet part (shown only while a CNAB layout is chosen)
};
// Every text field, in the order the form shows them.
const std::vector<Field>& fields();
const Field* field(const std::string& key);
// The help text of a field key (also "boleto_layout_cnab" and "boleto_aceite"); empty
// when the key has none.
std::string help(const std::string& key);
// The text of the "Homologação CNAB" button's help.
const char* homologationHelp();

// What the form holds: the texts by field key (a missing key counts as its starting
// text) and the three choices and the switch.
struct Input {
  std::map<std::string, std::string> texts;
  std::string type = "corrente";  // corrente, poupanca, caixa, outros
  bool active = true;
  std::string layout = "400";  // nenhum, 240, 400
  std::string aceite = "N";    // N, A

  std::string text(const std::string& key) const;
};

// The number rule of a field: trimmed, empty is 0; with a comma every "." dropped and
// every "," the decimal point; a plain decimal (digits and one point) of 0 or more; with
// `whole` no fractional part (3,0 is 3). A whole value comes as a JSON integer. The
// format error "Valor inválido para <key>.".
Json number(const Input& input, const std::string& key, bool whole = false);
// The JSON rule: trimmed, empty is {}; more than 15,000 characters "JSON de <key> excede
// 15000 caracteres."; text that is not JSON the reader's own error text (also nesting
// deeper than the peer limit); any other value than an object "<key> precisa ser um
// objeto JSON.". Format errors.
Json json(const Input& input, const std::string& key);
// The account object: the checks in order (COMPE, ISPB, agency and account, the wallet
// while a layout is chosen, the balance date, the numbers and JSON values in key order,
// the two percentages not above 100), then the 31 keys in order. Format errors.
Json collect(const Input& input);

// Registers the account in the ERP for the form's `localId`, after the operator's
// settings.manage (a refusal sends nothing). The ERP's checked answer.
Json save(LocalStore& store, ErpBridgeProduction& erp, const std::string& operatorId, const Json& account,
          const std::string& localId);
// "Não foi possível cadastrar no ERP: <failure>. A conta NÃO foi confirmada. Confira no ERP
// antes de tentar novamente."
std::string saveFailedMessage(const std::string& failureText);
// A save refused before its request left for the ERP (the link, the gateway status, the
// channel): "Conta não cadastrada: <failure> Nada foi enviado ao ERP."
std::string saveRefusedMessage(const std::string& failureText);

}  // namespace finance::bank
}  // namespace velmora
