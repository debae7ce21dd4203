/*
 * Builds the ERP integration page: a panel about the integration, then a link panel whose content
 * a read view rebuilds from a background read of the link. With no link it shows the form, and
 * with a link it shows the linked view and its operation buttons. Every operation goes through
 * action(), which runs one operation at a time under the shared busy guard and executes the ERP
 * call off the UI thread on one client. The result is applied on the UI thread and the link is
 * then read again. updateControls derives each control's enabled state from that guard and the
 * user's rights.
 */
#include "app/erp/pdv_erp_production_page.h"

#include <QCheckBox>
#include <QDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <charconv>
#include <map>
#include <tuple>

#include "app/common/background.h"
#include "app/erp/erp_bridge_production.h"
#include "app/erp/erp_catalog_background_sync_production.h"
#include "app/erp/erp_catalog_routes.h"
#include "app/erp/erp_prod_outbox.h"
#include "app/erp/erp_screen_client.h"
#include "app/erp/pdv_erp_monitor_dialog.h"
#include "app/erp/pdv_erp_reconnect_dialog.h"
#include "app/erp/pdv_whatsapp_connection_page.h"
#include "app/platform/app_services.h"
#include "app/platform/pdv_integration_modes.h"
#include "app/store/local_store.h"
#include "app/ui/pdv_design.h"
#include "app/ui/pdv_feedback.h"
#include "app/ui/pdv_field.h"
#include "app/ui/pdv_focus_return.h"
#include "app/ui/pdv_icons.h"
#include "app/ui/pdv_list_view.h"
#include "app/ui/pdv_page_routines.h"

namespace velmora {

namespace {

using Counters = std::map<std::string, int64_t>;

// to_chars ignores the locale, and 24 chars hold any int64 including its sign (at most 20).
QString erpPageNumber(int64_t n) {
  char buffer[24];
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, n);
  return QString::fromLatin1(buffer, static_cast<int>(r.ptr - buffer));
}

// A counter of an operation's answer; absent (or not a whole number) counts as 0.
int64_t erpPageCount(const Json& answer, const char* key) {
  // Only whole numbers count: a float such as 3.0, a text "3" or a missing key all give 0.
  if (!answer.is_object()) return 0;
  const auto it = answer.find(key);
  if (it == answer.end() || !it->is_number_integer()) return 0;
  return it->is_number_unsigned() ? static_cast<int64_t>(it->get<uint64_t>()) : it->get<int64_t>();
}
// Same rule for counter maps: a key the operation did not return reads as 0.
int64_t erpPageCount(const Counters& answer, const char* key) {
  const auto it = answer.find(key);
  return it == answer.end() ? 0 : it->second;
}
QString erpPageN(const Json& answer, const char* key) { return erpPageNumber(erpPageCount(answer, key)); }
QString erpPageN(const Counters& answer, const char* key) { return erpPageNumber(erpPageCount(answer, key)); }

// A value of an answer as written (a text as is, a number in decimal).
QString erpPageValue(const Json& answer, const char* key) {
  // An absent key or a non-object answer gives an empty text, so a label such as "Empresa: " then
  // shows nothing after it.
  if (!answer.is_object() || !answer.contains(key)) return {};
  const Json& v = answer[key];
  if (v.is_string()) return QString::fromStdString(v.get<std::string>());
  if (v.is_number_integer()) return erpPageNumber(erpPageCount(answer, key));
  // Floats, bools, objects and arrays are shown as their JSON text, so true appears as "true".
  return QString::fromStdString(v.dump());
}

// The outbox counts by state: "{pending: 2, sent: 1}", "{}" when empty.
QString erpPageOutboxCounts(const Counters& stats) {
  // std::map iterates in key order, so the states always appear sorted, e.g. "pending" before
  // "sent".
  QStringList parts;
  for (const auto& [state, count] : stats) parts << QString::fromStdString(state) + ": " + erpPageNumber(count);
  return "{" + parts.join(", ") + "}";
}

QLabel* erpPageLabel(const QString& text, const char* name = nullptr) {
  auto* label = new QLabel(text);
  label->setWordWrap(true);
  // Plain text, so texts from the ERP are shown literally and never read as rich text.
  label->setTextFormat(Qt::PlainText);
  if (name) label->setObjectName(name);
  return label;
}

// The view of the link read: what `make` builds becomes the panel's content.
class PdvErpLinkView : public ui::PdvReadView {
 public:
  PdvErpLinkView(ui::PdvPageContext& context, std::function<void()> reload)
      : ui::PdvReadView(context, nullptr), _reload(std::move(reload)) {
    // Set so the panel keeps showing its current content while a new read runs.
    setKeepShownWhileLoading(true);
  }
  // The view's own reload request runs the page's readLink, so both paths go through the same
  // read.
  void reload() override { _reload(); }
  void read(std::function<std::function<QWidget*()>()> work) { load(std::move(work)); }

 private:
  std::function<void()> _reload;
};

}  // namespace

// ok separates a successful read that found no link (link empty) from a failed one, whose error
// text is then shown.
struct PdvErpProductionPage::RefreshOutcome {
  bool ok = false;
  std::optional<Json> link;
  std::vector<Json> conflicts;
  std::string error;
};

