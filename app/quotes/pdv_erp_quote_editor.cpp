/*
 * Builds and runs the modal editor for an ERP quote. The constructor copies the cached record's
 * discount, increase, validity, notes and lines into plain text state, and every field writes its
 * edits straight back into that state. Because the widgets hold nothing of their own, `rebuild`
 * can throw the scrolled content away and draw it again after a line is added or removed. On save,
 * `ErpQuoteLineDraft::parse` turns the text into numbers at once; only when all of it reads does a
 * copy go to `runForOperator`, whose callbacks either close with `done(true)` or show the ERP's
 * error and keep the edits. `_done` is used at most once, through `finish` or the destructor, and
 * only while the calling widget still exists.
 */
#include "app/quotes/pdv_erp_quote_editor.h"

#include <QComboBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include <charconv>
#include <cmath>
#include <memory>
#include <vector>

#include "app/common/app_error.h"
#include "app/common/background.h"
#include "app/common/json_fields.h"
#include "app/common/money.h"
#include "app/erp/erp_bridge_production.h"
#include "app/platform/app_services.h"
#include "app/quotes/erp_quote_routes.h"
#include "app/ui/pdv_design.h"
#include "app/ui/pdv_dialog_frame.h"
#include "app/ui/pdv_feedback.h"
#include "app/ui/pdv_field.h"
#include "app/ui/pdv_scan_reads.h"

