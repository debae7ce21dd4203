/*
 * Runs the PDV's CNAB cycle against the ERP: planning and writing remittance files, importing
 * return files, preparing titles, settling validated events, and building Bradesco slip PDFs and
 * their file names. Each action re-reads the ERP's CNAB snapshot and matches wallet
 * ("integrations"), account, clients and slips by id before acting, so a stale screen choice is
 * refused. Manager-only actions call requireManager first. A remittance runs in two halves:
 * planRemittance builds the bytes, the ERP body and the save request before anything is written.
 * commitRemittance then writes a pending file, posts to the ERP, and renames the file only after
 * the ERP answered. Disk operations go through CnabFileSteps, whose system() binds them to the
 * real filesystem.
 */
#include "app/finance/pdv_cnab_cycle.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <regex>
#include <set>
#include <system_error>

#include "app/common/app_error.h"
#include "app/common/json_fields.h"
#include "app/common/money.h"
#include "app/common/peer_json.h"
#include "app/erp/erp_bridge_production.h"
#include "app/finance/bradesco_boleto_pdf_service.h"
#include "app/finance/bradesco_cnab400_service.h"
#include "app/finance/cnab_layout_service.h"
#include "app/finance/cnab_records.h"
#include "app/finance/erp_finance_routes.h"
#include "app/store/backup_files.h"
#include "app/store/local_store.h"
#include "contract/atomic_file.h"
#include "contract/cents.h"
#include "contract/text.h"