// The screen opens in its own non-modal window that is deleted when closed, so several can be open
// beside the page.
QWidget* showPdvErpScreen(QWidget* owner, const QString& title, QWidget* screen) {
  auto* window = new QDialog(owner ? owner->window() : nullptr);
  window->setObjectName("pdvErpScreenWindow");
  window->setAttribute(Qt::WA_DeleteOnClose);
  window->setWindowTitle(title);
  window->setWindowModality(Qt::NonModal);
  auto* column = new QVBoxLayout(window);
  column->setContentsMargins(24, 20, 24, 20);
  // A page as the workspace's are: the keyboard starts on its first field.
  ui::PdvFocusScope* page = ui::pdvPageOf(screen);
  column->addWidget(page);
  const QSize room = owner ? owner->window()->size() : QSize(1024, 700);
  // The window is 80 px smaller than the owner's window in each direction, but never below
  // 640x480. An owner of 1024x700 gives 944x620, and an owner of 600x500 gives 640x480.
  window->resize(std::max(640, room.width() - 80), std::max(480, room.height() - 80));
  window->show();
  // enter() runs after show(), once the page is visible and can take focus.
  page->enter();
  return window;
}

// _client is shared with the background work through copies of the shared_ptr, so each running
// call keeps it alive. _mayManage adds holders of "settings.manage" to administrators.
PdvErpProductionPage::PdvErpProductionPage(ui::PdvPageContext& context, AppServices& services, bool isAdmin,
                                           PdvErpPageLinks links, QWidget* parent)
    : QWidget(parent),
      _context(context),
      _services(services),
      _isAdmin(isAdmin),
      _mayManage(isAdmin || context.can("settings.manage")),
      _links(std::move(links)),
      _client(std::make_shared<ErpScreenClient>(std::make_unique<ErpBridgeProduction>(services))),
      _busy(new ui::PdvBusy(this)) {
  setObjectName("pdvErpProductionPage");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(16);
  column->addWidget(_context.heading(QStringLiteral("Integração ERP")));

  // The integration's promise, and the warning of a build without either flag.
  auto* about = new QWidget;
  auto* aboutColumn = new QVBoxLayout(about);
  aboutColumn->setContentsMargins(0, 0, 0, 0);
  aboutColumn->setSpacing(8);
  aboutColumn->addWidget(
      new ui::PdvSectionTitle(QStringLiteral("Integração oficial — recepção controlada"), ui::PdvIconKind::Shield));
  aboutColumn->addWidget(erpPageLabel(QStringLiteral(
      "Conexão segura com o ERP oficial. Consulta produtos e clientes e envia eventos de vendas vinculadas para "
      "recebimento no ERP com fila persistente e tentativas automaticas. Aplicacao comercial, estoque, financeiro e "
      "fiscal no ERP continuam desativados.")));
  // integrationModes().any() is false when no integration flag is set; the same check also gates
  // linking in linkTerminal and updateControls.
  if (!_services.integrationModes().any()) {
    auto* warning = erpPageLabel(QStringLiteral("Servidor produtivo não configurado nesta compilação."),
                                 "erp_not_configured");
    warning->setFont(ui::pdvFont(14, 700));
    aboutColumn->addWidget(warning);
  }
  column->addWidget(new ui::PdvPanel(about));

  // The link form or the linked view, then the message line.
  auto* linkBox = new QWidget;
  auto* linkColumn = new QVBoxLayout(linkBox);
  linkColumn->setContentsMargins(0, 0, 0, 0);
  linkColumn->setSpacing(10);
  _panelTitle = new QLabel(QStringLiteral("Vincular empresa e terminal"));
  _panelTitle->setObjectName("erp_link_heading");
  _panelTitle->setFont(ui::pdvFont(15, 800));
  linkColumn->addWidget(_panelTitle);
  // The form and the linked view are built once and stay hidden until the first read decides which
  // one shows. Each applyRefresh then moves them into the view's new holder.
  _form = buildForm();
  _linked = buildLinked();
  _form->hide();
  _linked->hide();
  auto* view = new PdvErpLinkView(_context, [this] { readLink(); });
  _view = view;
  linkColumn->addWidget(_view);
  _message = erpPageLabel(QString(), "erp_page_message");
  _message->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  _message->hide();
  linkColumn->addWidget(_message);
  column->addWidget(new ui::PdvPanel(linkBox));
  column->addStretch(1);

  // Every busy change re-derives the enabled states, so buttons lock when an action starts and
  // unlock once its re-read ends.
  _busy->onChange([this](bool) { updateControls(); });
  updateControls();

  // Opening: the first read of the link, and the switch's state.
  readLink();
  ErpCatalogBackgroundSyncProduction* job = &_services.erpCatalogJob();
  // The job's enabled flag is read off the UI thread. A failure is ignored, which leaves
  // _autoImport as it was and the switch showing that value.
  runInBackground(
      this, [job] { return job->enabled(); },
      [this](bool on) {
        _autoImport = on;
        updateControls();
      },
      [](const std::string&) {});
}

// Closes the client as the page goes. Background work that still holds its own copy of the
// shared_ptr keeps the object alive.
PdvErpProductionPage::~PdvErpProductionPage() { _client->close(); }

