/*
 * Builds the update centre page and keeps it in step with the stored update preferences. The
 * constructor lays out three cards, the preferences panel and the history panel, then calls show_
 * once and starts _refresh. _refresh reads the switch, the last check, its result and the history
 * through runInBackground into the page's cached fields. show_ redraws every label, button and
 * history row from those fields, so each change to them is followed by a show_ call. A manual
 * check goes through _params.check, and its completion callback triggers another _refresh.
 */
#include "app/shell/pdv_updates_page.h"

#include <QBoxLayout>
#include <QPointer>
#include <QProgressBar>
#include <QResizeEvent>

#include "app/common/background.h"
#include "app/common/pdv_br_date.h"
#include "app/platform/preferences.h"
#include "app/platform/app_services.h"
#include "app/ui/pdv_design.h"
#include "app/store/pdv_company_profile.h"

namespace velmora::shell {

using namespace ui;

namespace {

// Plain text format keeps a history message or error text containing markup from being rendered as
// rich text. A muted label takes the palette's mutedText colour through a style sheet rather than
// its font.
QLabel* textLabel(const QString& text, int size, int weight, bool muted, QWidget* parent = nullptr) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  QFont font = label->font();
  font.setPixelSize(size);
  font.setWeight(static_cast<QFont::Weight>(weight));
  label->setFont(font);
  if (muted) label->setStyleSheet(QStringLiteral("color:%1;").arg(pdvColors().mutedText.name()));
  return label;
}

// Carries the preference values read by the work part of _refresh to its completion callback. The
// defaults match what _refresh falls back to for keys never written: switch on, and a last check
// of 0, which show_ prints as "Nunca verificado".
struct Loaded {
  bool automatic = true;
  std::int64_t lastCheck = 0;
  std::optional<std::string> lastResult;
  std::vector<PdvUpdateEntry> history;
};

}  // namespace

// The cards, switch, buttons and history rows are parented into this page's layouts, so Qt deletes
// them with the page. The raw pointers kept in fields stay valid for the page's lifetime.
PdvUpdatesPage::PdvUpdatesPage(AppServices& services, PdvUpdatesPageParams params, QWidget* parent)
    : QWidget(parent), _services(services), _params(std::move(params)) {
  setObjectName("pdvUpdatesPage");
  const PdvPalette colors = pdvColors();
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(14);
  column->addWidget(textLabel(QStringLiteral("Central de Atualizações"), 25, 900, false));
  column->addWidget(textLabel(
      QStringLiteral("Gerencie atualizações do PDV VELMORA com verificação digital e segurança dos dados locais."), 13,
      400, true));

  // The value and description parameters are out-parameters. After each call, the caller's pointer
  // holds the label created inside, which is how _channel, _lastCheck and _lastResult get set.
  auto card = [&](PdvIconKind icon, const QString& caption, QLabel*& value, QLabel*& description) {
    auto* body = new QWidget;
    auto* v = new QVBoxLayout(body);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(4);
    v->addWidget(pdvIconLabel(icon, colors.brand, 25));
    v->addWidget(textLabel(caption, 12, 400, true));
    value = textLabel({}, 16, 800, false);
    v->addWidget(value);
    description = textLabel({}, 12, 400, true);
    v->addWidget(description);
    return new PdvPanel(body);
  };
  QLabel* versionValue = nullptr;
  QLabel* versionText = nullptr;
  QLabel* channelText = nullptr;
  auto* cardsBox = new QWidget;
  // Starts stacked; layOutCards switches the direction once the window is known to be wide.
  _cards = new QBoxLayout(QBoxLayout::TopToBottom, cardsBox);
  _cards->setContentsMargins(0, 0, 0, 0);
  _cards->addWidget(card(PdvIconKind::Info, QStringLiteral("Versão instalada"), versionValue, versionText), 1);
  _cards->addWidget(card(PdvIconKind::Shield, QStringLiteral("Canal de distribuição"), _channel, channelText), 1);
  _cards->addWidget(card(PdvIconKind::Check, QStringLiteral("Última verificação"), _lastCheck, _lastResult), 1);
  // The version and channel cards are filled once from the params and never changed by show_. Only
  // the last-check card is redrawn.
  versionValue->setText(_params.installedVersion);
  versionText->setText(QStringLiteral("Versão atualmente em execução neste computador"));
  _channel->setText(_params.configured ? QStringLiteral("Assinatura configurada") : QStringLiteral("Não configurado"));
  channelText->setText(_params.configured
                           ? QStringLiteral("O servidor precisa disponibilizar o manifesto HTTPS assinado")
                           : QStringLiteral("Falta incorporar a chave pública do canal de atualizações"));
  column->addWidget(cardsBox);

  // Preferences.
  auto* prefsBody = new QWidget;
  auto* p = new QVBoxLayout(prefsBody);
  p->setContentsMargins(0, 0, 0, 0);
  p->setSpacing(10);
  auto* prefsTitle = new PdvSectionTitle(QStringLiteral("Preferências de atualização"), PdvIconKind::Support);
  p->addWidget(prefsTitle);
  _automatic = new QCheckBox(QStringLiteral("Procurar atualizações automaticamente"));
  _automatic->setObjectName("pdvUpdateAutomatic");
  p->addWidget(_automatic);
  p->addWidget(
      textLabel(QStringLiteral("Uma verificação por dia ao iniciar o PDV, sem instalar versões sem sua confirmação."),
                12, 400, true));
  auto* buttons = new QHBoxLayout;
  _checkButton = new QPushButton(QStringLiteral("Verificar atualizações agora"));
  _checkButton->setObjectName("pdvUpdateCheck");
  setPdvRole(_checkButton, "filled");
  _checkProgress = new QProgressBar;
  // A range of 0 to 0 turns the bar into a busy indicator with no percentage; it is visible only
  // while a check runs.
  _checkProgress->setRange(0, 0);
  _checkProgress->setFixedSize(18, 18);
  _checkProgress->setTextVisible(false);
  _checkProgress->hide();
  _reload = new QPushButton(QStringLiteral("Atualizar informações"));
  _reload->setObjectName("pdvUpdateReload");
  setPdvRole(_reload, "outlined");
  buttons->addWidget(_checkProgress);
  buttons->addWidget(_checkButton);
  buttons->addWidget(_reload);
  buttons->addStretch(1);
  p->addLayout(buttons);
  p->addWidget(
      textLabel(QStringLiteral(
                    "Se houver nova versão, o PDV exibirá as novidades, baixará o instalador e validará a assinatura e "
                    "o SHA-256. A instalação somente prossegue após fechar o caixa e confirmar."),
                12, 400, true));
  column->addWidget(new PdvPanel(prefsBody));

  // History.
  auto* historyBox = new QWidget;
  auto* h = new QVBoxLayout(historyBox);
  h->setContentsMargins(0, 0, 0, 0);
  h->setSpacing(10);
  h->addWidget(new PdvSectionTitle(QStringLiteral("Histórico de verificações"), PdvIconKind::Info));
  _historyBody = new QWidget;
  _historyBody->setObjectName("pdvUpdateHistory");
  _historyLayout = new QVBoxLayout(_historyBody);
  _historyLayout->setContentsMargins(0, 0, 0, 0);
  _historyLayout->setSpacing(8);
  h->addWidget(_historyBody);
  h->addWidget(textLabel(QStringLiteral("O histórico registra verificações e solicitações locais. Uma solicitação de "
                                        "instalação não comprova que o instalador terminou."),
                         11, 400, true));
  column->addWidget(new PdvPanel(historyBox));

  // show_ sets the switch with signals blocked, so only the user's clicks get here. Nothing is
  // saved before the first load, or when the value already matches the stored one.
  connect(_automatic, &QCheckBox::toggled, this, [this](bool on) {
    if (_loaded && on != _automaticValue) _setAutomatic(on);
  });
  connect(_checkButton, &QPushButton::clicked, this, [this] { _check(); });
  connect(_reload, &QPushButton::clicked, this, [this] { _refresh(); });
  // Runs the card layout and an initial show_ before any data arrives. With _loaded still false,
  // the switch is disabled and the history shows a busy bar until _refresh completes.
  layOutCards();
  show_();
  _refresh();
}

