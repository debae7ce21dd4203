/*
 * Runs the operator's update check and hands a verified installer to a separate updater process.
 * run guards against overlapping runs and turns any thrown failure into an "erro" history entry
 * plus an operator message. steps walks the sequence: daily gate when silent, release check,
 * offer, cash and fiscal checks, download, confirmation, re-verification and hand-off.
 * launchWindowsUpdate wraps startWindowsUpdate with an approval callback that takes the fiscal
 * lane and repeats the cash and fiscal checks. startWindowsUpdate copies and starts the updater,
 * then polls marker files in the installer's folder until one appears or the wait runs out.
 */
#include "app/shell/pdv_update_flow.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "app/common/app_error.h"
#include "app/common/json.h"
#include "app/platform/detached_process.h"
#include "app/platform/executable.h"
#include "app/platform/http_client.h"
#include "app/platform/preferences.h"
#include "app/platform/app_services.h"
#include "app/shell/pdv_update_history.h"
#include "app/store/backup_files.h"
#include "app/store/local_store.h"
#include "app/store/pdv_company_profile.h"
#include "app/store/sqlite_db.h"
#include "app/store/fiscal_state.h"
#include "app/store/cash_store.h"

namespace velmora {

namespace {

// One day in milliseconds, the minimum gap between two silent checks.
constexpr std::int64_t kDayMs = 86400000;

// Milliseconds since the clock's epoch, the unit stored under the last-check preference.
std::int64_t millisOf(TimePoint t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

// Reads the file as raw bytes; a file that is still empty yields an empty string.
std::string readWhole(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Counts queue rows in the transmitting state; a result that is not an integer counts as no
// transmission.
bool fiscalTransmissionActive(LocalStore& store) {
  const Json n = store.database().queryValue("SELECT COUNT(*) FROM fiscal_queue WHERE state = ?",
                                             {storedText(FiscalState::Transmitindo)});
  return n.is_number_integer() && n.get<std::int64_t>() > 0;
}

}  // namespace

// The "HTTP 404" text match runs before the type check, so any exception whose text carries it
// gets the channel-not-available message. For example, a plain failure "Arquivo incompleto." falls
// through both checks and becomes "Não foi possível verificar atualizações: Arquivo incompleto.".
std::string pdvUpdateFailureMessage(const std::exception& failure) {
  const std::string text = failure.what();
  if (text.find("HTTP 404") != std::string::npos)
    return "O canal de atualizações ainda não está disponível no servidor oficial. Tente novamente mais tarde.";
  if (const auto* http = dynamic_cast<const platform::HttpError*>(&failure)) {
    using R = platform::HttpError::Reason;
    // Only these network-level reasons get the connection message; other HTTP reasons keep their
    // own text behind the generic prefix.
    if (http->reason() == R::Connect || http->reason() == R::HeadTimeout || http->reason() == R::BodyStalled ||
        http->reason() == R::Deadline || http->reason() == R::TooSlow)
      return "Não foi possível conectar ao servidor de atualizações. Verifique sua internet e tente novamente.";
  }
  return "Não foi possível verificar atualizações: " + text;
}

bool startWindowsUpdate(const std::filesystem::path& program, const std::string& companyCnpj,
                        const std::filesystem::path& installer, long processId, const std::string& sha256,
                        const std::string& version, std::chrono::milliseconds wait,
                        const std::function<bool()>& approve) {
  // The updater is looked for only beside the running program; a missing file fails before
  // anything is copied or started.
  const std::filesystem::path updater = program.parent_path() / kPdvUpdaterName;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(updater, ec))
    throwState("O assistente de atualização está ausente na instalação.");
  const std::filesystem::path folder = installer.parent_path();
  const std::filesystem::path copy = folder / kPdvUpdaterName;
  backup_files::copyToNewFile(updater, copy);  // exclusive, never through a link
  // Mode 0700 lets only the owner run the copy; without the execute bit the detached start could
  // not run it.
  if (::chmod(copy.c_str(), 0700) != 0) throwState("Não foi possível preparar o assistente de atualização.");
  platform::startDetached(
      copy, {std::to_string(processId), installer.string(), sha256, version, program.string(), companyCnpj}, folder);

  // The deadline is measured on the steady clock, so wall-clock changes do not stretch or cut the
  // wait.
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    // The ready marker is checked first, so a folder holding both markers is treated as ready.
    if (std::filesystem::exists(folder / "launcher.ready", ec)) {
      if (approve && !approve()) return false;
      backup_files::writeNewFile(folder / "launcher.approved", "approved");
      return true;
    }
    if (std::filesystem::exists(folder / "launcher.error", ec)) {
      // An updater that is still writing its text gets another round.
      const std::string error = readWhole(folder / "launcher.error");
      // An empty error file means the updater is still writing; it throws only once text appears
      // or the deadline has passed.
      if (!error.empty() || std::chrono::steady_clock::now() >= deadline) throwState(error);
    }
    if (std::chrono::steady_clock::now() >= deadline) throwState("O assistente não respondeu. O PDV continua aberto.");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

// Empty settings get their defaults here: this executable, a hard _exit(0), and a gate over the
// services' fiscal lane. A lane passed in is borrowed and must outlive the flow; only the default
// gate is owned, through _laneGate.
PdvUpdateFlow::PdvUpdateFlow(AppServices& services, PdvUpdateFlowSettings settings)
    : _services(services), _settings(std::move(settings)) {
  if (_settings.program.empty()) _settings.program = platform::executablePath();
  if (!_settings.exitProcess) _settings.exitProcess = [] { ::_exit(0); };
  if (!_settings.lane) {
    _laneGate = std::make_unique<PdvPriorityLaneGate>(services.fiscalLane());
    _settings.lane = _laneGate.get();
  }
}

bool PdvUpdateFlow::configured() const {
  return PdvUpdateService(_services.http(), _settings.channel, pdvInstalledVersionText(), _settings.downloads)
      .configured();
}

void PdvUpdateFlow::run(PdvUpdatePrompts& prompts, bool silent) {
  bool expected = false;
  // This early check returns quietly while another run is active; the compare-exchange further
  // down is what actually claims the flag.
  if (_running.load()) return;
  PdvUpdateHistory history(_services.preferences(), _services.clock());
  // An unconfigured channel is recorded and shown only for a non-silent run; a silent run leaves
  // no trace.
  if (!configured()) {
    if (!silent) {
      history.record("erro", "Canal de distribuição não configurado.");
      prompts.notConfigured();
    }
    return;
  }
  if (!_running.compare_exchange_strong(expected, true)) return;
  // The guard resets the flag on every exit from this scope, including a throw from history.record
  // inside the catch.
  struct Clear {
    std::atomic<bool>& flag;
    ~Clear() { flag = false; }
  } clear{_running};
  try {
    steps(prompts, silent);
  } catch (const std::exception& failure) {
    const std::string message = pdvUpdateFailureMessage(failure);
    history.record("erro", message);
    if (!silent) prompts.failed(message);
  }
}

void PdvUpdateFlow::steps(PdvUpdatePrompts& prompts, bool silent) {
  platform::Preferences& prefs = _services.preferences();
  PdvUpdateHistory history(prefs, _services.clock());
  if (silent) {
    // A stored false stops only the silent check; the page's explicit check skips this whole
    // block.
    if (prefs.getBool(PdvCompanyProfile::scopedKey(kPdvUpdateAutoCheckKey)) == false) return;
    const std::int64_t last = prefs.getInt(PdvCompanyProfile::scopedKey(kPdvUpdateLastCheckKey)).value_or(0);
    const std::int64_t now = millisOf(_services.clock().now());
    // The gate is strict: last = now − 86399999 skips, last = now − 86400000 proceeds, and a last
    // check in the future (a negative gap) also skips.
    if (now - last < kDayMs) return;
    // The time is stored before the request, so a failed silent check still waits a full day.
    prefs.setInt(PdvCompanyProfile::scopedKey(kPdvUpdateLastCheckKey), now);
  }

  PdvUpdateService service(_services.http(), _settings.channel, pdvInstalledVersionText(), _settings.downloads);
  const std::optional<PdvRelease> release = service.check();
  // Each return on stillShown stops the flow without any further history entry once the workspace
  // is gone.
  if (!prompts.stillShown()) return;
  if (!release) {
    history.record("verificado", "Nenhuma versão nova disponível. Instalada: " + pdvInstalledVersionText() + ".");
    if (!silent) prompts.snackBar("Nenhuma atualização disponível.");
    return;
  }
  const std::string& version = release->version;
  history.record("disponivel", "Nova versão " + version + " disponível.");
  if (!prompts.offerRelease(*release)) return;

  LocalStore& store = _services.store();
  // An open cash session only postpones, with a prompt and no error. An active transmission throws
  // instead, so run adds an "erro" entry after the "adiada" one.
  if (CashStore(store).currentCash()) {
    history.record("adiada", "Atualização " + version + " adiada: caixa aberto.");
    prompts.closeCashFirst();
    return;
  }
  if (fiscalTransmissionActive(store)) {
    history.record("adiada", "Atualização " + version + " adiada: transmissão fiscal ativa.");
    throwState("Transmissão fiscal em andamento; atualização adiada.");
  }

  prompts.snackBar("Baixando instalador e verificando integridade...");
  const std::filesystem::path installer = service.download(*release);
  history.record("validado", "Download da versão " + version + " validado por SHA-256.");
  if (!prompts.stillShown()) return;

  if (!prompts.confirmInstall(installer)) {
    std::error_code ec;
    // Declining removes the whole release folder, not just the installer.
    std::filesystem::remove_all(installer.parent_path(), ec);
    return;
  }
  // The installer is checked again after the confirmation dialog, which may have stayed open for
  // any length of time.
  PdvUpdateService::verifyInstaller(installer, *release);
  // This entry is written before the hand-off, so it stays in the history even when the hand-off
  // is postponed or fails.
  history.record("solicitado", "Instalação da versão " + version + " solicitada; conclusão ainda não verificada.");
  if (launchWindowsUpdate(PdvCompanyProfile::windowCnpj(), installer, *release, prompts)) _settings.exitProcess();
}

bool PdvUpdateFlow::launchWindowsUpdate(const std::string& windowCnpj, const std::filesystem::path& installer,
                                        const PdvRelease& release, PdvUpdatePrompts& prompts) {
  PdvUpdateHistory history(_services.preferences(), _services.clock());
  PdvFiscalLaneGate& lane = *_settings.lane;
  enum class Postponed { None, Cash, Fiscal } postponed = Postponed::None;
  bool laneHeld = false;
  // The checks of the acceptance ran before a download of minutes: they are made again
  // at the last moment, with the fiscal lane held so that no emission starts meanwhile.
  auto approve = [&]() {
    // A busy lane is reported as a fiscal postponement, and nothing is held.
    if (!lane.tryTake()) {
      postponed = Postponed::Fiscal;
      return false;
    }
    laneHeld = true;
    LocalStore& store = _services.store();
    if (CashStore(store).currentCash())
      postponed = Postponed::Cash;
    else if (fiscalTransmissionActive(store))
      postponed = Postponed::Fiscal;
    // On success the lane stays held; it is released only when the process ends.
    if (postponed == Postponed::None) return true;
    lane.release();
    laneHeld = false;
    return false;
  };
  bool approved = false;
  try {
    approved = startWindowsUpdate(_settings.program, windowCnpj, installer, static_cast<long>(::getpid()),
                                  release.sha256, release.version, _settings.launcherWait, approve);
  } catch (...) {
    if (laneHeld) lane.release();
    throw;
  }
  if (approved) return true;
  if (postponed == Postponed::Cash) {
    history.record("adiada", "Atualização " + release.version + " adiada: caixa aberto.");
    prompts.closeCashFirst();
    return false;
  }
  // Reaching here means approve returned false without a cash postponement, so the lane was busy
  // or a transmission was running.
  history.record("adiada", "Atualização " + release.version + " adiada: transmissão fiscal ativa.");
  throwState("Transmissão fiscal em andamento; atualização adiada.");
}

}  // namespace velmora