bool PdvErpProductionPage::busy() const { return _busy->busy(); }

void PdvErpProductionPage::setMessage(const QString& text) {
  _messageText = text;
  _message->setText(text);
  // An empty text hides the line, so setMessage({}) clears any earlier result.
  _message->setVisible(!text.isEmpty());
  revealMessage();
}

void PdvErpProductionPage::revealMessage() {
  // The line sits under the buttons: brought into view where the page scrolls.
  if (_messageText.isEmpty()) return;
  // Walks up to the nearest scroll area and reveals only inside that one; with none above, nothing
  // scrolls.
  for (QWidget* up = parentWidget(); up; up = up->parentWidget())
    if (auto* area = qobject_cast<QScrollArea*>(up)) {
      ui::pdvRevealInScroll(area, {_message});
      break;
    }
}

void PdvErpProductionPage::refresh() { readLink(); }

void PdvErpProductionPage::readLink() {
  // The worker captures the client copy and the store pointer, not members read through the page,
  // while it runs off the UI thread.
  auto client = _client;
  LocalStore* store = &_services.store();
  static_cast<PdvErpLinkView*>(_view)->read([client, store, this]() -> std::function<QWidget*()> {
    RefreshOutcome outcome;
    try {
      outcome.link = client->call([](ErpBridgeProduction& erp) {
        auto link = erp.linkInfo();
        // status() runs only when a link exists. Its result is discarded, but if it throws, the
        // whole read counts as failed.
        if (link) erp.status();
        return link;
      });
      // Events the ERP refused for good are never sent again: the page lists them.
      if (outcome.link)
        outcome.conflicts = ErpProdOutbox::conflicts(*store, (*outcome.link)["tenant"].get<std::string>(),
                                                     (*outcome.link)["terminal"].get<std::string>());
      outcome.ok = true;
    } catch (...) {
      outcome.error = errorText(std::current_exception());
    }
    // Runs on the UI thread, only for the newest read and while the view (the page's
    // child) exists.
    return [this, outcome] { return applyRefresh(outcome); };
  });
}

QWidget* PdvErpProductionPage::applyRefresh(const RefreshOutcome& outcome) {
  // A success replaces the link and the conflicts but leaves the message alone, so an action's
  // result text survives the re-read. A failure keeps the earlier link and conflicts and shows the
  // error.
  if (outcome.ok) {
    _link = outcome.link;
    _conflicts = outcome.conflicts;
  } else {
    setMessage(QString::fromStdString(outcome.error));
  }
  _panelTitle->setText(_link ? QStringLiteral("Empresa vinculada") : QStringLiteral("Vincular empresa e terminal"));
  fillLinked();
  // A new holder each time (the view disposes of the one it showed): the form and the
  // linked view move into it, so what was typed stays.
  auto* holder = new QWidget;
  auto* column = new QVBoxLayout(holder);
  column->setContentsMargins(0, 0, 0, 0);
  column->addWidget(_form);
  column->addWidget(_linked);
  _form->setVisible(!_link);
  _linked->setVisible(_link.has_value());
  updateControls();
  // The callbacks are moved out before they run, so a callback that queues another or changes the
  // list cannot disturb this loop.
  auto waiting = std::move(_afterRefresh);
  _afterRefresh.clear();
  for (auto& done : waiting) done();
  return holder;
}

void PdvErpProductionPage::action(Operation operation) {
  // begin() refuses while another operation runs, so a second click does nothing until the first
  // one's re-read is applied.
  if (!_busy->begin()) return;
  setMessage({});
  auto client = _client;
  runInBackground(
      this, [client, operation] { return client->call(operation); },
      [this](std::function<void()> succeeded) {
        if (succeeded) succeeded();
        // Busy ends only after the re-read is applied, so buttons stay locked until the page shows
        // the state the operation left.
        _afterRefresh.push_back([this] {
          _busy->end();
          revealMessage();  // again, once the refreshed view is laid out
        });
        readLink();
      },
      [this](const std::string& failure) {
        setMessage(QString::fromStdString(failure));
        _busy->end();
      });
}

QPushButton* PdvErpProductionPage::button(const QString& text, const char* name, std::function<void()> onClick) {
  auto* b = ui::busyButton(text, name, "outlined", *_busy, this, std::move(onClick));
  b->setMinimumHeight(36);
  return b;
}

void PdvErpProductionPage::confirmThen(const QString& title, const QString& text, const QString& confirm,
                                       std::function<void()> then) {
  QPointer<PdvErpProductionPage> self(this);
  // Answer 1 is the second choice, the confirm text, and Cancel is 0. The QPointer drops the step
  // when the page was destroyed while the question was open.
  ui::pdvAskDestructive(this, title, text, {QStringLiteral("Cancelar"), confirm}, [self, then](int answer) {
    if (answer == 1 && self) then();
  });
}

