/*
 * Tests OperatorStore against a real LocalStore from the StoreTest fixture and checks each result
 * two ways: through the store's own methods, and by reading the company, operators,
 * operator_permissions and audit_log tables directly. Each step builds a new OperatorStore on
 * store(); this works because the class holds only a reference to the LocalStore. Most tests call
 * setUpCompany first to get an administrator and a cashier. AccessRecovery writes a database for a
 * previous installation on disk and then runs recovery against it.
 */
#include <gtest/gtest.h>

#include <QByteArray>

#include <functional>
#include <regex>
#include <thread>

#include "app/common/app_error.h"
#include "app/store/local_store.h"
#include "app/store/store_testing.h"
#include "app/store/operator_store.h"
#include "testkit/app_error_testing.h"

using namespace velmora;
using namespace velmora::store_testing;
namespace fs = std::filesystem;

using velmora::testkit::failure;

namespace {

// Fixture shared by the operator tests; admin and cashier stay empty until setUpCompany has run.
class Operators : public StoreTest {
 protected:
  // The company with administrator "ana" / "secret1", and a cashier "caio" / "caixa12".
  void setUpCompany() {
    OperatorStore(store()).firstSetup("Ana Admin", "11.222.333/0001-81", "Loja", "ana", "secret1", "sp");
    // firstSetup and createOperator return nothing, so the new ids are read back through
    // authenticate; value() throws if that login fails, which makes a broken setup fail loudly
    // here.
    admin = OperatorStore(store()).authenticate("ana", "secret1").value()["id"].get<std::string>();
    OperatorStore(store()).createOperator(admin, "caio", "Caio Caixa", "caixa12", "caixa");
    cashier = OperatorStore(store()).authenticate("caio", "caixa12").value()["id"].get<std::string>();
  }
  // Pastes the table name straight into the SQL, so it is only ever called with fixed names from
  // these tests.
  Json count(const std::string& table) { return store().database().queryValue("SELECT count(*) FROM " + table); }
  std::string admin, cashier;
};

}  // namespace

// Input arrives padded with spaces. The name, company, login and uf come back trimmed, the cnpj
// keeps only its digits and the uf is upper-cased, while the login keeps its case ("Ana"). A
// 16-byte salt in base64 is 24 characters and a 32-byte key is 44 (11 groups of 4).
TEST_F(Operators, FirstSetupStoresAHashThatPbkdf2RecomputesIndependently) {
  OperatorStore(store()).firstSetup(" Ana Admin ", "11.222.333/0001-81", " Loja Centro ", " Ana ", "secret1", " sp ");
  auto company = store().company();
  EXPECT_EQ(company, (Json{{"id", 1}, {"name", "Loja Centro"}, {"cnpj", "11222333000181"}, {"uf", "SP"}}));
  auto row = store().database().queryOne("SELECT * FROM operators").value();
  EXPECT_EQ(row["name"], "Ana Admin");
  EXPECT_EQ(row["login"], "Ana");
  EXPECT_EQ(row["role"], "admin");
  EXPECT_EQ(row["active"], 1);
  const std::string salt = row["salt"], hash = row["password_hash"];
  EXPECT_EQ(salt.size(), 24u);
  EXPECT_EQ(hash.size(), 44u);
  EXPECT_TRUE(store().installed());

  // Recomputes the hash in a separate Python process from the stored base64 salt and the UTF-8
  // password. Printing len(salt) also confirms the decoded salt is 16 bytes. The test needs
  // /usr/bin/python3.
  auto python = testkit::runProcess(
      "/usr/bin/python3", {"-c",
                           "import base64, hashlib, sys\n"
                           "salt = base64.b64decode(sys.argv[1])\n"
                           "key = hashlib.pbkdf2_hmac('sha256', sys.argv[2].encode('utf-8'), salt, 210000, 32)\n"
                           "print(len(salt), base64.b64encode(key).decode())\n",
                           salt, "secret1"});
  ASSERT_EQ(python.exitCode, 0) << python.err;
  EXPECT_EQ(python.out, "16 " + hash + "\n");
}

