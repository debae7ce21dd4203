/*
 * A popup dialog that edits a person's fiscal register and its address in 16 line edits, indexed
 * by `keys`. The edits sit in FlowGrid sections inside a scroll area. Two PdvBusy runners carry
 * out the CNPJ and CEP lookups. Their change callbacks drive the shared spinner timer and, through
 * lookupEnded, a deferred automatic CNPJ lookup. `_closed`, set in done, makes every later lookup,
 * answer and timer restart do nothing. save normalises and checks the values, then accepts with a
 * Json object of all 16 keys.
 */
#include "app/registers/pdv_person_fiscal_form.h"

#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QEvent>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>
#include <vector>

#include "app/common/text.h"
#include "app/registers/pdv_cnpj_cadastro_lookup.h"
#include "app/registers/pdv_public_lookups.h"
#include "app/store/pdv_client_fiscal_data.h"
#include "app/ui/pdv_design.h"
#include "app/ui/pdv_feedback.h"
#include "app/ui/pdv_field.h"
#include "app/ui/pdv_icons.h"

namespace velmora {

// This order fixes the index of each field in `_fields`, of its label in the constructor and of
// its value in save; indexOf maps a key back to that index.
const std::array<const char*, PdvPersonFiscalForm::kKeys> PdvPersonFiscalForm::keys = {
    "name",   "document", "notes", "rntrc",       "logradouro",         "numero",       "complemento", "bairro",
    "cidade", "uf",       "cep",   "ibge",        "inscricao_estadual", "indicador_ie", "email",       "phone"};

namespace {

// Converts as UTF-8; used for the title and for every value read from Json.
QString q(const std::string& s) { return QString::fromStdString(s); }

// The keys a CNPJ answer fills, in the answer's order, and those a CEP answer replaces.
const char* const kCnpjKeys[] = {"name",   "logradouro", "numero", "complemento", "bairro", "cidade",
                                 "uf",     "cep",        "ibge",   "phone",       "email"};
// A CEP answer touches only these five, so numero, complemento and the CEP itself keep what the
// operator typed.
const char* const kCepKeys[] = {"logradouro", "bairro", "cidade", "uf", "ibge"};

// Shared by the search and spinner icons and by the buttons' icon size, so swapping icons never
// changes a button's size.
const int kIconSize = 16;

const QString kAskingCnpj = QStringLiteral("Consultando dados publicos do CNPJ...");
const QString kAskingCep = QStringLiteral("Consultando CEP...");

// Fields flowing in rows of four, two or one column as the width allows; an item takes
// `span` columns (at most the row's), and starts a new row when it does not fit.
class FlowGrid : public QWidget {
 public:
  // `span` is the number of columns wanted; `shown` false keeps the widget hidden and out of every
  // arrangement.
  struct Item {
    QWidget* widget;
    int span;
    bool shown = true;
  };
  // Reparents every widget to the grid. Hidden items are hidden once here and skipped by arrange.
  // Four columns are used until the first resize reports the real width.
  explicit FlowGrid(std::vector<Item> items, QWidget* parent = nullptr) : QWidget(parent), _items(std::move(items)) {
    for (const Item& item : _items) {
      item.widget->setParent(this);
      if (!item.shown) item.widget->hide();
    }
    _grid = new QGridLayout(this);
    _grid->setContentsMargins(0, 0, 0, 0);
    _grid->setHorizontalSpacing(12);
    _grid->setVerticalSpacing(0);
    arrange(4);
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    const int width = event->size().width();
    // A width of 700 gives 4 columns, 500 gives 2 and 300 gives 1. Rearranging only when the count
    // changes avoids rebuilding the grid at each pixel of a drag.
    const int columns = width >= 640 ? 4 : width >= 340 ? 2 : 1;
    if (columns != _columns) arrange(columns);
  }

 private:
  // Removes every widget and places the shown ones again. Stretch 1 goes to the used columns and 0
  // to the rest, so unused columns take no width.
  void arrange(int columns) {
    _columns = columns;
    for (const Item& item : _items) _grid->removeWidget(item.widget);
    for (int c = 0; c < 4; ++c) _grid->setColumnStretch(c, c < columns ? 1 : 0);
    int row = 0, column = 0;
    for (const Item& item : _items) {
      if (!item.shown) continue;
      const int span = std::min(item.span, columns);
      // A row's leftover columns stay empty. With 4 columns, rntrc (span 1) ends at column 1;
      // notes (span 4) cannot fit, so it starts row 1 at column 0.
      if (column + span > columns) ++row, column = 0;
      _grid->addWidget(item.widget, row, column, 1, span);
      column += span;
      // A full row moves on at once, so the next item starts at column 0 without needing the check
      // above.
      if (column == columns) ++row, column = 0;
    }
  }