namespace velmora {

namespace {

// The one message every unreadable number produces; the tests compare against this exact text.
constexpr const char* kBadNumber = "Informe valores numéricos válidos.";

// A real as the shortest text that reads back the same, always with a decimal part
// (250 cents → "2.5", 0 → "0.0").
QString decimalText(double value) {
  // std::to_chars with no format or precision writes the shortest form that reads back to the same
  // double, so 2.5 stays "2.5" and never "2.500000".
  char buffer[64];
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string text(buffer, r.ptr);
  // No '.', exponent or 'n' (from inf or nan) means an integral text such as "0" or "12", which
  // gets ".0"; "1e+21" is left as it is.
  if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
  return QString::fromStdString(text);
}

// A value's own text form (a number as the ERP wrote it, a string as it is).
QString ownText(const Json& value) {
  // Strings pass unchanged, floating numbers go through decimalText, and integers and any other
  // value go through jsonText.
  if (value.is_string()) return QString::fromStdString(value.get<std::string>());
  if (value.is_number_float()) return decimalText(value.get<double>());
  return QString::fromStdString(jsonText(value));
}

bool present(const Json& record, const std::string& key) {
  // A key set to null counts as absent, so the caller's fallback applies.
  return record.is_object() && record.contains(key) && !record[key].is_null();
}

// The `<key>_precise` text, else `<key>_cents` / 100 (absent as `fallback`).
QString preciseOrCents(const Json& record, const std::string& key, const QString& fallback) {
  // The precise field wins whenever both are present; discount_cents 250 with no discount_precise
  // gives "2.5".
  if (present(record, key + "_precise")) return ownText(record[key + "_precise"]);
  if (present(record, key + "_cents")) return decimalText(Money::reaisOfCents(jsonFieldNumber(record, (key + "_cents").c_str())));
  return fallback;
}

}  // namespace

// ---- line drafts -------------------------------------------------------------------------

ErpQuoteLineDraft ErpQuoteLineDraft::fromLine(const Json& line) {
  // Every field has a default, so a partial or empty map still gives an editable line: an empty
  // object yields id "", kind "produto", quantity "1", price "0" and discount "0".
  ErpQuoteLineDraft d;
  d.id = jsonFieldText(line, "id");
  d.kind = present(line, "kind") ? jsonFieldText(line, "kind") : "produto";
  d.code = QString::fromStdString(jsonFieldText(line, "product_code"));
  d.description = QString::fromStdString(jsonFieldText(line, "name"));
  // Quantity keeps the ERP's own text form, so 2.5 shows as "2.5".
  d.quantity = present(line, "quantity") ? ownText(line["quantity"]) : QStringLiteral("1");
  // The line's own price field is `unit_value`; its cents come as `unit_cents`.
  if (present(line, "unit_value_precise"))
    d.unitPrice = ownText(line["unit_value_precise"]);
  else if (present(line, "unit_cents"))
    d.unitPrice = decimalText(Money::reaisOfCents(jsonFieldNumber(line, "unit_cents")));
  else
    d.unitPrice = QStringLiteral("0");
  // Goes through the shared helper, so discount_precise wins over discount_cents and absence gives
  // "0".
  d.discount = preciseOrCents(line, "discount", QStringLiteral("0"));
  return d;
}

ErpQuoteLineDraft ErpQuoteLineDraft::blank() {
  // Goes through fromLine rather than setting fields, so a blank line's texts match how the ERP's
  // own zeros would show; the missing id marks it as new, which lineRow uses to leave its code
  // editable and offer a kind choice.
  return fromLine(Json{{"kind", "produto"},
                       {"quantity", 1},
                       {"unit_value_precise", 0},
                       {"discount_precise", 0},
                       {"product_code", ""},
                       {"name", ""}});
}

Json ErpQuoteLineDraft::payload() const {
  // Quantity, then price, then discount are parsed; the first bad one throws, so no half-filled
  // payload is returned.
  Json p = Json::object();
  p["id"] = id;
  p["kind"] = kind;
  // Code and description are trimmed: "  SRV-9 " is sent as "SRV-9".
  p["product_code"] = code.trimmed().toStdString();
  p["description"] = description.trimmed().toStdString();
  p["quantity"] = parse(quantity);
  p["unit_value"] = parse(unitPrice);
  p["discount"] = parse(discount);
  return p;
}

double ErpQuoteLineDraft::parse(const QString& typed) {
  std::string text = typed.trimmed().toStdString();
  // After trimming the ends, every space inside is removed as well: " 1 000 " becomes "1000".
  std::erase(text, ' ');
  // A comma turns every dot into a thousands mark: "1.234.567,89" becomes "1234567.89". Without a
  // comma the dot stays decimal, so "1.250" reads as 1.25 and not 1250.
  if (text.find(',') != std::string::npos) {
    std::erase(text, '.');
    for (char& c : text)
      if (c == ',') c = '.';
  }
  // from_chars takes no leading "+"; a sign is allowed once, before the digits.
  std::string_view digits = text;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  double value = 0;
  // The general format accepts fixed and exponent forms ("1e3" gives 1000) but no hex prefix, so
  // "0x10" stops after the "0".
  const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), value, std::chars_format::general);
  // This rejects empty text (a lone "+" included), a range error ("1e999"), trailing text ("5 kg",
  // or "1,2,3" which became "1.2.3"), and any inf or nan spelling, which from_chars itself would
  // accept.
  if (digits.empty() || r.ec != std::errc() || r.ptr != digits.data() + digits.size() || !std::isfinite(value) ||
      digits.find_first_of("iInN") != std::string_view::npos)
    throwInput(kBadNumber);
  return value;
}

// ---- the dialog ----------------------------------------------------------------------------

QString PdvErpQuoteEditor::titleFor(const Json& quote) {
  // The tests find the open dialog by this exact title, so the frame title below must come from
  // here.
  return QStringLiteral("Editar orçamento ERP #") + QString::fromStdString(jsonFieldText(quote, "code"));
}

QString PdvErpQuoteEditor::moneyText(const Json& record, const std::string& key) {
  // Unlike preciseOrCents there is no fallback: with neither key present the cents read as 0 and
  // the text is "0.0".
  if (present(record, key + "_precise")) return ownText(record[key + "_precise"]);
  return decimalText(Money::reaisOfCents(jsonFieldNumber(record, (key + "_cents").c_str())));
}

