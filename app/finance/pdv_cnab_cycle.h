#pragma once
// The bank-slip cycle of the CNAB page as services: the wallet check, the remittance
// (fresh snapshot, writer, Latin-1 file under a pending name, post, move into place), the
// stored remittance's download, the return import, the bank-slip preparation and the
// settlement of a validated liquidation, and the Bradesco slip's PDF. The page and
// pdvctl's `finance` command both call them; they run off the UI thread, each on the ERP
// client of one action, which the caller makes and disposes.
//
// The actions that change bank or ERP data (prepare, remittance, return, settlement)
// check the operator's "settings.manage" before any request.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/common/clock.h"
#include "app/common/json.h"
#include "app/common/save_file_chooser.h"

namespace velmora {

class ErpBridgeProduction;
class LocalStore;

// Lenient readers of the CNAB snapshot.
namespace cnab {
// The text of a value: absent or null "", a text as it is, any other value its JSON text.
std::string val(const Json& value);
// "R$ " and the value in reais with two decimals (R$ 1234,50, R$ -2,00); a value that is
// not a number (a number written as text included) R$ 0,00.
std::string money(const Json& value);
// The entries of the list under `key` that are objects, in the ERP's order; empty without
// a snapshot or when the value is not a list.
std::vector<Json> items(const Json* snapshot, const char* key);
// How many entries `items` would give, without copying them.
size_t count(const Json* snapshot, const char* key);
// A slip that may go into a remittance: `rascunho` or `rejeitado` and no remittance.
bool selectable(const Json& slip);
// A slip the bank registered: `registrado`, `pago` or `liquidacao_confirmada`.
bool registered(const Json& slip);
}  // namespace cnab

// The file steps of the remittance and the saved files; tests fail them on purpose.
struct CnabFileSteps {
  std::function<void(const std::filesystem::path&, const std::string&)> writeNew;  // new file, flushed
  std::function<void(const std::filesystem::path&, const std::filesystem::path&)> rename;
  std::function<void(const std::filesystem::path&)> remove;                         // quiet when missing
  std::function<void(const std::filesystem::path&, const std::string&)> replace;   // flushed, replacing
  // The store's file steps (app/store/backup_files.h) and contract::writeFileAtomically.
  static CnabFileSteps system();
};

class PdvCnabCycle {
 public:
  // The most bytes of a bank's return file.
  static constexpr size_t kMaxReturnBytes = 2'000'000;

  // Whether `wallet` may be used with its bank account among `accounts` (a list): the
  // problem text, or none.
  static std::optional<std::string> walletConfigProblem(const Json& wallet, const Json& accounts);
  // The wallet choice's option: "<nome> — banco <b> / CNAB <l> (homologado|QA)" and
  // " — BLOQUEADA: <problem>" when the check refuses it.
  static std::string walletLabel(const Json& wallet, const Json& accounts);

  // Refuses an operator without "settings.manage".
  static void requireManager(LocalStore& store, const std::string& operatorId);

  // A name from the ERP as a plain file name: what follows the last "/" or "\", control
  // characters dropped; empty, "." or ".." is refused with `refusal`.
  static std::string plainFileName(std::string_view name, const std::string& refusal);

  // ---- remittance ----
  struct RemittancePlan {
    Json body;                 // the `remessa` body (conteudo without a final CR LF)
    std::string latin1;        // the file's bytes
    SaveFileRequest request;   // the save question: name, "Remessa CNAB <layout>", rem|tst
  };
  // Checks the operator, reads a fresh snapshot, checks the wallet, its account and the
  // selected slips against it, picks the writer and the sequence and writes the file's
  // text. Nothing is written or posted.
  static RemittancePlan planRemittance(LocalStore& store, const std::string& operatorId, ErpBridgeProduction& erp,
                                       const std::string& walletId, const std::vector<std::string>& selection,
                                       const Clock& clock);
  // Writes the bytes to "<target>.PENDENTE", posts the remittance and moves the file to
  // `target`; the ERP's answer. On a failure the pending file is deleted.
  static Json commitRemittance(ErpBridgeProduction& erp, const RemittancePlan& plan,
                               const std::filesystem::path& target, const CnabFileSteps& steps);
  // Both, with the save question between them; none when it was cancelled.
  static std::optional<Json> remit(LocalStore& store, const std::string& operatorId, ErpBridgeProduction& erp,
                                   const std::string& walletId, const std::vector<std::string>& selection,
                                   const SaveFileChooser& chooser, const CnabFileSteps& steps, const Clock& clock);

  // ---- a stored remittance ----
  struct StoredRemittance {
    std::string latin1;     // `conteudo` in Latin-1, otherwise unchanged
    SaveFileRequest request;  // its checked name, "Arquivo CNAB", rem|tst
  };
  static StoredRemittance fetchRemittance(ErpBridgeProduction& erp, const std::string& remittanceId);

  // ---- return ----
  // The bytes of a return file: 1 to kMaxReturnBytes, else "Arquivo de retorno vazio ou
  // grande demais.".
  static std::string readReturnFile(const std::filesystem::path& file);
  // Reads the events by the wallet's bank and layout (from a fresh snapshot) and posts
  // them with the file's text; the ERP's answer (`inserted`, `duplicates`). A Bradesco
  // CNAB 400 return must begin with a header that names bank 237; any other is refused
  // before anything is posted.
  static Json importReturn(LocalStore& store, const std::string& operatorId, ErpBridgeProduction& erp,
                           const std::string& walletId, const std::string& fileName, std::string_view bytes,
                           TimePoint importedAt);

  // ---- the slip of a title, a settlement ----
  static Json prepare(LocalStore& store, const std::string& operatorId, ErpBridgeProduction& erp, const Json& titleId,
                      const std::string& walletId);
  static Json settle(LocalStore& store, const std::string& operatorId, ErpBridgeProduction& erp, const Json& event);
  // An occurrence whose liquidation the ERP validated and whose settlement is not applied.
  static bool awaitsSettlement(const Json& event);

  // ---- the Bradesco slip ----
  // The PDF of `slip` from the snapshot's account, client and beneficiary; `now` is the
  // issue date.
  static std::string bradescoBoletoBytes(const Json& snapshot, const Json& slip, TimePoint now);
  // "boleto_<nosso_numero>.pdf", or "..._PREVIA_NAO_PAGAR.pdf" for a slip not registered.
  static std::string boletoFileName(const Json& slip);
  // The checks before a WhatsApp send: the slip registered, a fresh snapshot that holds it
  // once, still registered with the same nosso número and value. The fresh snapshot.
  static Json freshSnapshotForSending(ErpBridgeProduction& erp, const Json& slip);
  // The first slip of `fresh` with `id`.
  static Json slipById(const Json& snapshot, const Json& id);
};

}  // namespace velmora