QWidget* PdvErpProductionPage::buildForm() {
  auto* form = new QWidget;
  form->setObjectName("erp_link_form");
  auto* column = new QVBoxLayout(form);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);
  auto* tenant = ui::field(QStringLiteral("ID da empresa ERP"));
  auto* terminal = ui::field(QStringLiteral("Identificação do terminal"));
  auto* login = ui::field(QStringLiteral("Login do administrador/gerente"));
  auto* password = ui::field(QStringLiteral("Senha ERP"), true);
  _tenant = tenant->edit();
  _terminal = terminal->edit();
  _login = login->edit();
  _password = password->edit();
  _tenant->setObjectName("erp_link_tenant");
  _terminal->setObjectName("erp_link_terminal");
  _login->setObjectName("erp_link_login");
  _password->setObjectName("erp_link_password");
  // These hints ask on-screen keyboards not to show, suggest or remember the password.
  _password->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
  auto* grid = new QGridLayout;
  grid->setHorizontalSpacing(16);
  grid->addWidget(tenant, 0, 0);
  grid->addWidget(terminal, 0, 1);
  grid->addWidget(login, 1, 0);
  grid->addWidget(password, 1, 1);
  column->addLayout(grid);
  _tick = new QCheckBox(QStringLiteral("Confirmo que a empresa e o terminal estão autorizados."));
  _tick->setObjectName("erp_link_confirm");
  connect(_tick, &QCheckBox::toggled, this, [this] { updateControls(); });
  column->addWidget(_tick);
  _linkButton = new QPushButton(QStringLiteral("Vincular terminal ao ERP"));
  _linkButton->setObjectName("erp_link_button");
  ui::setPdvRole(_linkButton, "filled");
  connect(_linkButton, &QPushButton::clicked, this, [this] { linkTerminal(); });
  auto* row = new QHBoxLayout;
  row->addWidget(_linkButton);
  row->addStretch(1);
  column->addLayout(row);
  // Enter moves through the fields; in the password it links (when allowed).
  const std::vector<QLineEdit*> order{_tenant, _terminal, _login, _password};
  // Enter in each field except the last moves focus to the next one in `order`.
  for (size_t i = 0; i + 1 < order.size(); ++i)
    connect(order[i], &QLineEdit::returnPressed, order[i + 1], [next = order[i + 1]] { next->setFocus(); });
  connect(_password, &QLineEdit::returnPressed, this, [this] {
    // Enter in the password obeys the same enabled check as the button, so it cannot link without
    // the tick or while busy.
    if (_linkButton->isEnabled()) linkTerminal();
  });
  return form;
}

void PdvErpProductionPage::linkTerminal() {
  // This check is repeated here because the password's Enter path and a direct call bypass the
  // button's enabled state.
  if (!_tick->isChecked() || !_services.integrationModes().any()) return;
  // The login, tenant and terminal are trimmed but the password is not, so spaces in it are kept.
  // All four are copied as they are at this moment.
  const std::string login = _login->text().trimmed().toStdString();
  const std::string password = _password->text().toStdString();
  const std::string tenant = _tenant->text().trimmed().toStdString();
  const std::string terminal = _terminal->text().trimmed().toStdString();
  action([this, login, password, tenant, terminal](ErpBridgeProduction& erp) -> std::function<void()> {
    erp.connect(login, password, tenant, terminal);
    // A refused link keeps the password for another try.
    return [this] { _password->clear(); };
  });
}

void PdvErpProductionPage::changeAutoImport() {
  // The new state is the opposite of the last known one, not the switch's own shown state.
  if (!_isAdmin) return;
  const bool on = !_autoImport;
  ErpCatalogBackgroundSyncProduction* job = &_services.erpCatalogJob();
  action([this, job, on](ErpBridgeProduction&) -> std::function<void()> {
    // setEnabled runs off the UI thread. If it throws, the whole action fails and _autoImport
    // stays as it was.
    job->setEnabled(on);
    std::optional<std::string> runFailure;
    if (on) {
      try {
        job->runOnce();  // what it imported is not shown
      } catch (...) {
        // A failed first run does not undo the switch: the job stays enabled and the failure text
        // becomes the message.
        runFailure = errorText(std::current_exception());
      }
    }
    return [this, on, runFailure] {
      // The switch shows this value once busy ends, because the busy change calls updateControls,
      // which sets the switch from _autoImport.
      _autoImport = on;
      if (runFailure) setMessage(QString::fromStdString(*runFailure));
    };
  });
}