namespace {

// The editor window. Its text members and `_lines` are the source of truth, and widgets are
// redrawn from them; `_saving` locks the buttons between a save and its answer.
class ErpQuoteEditorDialog : public QDialog {
 public:
  ErpQuoteEditorDialog(QWidget* context, AppServices& services, std::string operatorId, Json quote,
                       std::function<void(bool)> done)
      : QDialog(context),
        _services(services),
        _operatorId(std::move(operatorId)),
        _quote(std::move(quote)),
        _done(std::move(done)),
        _context(context) {
    // The starting texts come from the record once; after this, _quote is only sent, never read
    // back into the fields.
    _discount = PdvErpQuoteEditor::moneyText(_quote, "discount");
    _increase = PdvErpQuoteEditor::moneyText(_quote, "increase");
    _validUntil = QString::fromStdString(jsonFieldText(_quote, "valid_until"));
    _notes = QString::fromStdString(jsonFieldText(_quote, "notes"));
    // Entries of items that are not objects are skipped.
    for (const Json& item : jsonFieldList(_quote, "items"))
      if (item.is_object()) _lines.push_back(ErpQuoteLineDraft::fromLine(item));

    ui::PdvDialogFrameOptions options;
    options.objectName = "pdvErpQuoteEditor";
    options.title = PdvErpQuoteEditor::titleFor(_quote);
    options.modality = Qt::ApplicationModal;
    const ui::PdvDialogFrame frame = ui::pdvFrameDialog(this, options);

    auto* notice = new QLabel(QStringLiteral(
        "As alterações serão gravadas no orçamento ORIGINAL do ERP. Se outra pessoa o alterou, o salvamento será "
        "recusado. Orçamentos aprovados ou convertidos não podem ser alterados aqui."));
    notice->setWordWrap(true);
    notice->setFixedWidth(920);
    ui::setPdvRole(notice, "muted");
    frame.column->addWidget(notice);

    _scroll = new QScrollArea;
    _scroll->setObjectName("erp_quote_editor_scroll");
    _scroll->setWidgetResizable(true);
    _scroll->setFrameShape(QFrame::NoFrame);
    // A fixed size keeps the dialog steady while rows are added or removed; content taller than
    // 570 pixels scrolls.
    _scroll->setFixedSize(920, 570);
    _scroll->setStyleSheet(QStringLiteral("QScrollArea, #erp_quote_editor_content{background:transparent;}"));
    frame.column->addWidget(_scroll);

    _error = new QLabel;
    _error->setObjectName("erp_quote_error");
    _error->setWordWrap(true);
    // Plain text, so an ERP error message is never taken as rich text; it is selectable so it can
    // be copied.
    _error->setTextFormat(Qt::PlainText);
    _error->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    _error->setStyleSheet(QStringLiteral("color:%1;").arg(ui::pdvColors().errorText.name()));
    _error->hide();
    frame.column->addWidget(_error);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    _cancel = new QPushButton(QStringLiteral("Cancelar"));
    ui::setPdvRole(_cancel, "text");
    _progress = new QProgressBar;
    // A 0..0 range makes Qt draw an indeterminate busy bar; it is shown only while saving.
    _progress->setRange(0, 0);
    _progress->setTextVisible(false);
    _progress->setFixedSize(22, 6);
    _progress->hide();
    _save = new QPushButton(style()->standardIcon(QStyle::SP_DialogSaveButton),
                            QStringLiteral("Salvar alterações no ERP"));
    ui::setPdvRole(_save, "filled");
    // Default button, so Enter in a line edit starts a save.
    _save->setDefault(true);
    buttons->addWidget(_cancel);
    buttons->addWidget(_progress);
    buttons->addWidget(_save);
    frame.column->addLayout(buttons);
    connect(_cancel, &QPushButton::clicked, this, [this] { finish(false); });
    connect(_save, &QPushButton::clicked, this, [this] { save(); });
    // rebuild must run last: it calls updateBusy, which uses _cancel, _save, _progress and the
    // _add that rebuild itself creates.
    rebuild();
  }

