/*
 * Builds the sellers settings page (the required-seller switch, the create button, the seller list
 * and its edit dialog) and the commission report. Both screens read through SellersReadView, which
 * runs a read through PdvReadView::load and shows either the built rows or a selectable error
 * label. Writes on the sellers page run through PdvBusy, one at a time. A write that succeeds
 * rereads the flag and the list and calls onChanged; a write that fails shows its text in the
 * page's error label. The flag read carries a sequence number, so only the latest read reaches the
 * switch.
 */
#include "app/registers/pdv_sellers_page.h"

#include <QClipboard>
#include <QDialog>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <memory>

#include "app/common/background.h"
#include "app/common/json_fields.h"
#include "app/common/money_text.h"
#include "app/ui/pdv_design.h"
#include "app/ui/pdv_dialog_frame.h"
#include "app/ui/pdv_feedback.h"
#include "app/ui/pdv_field.h"
#include "app/ui/pdv_icons.h"
#include "app/ui/pdv_list_view.h"
#include "app/ui/pdv_page_routines.h"

namespace velmora::ui {

namespace {

QString sellersQs(const std::string& s) { return QString::fromStdString(s); }

// A wrapping label of plain text in a theme role ("" for the default text colour).
QLabel* sellersLabel(const QString& text, const char* role, const char* name = nullptr) {
  auto* label = new QLabel(text);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  if (*role) setPdvRole(label, role);
  if (name) label->setObjectName(name);
  return label;
}

// A failure's text in red that the operator can select and copy.
QLabel* sellersErrorLabel(const QString& text, const char* name) {
  QLabel* label = sellersLabel(text, "error", name);
  // Lets the operator select and copy a failure's text with the mouse or the keyboard.
  label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  return label;
}

// A one-pixel rule in the palette's border colour, used above the report's totals.
QFrame* sellersDivider() {
  auto* line = new QFrame;
  line->setFixedHeight(1);
  line->setStyleSheet(QStringLiteral("background:%1;").arg(pdvColors().border.name()));
  return line;
}

// A read of rows shown with its state: the progress bar while it runs, `failPrefix` and
// the failure's text when it fails, else `build` of the rows.
class SellersReadView : public PdvReadView {
 public:
  SellersReadView(PdvPageContext& context, std::function<std::vector<Json>()> read,
                  std::function<QWidget*(const std::vector<Json>&)> build, QString failPrefix, const char* errorName,
                  QWidget* parent = nullptr)
      : PdvReadView(context, parent),
        _read(std::move(read)),
        _build(std::move(build)),
        _failPrefix(std::move(failPrefix)),
        _errorName(errorName) {
    // The read starts as soon as the view is built.
    reload();
  }

  void reload() override {
    // The captures are copies, so the read does not touch this view. It returns a function that
    // builds the widget, so the rows are read in the load task and the widgets are made only when
    // that function is called.
    load([read = _read, build = _build, prefix = _failPrefix, name = _errorName]() -> std::function<QWidget*()> {
      try {
        return [build, rows = read()] { return build(rows); };
      } catch (...) {
        // Any exception becomes the prefix followed by errorText of the failure, shown in a label
        // named errorName.
        const QString text = prefix + sellersQs(errorText(std::current_exception()));
        return [text, name] { return static_cast<QWidget*>(sellersErrorLabel(text, name)); };
      }
    });
  }