// Each case must fail with its exact message and error kind. Once all cases have run, both tables
// must still be empty, which shows that a refused setup writes nothing.
TEST_F(Operators, FirstSetupRefusesBadInputAndASecondSetupWritingNothing) {
  const std::string fill = "Preencha empresa, administrador, usuário e senha entre 6 e 64 caracteres.";
  const std::string badCnpj = "CNPJ inválido: informe os 14 dígitos com os dígitos verificadores corretos.";
  struct Case {
    std::vector<std::string> args;  // admin, cnpj, company, login, password, uf
    std::string message;
    AppError::Kind kind;
  };
  const std::vector<Case> cases = {
      {{" ", "11222333000181", "Loja", "ana", "secret1", "SP"}, fill, AppError::Kind::Input},
      {{"Ana", "11222333000181", "Loja", "  ", "secret1", "SP"}, fill, AppError::Kind::Input},
      {{"Ana", "11222333000181", "Loja", "ana", "12345", "SP"}, fill, AppError::Kind::Input},
      {{"Ana", "11222333000181", "Loja", "ana", std::string(65, 'x'), "SP"}, fill, AppError::Kind::Input},
      {{"Ana", "11222333000182", "Loja", "ana", "secret1", "SP"}, badCnpj, AppError::Kind::Input},
      {{"Ana", "1122233300018", "Loja", "ana", "secret1", "SP"}, badCnpj, AppError::Kind::Input},
      {{"Ana", "00000000000000", "Loja", "ana", "secret1", "SP"}, badCnpj, AppError::Kind::Input},
      {{"Ana", "11222333000181", "Loja", "ana", "secret1", "XX"},
       "UF inválida: informe a sigla do estado da empresa.",
       AppError::Kind::Input},
      // A valid CNPJ of another company in this company's window.
      {{"Ana", "06.990.590/0001-23", "Loja", "ana", "secret1", "SP"},
       "CNPJ divergente do perfil desta janela. Dados de outra empresa bloqueados.",
       AppError::Kind::State},
  };
  for (const auto& c : cases) {
    // Starts from Argument, a kind no case expects, so the later check proves that failure()
    // really wrote the kind.
    AppError::Kind kind = AppError::Kind::Argument;
    EXPECT_EQ(failure(
                  [&] {
                    OperatorStore(store()).firstSetup(c.args[0], c.args[1], c.args[2], c.args[3], c.args[4], c.args[5]);
                  },
                  &kind),
              c.message)
        << c.args[1] << " " << c.args[4];
    EXPECT_EQ(kind, c.kind);
  }
  EXPECT_EQ(count("company"), 0);
  EXPECT_EQ(count("operators"), 0);

  // A 64-character password is the upper limit and is accepted, while 65 was refused above.
  OperatorStore(store()).firstSetup("Ana", "11222333000181", "Loja", "ana", std::string(64, 'x'), "SP");
  // A second setup is refused even with valid input, and the first company and its single operator
  // stay unchanged.
  EXPECT_EQ(
      failure([&] { OperatorStore(store()).firstSetup("Bia", "11222333000181", "Outra", "bia", "secret1", "SP"); }),
      "Empresa já configurada.");
  EXPECT_EQ(store().company()["name"], "Loja");
  EXPECT_EQ(count("operators"), 1);
}

// The exact equality also proves that salt and password_hash are not among the returned keys.
TEST_F(Operators, LoginGivesTheOperatorWithoutThePasswordsSaltAndHash) {
  setUpCompany();
  const Json op = OperatorStore(store()).authenticate("ana", "secret1").value();
  EXPECT_EQ(op, (Json{{"id", admin}, {"name", "Ana Admin"}, {"login", "ana"}, {"role", "admin"}, {"active", 1}}));
}

// The login is trimmed and compared without case; the password must match exactly, so a trailing
// space or a change of case fails.
TEST_F(Operators, LoginTrimsAndIgnoresCaseOfTheNameButNotOfThePassword) {
  setUpCompany();
  EXPECT_EQ(OperatorStore(store()).authenticate("  ANA ", "secret1").value()["id"], admin);
  EXPECT_FALSE(OperatorStore(store()).authenticate("ana", "secret1 "));
  EXPECT_FALSE(OperatorStore(store()).authenticate("ana", "SECRET1"));
  EXPECT_FALSE(OperatorStore(store()).authenticate("ninguem", "secret1"));

  // Once the cashier is blocked, authenticate gives nothing and requirePermission refuses them.
  // The block is audited with the target's id.
  OperatorStore(store()).setOperatorActive(false, admin, cashier);
  EXPECT_FALSE(OperatorStore(store()).authenticate("caio", "caixa12"));
  EXPECT_EQ(failure([&] { store().requirePermission(cashier, "sales.create"); }),
            "Operador inativo ou não encontrado.");
  // details is stored as serialized JSON text, so it is compared with dump() and not with a Json
  // object.
  EXPECT_EQ(store().database().queryValue("SELECT details FROM audit_log WHERE action='operator.block'"),
            (Json{{"target", cashier}}.dump()));
  OperatorStore(store()).setOperatorActive(true, admin, cashier);
  EXPECT_TRUE(OperatorStore(store()).authenticate("caio", "caixa12"));
}