  // finish clears _done, so a dialog closed through finish never reports a second time from here.
  ~ErpQuoteEditorDialog() override {
    // Closed in any other way (the owner went away): counts as not saved, but only while
    // the caller's screen is still there to hear it.
    if (_done && _context) _done(false);
  }

  void reject() override {
    // Escape and the window's close both go through reject; while a save is running they are
    // ignored, so the dialog stays until its callbacks run.
    if (_saving) return;
    finish(false);
  }

 private:
  void finish(bool saved) {
    // _done is moved out and cleared before it is called, so neither the destructor nor a second
    // finish can report again; a destroyed _context silences the call.
    auto done = std::move(_done);
    _done = nullptr;
    if (done && _context) done(saved);
    // The dialog closes in both cases; the outcome travels through done, not through the dialog's
    // result code.
    accept();
  }

  // A number field: typing is not restricted; the text is read by `parse` on saving.
  QWidget* numberField(const QString& label, const QString& text, const char* name, int width,
                       std::function<void(const QString&)> changed) {
    auto* f = ui::field(label);
    f->setObjectName(QStringLiteral("%1_field").arg(name));
    f->edit()->setObjectName(name);
    f->edit()->setText(text);
    // Only a hint for on-screen keyboards; any text can still be typed.
    f->edit()->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    // The text is set before connecting, so filling the field does not echo back into the state.
    connect(f->edit(), &QLineEdit::textChanged, this, std::move(changed));
    if (width > 0) f->setFixedWidth(width);
    return f;
  }

  // The scrolled content, drawn again from the state (after a line is added or removed).
  void rebuild() {
    // New content each time; every field is seeded from the member state, so typed text survives a
    // redraw.
    auto* content = new QWidget;
    content->setObjectName("erp_quote_editor_content");
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 12, 0);
    column->setSpacing(10);

    auto* top = new QHBoxLayout;
    top->addWidget(numberField(QStringLiteral("Desconto geral (R$)"), _discount, "erp_quote_discount", 200,
                               [this](const QString& t) { _discount = t; }));
    top->addWidget(numberField(QStringLiteral("Acréscimo geral (R$)"), _increase, "erp_quote_increase", 200,
                               [this](const QString& t) { _increase = t; }));
    auto* validity = ui::field(QStringLiteral("Validade (AAAA-MM-DD)"));
    validity->edit()->setObjectName("erp_quote_valid_until");
    validity->edit()->setText(_validUntil);
    connect(validity->edit(), &QLineEdit::textChanged, this, [this](const QString& t) { _validUntil = t; });
    top->addWidget(validity, 1);
    column->addLayout(top);

    auto* notesLabel = new QLabel(QStringLiteral("Observações"));
    auto* notes = new QPlainTextEdit(_notes);
    notes->setObjectName("erp_quote_notes");
    notes->setTabChangesFocus(true);
    notes->setFixedHeight(notes->fontMetrics().lineSpacing() * 2 + 18);
    connect(notes, &QPlainTextEdit::textChanged, this, [this, notes] { _notes = notes->toPlainText(); });
    notesLabel->setBuddy(notes);
    column->addWidget(notesLabel);
    column->addWidget(notes);

    auto* heading = new QHBoxLayout;
    auto* itemsTitle = new QLabel(QStringLiteral("Produtos e serviços"));
    itemsTitle->setFont(ui::pdvFont(16, 600));
    heading->addWidget(itemsTitle);
    heading->addStretch(1);
    _add = new QPushButton(QStringLiteral("Adicionar pelo código ERP"));
    _add->setObjectName("erp_quote_add_line");
    ui::setPdvRole(_add, "outlined");
    connect(_add, &QPushButton::clicked, this, [this] {
      // The line is added to the state first and the whole content is redrawn, because rows
      // address their lines by index.
      _lines.push_back(ErpQuoteLineDraft::blank());
      rebuild();
    });
    heading->addWidget(_add);
    column->addLayout(heading);