 private:
  std::function<std::vector<Json>()> _read;
  std::function<QWidget*(const std::vector<Json>&)> _build;
  QString _failPrefix;
  const char* _errorName;
};

// A switch with its caption: the switch itself reports clicks only; `onClick` decides.
QWidget* sellersSwitchRow(PdvSwitch* toggle, const QString& caption, const QString& line = {}) {
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(12);
  layout->addWidget(toggle, 0, Qt::AlignTop);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  QLabel* title = sellersLabel(caption, "");
  title->setFont(pdvFont(14, 600));
  texts->addWidget(title);
  if (!line.isEmpty()) texts->addWidget(sellersLabel(line, "muted"));
  layout->addLayout(texts, 1);
  // The caption doubles as the switch's accessible name.
  toggle->setAccessibleName(caption);
  return row;
}

// The edit dialog: the four values, texts trimmed, or none when cancelled or closed.
QDialog* sellerDialog(QWidget* owner, const QString& title, const PdvSellerInput& initial,
                      std::function<void(std::optional<PdvSellerInput>)> done) {
  // The dialog is fixed at 390 wide, with its title unwrapped.
  const auto [dialog, column, heading] = pdvDialogFrame(
      owner, pdvFixedWidth({.objectName = "pdvSellerDialog", .title = title, .spacing = 10, .wrapTitle = false}, 390));
  PdvField* name = field(QStringLiteral("Nome do vendedor"));
  name->edit()->setObjectName("pdvSellerName");
  pdvStartWith(name->edit(), sellersQs(initial.name));
  PdvField* rate = field(QStringLiteral("Comissão (%)"));
  rate->edit()->setObjectName("pdvSellerRate");
  rate->edit()->setPlaceholderText(QStringLiteral("Ex.: 3,50"));
  rate->edit()->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
  pdvStartWith(rate->edit(), sellersQs(initial.rate));
  PdvField* erp = field(QStringLiteral("ID do funcionário no ERP (opcional)"));
  erp->edit()->setObjectName("pdvSellerErp");
  pdvStartWith(erp->edit(), sellersQs(initial.erp));
  for (PdvField* f : {name, rate, erp}) column->addWidget(f);
  auto* active = new PdvSwitch(initial.active);
  active->setObjectName("pdvSellerActive");
  // The switch does not change its own state, so the dialog flips it on each click.
  QObject::connect(active, &PdvSwitch::clicked, active, [active] { active->setChecked(!active->isChecked()); });
  column->addSpacing(4);
  column->addWidget(sellersSwitchRow(active, QStringLiteral("Vendedor ativo")));
  column->addSpacing(8);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  auto* cancel = new QPushButton(QStringLiteral("Cancelar"));
  cancel->setObjectName("pdvSellerCancel");
  setPdvRole(cancel, "text");
  auto* save = new QPushButton(QStringLiteral("Salvar"));
  save->setObjectName("pdvSellerSave");
  setPdvRole(save, "filled");
  buttons->addWidget(cancel);
  buttons->addWidget(save);
  column->addLayout(buttons);
  chainPdvFields({name->edit(), rate->edit(), erp->edit()}, save);

  // Shared by the save handler and the finished handler. It stays empty on Cancel, Esc or close,
  // so done then gets no value.
  auto result = std::make_shared<std::optional<PdvSellerInput>>();
  QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
  QObject::connect(save, &QPushButton::clicked, dialog, [dialog, name, rate, erp, active, result] {
    *result = PdvSellerInput{name->text().trimmed().toStdString(), rate->text().trimmed().toStdString(),
                             erp->text().trimmed().toStdString(), active->isChecked()};
    dialog->accept();
  });
  // finished fires for accept and reject alike. With owner as the context, done is not called if
  // the owner is already gone.
  QObject::connect(dialog, &QDialog::finished, owner, [done = std::move(done), result](int) { done(*result); });
  dialog->adjustSize();
  dialog->open();
  name->edit()->setFocus();
  return dialog;
}

}  // namespace

// ---- sellers page ---------------------------------------------------------------------

PdvSellersPage::PdvSellersPage(PdvPageContext& context, LocalStore& store, std::function<void()> onChanged,
                               QWidget* parent)
    : QWidget(parent), _context(context), _sellers(store), _onChanged(std::move(onChanged)), _busy(new PdvBusy(this)) {
  setObjectName("pdvSellersPage");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);
  column->addWidget(context.heading(QStringLiteral("Vendedores e comissões")));

  // Off and disabled until readFlag knows the stored flag.
  _switch = new PdvSwitch(false);
  _switch->setObjectName("pdvSellerRequired");
  _switch->setEnabled(false);
  // A click asks the store for the opposite state and does not flip the switch; the reread after
  // success sets it.
  connect(_switch, &PdvSwitch::clicked, this, [this] { toggle(!_switch->isChecked()); });
  column->addWidget(sellersSwitchRow(_switch, QStringLiteral("Exigir vendedor em todas as vendas"),
                                     QStringLiteral("Desativado: venda sem vendedor. Ativado: escolha obrigatória.")));
  // The switch is usable only while the flag is known and no write is running.
  _busy->onChange([this](bool busy) { _switch->setEnabled(_required.has_value() && !busy); });