QWidget* PdvErpProductionPage::buildLinked() {
  auto* linked = new QWidget;
  linked->setObjectName("erp_linked_view");
  auto* column = new QVBoxLayout(linked);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);
  _linkedCompany = erpPageLabel(QString(), "erp_linked_company");
  _linkedTerminal = erpPageLabel(QString(), "erp_linked_terminal");
  _linkedCompany->setFont(ui::pdvFont(14, 600));
  _linkedTerminal->setFont(ui::pdvFont(14, 600));
  column->addWidget(_linkedCompany);
  column->addWidget(_linkedTerminal);
  if (_isAdmin) {
    auto* reconnect = button(QStringLiteral("Reconectar ERP (renovar acesso)"), "erp_reconnect_existing_link", [this] {
      QPointer<PdvErpProductionPage> self(this);
      // The dialog answers later, so the QPointer drops the answer if the page is gone. Only a
      // renewed session shows the message and reads the link again.
      showPdvErpReconnectDialog(this, _services, [self](bool renewed) {
        if (!renewed || !self) return;
        self->setMessage(QStringLiteral("Sessão ERP renovada."));
        self->refresh();
      });
    });
    auto* row = new QHBoxLayout;
    row->addWidget(reconnect);
    row->addStretch(1);
    column->addLayout(row);
  }

  // The automatic catalogue job's switch.
  auto* switchRow = new QHBoxLayout;
  switchRow->setSpacing(12);
  _switch = new ui::PdvSwitch(false);
  _switch->setObjectName("erp_catalog_auto_switch");
  _switch->setAccessibleName(QStringLiteral("Sincronizar cadastros novos a cada 1 minuto"));
  // A click does not set the state itself: changeAutoImport runs the change, and updateControls
  // then sets the switch from the result.
  connect(_switch, &QAbstractButton::clicked, this, [this] { changeAutoImport(); });
  switchRow->addWidget(_switch, 0, Qt::AlignTop);
  auto* switchTexts = new QVBoxLayout;
  switchTexts->setSpacing(2);
  auto* switchTitle = erpPageLabel(QStringLiteral("Sincronizar cadastros novos a cada 1 minuto"));
  switchTitle->setFont(ui::pdvFont(14, 600));
  switchTexts->addWidget(switchTitle);
  auto* switchNote = erpPageLabel(
      _isAdmin ? QStringLiteral("O administrador habilita para este computador; funciona também quando o caixa está "
                                "aberto por outro usuário. Importa produtos e clientes novos, com fotos disponíveis no "
                                "ERP, sem alterar preços já vinculados e sem aplicar estoque ou vendas no ERP.")
               : QStringLiteral("Configuração do administrador. A atualização de cadastros continua automática neste "
                                "computador mesmo com usuário de caixa."),
      "erp_catalog_auto_note");
  ui::setPdvRole(switchNote, "muted");
  switchTexts->addWidget(switchNote);
  switchRow->addLayout(switchTexts, 1);
  column->addLayout(switchRow);

  auto* timing = erpPageLabel(QStringLiteral(
      "Envio de eventos pendentes: tentativa a cada 60 segundos. Acompanhamento de atividade: a cada 15 segundos. "
      "Cadastros novos: a cada 1 minuto quando habilitado. Sem aplicação automática de vendas, estoque ou financeiro "
      "no ERP."));
  ui::setPdvRole(timing, "muted");
  column->addWidget(timing);

  // The operations, in their fixed order.
  auto* grid = new QGridLayout;
  grid->setHorizontalSpacing(10);
  grid->setVerticalSpacing(8);
  grid->setColumnStretch(0, 1);
  grid->setColumnStretch(1, 1);
  int cell = 0;
  // The grid has two columns, and `cell` counts the slots used. A wide button starts on a new row
  // and spans both columns: at cell 3 it moves to 4, takes row 2 and leaves cell at 6.
  auto place = [grid, &cell](QPushButton* b, bool wide = false) {
    if (wide && cell % 2) ++cell;
    grid->addWidget(b, cell / 2, cell % 2, 1, wide ? 2 : 1);
    cell += wide ? 2 : 1;
  };
  // The operator id is read once, at build time, and copied into each button's step.
  const std::string op = _context.operatorId();
  AppServices* app = &_services;

  // The admin-only buttons come first, so the grid positions of the later buttons differ between
  // administrators and other users.
  if (_isAdmin) {
    place(button(QStringLiteral("Acompanhar caixas da empresa"), "erp_open_monitor",
                 [this] { showPdvErpMonitorDialog(this, _services); }));
    place(button(QStringLiteral("Validar série fiscal do terminal"), "erp_validate_series", [this] {
      action([this](ErpBridgeProduction& erp) -> std::function<void()> {
        // A missing serie_nfce or primeiro_numero shows as empty text inside the message, not as
        // an error.
        const Json series = erp.syncFiscalSeries();
        const QString text = QStringLiteral("Série NFC-e exclusiva do terminal: ") + erpPageValue(series, "serie_nfce") +
                             QStringLiteral(" · primeiro número seguro: ") + erpPageValue(series, "primeiro_numero") +
                             QStringLiteral(
                                 ". Configure exatamente essa série em Config. fiscal. Depois de validada, a série "
                                 "permanece disponível localmente para a emissão offline desse dispositivo.");
        return [this, text] { setMessage(text); };
      });
    }));
  }
  place(button(QStringLiteral("Testar conexão"), "erp_test_connection", [this] {
    action([this](ErpBridgeProduction& erp) -> std::function<void()> {
      const QString text = QStringLiteral("Gateway autenticado em modo ") + erpPageValue(erp.status(), "mode") +
                           QStringLiteral("; gravações bloqueadas.");
      return [this, text] { setMessage(text); };
    });
  }));
  // The kind's C string is copied into a std::string, so each click's step owns its own copy.
  for (const auto& [kind, label, name] : {std::tuple{"produtos", "Consultar produtos", "erp_preview_products"},
                                          std::tuple{"clientes", "Consultar clientes", "erp_preview_clients"}}) {
    const std::string k = kind;
    place(button(QString::fromUtf8(label), name, [this, k] {
      action([this, k](ErpBridgeProduction& erp) -> std::function<void()> {
        // The number shown is the size of the previewed list; nothing is imported.
        const int64_t count = static_cast<int64_t>(ErpCatalogRoutes(erp).previewCatalog(k).size());
        const QString text = erpPageNumber(count) + " " + QString::fromStdString(k) + " consultados. Sem importação.";
        return [this, text] { setMessage(text); };
      });
    }));
  }
  _catalogSync = button(QStringLiteral("Sincronizar produtos e clientes"), "erp_catalog_sync", [this, op] {
    // This check is repeated here even though updateControls already disables the button without
    // the right.
    if (!_mayManage) return;
    confirmThen(QStringLiteral("Sincronizar cadastros do ERP?"),
                QStringLiteral("Produtos e clientes novos serão importados. Cadastros já vinculados poderão receber "
                               "novos nomes e preços do ERP. Conflitos serão ignorados. O estoque e os dados fiscais "
                               "locais não serão alterados."),
                QStringLiteral("Confirmar importação"), [this, op] {
                  action([this, op](ErpBridgeProduction& erp) -> std::function<void()> {
                    ErpCatalogRoutes::CatalogSyncOptions options;
                    // updateLinked lets already linked records receive the ERP's new names and
                    // prices, as the question text warns.
                    options.updateLinked = true;
                    options.operatorId = op;
                    const Json r = ErpCatalogRoutes(erp).synchronizeCatalog(options);
                    const QString text = "Produtos: +" + erpPageN(r, "products_added") + ", atualizados " +
                                         erpPageN(r, "products_updated") + ". Clientes: +" +
                                         erpPageN(r, "clients_added") + ", atualizados " +
                                         erpPageN(r, "clients_updated") + ". Fotos importadas: " +
                                         erpPageN(r, "photos_added") + ". Conflitos ignorados: " +
                                         erpPageN(r, "conflicts") + ". Estoque preservado.";
                    return [this, text] { setMessage(text); };
                  });
                });
  });
  place(_catalogSync);
  _fullPartners = button(QStringLiteral("Atualizar dados completos do ERP (clientes, fornecedores e transportadoras)"),
                         "sync_all_full_partner_addresses", [this, op] {
                           if (!_isAdmin) return;
                           action([this, op](ErpBridgeProduction& erp) -> std::function<void()> {
                             // The two calls run in sequence in one action. If the first one
                             // throws, the second never runs and only the failure is shown.
                             const Json clients = ErpCatalogRoutes(erp).synchronizeClientFiscalAddresses();
                             const Counters aux = ErpCatalogRoutes(erp).synchronizeAuxiliaryCatalog(op, false);
                             const QString text =
                                 "Clientes consultados: " + erpPageN(clients, "clients_received") +
                                 ". Endereços de clientes: " + erpPageN(clients, "clients_fiscal_addresses") +
                                 ". Endereços de fornecedores/transportadoras: " +
                                 erpPageN(aux, "addresses_imported") + ". Conflitos auxiliares: " +
                                 erpPageN(aux, "conflicts") + ". Produtos e vendas preservados.";
                             return [this, text] { setMessage(text); };
                           });
                         });
  // Placed wide because of its long text, it starts on a new row.
  place(_fullPartners, true);
  place(button(QStringLiteral("Atualizar enderecos de todos os clientes"), "sync_all_erp_client_addresses",
               [this] {
                 action([this](ErpBridgeProduction& erp) -> std::function<void()> {
                   const Json r = ErpCatalogRoutes(erp).synchronizeClientFiscalAddresses();
                   const QString text =
                       "Clientes ativos consultados: " + erpPageN(r, "clients_received") +
                       ". Enderecos importados/atualizados: " + erpPageN(r, "clients_fiscal_addresses") +
                       ". Cadastros com conflito: " + erpPageN(r, "conflicts") +
                       ". Produtos, estoque e vendas preservados.";
                   return [this, text] { setMessage(text); };
                 });
               }),
        true);
  place(button(QStringLiteral("Sincronizar fornecedores, transportadoras e categorias"), "erp_aux_import", [this, op] {
    if (!_isAdmin) {
      // For non-administrators the button stays enabled but answers only with this message.
      setMessage(QStringLiteral("Somente administrador importa cadastros auxiliares."));
      return;
    }
    confirmThen(QStringLiteral("Importar cadastros auxiliares do ERP?"),
                QStringLiteral("Importar fornecedores, transportadoras e categorias da empresa vinculada. Cadastros "
                               "locais sem vínculo não serão alterados ou associados automaticamente. Alterações "
                               "locais ainda não são enviadas ao ERP. Conflitos serão contabilizados."),
                QStringLiteral("Importar"), [this, op] {
                  action([this, op](ErpBridgeProduction& erp) -> std::function<void()> {
                    const Counters r = ErpCatalogRoutes(erp).synchronizeAuxiliaryCatalog(op, true);
                    const QString text = "ERP auxiliares: " + erpPageN(r, "added") + " novos, " +
                                         erpPageN(r, "updated") + " atualizados, " + erpPageN(r, "unchanged") +
                                         " sem alterações, " + erpPageN(r, "conflicts") +
                                         " conflitos. Alterações locais aguardam sincronização segura com o ERP.";
                    return [this, text] { setMessage(text); };
                  });
                });
  }), true);
  place(button(QStringLiteral("Comparar saldos ERP × PDV (sem alterar)"), "erp_stock_preview", [this] {
    action([this](ErpBridgeProduction& erp) -> std::function<void()> {
      const Counters r = ErpCatalogRoutes(erp).previewStockDifferences();
      const QString text = "Consulta segura: " + erpPageN(r, "checked") + " produtos, " + erpPageN(r, "matched") +
                           " iguais, " + erpPageN(r, "different") + " divergentes, " + erpPageN(r, "unmapped") +
                           " sem vínculo, " + erpPageN(r, "negative") +
                           " com saldo negativo. Nenhum saldo foi alterado.";
      return [this, text] { setMessage(text); };
    });
  }));
  place(button(QStringLiteral("Aplicar estoque (após conciliar vendas ERP)"), "erp_stock_apply", [this, op] {
    confirmThen(QStringLiteral("Conciliar estoque com o ERP?"),
                QStringLiteral("Esta ação ajustará os saldos do PDV para o saldo calculado pelo ERP e registrará a "
                               "movimentação de ajuste. Exige caixa fechado e nenhuma venda pendente de aplicação no "
                               "ERP. Verifique o local de estoque antes de confirmar."),
                QStringLiteral("Confirmar conciliação"), [this, op] {
                  action([op](ErpBridgeProduction& erp) -> std::function<void()> {
                    // This step has no result text, so what the user sees comes from the failure
                    // path as the message.
                    ErpCatalogRoutes(erp).synchronizeStock(op);  // always ends with its refusal
                  });
                });
  }));
  place(button(QStringLiteral("Buscar orçamentos do ERP"), "erp_quotes_sync", [this] {
    // Without a quotes link the button does nothing, and no busy state or message is set.
    if (!_links.synchronizeQuotes) return;
    auto sync = _links.synchronizeQuotes;
    action([this, sync](ErpBridgeProduction& erp) -> std::function<void()> {
      // sync's return value, the number of quotes read, goes through erpPageNumber, so it needs no
      // locale.
      const QString text = erpPageNumber(sync(erp)) +
                           QStringLiteral(" orçamento(s) ERP consultado(s). Pedidos ERP aguardam contrato de leitura "
                                          "do servidor.");
      return [this, text] { setMessage(text); };
    });
  }));
  place(button(QStringLiteral("Boletos / CNAB ERP"), "erp_open_cnab", [this] {
    // Opens directly, without action(), busy or re-read.
    if (_links.openCnab) _links.openCnab(this);
  }));
  _finance = button(QStringLiteral("Financeiro integrado ao ERP"), "erp_open_finance", [this] {
    if (_links.openFinance) _links.openFinance(this);
  });
  place(_finance);
  if (_isAdmin) {
    place(button(QStringLiteral("Conectar WhatsApp ERP"), "erp_open_whatsapp", [this, app] {
      // The WhatsApp page opens in its own window through showPdvErpScreen. app is captured as a
      // pointer to the services.
      showPdvErpScreen(this, QStringLiteral("WhatsApp do ERP"), new PdvWhatsappConnectionPage(*app, true));
    }));
    place(button(QStringLiteral("Compartilhar funcionários do ERP"), "erp_employees", [this, op] {
      action([this, op](ErpBridgeProduction& erp) -> std::function<void()> {
        const Counters r = ErpCatalogRoutes(erp).synchronizeErpEmployees(op);
        const QString text = "Funcionários ERP: " + erpPageN(r, "added") + " novos; " + erpPageN(r, "existing") +
                             " já vinculados; " + erpPageN(r, "conflicts") + " conflitos para revisão.";
        return [this, text] { setMessage(text); };
      });
    }));
    place(button(QStringLiteral("Enviar cadastros alterados ao ERP"), "erp_aux_send", [this, op] {
      action([this, op](ErpBridgeProduction& erp) -> std::function<void()> {
        const Counters r = ErpCatalogRoutes(erp).sendPendingAuxiliaryCatalog(op);
        const QString text = "Cadastros enviados ao ERP: " + erpPageN(r, "sent") + "; alterados durante envio: " +
                             erpPageN(r, "superseded") + "; pendentes: " + erpPageN(r, "remaining");
        return [this, text] { setMessage(text); };
      });
    }));
  }
  place(button(QStringLiteral("Buscar pedidos do ERP"), "erp_orders_sync", [this] {
    if (!_links.synchronizeOrders) return;
    auto sync = _links.synchronizeOrders;
    action([this, sync](ErpBridgeProduction& erp) -> std::function<void()> {
      const QString text = QStringLiteral("Pedidos oficiais consultados e guardados: ") + erpPageNumber(sync(erp)) +
                           QStringLiteral(". Nenhuma venda duplicada ou baixa de estoque foi criada.");
      return [this, text] { setMessage(text); };
    });
  }));
  place(button(QStringLiteral("Conferir fila local"), "erp_outbox_check", [this] {
    action([this](ErpBridgeProduction& erp) -> std::function<void()> {
      // collect() runs before outboxStats(), so the counts by state already include the events it
      // just gathered.
      const int64_t collected = erp.collect();
      const QString text = "Novos eventos: " + erpPageNumber(collected) + ". Fila local: " +
                           erpPageOutboxCounts(erp.outboxStats()) +
                           ". Recebimento automatico habilitado no canal autorizado.";
      return [this, text] { setMessage(text); };
    });
  }));
  place(button(QStringLiteral("Sincronizar vendas agora"), "erp_outbox_send", [this] {
    action([this](ErpBridgeProduction& erp) -> std::function<void()> {
      // sendPending returns counters; any key it omits shows as 0.
      const Counters r = erp.sendPending();
      const QString text = "Recebimentos: " + erpPageN(r, "received") + "; falhas: " + erpPageN(r, "failed") +
                           "; conflitos: " + erpPageN(r, "conflicts") + ". Nenhum lançamento comercial aplicado.";
      return [this, text] { setMessage(text); };
    });
  }));
  _unlink = button(QStringLiteral("Desvincular"), "erp_unlink", [this, op] {
    if (!_mayManage) return;
    // Unlinking lifts the NFC-e series guard of this computer: asked first.
    confirmThen(QStringLiteral("Desvincular este terminal do ERP?"),
                QStringLiteral("O vínculo e o acesso ao ERP serão removidos deste computador. A série NFC-e "
                               "reservada deixará de ser conferida."),
                QStringLiteral("Desvincular"), [this, op] {
                  action([this, op](ErpBridgeProduction& erp) -> std::function<void()> {
                    erp.disconnect(op);
                    // The link and conflicts are cleared before the re-read, so even a failed
                    // re-read leaves the page unlinked.
                    return [this] {
                      _link.reset();
                      _conflicts.clear();
                    };
                  });
                });
  });
  place(_unlink);
  column->addLayout(grid);

  // Events the ERP refused for good ("conflict"): never sent again, so listed here.
  _conflictBox = new QWidget;
  _conflictBox->setObjectName("erp_conflict_events");
  auto* conflictColumn = new QVBoxLayout(_conflictBox);
  conflictColumn->setContentsMargins(0, 6, 0, 0);
  conflictColumn->setSpacing(4);
  auto* conflictTitle = erpPageLabel(QStringLiteral("Eventos recusados pelo ERP (não serão reenviados)"));
  conflictTitle->setFont(ui::pdvFont(14, 700));
  conflictColumn->addWidget(conflictTitle);
  auto* lines = new QWidget;
  _conflictLines = new QVBoxLayout(lines);
  _conflictLines->setContentsMargins(0, 0, 0, 0);
  _conflictLines->setSpacing(2);
  conflictColumn->addWidget(lines);
  _conflictBox->hide();
  column->addWidget(_conflictBox);
  return linked;
}