namespace velmora {

namespace fs = std::filesystem;

namespace cnab {

// A JSON null becomes empty text, so absent and null fields compare equal to "" in the checks
// below.
std::string val(const Json& value) { return value.is_null() ? std::string() : jsonText(value); }

std::string money(const Json& value) { return Money::fromJsonReais(value).text(); }

// Keeps only object entries of the list, as copies. A null snapshot gives an empty list.
std::vector<Json> items(const Json* snapshot, const char* key) {
  std::vector<Json> out;
  if (!snapshot) return out;
  for (const Json& entry : jsonFieldList(*snapshot, key))
    if (entry.is_object()) out.push_back(entry);
  return out;
}

// Counts by the same rule as items, without copying.
size_t count(const Json* snapshot, const char* key) {
  if (!snapshot) return 0;
  const Json& list = jsonFieldList(*snapshot, key);
  return static_cast<size_t>(std::count_if(list.begin(), list.end(), [](const Json& e) { return e.is_object(); }));
}

// Only draft or rejected slips that no remittance holds yet can be picked. A non-empty "remessa"
// field excludes a slip even when its status qualifies.
bool selectable(const Json& slip) {
  const std::string status = jsonFieldText(slip, "status");
  return (status == "rascunho" || status == "rejeitado") && jsonFieldText(slip, "remessa").empty();
}

// Any of three statuses counts as registered. The result drives the PDF's registrado flag and the
// preview suffix of its file name.
bool registered(const Json& slip) {
  const std::string status = jsonFieldText(slip, "status");
  return status == "registrado" || status == "pago" || status == "liquidacao_confirmada";
}

}  // namespace cnab

namespace {

// The entries of the snapshot's list whose `key` equals `value` as JSON values (a number
// never equals a text).
std::vector<Json> cnabMatchingIn(const Json& snapshot, const char* listKey, const char* key, const Json& value) {
  std::vector<Json> out;
  for (const Json& entry : cnab::items(&snapshot, listKey))
    if (entry.contains(key) && entry[key] == value) out.push_back(entry);
  return out;
}

// Compares the field's text form from cnab::val, unlike cnabMatchingIn, which compares JSON
// values. An absent field matches only empty text.
std::vector<Json> cnabMatchingText(const Json& snapshot, const char* listKey, const char* key,
                                   const std::string& text) {
  std::vector<Json> out;
  for (const Json& entry : cnab::items(&snapshot, listKey))
    if (cnab::val(jsonField(entry, key)) == text) out.push_back(entry);
  return out;
}

// An account with bank code "237" and CNAB layout "400" takes the BradescoCnab400Service path.
// Every other account goes through CnabLayoutService.
bool cnabBradesco400(const Json& account) {
  return cnab::val(jsonField(account, "banco_codigo")) == "237" &&
         cnab::val(jsonField(account, "boleto_layout_cnab")) == "400";
}

// The integer part of a number, or of a text holding one; `fallback` when absent.
int64_t cnabIntegerPart(const Json& value, int64_t fallback) {
  if (value.is_number_integer() || value.is_number_unsigned()) return value.get<int64_t>();
  // A float is truncated toward zero, so 12.9 gives 12.
  if (value.is_number_float()) return static_cast<int64_t>(value.get<double>());
  if (value.is_string()) {
    const std::string text = value.get<std::string>();
    int64_t n = 0;
    // from_chars reads leading digits and stops, so "15abc" gives 15, while " 15" or "" fails and
    // falls back.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (error == std::errc()) return n;
  }
  return fallback;
}

// Bank files are Latin-1. Text that cannot be encoded raises a state error naming `what`.
std::string cnabLatin1(std::string_view text, const char* what) {
  auto bytes = contract::text::encodeLatin1(text);
  if (!bytes) throwState(std::string(what) + " com caractere fora do Latin-1.");
  return std::move(*bytes);
}

std::string withoutFinalCrLf(std::string text) {
  // Removes a single trailing CRLF only, so "A\r\nB\r\n" becomes "A\r\nB".
  if (text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0) text.resize(text.size() - 2);
  return text;
}

Json cnabSnapshotLists(ErpBridgeProduction& erp) {
  Json snapshot = ErpFinanceRoutes(erp).cnabSnapshot();
  // A list that is present but is not an array refuses the whole snapshot. An absent list passes
  // here.
  for (const char* list : {"integrations", "accounts", "boletos"})
    if (snapshot.contains(list) && !snapshot[list].is_array())
      throwState("Resposta CNAB com listas em formato inesperado.");
  return snapshot;
}

}  // namespace

CnabFileSteps CnabFileSteps::system() {
  CnabFileSteps steps;
  steps.writeNew = [](const fs::path& to, const std::string& bytes) { backup_files::writeNewFile(to, bytes); };
  steps.rename = [](const fs::path& from, const fs::path& to) { backup_files::renameFile(from, to); };
  // Errors are discarded so that cleanup inside catch blocks cannot throw a second exception.
  steps.remove = [](const fs::path& file) {
    std::error_code ignored;
    fs::remove(file, ignored);
  };
  steps.replace = [](const fs::path& to, const std::string& bytes) {
    // Writes atomically with mode 0644. A non-empty failure text becomes a state error naming the
    // file.
    const std::string failure = contract::writeFileAtomically(to, bytes, 0644);
    if (!failure.empty()) throwState("Não foi possível gravar " + to.filename().string() + ": " + failure);
  };
  return steps;
}

// Returns the first problem found, or nullopt when the wallet is usable. Checks run in this order:
// exactly one account whose id equals the wallet's conta_financeira, a three-digit bank code, a
// 240 or 400 layout, and wallet and account agreeing. For example, account 237/400 with wallet
// 237/240 yields the divergence message.
std::optional<std::string> PdvCnabCycle::walletConfigProblem(const Json& wallet, const Json& accounts) {
  std::vector<Json> matching;
  if (accounts.is_array())
    for (const Json& account : accounts)
      if (account.is_object() && account.contains("id") && account["id"] == jsonField(wallet, "conta_financeira"))
        matching.push_back(account);
  if (matching.size() != 1) return "Conta bancária da carteira não encontrada.";
  const std::string accountBank = cnab::val(jsonField(matching[0], "banco_codigo"));
  const std::string accountLayout = cnab::val(jsonField(matching[0], "boleto_layout_cnab"));
  const std::string walletBank = cnab::val(jsonField(wallet, "banco_codigo"));
  const std::string walletLayout = cnab::val(jsonField(wallet, "layout_cnab"));
  if (accountBank.size() != 3 || !std::all_of(accountBank.begin(), accountBank.end(),
                                              [](char c) { return c >= '0' && c <= '9'; }))
    return "Conta bancária sem código oficial COMPE de três dígitos.";
  if (accountLayout != "240" && accountLayout != "400") return "Layout CNAB da conta bancária não definido.";
  if (walletBank == accountBank && walletLayout == accountLayout) return std::nullopt;
  return "Banco ou layout CNAB da carteira diverge da conta bancária.";
}

std::string PdvCnabCycle::walletLabel(const Json& wallet, const Json& accounts) {
  // Produces text such as "Cobrança — banco 237 / CNAB 400 (QA)". A blocking problem is appended
  // after " — BLOQUEADA: ".
  std::string label = cnab::val(jsonField(wallet, "nome")) + " — banco " + cnab::val(jsonField(wallet, "banco_codigo")) +
                      " / CNAB " + cnab::val(jsonField(wallet, "layout_cnab")) +
                      (jsonIsTrue(wallet, "homologado") ? " (homologado)" : " (QA)");
  if (const auto problem = walletConfigProblem(wallet, accounts)) label += " — BLOQUEADA: " + *problem;
  return label;
}

void PdvCnabCycle::requireManager(LocalStore& store, const std::string& operatorId) {
  store.requirePermission(operatorId, "settings.manage");
}

std::string PdvCnabCycle::plainFileName(std::string_view name, const std::string& refusal) {
  // Drops everything up to the last slash or backslash, then drops bytes below 0x20 and 0x7F. So
  // "../x\ny.REM" becomes "xy.REM", and UTF-8 bytes at or above 0x80 are kept.
  const size_t slash = name.find_last_of("/\\");
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  std::string plain;
  for (const char c : name)
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) plain += c;
  if (plain.empty() || plain == "." || plain == "..") throwState(refusal);
  return plain;
}