  std::vector<Item> _items;
  QGridLayout* _grid;
  int _columns = 0;
};

// A button set at the height of a field's text line, beside the fields.
QWidget* besideFields(QPushButton* button) {
  // The stretch above pushes the button to the bottom of its cell, less the 6-pixel margins.
  auto* holder = new QWidget;
  auto* column = new QVBoxLayout(holder);
  column->setContentsMargins(0, 6, 0, 6);
  column->addStretch(1);
  column->addWidget(button);
  return holder;
}

QWidget* heading(const QString& title, ui::PdvIconKind icon) {
  auto* row = new ui::PdvSectionTitle(title, icon);
  // The 14-pixel top margin separates sections, since the column that holds them has zero spacing.
  row->setContentsMargins(0, 14, 0, 2);
  return row;
}

QIcon searchIcon() { return ui::pdvFrameIcon(ui::PdvFrameIcon::Search, ui::pdvColors().brand, kIconSize); }

// A three-quarter ring turned by `step` twelfths: the progress indicator of a lookup.
QIcon spinnerIcon(int step) {
  QIcon icon;
  // Pixmaps are drawn at device pixel ratios 1 and 2, so the icon stays sharp on high-density
  // screens.
  for (double dpr : {1.0, 2.0})
    icon.addPixmap(ui::pdvGridPixmap(kIconSize, dpr, ui::pdvIconPen(ui::pdvColors().brand, 2.6), [step](QPainter& g) {
      // Qt angles are in sixteenths of a degree and negative turns clockwise. Each step moves the
      // 270° arc 30° further, so 12 steps make one full turn.
      g.drawArc(QRectF(4, 4, 16, 16), -step * 30 * 16, 270 * 16);
    }));
  return icon;
}

}  // namespace

PdvPersonFormLookups PdvPersonFormLookups::publicServices(const platform::HttpClientFactory& http,
                                                          const platform::Preferences& preferences) {
  PdvPersonFormLookups lookups;
  // Both lambdas hold `http` and `preferences` by reference. A new registry is built at every
  // call, so changed base addresses apply from the next lookup.
  lookups.cnpj = [&http, &preferences](const std::string& digits) {
    const PdvCnpjCadastroLookup registry(http, PdvPublicLookupAddresses::cnpj(preferences),
                                         PdvPublicLookupAddresses::ibge(preferences));
    return registry.fetch(digits);
  };
  lookups.cep = [&http, &preferences](const std::string& digits) {
    return PdvCepLookup::find(http, PdvPublicLookupAddresses::cep(preferences), digits);
  };
  return lookups;
}

PdvPersonFiscalForm::PdvPersonFiscalForm(PdvPersonFormLookups lookups, const std::string& title, const Json& initial,
                                         PdvRegisterEntryPoints::PersonFormOptions options, QWidget* parent)
    : QDialog(parent), _lookups(std::move(lookups)) {
  setObjectName("pdvPersonFiscalForm");
  setWindowTitle(q(title));
  // A popup: a click beside it closes it, as "Cancelar" does. (Popup is a window type:
  // or-ed into the dialog's type it would make a tool window.)
  setWindowFlags((windowFlags() & ~Qt::WindowType_Mask) | Qt::Popup);
  // One runner per lookup, both owned by the dialog; whether a lookup is running is always read
  // from them.
  _cnpjBusy = new ui::PdvBusy(this);
  _cepBusy = new ui::PdvBusy(this);

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(20, 14, 20, 14);
  outer->setSpacing(8);

  // Header: the title and a close button.
  auto* header = new QHBoxLayout;
  // Reuses the window title set just above.
  auto* titleLabel = new QLabel(windowTitle());
  titleLabel->setObjectName("formTitle");
  titleLabel->setFont(ui::pdvFont(19, 800));
  titleLabel->setWordWrap(true);
  header->addWidget(titleLabel, 1);
  auto* close = new QToolButton;
  close->setText(QStringLiteral("✕"));
  close->setToolTip(QStringLiteral("Cancelar"));
  close->setAutoRaise(true);
  close->setFocusPolicy(Qt::NoFocus);
  // The ✕, Cancelar and a click outside all end in reject, so done runs and `_result` stays empty.
  connect(close, &QToolButton::clicked, this, &QDialog::reject);
  header->addWidget(close, 0, Qt::AlignTop);
  outer->addLayout(header);

  // The fields, scrolled when they do not fit.
  const QString labels[kKeys] = {QStringLiteral("Nome / razão social *"),
                                 QStringLiteral("CPF ou CNPJ"),
                                 QStringLiteral("Observações"),
                                 QStringLiteral("RNTRC / ANTT"),
                                 QStringLiteral("Logradouro"),
                                 QStringLiteral("Número"),
                                 QStringLiteral("Complemento"),
                                 QStringLiteral("Bairro"),
                                 QStringLiteral("Município"),
                                 QStringLiteral("UF"),
                                 QStringLiteral("CEP"),
                                 QStringLiteral("Código IBGE município"),
                                 QStringLiteral("Inscrição estadual"),
                                 QStringLiteral("Indicador IE (1, 2 ou 9)"),
                                 QStringLiteral("E-mail"),
                                 QStringLiteral("Telefone")};
  // The labelled wrappers, indexed like `keys`; the grids below place these while `_fields` keeps
  // their edits.
  std::array<ui::PdvField*, kKeys> blocks{};
  for (int i = 0; i < kKeys; ++i) {
    blocks[i] = ui::field(labels[i]);
    _fields[i] = blocks[i]->edit();
    // Each edit is named after its key, e.g. `fiscal_address_cep`.
    _fields[i]->setObjectName(QStringLiteral("fiscal_address_") + keys[i]);
    // Only an object supplies values. Keys absent from `initial` leave their field empty, and
    // extra keys in it are ignored.
    auto it = initial.is_object() ? initial.find(keys[i]) : initial.end();
    // valueText turns the Json value into text, so a value that is not a string is shown as text.
    if (initial.is_object() && it != initial.end()) _fields[i]->setText(q(PdvClientFiscalData::valueText(*it)));
    // A refusal's outline goes as soon as the field is edited.
    connect(_fields[i], &QLineEdit::textEdited, this, [edit = _fields[i]] { ui::setPdvErrorOutline(edit, false); });
  }
  // Finds a wrapper by key; every key used with it below is one of `keys`.
  auto block = [&](const char* key) -> QWidget* { return blocks[indexOf(key)]; };

  // busyButton ties the button to its runner; a click calls consultCnpj.
  _cnpjButton = ui::busyButton(QStringLiteral("Buscar CNPJ"), "lookup_partner_cnpj", "outlined", *_cnpjBusy, this,
                               [this] { consultCnpj(); });
  _cepButton = ui::busyButton(QStringLiteral("Buscar CEP"), "lookup_partner_cep", "outlined", *_cepBusy, this,
                              [this] { consultCep(); });
  // "Buscar CEP" waits for either lookup; only one runs at a time.
  _cnpjBusy->addControl(_cepButton);
  // Both start with the search icon; refreshIndicators swaps in the spinner while their lookup
  // runs.
  for (QPushButton* b : {_cnpjButton, _cepButton}) {
    b->setIcon(searchIcon());
    b->setIconSize(QSize(kIconSize, kIconSize));
  }
  for (ui::PdvBusy* busy : {_cnpjBusy, _cepBusy})
    busy->onChange([this](bool running) {
      refreshIndicators();
      if (!running) lookupEnded();
    });
  // 90 ms per twelfth, so a full turn takes 1.08 s.
  _spin.setInterval(90);
  connect(&_spin, &QTimer::timeout, this, [this] {
    _spinStep = (_spinStep + 1) % 12;
    refreshIndicators();
  });

  _scroll = new QScrollArea;
  _scroll->setWidgetResizable(true);
  _scroll->setFrameShape(QFrame::NoFrame);
  // Horizontal scrolling is off because FlowGrid drops to fewer columns instead.
  _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Tab goes through the fields, not to the scroll area itself.
  _scroll->setFocusPolicy(Qt::NoFocus);
  auto* body = new QWidget;
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(0, 0, 8, 0);
  column->setSpacing(0);
  // At 4 columns name (2), document and the button fill one row. At 2 columns name takes a row and
  // the other two share the next.
  column->addWidget(new FlowGrid({{block("name"), 2}, {block("document"), 1}, {besideFields(_cnpjButton), 1}}));
  column->addWidget(heading(QStringLiteral("Endereço completo"), ui::PdvIconKind::Building));
  column->addWidget(new FlowGrid({{block("logradouro"), 2},
                                  {block("numero"), 1},
                                  {block("complemento"), 1},
                                  {block("bairro"), 1},
                                  {block("cidade"), 1},
                                  {block("uf"), 1},
                                  {block("cep"), 1},
                                  {besideFields(_cepButton), 1},
                                  {block("ibge"), 1}}));
  column->addWidget(heading(QStringLiteral("Dados fiscais e contato"), ui::PdvIconKind::Info));
  column->addWidget(new FlowGrid({{block("inscricao_estadual"), 1},
                                  {block("indicador_ie"), 1},
                                  {block("phone"), 1},
                                  {block("email"), 1}}));
  // Hidden fields keep their values and are returned all the same.
  column->addWidget(new FlowGrid({{block("rntrc"), 1, options.showRntrc}, {block("notes"), 4, options.showNotes}}));
  auto* note = new QLabel(QStringLiteral("O código IBGE deve corresponder ao município real. Campos inexistentes no "
                                         "ERP não serão inventados."));
  note->setWordWrap(true);
  ui::setPdvRole(note, "muted");
  note->setContentsMargins(0, 10, 0, 4);
  column->addWidget(note);
  column->addStretch(1);
  _scroll->setWidget(body);
  // The fields lie on the dialog's own surface.
  _scroll->viewport()->setAutoFillBackground(false);
  // Together with the viewport, this leaves no filled layer between the fields and the dialog.
  body->setAutoFillBackground(false);
  outer->addWidget(_scroll, 1);

  _message = new QLabel;
  _message->setObjectName("pdvPersonFormMessage");
  _message->setWordWrap(true);
  // Plain text, so a reason returned by a service is shown as it is, never read as rich text.
  _message->setTextFormat(Qt::PlainText);
  _message->setTextInteractionFlags(Qt::TextSelectableByMouse);
  _message->hide();
  outer->addWidget(_message);

  auto* actions = new QHBoxLayout;
  actions->addStretch(1);
  auto* cancel = new QPushButton(QStringLiteral("Cancelar"));
  ui::setPdvRole(cancel, "outlined");
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  actions->addWidget(cancel);
  auto* saveButton = new QPushButton(QStringLiteral("Salvar cadastro"));
  saveButton->setObjectName("pdvPersonFormSave");
  ui::setPdvRole(saveButton, "filled");
  saveButton->setDefault(true);
  connect(saveButton, &QPushButton::clicked, this, &PdvPersonFiscalForm::save);
  actions->addWidget(saveButton);
  outer->addLayout(actions);

  // The screen's width less a margin, up to 900; as tall as the fields need with room for
  // the message line, within 400 and the screen's height less 55 (the fields scroll).
  const QScreen* screen = parent && parent->screen() ? parent->screen() : QGuiApplication::primaryScreen();
  // Without any screen, a 1366×768 area is assumed.
  const QRect available = screen ? screen->availableGeometry() : QRect(0, 0, 1366, 768);
  const int width = std::min(available.width() - 24, 900);
  // The dialog's hint, less the scroll area's own hint plus the body's full hint, is the height
  // with no field scrolled; 40 more leaves room for the message. On a 1366×768 screen the width is
  // min(1342, 900) = 900 and the height is clamped to 400..713.
  const int needed = outer->sizeHint().height() - _scroll->sizeHint().height() + body->sizeHint().height() + 40;
  resize(width, std::clamp(needed, 400, std::max(400, available.height() - 55)));

  // The automatic CNPJ lookup: every change of the document restarts the wait, which
  // runs only while the digits form a valid CNPJ. The initial value is no change.
  _autoLookup.setSingleShot(true);
  // Precise, so the 550 ms wait is not coarsened.
  _autoLookup.setTimerType(Qt::PreciseTimer);
  _autoLookup.setInterval(kAutoLookupMs);
  connect(&_autoLookup, &QTimer::timeout, this, &PdvPersonFiscalForm::autoLookupDue);
  connect(field("document"), &QLineEdit::textChanged, this, &PdvPersonFiscalForm::documentChanged);
  // Applies the outline and icons now; later palette changes call it again.
  refreshLook();
  _fields[0]->setFocus();
}

PdvPersonFiscalForm::~PdvPersonFiscalForm() = default;

void PdvPersonFiscalForm::changeEvent(QEvent* event) {
  QDialog::changeEvent(event);
  // A palette change may mean a theme change, so the outline colour and icons are checked again.
  if (event->type() == QEvent::PaletteChange) refreshLook();
}

void PdvPersonFiscalForm::refreshLook() {
  // The outline and the icons follow the theme.
  const QString border = ui::pdvColors().border.name();
  // An unchanged border colour skips restyling, so repeated palette events cost nothing.
  if (border == _border) return;
  _border = border;
  setStyleSheet(QStringLiteral("QDialog#pdvPersonFiscalForm{border:1px solid %1;border-radius:12px;}").arg(border));
  refreshIndicators();
}

PdvPersonFiscalForm* PdvPersonFiscalForm::show(QWidget* parent, PdvPersonFormLookups lookups, const std::string& title,
                                               const Json& initial, PdvRegisterEntryPoints::PersonFormOptions options,
                                               PdvRegisterEntryPoints::PersonFormDone done) {
  auto* form = new PdvPersonFiscalForm(std::move(lookups), title, initial, options, parent);
  form->setAttribute(Qt::WA_DeleteOnClose);
  // `done` gets the values only for Accepted. Any other code, as from Cancelar, ✕ or a click
  // outside, gives nullopt.
  connect(form, &QDialog::finished, form, [form, done = std::move(done)](int code) {
    if (done) done(code == QDialog::Accepted ? form->result() : std::nullopt);
  });
  // Centred over the window it belongs to (a popup is placed by hand).
  if (parent) {
    QWidget* window = parent->window();
    // Puts the form's centre on the window's centre. A window centred at (700,400) with a 900×600
    // form places its corner at (250,100).
    form->move(window->mapToGlobal(window->rect().center()) - QPoint(form->width() / 2, form->height() / 2));
  }
  // open is window-modal and returns at once; the outcome arrives later through `done`.
  form->QDialog::open();
  // Focus again after opening, so the name field has it once the popup is shown.
  form->_fields[0]->setFocus();
  return form;
}

// Linear search over the 16 keys; an unknown key gives -1.
int PdvPersonFiscalForm::indexOf(const std::string& key) const {
  for (int i = 0; i < kKeys; ++i)
    if (key == keys[i]) return i;
  return -1;
}

QLineEdit* PdvPersonFiscalForm::field(const std::string& key) const {
  const int i = indexOf(key);
  // An unknown key gives nullptr; text dereferences the result, so it needs a known key.
  return i < 0 ? nullptr : _fields[i];
}

std::string PdvPersonFiscalForm::text(const std::string& key) const { return field(key)->text().toStdString(); }

bool PdvPersonFiscalForm::cnpjRunning() const { return _cnpjBusy->busy(); }
bool PdvPersonFiscalForm::cepRunning() const { return _cepBusy->busy(); }

// A hidden message counts as empty, whatever text the label still holds.
QString PdvPersonFiscalForm::message() const { return _message->isHidden() ? QString() : _message->text(); }

void PdvPersonFiscalForm::setMessage(const QString& text, bool error) {
  _message->setText(text);
  ui::setPdvRole(_message, error ? "error" : "muted");
  // Empty text hides the line, so setMessage(QString(), …) clears it.
  _message->setVisible(!text.isEmpty());
}

// Stops first, so every edit restarts the full 550 ms. The 14th digit of a CNPJ that validCnpj
// accepts starts the wait; a 15th digit leaves it stopped.
void PdvPersonFiscalForm::documentChanged() {
  _autoLookup.stop();
  if (!_closed && PdvCnpjCadastroLookup::validCnpj(text::digitsOnly(text("document")))) _autoLookup.start();
}

void PdvPersonFiscalForm::autoLookupDue() {
  // consultCnpj would return silently while a lookup runs, so the due lookup is marked deferred
  // instead.
  if (_cnpjBusy->busy() || _cepBusy->busy())
    _autoLookupDeferred = true;
  else
    consultCnpj();
}

void PdvPersonFiscalForm::lookupEnded() {
  // Called at each lookup's end; with nothing deferred or the other lookup still running, it
  // waits.
  if (!_autoLookupDeferred || _cnpjBusy->busy() || _cepBusy->busy()) return;
  _autoLookupDeferred = false;
  // The wait starts again for a CNPJ other than the one just asked.
  if (text::digitsOnly(text("document")) != _askedCnpj) documentChanged();
}

// Clears the line only while it still shows that lookup's "Consultando" text. A newer message,
// such as a save error, is kept.
void PdvPersonFiscalForm::dropStatus(const QString& asking) {
  if (!_closed && message() == asking) setMessage(QString(), false);
}

void PdvPersonFiscalForm::refreshIndicators() {
  // One spinner timer serves both buttons. The step goes back to 0 when idle, so the next spin
  // starts at the same angle.
  const bool cnpj = _cnpjBusy->busy(), cep = _cepBusy->busy();
  if (cnpj || cep) {
    if (!_spin.isActive()) _spin.start();
  } else {
    _spin.stop();
    _spinStep = 0;
  }
  _cnpjButton->setIcon(cnpj ? spinnerIcon(_spinStep) : searchIcon());
  _cepButton->setIcon(cep ? spinnerIcon(_spinStep) : searchIcon());
}

void PdvPersonFiscalForm::consultCnpj() {
  // Stops the pending automatic lookup, so a click and that timer never ask twice.
  _autoLookup.stop();
  if (_closed || _cnpjBusy->busy() || _cepBusy->busy()) return;
  const std::string digits = text::digitsOnly(text("document"));
  if (!PdvCnpjCadastroLookup::validCnpj(digits)) {
    setMessage(QStringLiteral("Informe um CNPJ valido de 14 digitos."), true);
    return;
  }
  // Remembered for lookupEnded, which compares the document with it.
  _askedCnpj = digits;
  setMessage(kAskingCnpj, false);
  // The answer counts only while the dialog is open and the document holds the digits
  // that were looked up.
  auto current = [this, digits] { return !_closed && text::digitsOnly(text("document")) == digits; };
  _cnpjBusy->run(
      [lookup = _lookups.cnpj, digits] { return lookup(digits); },
      [this, current](const Json& answer) {
        // A stale answer only clears its "Consultando" line.
        if (!current()) return dropStatus(kAskingCnpj);
        int filled = 0;
        for (const char* key : kCnpjKeys) {
          QLineEdit* edit = field(key);
          // A non-object answer skips every key and reports 0 fields filled.
          auto it = answer.is_object() ? answer.find(key) : answer.end();
          if (it == answer.end()) continue;
          const QString value = q(PdvClientFiscalData::valueText(*it)).trimmed();
          // Only empty fields are filled. If the operator typed name and numero, at most 9 of the
          // 11 keys are filled, and only those count in `filled`.
          if (!edit->text().trimmed().isEmpty() || value.isEmpty()) continue;
          edit->setText(value);
          ++filled;
        }
        setMessage(QStringLiteral("Consulta CNPJ concluida: %1 campo(s) preenchido(s). Confira antes de salvar.")
                       .arg(filled),
                   false);
      },
      [this, current](const std::string& reason) {
        // The failure's reason goes into the message, followed by the manual-entry note.
        if (!current()) return dropStatus(kAskingCnpj);
        setMessage(QStringLiteral("Consulta CNPJ indisponivel: ") + q(reason) +
                       QStringLiteral(" O cadastro manual permanece disponivel."),
                   true);
      });
}

void PdvPersonFiscalForm::consultCep() {
  if (_closed || _cnpjBusy->busy() || _cepBusy->busy()) return;
  const std::string digits = text::digitsOnly(text("cep"));
  // Exactly 8 digits after dropping everything else, so "01310-100" passes.
  if (digits.size() != 8) {
    setMessage(QStringLiteral("Informe um CEP de 8 dígitos."), true);
    return;
  }
  // What the address fields held when the lookup started: only those still unchanged
  // take the answer.
  std::vector<std::pair<std::string, QString>> before;
  // The texts exactly as they were, untrimmed, compared again when the answer arrives.
  for (const char* key : kCepKeys) before.emplace_back(key, field(key)->text());
  setMessage(kAskingCep, false);
  auto current = [this, digits] { return !_closed && text::digitsOnly(text("cep")) == digits; };
  auto failed = [this] {
    setMessage(QStringLiteral("Não foi possível localizar o CEP. Confira a conexão ou preencha manualmente."), true);
  };
  _cepBusy->run(
      [lookup = _lookups.cep, digits] { return lookup(digits); },
      [this, current, failed, before](const std::optional<Json>& answer) {
        if (!current()) return dropStatus(kAskingCep);
        // No answer, or an answer that is not an object, gives the same failure message as a
        // thrown error.
        if (!answer || !answer->is_object()) return failed();
        for (const auto& [key, noted] : before) {
          auto it = answer->find(key);
          if (it == answer->end()) continue;
          const QString value = q(PdvClientFiscalData::valueText(*it)).trimmed();
          QLineEdit* edit = field(key);
          // Empty values and fields edited since the lookup started are skipped. A bairro typed
          // while the lookup ran keeps the operator's text.
          if (value.isEmpty() || edit->text() != noted) continue;
          edit->setText(value);
        }
        setMessage(QStringLiteral("Endereço localizado. Confira os dados e informe o número."), false);
      },
      [this, current, failed](const std::string&) {
        if (!current()) return dropStatus(kAskingCep);
        failed();
      });
}

void PdvPersonFiscalForm::save() {
  std::array<std::string, kKeys> values;
  for (int i = 0; i < kKeys; ++i) {
    // All outlines are cleared first, so only the failing check's field ends up outlined.
    ui::setPdvErrorOutline(_fields[i], false);
    values[i] = _fields[i]->text().trimmed().toStdString();
  }
  auto value = [&](const char* key) -> std::string& { return values[indexOf(key)]; };
  // These are stored as digits only: "01310-100" becomes "01310100", 8 digits.
  for (const char* key : {"document", "cep", "ibge"}) value(key) = text::digitsOnly(value(key));
  value("uf") = text::toUpper(value("uf"));

  const std::string& uf = value("uf");
  const std::string& indicator = value("indicador_ie");
  const size_t document = value("document").size(), cep = value("cep").size(), ibge = value("ibge").size();
  // Exactly two ASCII capitals, checked after the upper-casing above.
  const bool ufLetters = uf.size() == 2 && std::all_of(uf.begin(), uf.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
  // Checked in array order, and only the first failure is reported. Only name is required: an
  // empty document, CEP, IBGE code, UF or indicator passes.
  const struct {
    bool failed;
    const char* key;
    const char* message;
  } checks[] = {
      {value("name").empty(), "name", "Informe o nome ou razão social."},
      {document != 0 && document != 11 && document != 14, "document", "CPF/CNPJ deve conter 11 ou 14 dígitos."},
      {cep != 0 && cep != 8, "cep", "CEP deve conter 8 dígitos."},
      {ibge != 0 && ibge != 7, "ibge", "Código IBGE deve conter 7 dígitos."},
      {!uf.empty() && !ufLetters, "uf", "Informe uma UF válida de 2 letras."},
      {!indicator.empty() && indicator != "1" && indicator != "2" && indicator != "9", "indicador_ie",
       "Indicador IE deve ser 1, 2 ou 9."},
  };
  for (const auto& check : checks) {
    if (!check.failed) continue;
    setMessage(QString::fromUtf8(check.message), true);
    QLineEdit* edit = field(check.key);
    ui::setPdvErrorOutline(edit, true);
    // Scrolls the failing field into view before focusing it.
    ui::pdvRevealInScroll(_scroll, {edit});
    edit->setFocus();
    return;
  }
  Json result = Json::object();
  // Every key is stored as a trimmed string, including hidden rntrc and notes.
  for (int i = 0; i < kKeys; ++i) result[keys[i]] = values[i];
  _result = std::move(result);
  accept();
}

void PdvPersonFiscalForm::done(int code) {
  // Closed: the pending lookup is dropped and answers still under way change nothing.
  _closed = true;
  _autoLookup.stop();
  _spin.stop();
  QDialog::done(code);
}

bool PdvPersonFiscalForm::focusNextPrevChild(bool next) {
  // The layout-aware move is tried first; Qt's own chain is used only when it does not move focus.
  return ui::pdvMoveFocusInLayout(this, next, true) || QDialog::focusNextPrevChild(next);
}

}  // namespace velmora