  QPushButton* create = busyButton(QStringLiteral("Cadastrar vendedor"), "pdvSellerCreate", "outlined", *_busy, this,
                                   [this] { edit(std::nullopt); });
  create->setIcon(pdvIcon(PdvIconKind::PersonAdd, pdvColors().brand, 18));
  create->setIconSize(QSize(18, 18));
  create->setCursor(Qt::PointingHandCursor);
  auto* actions = new QHBoxLayout;
  actions->addWidget(create);
  actions->addStretch(1);
  column->addLayout(actions);

  _errorLabel = sellersErrorLabel(QString(), "pdvSellersError");
  _errorLabel->hide();
  column->addWidget(_errorLabel);

  // The read captures a copy of _sellers, which holds only the store reference.
  _list = new SellersReadView(
      context, [sellers = _sellers]() { return sellers.list(); },
      [this](const std::vector<Json>& rows) { return list(rows); }, QStringLiteral("Erro: "), "pdvSellersReadError");
  column->addWidget(_list);

  QLabel* note = sellersLabel(
      QStringLiteral("O percentual fica congelado na venda: alterações não mudam comissões anteriores."), "muted");
  note->setFont(pdvFont(12));
  column->addWidget(note);
  // The flag read starts last, after the switch it updates exists.
  readFlag();
}

PdvSellersPage::~PdvSellersPage() = default;

// Rereads both the required flag and the seller list.
void PdvSellersPage::load() {
  readFlag();
  _list->reload();
}

void PdvSellersPage::readFlag() {
  // Each read takes a new number; an older read that finishes late is dropped.
  const int read = ++_flagRead;
  _required.reset();
  // While reading, the switch shows off and cannot be used.
  _switch->setChecked(false);
  _switch->setEnabled(false);
  runInBackground(
      this, [sellers = _sellers]() { return sellers.required(); },
      [this, read](bool required) {
        if (read != _flagRead) return;
        _required = required;
        _switch->setChecked(required);
        // A write that is still running keeps the switch disabled even after the flag arrives.
        _switch->setEnabled(!_busy->busy());
      },
      [](const std::string&) {
        // The switch stays off and out of use.
      });
}

QWidget* PdvSellersPage::list(const std::vector<Json>& rows) {
  // An empty list shows a muted label instead of lines.
  if (rows.empty()) return sellersLabel(QStringLiteral("Nenhum vendedor cadastrado."), "muted", "pdvSellersEmpty");
  const PdvPalette p = pdvColors();
  auto* holder = new QWidget;
  holder->setObjectName("pdvSellerList");
  auto* lines = new QVBoxLayout(holder);
  lines->setContentsMargins(0, 0, 0, 0);
  lines->setSpacing(0);
  for (const Json& row : rows) {
    // A seller counts as active only when the field is exactly 1.
    const bool active = jsonFieldInteger(row, "active") == 1;
    auto* line = new QWidget;
    line->setObjectName("pdvSellerLine");
    auto* layout = new QHBoxLayout(line);
    layout->setContentsMargins(4, 6, 4, 6);
    layout->setSpacing(12);
    QLabel* icon =
        pdvIconLabel(active ? PdvIconKind::Person : PdvIconKind::PersonOff, active ? p.brand : p.mutedText, 22);
    icon->setObjectName(active ? "pdvSellerActiveIcon" : "pdvSellerInactiveIcon");
    layout->addWidget(icon);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    QLabel* name = sellersLabel(sellersQs(jsonFieldText(row, "name")), "", "pdvSellerLineName");
    name->setFont(pdvFont(15, 600));
    texts->addWidget(name);
    texts->addWidget(sellersLabel(
        QStringLiteral("Comissão: ") + sellersQs(PdvSellers::rateText(jsonFieldInteger(row, "commission_bps"))) +
            QStringLiteral("% · ERP: ") + sellersQs(jsonFieldText(row, "erp_employee_id")) + QStringLiteral(" · ") +
            (active ? QStringLiteral("Ativo") : QStringLiteral("Inativo")),
        "muted", "pdvSellerLineDetail"));
    layout->addLayout(texts, 1);
    QToolButton* editButton = pdvRowButton(PdvListIcon::Edit, QStringLiteral("Editar vendedor"), "pdvSellerEdit", true);
    // Registered with _busy, like the create button.
    _busy->addControl(editButton);
    // The row is copied into the handler, so editing uses the values drawn with this line.
    connect(editButton, &QToolButton::clicked, this, [this, row] { edit(row); });
    layout->addWidget(editButton);
    lines->addWidget(line);
  }
  return holder;
}