    // Only the new rows' buttons are listed; the QPointer entries let updateBusy skip any button
    // already destroyed.
    _removes.clear();
    for (size_t i = 0; i < _lines.size(); ++i) column->addWidget(lineRow(i));
    column->addStretch(1);

    // takeWidget hands the old content back without deleting it, so it can be deleted later below.
    QWidget* old = _scroll->takeWidget();
    _scroll->setWidget(content);
    _scroll->viewport()->setAutoFillBackground(false);
    // The old rows go once this event is over (a remove button may be the one calling).
    if (old) old->deleteLater();
    // Applies the busy state to the newly made _add and remove buttons.
    updateBusy();
  }

  QWidget* lineRow(size_t i) {
    // Handlers capture the index i, not this reference: erasing from _lines moves elements, and
    // each rebuild gives the rows fresh indices.
    ErpQuoteLineDraft& line = _lines[i];
    auto* row = new QWidget;
    row->setObjectName("erp_quote_line");
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(8);
    auto* code = ui::field(QStringLiteral("Código"));
    code->edit()->setObjectName("code");
    ui::pdvTakesCodes(code->edit());
    code->edit()->setText(line.code);
    // A line that has an ERP id keeps its code; only new lines can set one.
    code->edit()->setReadOnly(!line.id.empty());
    connect(code->edit(), &QLineEdit::textChanged, this, [this, i](const QString& t) { _lines[i].code = t; });
    code->setFixedWidth(130);
    h->addWidget(code);
    // Only new lines offer a kind choice; an existing line's kind is sent as it was read.
    if (line.id.empty()) {
      auto* kind = new QComboBox;
      kind->setObjectName("kind");
      kind->addItem(QStringLiteral("Produto"), QStringLiteral("produto"));
      kind->addItem(QStringLiteral("Serviço"), QStringLiteral("servico"));
      kind->setCurrentIndex(line.kind == "servico" ? 1 : 0);
      connect(kind, &QComboBox::currentIndexChanged, this, [this, i, kind](int) {
        const QString v = kind->currentData().toString();
        // Falls back to "produto" when the chosen item carries no data.
        _lines[i].kind = v.isEmpty() ? "produto" : v.toStdString();
      });
      h->addWidget(kind, 0, Qt::AlignBottom);
    }
    auto* description = ui::field(QStringLiteral("Descrição"));
    description->edit()->setObjectName("description");
    description->edit()->setText(line.description);
    connect(description->edit(), &QLineEdit::textChanged, this,
            [this, i](const QString& t) { _lines[i].description = t; });
    h->addWidget(description, 1);
    h->addWidget(numberField(QStringLiteral("Qtde"), line.quantity, "quantity", 90,
                             [this, i](const QString& t) { _lines[i].quantity = t; }));
    h->addWidget(numberField(QStringLiteral("Preço"), line.unitPrice, "price", 110,
                             [this, i](const QString& t) { _lines[i].unitPrice = t; }));
    h->addWidget(numberField(QStringLiteral("Desconto"), line.discount, "discount", 100,
                             [this, i](const QString& t) { _lines[i].discount = t; }));
    auto* remove = new QPushButton(style()->standardIcon(QStyle::SP_TrashIcon), QString());
    remove->setObjectName("remove");
    remove->setToolTip(QStringLiteral("Remover item"));
    remove->setAccessibleName(QStringLiteral("Remover item"));
    ui::setPdvRole(remove, "text");
    connect(remove, &QPushButton::clicked, this, [this, i] {
      // Ignores a click during a save, or one left over after the state has shrunk, such as index
      // 2 when only 2 lines remain.
      if (_saving || i >= _lines.size()) return;
      _lines.erase(_lines.begin() + static_cast<std::ptrdiff_t>(i));
      rebuild();
    });
    _removes.push_back(remove);
    h->addWidget(remove, 0, Qt::AlignBottom);
    return row;
  }