PdvCnabCycle::RemittancePlan PdvCnabCycle::planRemittance(LocalStore& store, const std::string& operatorId,
                                                          ErpBridgeProduction& erp, const std::string& walletId,
                                                          const std::vector<std::string>& selection,
                                                          const Clock& clock) {
  // Checks the permission first, then the selection, and only then reads the ERP, so a refused
  // operator causes no ERP call.
  requireManager(store, operatorId);
  if (selection.empty()) throwState("Selecione ao menos um boleto para a remessa.");
  const Json fresh = cnabSnapshotLists(erp);
  const auto wallets = cnabMatchingText(fresh, "integrations", "id", walletId);
  if (wallets.size() != 1) throwState("Carteira não encontrada.");
  const Json& wallet = wallets[0];
  const auto accounts = cnabMatchingIn(fresh, "accounts", "id", jsonField(wallet, "conta_financeira"));
  if (accounts.size() != 1) throwState("Conta bancária inválida.");
  const Json& account = accounts[0];

  const bool bradesco = cnabBradesco400(account);
  // The account must be approved for slips. The wallet must be approved too, unless the account is
  // Bradesco CNAB400. A non-production Bradesco wallet still proceeds as a test file, while any
  // other non-production wallet is refused.
  const bool production = jsonIsTrue(account, "boleto_homologado") && (jsonIsTrue(wallet, "homologado") || bradesco);
  if (!production && !bradesco) throwState("A carteira ainda não está homologada para este banco.");

  // The set collapses repeated ids in the selection. Equal sizes below then require each chosen id
  // to appear exactly once in the fresh slips.
  const std::set<std::string> chosen(selection.begin(), selection.end());
  Json slips = Json::array();
  for (const Json& slip : cnab::items(&fresh, "boletos"))
    if (chosen.count(cnab::val(jsonField(slip, "id")))) slips.push_back(slip);
  bool agree = slips.size() == chosen.size();
  // Every picked slip must belong to this wallet and this account, compared as JSON values, and
  // must still be selectable.
  for (const Json& slip : slips)
    agree = agree && cnab::val(jsonField(slip, "integracao")) == walletId &&
            jsonField(slip, "conta_cobranca") == jsonField(account, "id") && cnab::selectable(slip);
  if (!agree) throwState("Atualize a lista e selecione somente os boletos desta carteira.");

  // The sequence is the larger of the account's counter (at least 1) and one past the highest
  // sequence among this wallet's earlier remittances. For example, counter 5 with remittances 3
  // and 7 gives 8.
  int64_t sequence = std::max<int64_t>(1, cnabIntegerPart(jsonField(account, "boleto_sequencial_remessa"), 1));
  for (const Json& remittance : cnab::items(&fresh, "remessas"))
    if (cnab::val(jsonField(remittance, "integracao")) == walletId)
      sequence = std::max(sequence, cnabIntegerPart(jsonField(remittance, "sequencial"), 0) + 1);

  Json clients = Json::array();
  for (const Json& client : cnab::items(&fresh, "clients")) clients.push_back(client);
  // The Bradesco builder takes the beneficiary name, the clients, the account and a test flag. The
  // generic builder works from the wallet alone.
  const CnabBuildResult built =
      bradesco ? BradescoCnab400Service::gerar(cnab::val(jsonField(fresh, "beneficiary_name")), slips, clients, account,
                                               !production, sequence, clock)
               : CnabLayoutService::generateRemittance(slips, wallet, sequence, clock);

  const std::string extension = production ? "rem" : "tst";
  std::string fileName = plainFileName(built.fileName, "Nome da remessa bancária inválido.");
  // A built name already ending in upper-case ".REM" or ".TST" is kept. Otherwise the suffix is
  // appended, so "CB0101" becomes "CB0101.TST" for a test file.
  const bool hasExtension = fileName.size() >= 4 && (fileName.compare(fileName.size() - 4, 4, ".REM") == 0 ||
                                                     fileName.compare(fileName.size() - 4, 4, ".TST") == 0);
  if (!hasExtension) fileName += "." + contract::text::toUpper(extension);

  RemittancePlan plan;
  // The final CRLF is removed before both the Latin-1 encoding and the ERP body, so the file bytes
  // and "conteudo" carry the same lines.
  std::string content = withoutFinalCrLf(built.content);
  plan.latin1 = cnabLatin1(content, "Remessa");
  Json ids = Json::array();
  // Ids are taken as JSON values from the fresh slips, not as the selection's strings.
  for (const Json& slip : slips) ids.push_back(slip["id"]);
  plan.body = Json{{"integracao", walletId}, {"boletos", ids},        {"conteudo", std::move(content)},
                   {"arquivo_nome", fileName}, {"sequencial", sequence}, {"valor_total", built.totalValue}};
  plan.request = SaveFileRequest{"Salvar remessa CNAB", fileName,
                                 "Remessa CNAB " + cnab::val(jsonField(account, "boleto_layout_cnab")), extension};
  return plan;
}

