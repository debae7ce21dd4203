// The permission table and how a grant resolves; LocalStore's permission table and
// permission check.
#include "app/store/permission_rules.h"

#include "app/common/app_error.h"

namespace velmora {

namespace {

// Each row holds a permission code, the label quoted in the denial message of requirePermission,
// and whether cashiers hold it without a stored grant.
const std::vector<PermissionInfo> kPermissions = {
    {"dashboard.view", "Visualizar painel", true},
    {"products.view", "Consultar produtos", true},
    {"products.create", "Cadastrar produtos", false},
    {"products.edit", "Editar preços e dados de produtos", false},
    {"stock.adjust", "Ajustar estoque", false},
    {"clients.view", "Consultar clientes", true},
    {"clients.create", "Cadastrar clientes", true},
    {"clients.edit", "Editar clientes", false},
    {"cash.open", "Abrir caixa", true},
    {"cash.close", "Fechar caixa", false},
    {"cash.supply", "Registrar suprimento", false},
    {"cash.withdraw", "Registrar sangria", false},
    {"cash.audit", "Visualizar divergências de caixa", false},
    {"sales.create", "Efetuar vendas", true},
    {"sales.discount", "Aplicar descontos", false},
    {"sales.cancel", "Cancelar vendas", false},
    {"sales.return", "Registrar devoluções", false},
    {"sales.price", "Alterar preço na venda", false},
    {"sales.reprint", "Reimprimir comprovantes", false},
    {"sales.history", "Consultar vendas e relatórios", true},
    {"sales.leave_with_cart", "Sair da venda com itens sem autorização do administrador", false},
    {"sales.reduce_item", "Diminuir ou remover itens sem autorização do administrador", false},
    {"receipts.view", "Consultar cupons fiscais", true},
    {"receipts.import", "Importar XML ou ZIP de cupons", false},
    {"receipts.export", "Exportar XML de cupons", false},
    {"fiscal.emit", "Emitir NFC-e na SEFAZ conforme ambiente e autorizações", true},
    {"fiscal.retry", "Conferir e revisar dados fiscais pendentes", false},
    {"fiscal.cancel", "Cancelar NFC-e autorizada via evento SEFAZ 110111", false},
    {"fiscal.invalidate", "Inutilizar lacunas não usadas de numeração NFC-e", false},
    {"users.manage", "Cadastrar funcionários e definir autoridades", false},
    {"settings.manage", "Alterar configurações fiscais e gerais", false},
    {"backup.create", "Gerar cópia de segurança", false},
};

}  // namespace

// Scans the table in order and returns a pointer into the static vector, so the pointer stays
// valid for the life of the program.
const PermissionInfo* findPermission(const std::string& code) {
  for (const auto& p : kPermissions)
    if (code == p.code) return &p;
  return nullptr;
}

bool resolvePermission(const PermissionInfo& p, const std::string& role, const Json& storedAllowed) {
  // A non-null stored value decides on its own: only 1 grants, so a stored 0 denies even an
  // administrator.
  if (!storedAllowed.is_null()) return storedAllowed == 1;
  // With nothing stored, a cashier gets "sales.create" (default true) but not "cash.close"
  // (default false), while the role "admin" gets both.
  return role == "admin" || p.cashierDefault;
}

const std::vector<PermissionInfo>& LocalStore::permissionTable() { return kPermissions; }

void LocalStore::requirePermission(const std::string& operatorId, const std::string& code,
                                   sqlite::Executor* inTransaction) {
  const PermissionInfo* p = findPermission(code);
  // An unknown code is reported as a bad argument before the database is read.
  if (!p) throwArgument("Autoridade desconhecida: " + code);
  // Passing the caller's transaction makes the check read the same snapshot as the write it
  // guards.
  sqlite::Executor& db = inTransaction ? *inTransaction : database();
  auto op = db.queryOne("SELECT role FROM operators WHERE id=? AND active=1 LIMIT 1", {operatorId});
  // An operator who is missing or whose active flag is not 1 is refused before any grant is looked
  // at.
  if (!op) throwState("Operador inativo ou não encontrado.");
  Json stored = db.queryValue("SELECT allowed FROM operator_permissions WHERE operator_id=? AND permission=?",
                              {operatorId, code});
  // A role that is not text reads as "", so such an operator falls back to the cashier defaults.
  const std::string role = (*op)["role"].is_string() ? (*op)["role"].get<std::string>() : "";
  if (!resolvePermission(*p, role, stored)) throwState(std::string("Acesso negado: ") + p->label + ".");
}

}  // namespace velmora