bool PdvUpdatesPage::cardsSideBySide() const { return _cards->direction() == QBoxLayout::LeftToRight; }

// Compares the top-level window's width, not the page's, against kPdvWideFrom. The tests show a
// 900-wide window keeping the cards stacked and a 901-wide one placing them side by side.
void PdvUpdatesPage::layOutCards() {
  const QWidget* top = window();
  const bool wide = top && top->width() > kPdvWideFrom;
  _cards->setDirection(wide ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
  _cards->setSpacing(wide ? 12 : 10);
}

// Any resize of the page re-evaluates the card direction, reading the window width at that moment.
void PdvUpdatesPage::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  layOutCards();
}

// Captures references to the preferences and clock objects owned by the services, not copies. The
// success callback replaces every cached field and marks the page loaded. The error callback also
// marks it loaded, which enables the switch, but shows the error as the last result and leaves the
// previous history in place.
void PdvUpdatesPage::_refresh() {
  auto& prefs = _services.preferences();
  const Clock& clock = _services.clock();
  runInBackground(
      this,
      [&prefs, &clock] {
        Loaded l;
        l.automatic = prefs.getBool(PdvCompanyProfile::scopedKey(kPdvUpdateAutoCheckKey)).value_or(true);
        l.lastCheck = prefs.getInt(PdvCompanyProfile::scopedKey(kPdvUpdateLastCheckKey)).value_or(0);
        // The last-result key may be absent; the optional stays empty and the success callback
        // substitutes the "Nenhuma verificação" text.
        l.lastResult = prefs.getString(PdvCompanyProfile::scopedKey(kPdvUpdateLastResultKey));
        l.history = PdvUpdateHistory(prefs, clock).read();
        return l;
      },
      [this](Loaded l) {
        _automaticValue = l.automatic;
        _lastCheckMs = l.lastCheck;
        _lastResultValue = l.lastResult ? QString::fromStdString(*l.lastResult)
                                        : QStringLiteral("Nenhuma verificação registrada neste computador.");
        _history = std::move(l.history);
        _loaded = true;
        show_();
      },
      [this](const std::string& error) {
        _loaded = true;
        _lastResultValue = QStringLiteral("Falha ao consultar preferências: ") + QString::fromStdString(error);
        show_();
      });
}