void PdvSellersPage::edit(const std::optional<Json>& row) {
  PdvSellerInput initial;
  if (row) {
    initial.name = jsonFieldText(*row, "name");
    initial.erp = jsonFieldText(*row, "erp_employee_id");
    initial.active = jsonFieldInteger(*row, "active") == 1;
  }
  // A new seller starts with rate 0 shown as "0,00", an empty name and ERP id, and the switch on.
  initial.rate = PdvSellers::rateFieldText(row ? jsonFieldInteger(*row, "commission_bps") : 0);
  std::optional<std::string> id;
  // With no id, saving creates a seller; with the row's "id", saving updates it.
  if (row) id = jsonFieldText(*row, "id");
  _dialog = sellerDialog(this, row ? QStringLiteral("Editar vendedor") : QStringLiteral("Cadastrar vendedor"), initial,
                         [this, id](std::optional<PdvSellerInput> input) {
                           if (input) save(id, *input);
                         });
}

void PdvSellersPage::save(const std::optional<std::string>& id, const PdvSellerInput& input) {
  // The task captures copies of the sellers helper, the operator, the id and the input, so it uses
  // no page state while it runs.
  const bool started =
      _busy->run([sellers = _sellers, op = _context.operatorId(), id, input]() { sellers.save(op, id, input); },
                 [this] { changed(); }, [this](const std::string& error) { fail(error); });
  // When another write is running, run does not start this one. The typed values are not stored,
  // and the message asks to save again.
  if (!started) fail("Aguarde o fim da operação em andamento e salve de novo.");
}

void PdvSellersPage::toggle(bool required) {
  _busy->run([sellers = _sellers, op = _context.operatorId(), required]() { sellers.setRequired(op, required); },
             [this] { changed(); }, [this](const std::string& error) { fail(error); });
}

void PdvSellersPage::changed() {
  // changed bumps _version, then rereads the page, then notifies the owner.
  ++_version;
  load();
  if (_onChanged) _onChanged();
}

void PdvSellersPage::fail(const std::string& error) {
  // The text is kept in _error and shown in the error label.
  _error = sellersQs(error);
  _errorLabel->setText(_error);
  _errorLabel->show();
}

// ---- commission report ------------------------------------------------------------------

PdvSellerCommissionReport::PdvSellerCommissionReport(PdvPageContext& context, LocalStore& store, QWidget* parent)
    : QWidget(parent), _sellers(store) {
  setObjectName("pdvSellerCommissionReport");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);
  auto* header = new QHBoxLayout;
  auto* title = new QLabel(QStringLiteral("Comissões por vendedor"));
  title->setFont(pdvFont(18, 800));
  header->addWidget(title, 1);
  auto* refreshButton = new QToolButton;
  refreshButton->setObjectName("pdvCommissionRefresh");
  refreshButton->setIcon(pdvIcon(PdvIconKind::Refresh, pdvColors().brand, 20));
  refreshButton->setIconSize(QSize(20, 20));
  refreshButton->setFixedSize(34, 34);
  refreshButton->setToolTip(QStringLiteral("Atualizar relatório"));
  refreshButton->setAccessibleName(QStringLiteral("Atualizar relatório"));
  refreshButton->setCursor(Qt::PointingHandCursor);
  connect(refreshButton, &QToolButton::clicked, this, [this] { refresh(); });
  header->addWidget(refreshButton);
  column->addLayout(header);
  _view = new SellersReadView(
      context, [sellers = _sellers, op = context.operatorId()]() { return sellers.report(op); },
      [this](const std::vector<Json>& rows) { return lines(rows); }, QStringLiteral("Relatório indisponível: "),
      "pdvCommissionError");
  column->addWidget(_view);
}