// A cashier's nine defaults and an administrator's full 32 codes come from the role when there are
// no stored rows; stored rows override the role.
TEST_F(Operators, PermissionResolutionAndTheirStoredTable) {
  setUpCompany();
  // Collects the codes mapped to true, in the order permissionsFor lists them, which is why the
  // expected vectors follow table order.
  auto granted = [&](const std::string& id) {
    std::vector<std::string> codes;
    const Json map = OperatorStore(store()).permissionsFor(id);
    for (auto& [code, allowed] : map.items())
      if (allowed == true) codes.push_back(code);
    return codes;
  };
  EXPECT_EQ(granted(cashier),
            (std::vector<std::string>{"dashboard.view", "products.view", "clients.view", "clients.create", "cash.open",
                                      "sales.create", "sales.history", "receipts.view", "fiscal.emit"}));
  EXPECT_EQ(granted(admin).size(), 32u);
  EXPECT_EQ(failure([&] { store().requirePermission(cashier, "cash.close"); }), "Acesso negado: Fechar caixa.");
  // Starts from State so the check below proves that an unknown code is reported as an Argument
  // error and not as a denial.
  AppError::Kind kind = AppError::Kind::State;
  EXPECT_EQ(failure([&] { store().requirePermission(cashier, "cash.fly"); }, &kind),
            "Autoridade desconhecida: cash.fly");
  EXPECT_EQ(kind, AppError::Kind::Argument);
  EXPECT_EQ(failure([&] { OperatorStore(store()).permissionsFor("nobody"); }), "Operador não encontrado.");

  // Only one grant given: 32 rows, 31 of them denials.
  OperatorStore(store()).setPermissions(admin, cashier, Json{{"sales.discount", true}});
  // One grant is stored as a full set of 32 rows, so the codes left out replace the cashier's role
  // defaults with denials. The audit row keeps the map exactly as it was given.
  EXPECT_EQ((store().database().queryValue("SELECT count(*) FROM operator_permissions WHERE operator_id=?", {cashier})),
            32);
  EXPECT_EQ(granted(cashier), std::vector<std::string>{"sales.discount"});
  EXPECT_EQ(store().database().queryValue("SELECT details FROM audit_log WHERE action='permissions.set'"),
            (Json{{"target", cashier}, {"permissions", {{"sales.discount", true}}}}.dump()));

  // A stored row wins for administrators too.
  store().database().run("INSERT INTO operator_permissions VALUES (?, 'sales.discount', 0, 't')", {admin});
  // The row inserted directly with allowed 0 denies the discount even though the admin role would
  // grant it.
  EXPECT_EQ(failure([&] { store().requirePermission(admin, "sales.discount"); }), "Acesso negado: Aplicar descontos.");

  // Refusals change nothing.
  const Json before = store().database().query("SELECT * FROM operator_permissions ORDER BY 1, 2");
  // Four refusals follow: removing users.manage from an administrator, a map with one unknown code
  // (rejected whole even though sales.create is valid), an acting cashier without users.manage,
  // and an unknown target. Afterwards the rows must be identical and there must still be only one
  // permissions.set audit row.
  EXPECT_EQ(failure([&] {
              OperatorStore(store()).setPermissions(admin, admin, Json{{"users.manage", false}});
            }),
            "A autoridade de administrar usuários não pode ser retirada de administradores.");
  EXPECT_EQ(failure([&] {
              OperatorStore(store()).setPermissions(admin, cashier, Json{{"sales.create", true}, {"sales.fly", true}});
            }),
            "Autoridade desconhecida.");
  EXPECT_EQ(failure([&] {
              OperatorStore(store()).setPermissions(cashier, cashier, Json{{"users.manage", true}});
            }),
            "Acesso negado: Cadastrar funcionários e definir autoridades.");
  EXPECT_EQ(failure([&] { OperatorStore(store()).setPermissions(admin, "nobody", Json::object()); }),
            "Operador não encontrado.");
  EXPECT_EQ(store().database().query("SELECT * FROM operator_permissions ORDER BY 1, 2"), before);
  EXPECT_EQ(store().database().queryValue("SELECT count(*) FROM audit_log WHERE action='permissions.set'"), 1);

  // Taking users.manage from a cashier is allowed.
  OperatorStore(store()).setPermissions(admin, cashier, Json{{"users.manage", false}});
  // The empty vector means that all 32 codes, role defaults included, are now denied to the
  // cashier.
  EXPECT_EQ(granted(cashier), std::vector<std::string>{});
}