// Does nothing while a check of its own is pending, while the workspace's update flow reports
// running, or when no check callback was given.
void PdvUpdatesPage::_check() {
  if (_checking || (_params.updateRunning && _params.updateRunning()) || !_params.check) return;
  _checking = true;
  show_();
  // The flow may finish after the page is destroyed. QPointer becomes null then, so the callback
  // returns instead of touching a deleted page.
  QPointer<PdvUpdatesPage> self(this);
  _params.check([self] {
    if (!self) return;
    // The flow may have written a new last check, result and history entry. The button is released
    // first, then _refresh reloads those values.
    self->_checking = false;
    self->show_();
    self->_refresh();
  });
}

// The cached value changes only after the write succeeds. On failure, show_ puts the switch back
// to the old stored value, undoing the user's click on screen.
void PdvUpdatesPage::_setAutomatic(bool value) {
  auto& prefs = _services.preferences();
  runInBackground(
      this, [&prefs, value] { prefs.setBool(PdvCompanyProfile::scopedKey(kPdvUpdateAutoCheckKey), value); },
      [this, value] {
        _automaticValue = value;
        show_();
      },
      [this](const std::string&) { show_(); });
}

// Public entry point so the workspace can make show_ re-read _params.updateRunning when its update
// flow starts or stops.
void PdvUpdatesPage::updateButtons() { show_(); }

// Rebuilds the whole view from cached fields and is safe to call repeatedly. The history rows are
// recreated from scratch each time rather than updated.
void PdvUpdatesPage::show_() {
  const PdvPalette colors = pdvColors();
  // Stored as milliseconds since the clock's epoch; 0, the default for a missing key, and negative
  // values both read as never checked.
  _lastCheck->setText(
      _lastCheckMs < 1 ? QStringLiteral("Nunca verificado")
                       : QString::fromStdString(formatPdvDateTime(TimePoint(std::chrono::milliseconds(_lastCheckMs)))));
  _lastResult->setText(_lastResultValue);
  {
    const QSignalBlocker block(_automatic);
    _automatic->setChecked(_automaticValue);
  }
  // The check button is disabled both by this page's pending check and by the workspace's flow;
  // reload is disabled only by the page's own check.
  _automatic->setEnabled(_loaded);
  const bool flowRunning = _params.updateRunning && _params.updateRunning();
  _checkButton->setEnabled(!_checking && !flowRunning);
  _checkButton->setText(_checking ? QStringLiteral("Consultando...") : QStringLiteral("Verificar atualizações agora"));
  _checkProgress->setVisible(_checking);
  _reload->setEnabled(!_checking);

  // takeAt(0) empties the layout item by item. Widgets go through deleteLater because show_ can
  // run from a signal of a widget it is about to remove.
  while (QLayoutItem* item = _historyLayout->takeAt(0)) {
    if (item->widget()) item->widget()->deleteLater();
    delete item;
  }
  _rows = 0;
  // Before the first load finishes, the history area holds only a thin busy bar instead of any
  // rows or the empty-history text.
  if (!_loaded) {
    auto* bar = new QProgressBar;
    bar->setRange(0, 0);
    bar->setFixedHeight(4);
    bar->setTextVisible(false);
    _historyLayout->addWidget(bar);
    return;
  }
  if (_history.empty()) {
    _historyLayout->addWidget(
        textLabel(QStringLiteral("Ainda não existem verificações registradas neste dispositivo."), 13, 400, true));
    return;
  }
  for (const auto& entry : _history) {
    // Shows at most 15 entries, in the order the stored history returns them. The tests show
    // newest first, so the oldest entries beyond 15 are left out.
    if (_rows == 15) break;
    auto* row = new QWidget;
    // The object name carries the row index, and the property says which icon was chosen. The
    // tests find rows and check icons by these rather than by pixels.
    row->setObjectName(QStringLiteral("pdvUpdateEntry_%1").arg(_rows));
    // Only the type "erro" gets the red error icon; every other type, for example "verificado",
    // shows the check mark in the brand colour.
    const bool error = entry.type == "erro";
    row->setProperty("pdvEntryIcon", error ? "error" : "check");
    auto* r = new QHBoxLayout(row);
    r->setContentsMargins(0, 0, 0, 0);
    r->setSpacing(10);
    r->addWidget(
        pdvIconLabel(error ? PdvIconKind::Error : PdvIconKind::Check, error ? colors.errorText : colors.brand, 19), 0,
        Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(textLabel(QString::fromStdString(entry.message), 13, 400, false));
    texts->addWidget(textLabel(QString::fromStdString(formatPdvDateTime(entry.timestamp)), 11, 400, true));
    r->addLayout(texts, 1);
    _historyLayout->addWidget(row);
    ++_rows;
  }
}

}  // namespace velmora::shell