PdvSellerCommissionReport::~PdvSellerCommissionReport() = default;

void PdvSellerCommissionReport::refresh() {
  // refresh bumps _version and then rereads the report.
  ++_version;
  _view->reload();
}

QWidget* PdvSellerCommissionReport::lines(const std::vector<Json>& rows) {
  if (rows.empty())
    return sellersLabel(QStringLiteral("Ainda não há vendas com comissão."), "muted", "pdvCommissionEmpty");
  auto* holder = new QWidget;
  holder->setObjectName("pdvCommissionLines");
  auto* column = new QVBoxLayout(holder);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  // A line: `left` (and `below` under it) at the left, `right` in bold at the right.
  auto line = [](const QString& left, const QString& below, const QString& right, const char* name) {
    auto* widget = new QWidget;
    widget->setObjectName(name);
    auto* row = new QHBoxLayout(widget);
    row->setContentsMargins(4, 6, 4, 6);
    row->setSpacing(12);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    QLabel* first = sellersLabel(left, "", "pdvCommissionLeft");
    first->setFont(pdvFont(14, 600));
    texts->addWidget(first);
    if (!below.isEmpty()) texts->addWidget(sellersLabel(below, "muted", "pdvCommissionBelow"));
    row->addLayout(texts, 1);
    auto* amount = new QLabel(right);
    amount->setObjectName("pdvCommissionRight");
    amount->setFont(pdvFont(14, 700));
    row->addWidget(amount, 0, Qt::AlignRight | Qt::AlignVCenter);
    return widget;
  };
  // Totals are summed in int64 cents over the rows shown. Example: rows of 10000/500 and 5000/250
  // give total 15000 and commission 750, each passed to reais.
  int64_t total = 0;
  int64_t commission = 0;
  for (const Json& row : rows) {
    const int64_t rowTotal = jsonFieldInteger(row, "total_cents");
    const int64_t rowCommission = jsonFieldInteger(row, "commission_cents");
    total += rowTotal;
    commission += rowCommission;
    column->addWidget(
        line(sellersQs(jsonFieldText(row, "seller_name")),
             QStringLiteral("%1 venda(s) · ").arg(jsonFieldInteger(row, "sales_count")) + sellersQs(reais(rowTotal)),
             sellersQs(reais(rowCommission)), "pdvCommissionLine"));
  }
  column->addSpacing(4);
  column->addWidget(sellersDivider());
  column->addWidget(line(QStringLiteral("Total vendido: ") + sellersQs(reais(total)), {},
                         QStringLiteral("Comissões: ") + sellersQs(reais(commission)), "pdvCommissionTotal"));
  auto* copyButton = new QPushButton(QStringLiteral("Copiar CSV para conferência"));
  copyButton->setObjectName("pdvCommissionCopy");
  setPdvRole(copyButton, "outlined");
  copyButton->setIcon(pdvGlyph(PdvGlyph::Copy, pdvColors().brand, 18));
  copyButton->setIconSize(QSize(18, 18));
  copyButton->setCursor(Qt::PointingHandCursor);
  // The rows are copied into the handler, so the CSV matches the lines on screen without a new
  // read.
  connect(copyButton, &QPushButton::clicked, this, [this, rows] { copy(rows); });
  auto* actions = new QHBoxLayout;
  actions->setContentsMargins(0, 6, 0, 0);
  actions->addStretch(1);
  actions->addWidget(copyButton);
  column->addLayout(actions);
  return holder;
}

void PdvSellerCommissionReport::copy(const std::vector<Json>& rows) {
  // Replaces the clipboard text with the CSV, then confirms with a snack bar for 4000 ms.
  QGuiApplication::clipboard()->setText(sellersQs(PdvSellers::commissionCsv(rows)));
  showPdvSnackBar(this, QStringLiteral("CSV de comissões copiado."), 4000);
}

}  // namespace velmora::ui