  void updateBusy() {
    // Only the buttons that change or submit the state are locked; text fields stay enabled.
    for (QPushButton* b : {_cancel, _save, _add}) b->setEnabled(!_saving);
    for (auto& r : _removes)
      if (r) r->setEnabled(!_saving);
    _progress->setVisible(_saving);
    // The save icon is dropped while saving, leaving the progress bar as the busy sign.
    _save->setIcon(_saving ? QIcon() : style()->standardIcon(QStyle::SP_DialogSaveButton));
  }

  void showError(const QString& text) {
    _error->setText(text);
    // Empty text hides the label, which is how an earlier error is cleared.
    _error->setVisible(!text.isEmpty());
  }

  void save() {
    // Stops a second click or Enter while a save is under way.
    if (_saving) return;
    _saving = true;
    showError({});
    updateBusy();
    // The editor's own checks, on the UI thread: nothing is sent when one fails.
    Json items = Json::array();
    double discount = 0, increase = 0;
    std::string notes, validUntil;
    try {
      // The checks stop at the first failure, in this order: no lines, the general discount, the
      // increase, then each line's numbers in turn.
      if (_lines.empty()) throwInput("O orçamento precisa de itens.");
      notes = _notes.trimmed().toStdString();
      validUntil = _validUntil.trimmed().toStdString();
      discount = ErpQuoteLineDraft::parse(_discount);
      increase = ErpQuoteLineDraft::parse(_increase);
      for (const ErpQuoteLineDraft& line : _lines) items.push_back(line.payload());
    } catch (const AppError& e) {
      _saving = false;
      showError(QString::fromUtf8(e.what()));
      updateBusy();
      return;
    }
    // The work lambda captures services by reference and its own copies of every value, never
    // this, so it reads no dialog state while it runs.
    AppServices& services = _services;
    runForOperator(
        this,
        [&services, items = std::move(items), notes, operatorId = _operatorId, quote = _quote, validUntil, discount,
         increase] {
          // One client for this save, disposed on every path (its destructor).
          ErpBridgeProduction erp(services);
          return ErpQuoteRoutes(erp).updateOnlineQuote(items, notes, operatorId, quote, validUntil, discount, increase);
        },
        [this](int64_t count) {
          _saving = false;
          updateBusy();
          if (_context)
            ui::showPdvSnackBar(_context, QStringLiteral("Orçamento salvo no ERP. %1 registro(s) sincronizado(s).")
                                              .arg(static_cast<qlonglong>(count)));
          finish(true);
        },
        [this](const std::string& error) {
          _saving = false;
          showError(QString::fromStdString(error));
          updateBusy();
        });
  }

  AppServices& _services;
  const std::string _operatorId;
  // The record as opened; it goes whole to updateOnlineQuote, and the tests see its revision sent
  // as the expected one.
  const Json _quote;
  std::function<void(bool)> _done;
  // Becomes null when the calling widget is destroyed, which silences _done and the snackbar.
  QPointer<QWidget> _context;

  QString _discount, _increase, _validUntil, _notes;
  std::vector<ErpQuoteLineDraft> _lines;
  // True from the start of a save until one of its callbacks runs.
  bool _saving = false;

  QScrollArea* _scroll = nullptr;
  QLabel* _error = nullptr;
  QPushButton* _cancel = nullptr;
  QPushButton* _save = nullptr;
  QPushButton* _add = nullptr;
  QProgressBar* _progress = nullptr;
  // Guarded pointers to the current rows' remove buttons, refilled by each rebuild.
  std::vector<QPointer<QPushButton>> _removes;
};

}  // namespace

void PdvErpQuoteEditor::open(QWidget* context, AppServices& services, const std::string& operatorId,
                             const Json& fresh, std::function<void(bool saved)> done) {
  // The dialog gets context as its parent and is not kept here; open returns at once, and the
  // outcome arrives only through done.
  auto* dialog = new ErpQuoteEditorDialog(context, services, operatorId, fresh, std::move(done));
  dialog->open();
}

}  // namespace velmora