Json PdvCnabCycle::commitRemittance(ErpBridgeProduction& erp, const RemittancePlan& plan, const fs::path& target,
                                    const CnabFileSteps& steps) {
  // The target path appears only through the rename, which runs after the ERP accepted the
  // remittance. Any failure removes the pending file and rethrows.
  fs::path pending = target;
  pending += ".PENDENTE";
  steps.remove(pending);  // a pending file of an earlier run that did not end
  try {
    steps.writeNew(pending, plan.latin1);
  } catch (...) {
    steps.remove(pending);
    throw;
  }
  Json answer;
  try {
    answer = ErpFinanceRoutes(erp).cnabAction("remessa", plan.body);
    steps.rename(pending, target);
  } catch (...) {
    steps.remove(pending);
    throw;
  }
  return answer;
}

std::optional<Json> PdvCnabCycle::remit(LocalStore& store, const std::string& operatorId, ErpBridgeProduction& erp,
                                        const std::string& walletId, const std::vector<std::string>& selection,
                                        const SaveFileChooser& chooser, const CnabFileSteps& steps,
                                        const Clock& clock) {
  const RemittancePlan plan = planRemittance(store, operatorId, erp, walletId, selection, clock);
  const auto target = chooser(plan.request);
  // When the chooser returns no path, nothing is written and the ERP is not called.
  if (!target) return std::nullopt;
  return commitRemittance(erp, plan, *target, steps);
}