// The rule is checked against the state after the change: an active operator must still hold
// users.manage.
TEST_F(Operators, NoMapMayLeaveTheCompanyWithoutAnActiveUserManager) {
  setUpCompany();
  const std::string lockout =
      "A empresa precisa de ao menos um operador ativo com a autoridade de administrar usuários.";
  auto rows = [&] { return store().database().query("SELECT * FROM operator_permissions ORDER BY 1, 2"); };
  const auto before = rows();
  // The only administrator, by a missing code or a partial map, and with users.manage
  // given to an operator who is blocked.
  EXPECT_EQ(failure([&] { OperatorStore(store()).setPermissions(admin, admin, Json::object()); }), lockout);
  EXPECT_EQ(failure([&] {
              OperatorStore(store()).setPermissions(admin, admin, Json{{"sales.create", true}});
            }),
            lockout);
  EXPECT_EQ(rows(), before);
  EXPECT_TRUE(OperatorStore(store()).permissionsFor(admin)["users.manage"]);

  // With the cashier managing users too, the administrator may let the code go; then the
  // cashier is the last one and the same rule holds for them, and for blocking them.
  OperatorStore(store()).setPermissions(admin, cashier, Json{{"users.manage", true}});
  // This is accepted only because the cashier now holds users.manage, so the administrator is no
  // longer the last holder.
  OperatorStore(store()).setPermissions(admin, admin, Json{{"sales.create", true}});
  EXPECT_FALSE(OperatorStore(store()).permissionsFor(admin)["users.manage"]);
  EXPECT_EQ(failure([&] {
              OperatorStore(store()).setPermissions(cashier, cashier, Json{{"sales.create", true}});
            }),
            lockout);
  // Blocking oneself is refused with its own message, whatever the lockout rule would say.
  EXPECT_EQ(failure([&] { OperatorStore(store()).setOperatorActive(false, cashier, cashier); }),
            "Não pode bloquear o próprio acesso.");
  // A blocked holder counts for nothing: the cashier cannot hand the code only to a
  // blocked operator.
  OperatorStore(store()).createOperator(cashier, "bia", "Bia", "123456", "admin");
  const std::string bia = OperatorStore(store()).authenticate("bia", "123456").value()["id"].get<std::string>();
  OperatorStore(store()).setOperatorActive(false, cashier, bia);
  // bia's admin role would grant users.manage, but bia is blocked, so the cashier is still the
  // last active holder.
  EXPECT_EQ(failure([&] {
              OperatorStore(store()).setPermissions(cashier, cashier, Json{{"sales.create", true}});
            }),
            lockout);
  OperatorStore(store()).setOperatorActive(true, cashier, bia);
  OperatorStore(store()).setPermissions(cashier, cashier, Json{{"sales.create", true}});
  // bia has no stored row for users.manage, so the check passes through the admin role default.
  EXPECT_NO_THROW(store().requirePermission(bia, "users.manage"));
}