void PdvErpProductionPage::fillLinked() {
  // The company and terminal texts change only while linked. Without a link they keep old text,
  // but the linked view is hidden.
  if (_link) {
    _linkedCompany->setText(QStringLiteral("Empresa: ") + erpPageValue(*_link, "tenant"));
    _linkedTerminal->setText(QStringLiteral("Terminal: ") + erpPageValue(*_link, "terminal"));
  }
  // takeAt(0) is repeated until the layout is empty. Each line widget is deleted later rather than
  // at once, and the layout item is freed here.
  while (QLayoutItem* item = _conflictLines->takeAt(0)) {
    if (QWidget* w = item->widget()) w->deleteLater();
    delete item;
  }
  for (const Json& event : _conflicts) {
    const QString kind = erpPageValue(event, "kind");
    const QString sale = erpPageValue(event, "sale_id");
    // Example: kind "sale", sale_id "v1" and last_error "x" give "sale · venda v1: x". With no
    // kind or sale the line starts with "Evento" and omits " · venda".
    QString text = kind.isEmpty() ? QStringLiteral("Evento") : kind;
    if (!sale.isEmpty()) text += QStringLiteral(" · venda ") + sale;
    text += QStringLiteral(": ") + erpPageValue(event, "last_error");
    auto* line = erpPageLabel(text, "erp_conflict_event");
    line->setTextInteractionFlags(Qt::TextSelectableByMouse);
    ui::setPdvRole(line, "error");
    _conflictLines->addWidget(line);
  }
  _conflictBox->setVisible(!_conflicts.empty());
}

void PdvErpProductionPage::updateControls() {
  const bool busy = _busy->busy();
  if (_tick) _tick->setEnabled(!busy);
  // Linking needs all three conditions at once: not busy, the tick checked, and at least one
  // integration mode.
  if (_linkButton) _linkButton->setEnabled(!busy && _tick->isChecked() && _services.integrationModes().any());
  if (_switch) {
    _switch->setChecked(_autoImport);
    _switch->setEnabled(!busy && _isAdmin);
  }
  // Example: a non-administrator with "settings.manage" gets catalog sync and unlink when idle,
  // but not the full partner update or the switch.
  if (_fullPartners) _fullPartners->setEnabled(!busy && _isAdmin);
  if (_catalogSync) _catalogSync->setEnabled(!busy && _mayManage);
  if (_unlink) _unlink->setEnabled(!busy && _mayManage);
  // The finance button stays disabled when the page was given no openFinance link.
  if (_finance) _finance->setEnabled(!busy && static_cast<bool>(_links.openFinance));
}

}  // namespace velmora