PdvCnabCycle::StoredRemittance PdvCnabCycle::fetchRemittance(ErpBridgeProduction& erp,
                                                             const std::string& remittanceId) {
  const Json answer = ErpFinanceRoutes(erp).cnabRemittance(remittanceId);
  const std::string name = cnab::val(jsonField(answer, "arquivo_nome"));
  // Accepts 3 to 120 letters, digits, '_', '.' or '-' before a REM or TST extension, so the name
  // holds no path separator. "CB010101.REM" passes, "a/b.REM" does not.
  static const std::regex namePattern("^[A-Za-z0-9_.-]{3,120}\\.(REM|TST|rem|tst)$");
  if (!std::regex_match(name, namePattern)) throwState("Nome da remessa bancária inválido.");
  StoredRemittance stored;
  stored.latin1 = cnabLatin1(cnab::val(jsonField(answer, "conteudo")), "Remessa");
  // The extension test ignores case, so ".tst" and ".TST" both mark a test file.
  const bool test = contract::text::toLower(name.substr(name.size() - 4)) == ".tst";
  stored.request = SaveFileRequest{"Salvar remessa CNAB", name, "Arquivo CNAB", test ? "tst" : "rem"};
  return stored;
}

std::string PdvCnabCycle::readReturnFile(const fs::path& file) {
  std::error_code error;
  // Size comes from the filesystem. Zero bytes or more than kMaxReturnBytes is refused before any
  // read.
  const uintmax_t size = fs::file_size(file, error);
  if (error) throwState("Não foi possível ler o arquivo de retorno.");
  if (size == 0 || size > kMaxReturnBytes) throwState("Arquivo de retorno vazio ou grande demais.");
  std::ifstream in(file, std::ios::binary);
  std::string bytes(static_cast<size_t>(size), '\0');
  // After exactly `size` bytes, the stream must be at its end, so a file that grew after the size
  // was taken is refused.
  if (!in || !in.read(bytes.data(), static_cast<std::streamsize>(size)) || in.peek() != EOF)
    throwState("Não foi possível ler o arquivo de retorno.");
  return bytes;
}

Json PdvCnabCycle::importReturn(LocalStore& store, const std::string& operatorId, ErpBridgeProduction& erp,
                                const std::string& walletId, const std::string& fileName, std::string_view bytes,
                                TimePoint importedAt) {
  requireManager(store, operatorId);
  // Repeats the size bounds because the bytes may come from somewhere other than readReturnFile.
  if (bytes.empty() || bytes.size() > kMaxReturnBytes) throwState("Arquivo de retorno vazio ou grande demais.");
  const std::string text = cnabReturnText(bytes);
  const Json fresh = cnabSnapshotLists(erp);
  const auto wallets = cnabMatchingText(fresh, "integrations", "id", walletId);
  // Takes the first matching wallet and the first matching account.
  if (wallets.empty()) throwState("Carteira não encontrada.");
  const auto accounts = cnabMatchingIn(fresh, "accounts", "id", jsonField(wallets[0], "conta_financeira"));
  if (accounts.empty()) throwState("Conta bancária inválida.");
  const bool bradesco = cnabBradesco400(accounts[0]);
  // For Bradesco, the header check runs before the events are parsed.
  if (bradesco) BradescoCnab400Service::exigirHeader(text);
  const auto events =
      bradesco ? BradescoCnab400Service::lerRetorno(text) : CnabLayoutService::parseReturn(text, wallets[0]);
  if (events.empty()) throwState("Nenhuma ocorrência reconhecida no retorno.");
  Json list = Json::array();
  // Each event is stamped with importedAt. The ERP receives the decoded text, the sanitized file
  // name and the event list together.
  for (const auto& event : events) list.push_back(cnabReturnEventJson(event, importedAt));
  return ErpFinanceRoutes(erp).cnabAction("retorno",
                                          Json{{"integracao", walletId},
                                               {"arquivo_nome", plainFileName(fileName, "Nome de arquivo inválido.")},
                                               {"conteudo", text},
                                               {"eventos", list}});
}