TEST_F(Operators, CreatingBlockingAndListingOperators) {
  setUpCompany();
  const std::string invalid = "Dados inválidos. Senha deve ter de 6 a 64 caracteres.";
  // Passwords of 5 and 65 characters fall outside the 6 to 64 range and share one message.
  EXPECT_EQ(failure([&] { OperatorStore(store()).createOperator(admin, "bia", "Bia", "12345", "caixa"); }), invalid);
  EXPECT_EQ(failure([&] { OperatorStore(store()).createOperator(admin, "bia", "Bia", std::string(65, 'x'), "caixa"); }),
            invalid);
  // An unknown role is named as such, even with a password that would also be refused.
  for (const char* role : {"gerente", "", "Admin"}) {
    AppError::Kind kind = AppError::Kind::State;
    // Starts from State so the check proves that the role error is of kind Input.
    EXPECT_EQ(failure([&] { OperatorStore(store()).createOperator(admin, "bia", "Bia", "123", role); }, &kind),
              "Perfil inválido: informe admin ou caixa.")
        << role;
    EXPECT_EQ(kind, AppError::Kind::Input);
  }
  // A name that is blank after trimming is refused with the same message as a bad password.
  EXPECT_EQ(failure([&] { OperatorStore(store()).createOperator(admin, "bia", " ", "123456", "caixa"); }), invalid);
  EXPECT_EQ(failure([&] { OperatorStore(store()).createOperator(cashier, "bia", "Bia", "123456", "caixa"); }),
            "Acesso negado: Cadastrar funcionários e definir autoridades.");
  // " CAIO " clashes with the existing "caio" after trimming and case folding. The clash surfaces
  // as a database error, not as an AppError.
  EXPECT_THROW(OperatorStore(store()).createOperator(admin, " CAIO ", "Outro Caio", "123456", "caixa"), sqlite::Error);
  OperatorStore(store()).createOperator(admin, " bia ", " Bia ", "123456", "admin");

  // The list is ordered by name, and the key check below pins each entry to exactly these five
  // keys in this order.
  auto list = OperatorStore(store()).operators();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0]["name"], "Ana Admin");
  EXPECT_EQ(list[1]["name"], "Bia");
  EXPECT_EQ(list[1]["login"], "bia");
  EXPECT_EQ(list[2]["name"], "Caio Caixa");
  for (auto& op : list) {
    std::vector<std::string> keys;
    for (auto& [k, v] : op.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "login", "role", "active"}));
  }

  EXPECT_EQ(failure([&] { OperatorStore(store()).setOperatorActive(false, admin, admin); }),
            "Não pode bloquear o próprio acesso.");
  EXPECT_EQ(failure([&] { OperatorStore(store()).setOperatorActive(true, admin, "nobody"); }), "Operador inexistente.");
  // The refused self-block left the administrator able to log in.
  EXPECT_TRUE(OperatorStore(store()).authenticate("ana", "secret1"));
}

TEST_F(Operators, ChangingOwnPassword) {
  setUpCompany();
  const std::string again = "Use uma senha nova com 6 a 64 caracteres.";
  // The new password must differ from the current one and be 6 to 64 characters; both failures
  // share one message.
  EXPECT_EQ(failure([&] { OperatorStore(store()).changeOwnPassword("caixa12", "caixa12", cashier); }), again);
  EXPECT_EQ(failure([&] { OperatorStore(store()).changeOwnPassword("caixa12", "12345", cashier); }), again);
  EXPECT_EQ(failure([&] { OperatorStore(store()).changeOwnPassword("errada", "nova123", cashier); }),
            "Senha atual incorreta.");
  // An unknown operator id fails before any password is checked.
  EXPECT_EQ(failure([&] { OperatorStore(store()).changeOwnPassword("caixa12", "nova123", "nobody"); }),
            "Operador ativo não encontrado.");
  OperatorStore(store()).changeOwnPassword("caixa12", "nova123", cashier);
  EXPECT_FALSE(OperatorStore(store()).authenticate("caio", "caixa12"));
  EXPECT_TRUE(OperatorStore(store()).authenticate("caio", "nova123"));
  // The change is audited under the operator's own id with a self_service flag.
  auto row =
      store().database().queryOne("SELECT operator_id, details FROM audit_log WHERE action='operator.password_change'");
  EXPECT_EQ(row, (Json{{"operator_id", cashier}, {"details", "{\"self_service\":true}"}}));
}

