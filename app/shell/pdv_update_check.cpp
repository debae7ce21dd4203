/*
 * Runs the shared PdvUpdateFlow on a background thread via runInBackground and hands it
 * ScreenPrompts. Each dialog and snack bar is marshalled to qApp's thread while the flow's thread
 * waits. check sets _starting until the finish callback runs, so running() is true at once; a
 * check while running only calls `done`. The shared _closed flag, set by the destructor, makes
 * pending and later prompts skip their work and end their waits. A flow outliving the workspace
 * thus gets the defaults: ask returns -1, stillShown false.
 */
#include "app/shell/pdv_update_check.h"

#include <QDialog>
#include <QEventLoop>
#include <QMetaObject>
#include <QCoreApplication>
#include <QThread>

#include <atomic>
#include <chrono>
#include <thread>

#include "app/common/background.h"
#include "app/platform/app_services.h"
#include "app/ui/pdv_feedback.h"

namespace velmora::shell {

using namespace ui;

namespace {

// The prompts of one run, shown on the UI thread while the flow's thread waits. They go
// through the application object, which outlives the workspace; a workspace that went
// away meanwhile answers "not shown" and "Mais tarde".
class ScreenPrompts final : public PdvUpdatePrompts {
 public:
  // _context is the application object, used as the target for queued calls.
  ScreenPrompts(QPointer<QWidget> owner, std::shared_ptr<std::atomic<bool>> closed)
      : _context(qApp), _owner(std::move(owner)), _closed(std::move(closed)) {}

  bool stillShown() override {
    bool shown = false;
    // The QPointer is null once the owner is destroyed, giving false.
    onUi([&] { shown = _owner && _owner->isVisible(); });
    return shown;
  }
  void snackBar(const std::string& text) override {
    onUi([&] {
      if (_owner) showPdvSnackBar(_owner, QString::fromStdString(text), 4000);
    });
  }
  void notConfigured() override {
    ask("Atualização automática",
        "Canal de distribuição ainda não foi ativado. É necessário publicar um manifesto digitalmente assinado no "
        "servidor oficial Velmora para liberar atualizações seguras.",
        {QStringLiteral("Entendi")});
  }
  bool offerRelease(const PdvRelease& release) override {
    // The notes are not signed: plain text only.
    const QString text = QStringLiteral(
                             "A atualização será baixada e validada automaticamente antes de instalar. O caixa "
                             "precisa estar fechado. O banco local será preservado.\n\n") +
                         QString::fromStdString(release.notes);
    // Index 1 is "Baixar atualização"; 0, and -1 when closed, decline.
    return ask("PDV VELMORA " + release.version + " disponível", text.toStdString(),
               {QStringLiteral("Mais tarde"), QStringLiteral("Baixar atualização")}) == 1;
  }
  void closeCashFirst() override {
    ask("Feche o caixa antes de atualizar",
        "Para proteger as vendas e o financeiro, a atualização só pode ser instalada depois de fechar o caixa.",
        {QStringLiteral("Entendi")});
  }
  bool confirmInstall(const std::filesystem::path& installer) override {
    return ask("Atualização verificada",
               "Manifesto assinado e SHA-256 do instalador conferidos.\n" + installer.string() +
                   "\n\nO PDV será fechado para executar o instalador.",
               {QStringLiteral("Depois"), QStringLiteral("Instalar e reiniciar")}) == 1;
  }
  void failed(const std::string& message) override {
    onUi([&] {
      if (!_owner) return;
      QEventLoop loop;
      // A nested event loop waits until the dialog's callback quits it; if pdvError returns no
      // dialog, nothing waits.
      QDialog* dialog = pdvError(_owner, QStringLiteral("Atualização indisponível"), QString::fromStdString(message),
                                 [&loop] { loop.quit(); });
      if (dialog) loop.exec();
    });
  }

 private:
  // Runs `f` on the UI thread and waits for it. Once the workspace has closed nothing
  // runs and nothing waits (so a closing app never waits on a flow that waits on it).
  void onUi(const std::function<void()>& f) {
    // Already on the UI thread, `f` runs directly, since queuing it and waiting here would never
    // finish.
    if (QThread::currentThread() == _context->thread()) {
      if (!*_closed) f();
      return;
    }
    // Queues `f` to the UI thread, then polls every 20 ms until it has run or the workspace
    // closes. `done` is shared, so the queued call can still set it after onUi has returned.
    auto done = std::make_shared<std::atomic<bool>>(false);
    QMetaObject::invokeMethod(
        _context,
        [f, done, closed = _closed] {
          if (!*closed) f();
          *done = true;
        },
        Qt::QueuedConnection);
    while (!*done && !*_closed) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // A question dialog (plain text); the pressed button's index, -1 when closed or gone.
  int ask(const std::string& title, const std::string& text, const QStringList& buttons) {
    // Stays -1 when the owner is gone, closed or the dialog is destroyed unanswered.
    int answer = -1;
    onUi([&] {
      if (!_owner) return;
      QEventLoop loop;
      // The callback may fire before exec; then the loop is never entered.
      bool answered = false;
      QDialog* dialog =
          pdvAsk(_owner, QString::fromStdString(title), QString::fromStdString(text), buttons, [&](int index) {
            answer = index;
            answered = true;
            loop.quit();
          });
      if (dialog) {
        // A dialog destroyed without a button press also ends the wait, leaving -1.
        QObject::connect(dialog, &QObject::destroyed, &loop, &QEventLoop::quit);
        if (!answered) loop.exec();
      }
    });
    return answer;
  }

  QObject* _context;
  QPointer<QWidget> _owner;
  std::shared_ptr<std::atomic<bool>> _closed;
};

}  // namespace

PdvWorkspaceUpdates::PdvWorkspaceUpdates(AppServices& services, PdvUpdateFlowSettings settings, QObject* parent)
    : QObject(parent), _services(services), _flow(std::make_shared<PdvUpdateFlow>(services, std::move(settings))) {}

// Stops prompts of a run that outlives the workspace.
PdvWorkspaceUpdates::~PdvWorkspaceUpdates() { *_closed = true; }

void PdvWorkspaceUpdates::check(bool silent, std::function<void()> done) {
  if (running()) {
    if (done) done();
    return;
  }
  _starting = true;
  Q_EMIT runningChanged(true);
  // The run holds its own references to the prompts and the flow, so both live as long as the
  // thread needs them.
  auto prompts = std::make_shared<ScreenPrompts>(_owner, _closed);
  auto finish = [this, done](const std::string& failure) {
    _starting = false;
    Q_EMIT runningChanged(false);
    // Only the error callback passes a non-empty failure.
    if (!failure.empty()) reportUnhandledBackgroundFailure(failure);
    if (done) done();
  };
  runInBackground(
      this, [flow = _flow, prompts, silent] { flow->run(*prompts, silent); }, [finish] { finish({}); },
      [finish](const std::string& error) { finish(error); });
}

}  // namespace velmora::shell