Json PdvCnabCycle::prepare(LocalStore& store, const std::string& operatorId, ErpBridgeProduction& erp,
                           const Json& titleId, const std::string& walletId) {
  requireManager(store, operatorId);
  return ErpFinanceRoutes(erp).cnabAction("preparar", Json{{"lancamento", titleId}, {"integracao", walletId}});
}

bool PdvCnabCycle::awaitsSettlement(const Json& event) {
  // True only for an event whose settlement is validated and not yet applied. Validated true with
  // baixa_aplicada false gives true.
  return jsonIsTrue(event, "liquidacao_validada") && !jsonIsTrue(event, "baixa_aplicada");
}

Json PdvCnabCycle::settle(LocalStore& store, const std::string& operatorId, ErpBridgeProduction& erp,
                          const Json& event) {
  requireManager(store, operatorId);
  // Repeats the same test locally, so an event that does not qualify is never sent to the ERP.
  if (!awaitsSettlement(event)) throwState("Ocorrência sem liquidação validada pendente de baixa.");
  return ErpFinanceRoutes(erp).cnabAction("baixar", Json{{"evento", jsonField(event, "id")}});
}

std::string PdvCnabCycle::bradescoBoletoBytes(const Json& snapshot, const Json& slip, TimePoint now) {
  // The slip's collection account must match exactly one account, and it must be Bradesco CNAB400.
  // The client must also be unique.
  const auto accounts = cnabMatchingIn(snapshot, "accounts", "id", jsonField(slip, "conta_cobranca"));
  if (accounts.size() != 1 || !cnabBradesco400(accounts[0]))
    throwState("PDF bancario disponivel apenas para Bradesco CNAB400.");
  const auto clients = cnabMatchingIn(snapshot, "clients", "id", jsonField(slip, "cliente"));
  if (clients.size() != 1) throwState("Cliente do boleto nao localizado no ERP.");
  const Json& account = accounts[0];
  const Json& client = clients[0];

  std::string address;
  static constexpr std::array<std::pair<const char*, const char*>, 5> kAddressFields{
      {{"cobranca_logradouro", "logradouro"},
       {"cobranca_numero", "numero"},
       {"cobranca_bairro", "bairro"},
       {"cobranca_cidade", "cidade"},
       {"cobranca_uf", "uf"}}};
  for (const auto& [billing, plain] : kAddressFields) {
    // A billing key that is present wins even when it is empty, and then the plain field is not
    // consulted. Non-empty parts are joined with ", ", for example "Rua A, 10, Centro".
    const std::string part = cnab::val(client.contains(billing) ? client[billing] : jsonField(client, plain));
    if (part.empty()) continue;
    if (!address.empty()) address += ", ";
    address += part;
  }
  const auto due = parseIso8601(cnab::val(jsonField(slip, "vencimento")));
  if (!due) throwState("Vencimento do boleto invalido.");
  const Json& value = jsonField(slip, "valor");
  // The value must be a JSON number above zero. The negated comparison also rejects NaN.
  if (!value.is_number() || !(value.get<double>() > 0)) throwState("Valor do boleto invalido.");

  BradescoBoleto boleto;
  boleto.beneficiario = cnab::val(jsonField(snapshot, "beneficiary_name"));
  boleto.cnpjBeneficiario = cnab::val(jsonField(snapshot, "beneficiary_document"));
  boleto.enderecoBeneficiario = cnab::val(jsonField(snapshot, "beneficiary_address"));
  boleto.pagador = cnab::val(jsonField(client, "nome_razao_social"));
  // Falls back to the trade name when the legal name is empty.
  if (boleto.pagador.empty()) boleto.pagador = cnab::val(jsonField(client, "nome_fantasia"));
  boleto.cpfCnpjPagador = cnab::val(jsonField(client, "cpf_cnpj"));
  boleto.enderecoPagador = address;
  boleto.agencia = cnab::val(jsonField(account, "agencia"));
  boleto.conta = cnab::val(jsonField(account, "conta"));
  boleto.digitoConta = cnab::val(jsonField(account, "digito_conta"));
  boleto.carteira = cnab::val(jsonField(account, "boleto_carteira"));
  boleto.especie = cnab::val(jsonField(account, "boleto_especie"));
  // Empty species and acceptance fields fall back to "DM" and "N".
  if (boleto.especie.empty()) boleto.especie = "DM";
  boleto.aceite = cnab::val(jsonField(account, "boleto_aceite"));
  if (boleto.aceite.empty()) boleto.aceite = "N";
  boleto.instrucoes = cnab::val(jsonField(account, "boleto_instrucoes"));
  boleto.nossoNumero = cnab::val(jsonField(slip, "nosso_numero"));
  boleto.numeroDocumento = cnab::val(jsonField(slip, "seu_numero"));
  // Reais are converted to integer cents through Money, for example 12.5 to 1250.
  boleto.valorCentavos = Money::fromReais(value.get<double>()).cents();
  // The document date is the local calendar day of `now`, not a date from the ERP.
  boleto.dataDocumento = localCalendarDay(now);
  boleto.vencimento = due->date;
  boleto.registrado = cnab::registered(slip);
  return BradescoBoletoPdfService::gerarBoleto(boleto);
}