TEST_F(Operators, AdministratorApprovalOfCartActions) {
  setUpCompany();
  AppError::Kind kind = AppError::Kind::State;
  // An action outside the three allowed ones is an Argument error, and the kind starts from State
  // so this is proved.
  EXPECT_EQ(
      failure([&] { OperatorStore(store()).authorizeAdminOverride("sale.delete", "ana", "secret1", cashier); }, &kind),
      "Ação não autorizada: sale.delete");
  EXPECT_EQ(kind, AppError::Kind::Argument);
  // Valid credentials of a non-administrator and a wrong administrator password give the same
  // message, and neither writes an audit row.
  EXPECT_EQ(failure([&] { OperatorStore(store()).authorizeAdminOverride("sale.clear", "caio", "caixa12", cashier); }),
            "Credenciais de administrador inválidas.");
  EXPECT_EQ(failure([&] { OperatorStore(store()).authorizeAdminOverride("sale.clear", "ana", "errada", cashier); }),
            "Credenciais de administrador inválidas.");
  EXPECT_EQ(count("audit_log"), 0);
  // The administrator's login is matched without case, as in authenticate.
  OperatorStore(store()).authorizeAdminOverride("sale.clear", "ANA", "secret1", cashier);
  auto row = store().database().queryOne("SELECT operator_id, action, details FROM audit_log").value();
  // The approval is logged under the cashier's id. The action name gets an admin.override. prefix,
  // and the approving administrator is named in details.
  EXPECT_EQ(row["operator_id"], cashier);
  EXPECT_EQ(row["action"], "admin.override.sale.clear");
  EXPECT_EQ(row["details"], (Json{{"approved_by", admin}, {"cashier_id", cashier}}.dump()));
}

// Six threads ask for the device id at once and must all get the same UUID version 4 string.
// reopen() shows the id was stored and not only held in memory.
TEST_F(Operators, DeviceIdIsMadeOnceEvenWhenAskedConcurrently) {
  std::vector<std::string> ids(6);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < ids.size(); ++i) threads.emplace_back([&, i] { ids[i] = store().deviceId(); });
  for (auto& t : threads) t.join();
  EXPECT_TRUE(
      std::regex_match(ids[0], std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  for (auto& id : ids) EXPECT_EQ(id, ids[0]);
  reopen();
  EXPECT_EQ(store().deviceId(), ids[0]);
}

namespace {

// Adds helpers that write a database for a previous installation and link the current one to an
// ERP tenant.
class AccessRecovery : public Operators {
 protected:
  // Initializes the company profile with no command-line arguments; OnlyInTheMainWindow passes an
  // --empresa argument instead.
  void SetUp() override { PdvCompanyProfile::initialize({}); }
  // The place where recovery looks for the previous installation's database.
  fs::path previousFile() const { return appData.path() / "Velmora/SorvaneERP_HOMOLOG_R11/sorvane.db"; }

  // The previous installation: same company, the same ERP tenant, and "ana" with
  // the password she had there.
  void makePrevious(const std::string& tenant, const std::string& password) {
    // The previous database gets the same company row as setUpCompany and an administrator "ana"
    // whose password is the one given here.
    auto db = makeDatabaseAt(previousFile(), 16);
    db->exec("INSERT INTO company VALUES (1, 'Loja', '11222333000181', 'SP')");
    db->exec("CREATE TABLE erp_link (tenant TEXT)");
    db->run("INSERT INTO erp_link VALUES (?)", {tenant});
    // The raw 16-character salt goes to _passwordHash, and its base64 form is stored, matching the
    // layout the FirstSetup test shows for stored rows.
    const std::string salt = "0123456789abcdef";
    db->run(
        "INSERT INTO operators(id, name, login, salt, password_hash, role) VALUES ('old', 'Ana', 'ana', ?, ?, 'admin')",
        {QByteArray::fromStdString(salt).toBase64().toStdString(), OperatorStore::_passwordHash(password, salt)});
  }
  // Gives the current database the tenant link that recovery compares with the previous one.
  void linkCurrent(const std::string& tenant) {
    store().database().exec("CREATE TABLE IF NOT EXISTS erp_link (tenant TEXT)");
    store().database().run("INSERT INTO erp_link VALUES (?)", {tenant});
  }
  // A non-empty backups folder is taken as proof that recovery made its safety copy.
  bool hasSafetyCopy() { return fs::exists(folder() / "backups") && !fs::is_empty(folder() / "backups"); }
};

}  // namespace

// Refusals come in order: no previous file, then a tenant missing from the current database, then
// a wrong password, a login that is not an administrator there, and a blank login. The last three
// give nothing and make no copy. A padded, upper-case login then succeeds, keeps the current
// administrator's id, replaces the password, makes the copy and writes an audit row.
TEST_F(AccessRecovery, TakesOverThePreviousPasswordAfterItsChecks) {
  setUpCompany();
  EXPECT_EQ(failure([&] { OperatorStore(store()).recoverAccessFromPreviousInstallation("ana", "antiga1"); }),
            "Banco do PDV anterior não encontrado.");
  makePrevious("tenant-7", "antiga1");
  EXPECT_EQ(failure([&] { OperatorStore(store()).recoverAccessFromPreviousInstallation("ana", "antiga1"); }),
            "Empresa ou vínculo ERP diferente. Recuperação bloqueada.");
  linkCurrent("tenant-7");
  EXPECT_FALSE(OperatorStore(store()).recoverAccessFromPreviousInstallation("ana", "errada1"));
  EXPECT_FALSE(
      OperatorStore(store()).recoverAccessFromPreviousInstallation("caio", "antiga1"));  // not an administrator
  EXPECT_FALSE(OperatorStore(store()).recoverAccessFromPreviousInstallation("  ", "antiga1"));
  EXPECT_FALSE(hasSafetyCopy());

  auto restored = OperatorStore(store()).recoverAccessFromPreviousInstallation(" ANA ", "antiga1");
  ASSERT_TRUE(restored);
  EXPECT_EQ(*restored, OperatorStore(store()).authenticate("ana", "antiga1").value());
  EXPECT_EQ((*restored)["id"], admin);
  EXPECT_FALSE(restored->contains("salt"));
  EXPECT_FALSE(restored->contains("password_hash"));
  EXPECT_TRUE(OperatorStore(store()).authenticate("ana", "antiga1"));
  EXPECT_FALSE(OperatorStore(store()).authenticate("ana", "secret1"));
  EXPECT_TRUE(hasSafetyCopy());
  auto row = store().database().queryOne(
      "SELECT operator_id, details FROM audit_log WHERE action='operator.password_recovered_from_prior_installation'");
  EXPECT_EQ(row,
            (Json{{"operator_id", admin},
                  {"details", R"({"method":"verified_prior_profile","previous_profile":"SorvaneERP_HOMOLOG_R11"})"}}));
}

// Each broken previous database is refused with a State error, makes no copy and leaves the
// current password working. An empty file reaches the company and tenant check and fails there,
// not on the integrity check.
TEST_F(AccessRecovery, APreviousDatabaseThatFailsItsChecksIsRefusedWithTheirMessage) {
  setUpCompany();
  linkCurrent("tenant-7");
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"not a database", [&] { testkit::writeFile(previousFile(), std::string(4096, 'x')); },
       "O banco anterior não passou na integridade."},
      {"an empty database", [&] { testkit::writeFile(previousFile(), ""); },
       "Empresa ou vínculo ERP diferente. Recuperação bloqueada."},
      {"no company table",
       [&] {
         auto db = sqlite::Database::open(previousFile(), sqlite::Database::Mode::ReadWriteCreate);
         db->exec("CREATE TABLE erp_link (tenant TEXT); INSERT INTO erp_link VALUES ('tenant-7')");
       },
       "Empresa ou vínculo ERP diferente. Recuperação bloqueada."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty folder so files from one case cannot affect the next.
    fs::remove_all(previousFile().parent_path());
    fs::create_directories(previousFile().parent_path());
    c.arrange();
    AppError::Kind kind{};
    EXPECT_EQ(failure([&] { OperatorStore(store()).recoverAccessFromPreviousInstallation("ana", "antiga1"); }, &kind),
              c.message);
    EXPECT_EQ(kind, AppError::Kind::State);
    EXPECT_FALSE(hasSafetyCopy());
  }
  EXPECT_TRUE(OperatorStore(store()).authenticate("ana", "secret1"));
}

TEST_F(AccessRecovery, OnlyInTheMainWindow) {
  // With an --empresa argument, recovery is refused before any file is looked at.
  PdvCompanyProfile::initialize({std::string("--empresa=") + kWindowCnpj});
  EXPECT_EQ(failure([&] { OperatorStore(store()).recoverAccessFromPreviousInstallation("ana", "antiga1"); }),
            "Recuperação permitida somente na empresa principal.");
}