std::string PdvCnabCycle::boletoFileName(const Json& slip) {
  // "boleto_123.pdf" for a registered slip, "boleto_123_PREVIA_NAO_PAGAR.pdf" otherwise. The name
  // then passes through plainFileName.
  const std::string name = "boleto_" + cnab::val(jsonField(slip, "nosso_numero")) +
                           (cnab::registered(slip) ? ".pdf" : "_PREVIA_NAO_PAGAR.pdf");
  return plainFileName(name, "Nome de arquivo inválido.");
}

Json PdvCnabCycle::slipById(const Json& snapshot, const Json& id) {
  // Returns the first slip whose id equals `id` as a JSON value, or a null Json when none does.
  const auto found = cnabMatchingIn(snapshot, "boletos", "id", id);
  return found.empty() ? Json() : found[0];
}

Json PdvCnabCycle::freshSnapshotForSending(ErpBridgeProduction& erp, const Json& slip) {
  // The local copy must already be registered before the ERP is asked again.
  if (jsonFieldText(slip, "status") != "registrado") throwState("Somente boleto registrado pode ser compartilhado.");
  Json fresh = ErpFinanceRoutes(erp).cnabSnapshot();
  if (!jsonField(fresh, "boletos").is_array()) throwState("Boletos do ERP indisponíveis.");
  const auto same = cnabMatchingIn(fresh, "boletos", "id", jsonField(slip, "id"));
  // Exactly one fresh slip must carry the id, still be registered, and have the same nosso_numero
  // and valor as JSON values. Otherwise the send is refused.
  if (same.size() != 1 || jsonFieldText(same[0], "status") != "registrado" ||
      jsonField(same[0], "nosso_numero") != jsonField(slip, "nosso_numero") ||
      jsonField(same[0], "valor") != jsonField(slip, "valor"))
    throwState("Boleto alterado no ERP. Atualize antes de enviar.");
  return fresh;
}

}  // namespace velmora
