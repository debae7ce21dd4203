/*
 * A modal dialog for creating or editing one product. It holds 13 labelled line edits, three
 * relation combo boxes, an active checkbox, a picture preview and a company tax defaults checkbox,
 * laid out in a scroll area as two columns that stack when the dialog is narrow. The constructor
 * sets start texts, then copies in the edited row, then reads the company preferences in the
 * background; that read fills fields 7 to 12 while the defaults box is checked. `save` runs
 * `validate`, packs the trimmed texts, two flags, the picture path and three relation ids into
 * `_result`, then accepts, and `open` hands that result to the caller's callback. While a picture
 * copy runs, `_picking` blocks both a second pick and saving.
 */
#include "app/registers/pdv_product_form.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QRegularExpression>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>
#include <cstdlib>

#include "app/common/background.h"
#include "app/store/pdv_client_fiscal_data.h"
#include "app/common/money.h"
#include "app/common/money_text.h"
#include "app/platform/app_services.h"
#include "app/ui/pdv_design.h"
#include "app/ui/pdv_feedback.h"
#include "app/ui/pdv_file_dialogs.h"
#include "app/ui/pdv_icons.h"
#include "app/ui/pdv_scan_reads.h"
#include "app/store/local_store.h"
#include "app/store/product_store.h"
#include "contract/decimal.h"

namespace velmora {

namespace {

// Shorthand for turning a std::string into a QString, used for every Json text shown in a widget.
QString q(const std::string& s) { return QString::fromStdString(s); }

// Shown under fields 0 to 3 when their trimmed text is empty; `validate` skips field 3 while
// editing.
const char* const kRequired = "Campo obrigatório";
// The preferences that fill fields 7 to 12, in field order.
const char* const kDefaultKeys[] = {"company_cfop", "company_origin", "company_csosn",
                                    "company_pis",  "company_cofins", "company_unit"};
// Without these the fiscal column warns before NFC-e.
const char* const kNeededCodes[] = {"company_cfop", "company_csosn", "company_pis", "company_cofins"};

// Returns "" when the row is not an object or lacks the key; otherwise the value's text as
// PdvClientFiscalData::valueText renders it.
std::string textOf(const Json& row, const char* key) {
  if (!row.is_object()) return "";
  auto it = row.find(key);
  return it == row.end() ? "" : PdvClientFiscalData::valueText(*it);
}

// True only for the number 1, a true boolean or the string "1"; a missing key, a non-object row, 0
// or "true" all give false.
bool isOne(const Json& row, const char* key) {
  if (!row.is_object()) return false;
  auto it = row.find(key);
  if (it == row.end()) return false;
  if (it->is_number()) return it->get<double>() == 1;
  if (it->is_boolean()) return it->get<bool>();
  return it->is_string() && it->get<std::string>() == "1";
}

// A missing or non-numeric price_cents counts as 0 cents; the tests show 1250 becoming "12,50" and
// 0 becoming "0,00".
QString priceText(const Json& row) {
  auto it = row.find("price_cents");
  const int64_t cents = it != row.end() && it->is_number() ? it->get<int64_t>() : 0;
  return reaisFieldText(cents);
}

// A whole decimal number (nothing else around it); none when unreadable.
std::optional<double> decimal(const QString& text) { return contract::parseDecimal(text.toStdString()); }

// Fields laid out two to a row ((width - 10) / 2 each, 10 apart) when the section is at
// least 380 wide, else one under the other; `wide` blocks always take a whole row.
class FieldGrid : public QWidget {
 public:
  // Starts in the two-column layout; the first resize event narrower than 380 reflows it to one
  // column.
  FieldGrid(std::vector<std::pair<QWidget*, bool>> blocks, QWidget* parent)
      : QWidget(parent), _blocks(std::move(blocks)) {
    _grid = new QGridLayout(this);
    _grid->setContentsMargins(0, 0, 0, 0);
    _grid->setHorizontalSpacing(10);
    _grid->setVerticalSpacing(8);
    _grid->setColumnStretch(0, 1);
    _grid->setColumnStretch(1, 1);
    arrange(true);
  }

 protected:
  // Rebuilds the grid only when the width crosses 380, so resizes that stay on one side of it cost
  // nothing.
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    const bool two = event->size().width() >= 380;
    if (two != _two) arrange(two);
  }

 private:
  // Clears the grid and places the blocks again in order. Example with two narrow blocks then a
  // wide one: the first goes to (0,0), the second to (0,1), the row advances, and the wide block
  // spans row 1. The seven-block fiscal grid ends with its last block alone at (3,0).
  void arrange(bool two) {
    _two = two;
    // removeWidget only detaches the blocks from the layout; they stay children of this widget and
    // are re-added below.
    for (auto& [block, wide] : _blocks) _grid->removeWidget(block);
    int row = 0, column = 0;
    for (auto& [block, wide] : _blocks) {
      if (!two || wide) {
        // A wide block after a lone narrow one starts a fresh row, so it never overlaps the
        // half-filled row.
        if (column) ++row, column = 0;
        _grid->addWidget(block, row++, 0, 1, 2);
        continue;
      }
      _grid->addWidget(block, row, column);
      if (++column == 2) ++row, column = 0;
    }
  }

  std::vector<std::pair<QWidget*, bool>> _blocks;
  QGridLayout* _grid;
  bool _two = false;
};

// Wraps content under a heading with a box icon and a bold title, and returns it as a PdvPanel.
// Content passed in is reparented into the panel's body by addWidget.
QWidget* section(const QString& title, QWidget* content, QWidget* parent) {
  auto* body = new QWidget(parent);
  auto* layout = new QVBoxLayout(body);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(10);
  auto* heading = new QWidget(body);
  auto* headingRow = new QHBoxLayout(heading);
  headingRow->setContentsMargins(0, 0, 0, 0);
  auto* icon = new QLabel(heading);
  icon->setPixmap(ui::pdvHeaderIcon(ui::PdvHeaderIcon::Box, ui::pdvColors().brand, 19));
  headingRow->addWidget(icon);
  auto* label = new QLabel(title, heading);
  label->setFont(ui::pdvFont(14, 700));
  headingRow->addWidget(label, 1);
  layout->addWidget(heading);
  layout->addWidget(content);
  return new ui::PdvPanel(body, 14, std::nullopt, parent);
}

}  // namespace

PdvProductForm::PdvProductForm(AppServices& services, const std::optional<Json>& product,
                               const std::vector<Json>& brands, const std::vector<Json>& categories,
                               const std::vector<Json>& suppliers, QWidget* parent)
    : QDialog(parent), _services(services), _editing(product.has_value()) {
  const auto colors = ui::pdvColors();
  setWindowTitle(_editing ? "Editar produto" : "Cadastro de produto");
  setModal(true);

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(18, 14, 18, 14);
  outer->setSpacing(10);

  // Header.
  auto* header = new QHBoxLayout();
  auto* icon = new QLabel(this);
  icon->setPixmap(ui::pdvHeaderIcon(ui::PdvHeaderIcon::Box, colors.brand, 30));
  header->addWidget(icon, 0, Qt::AlignTop);
  auto* titles = new QVBoxLayout();
  titles->setSpacing(2);
  auto* title = new QLabel(windowTitle(), this);
  title->setObjectName("formTitle");
  title->setFont(ui::pdvFont(19, 800));
  titles->addWidget(title);
  auto* subtitle = new QLabel("Dados comerciais, estoque e tributação em um só lugar", this);
  ui::setPdvRole(subtitle, "muted");
  titles->addWidget(subtitle);
  header->addLayout(titles, 1);
  auto* close = new QToolButton(this);
  close->setText("✕");
  close->setToolTip("Cancelar");
  close->setAutoRaise(true);
  connect(close, &QToolButton::clicked, this, &QDialog::reject);
  header->addWidget(close, 0, Qt::AlignTop);
  outer->addLayout(header);

  // Body.
  auto* scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  // Tab goes through the fields, not to the scroll area itself.
  scroll->setFocusPolicy(Qt::NoFocus);
  auto* body = new QWidget(scroll);
  _columns = new QBoxLayout(QBoxLayout::LeftToRight, body);
  _columns->setContentsMargins(0, 0, 6, 0);
  _columns->setSpacing(14);
  auto* left = new QWidget(body);
  auto* leftColumn = new QVBoxLayout(left);
  leftColumn->setContentsMargins(0, 0, 0, 0);
  leftColumn->setSpacing(12);
  auto* right = new QWidget(body);
  auto* rightColumn = new QVBoxLayout(right);
  rightColumn->setContentsMargins(0, 0, 0, 0);
  rightColumn->setSpacing(12);
  _columns->addWidget(left, 1);
  _columns->addWidget(right, 1);

  // This order fixes the field indices 0 to 12. The row columns, kDefaultKeys (fields 7 to 12) and
  // the result layout all rely on it. Only the stock label changes while editing.
  const QString labels[kFields] = {"Código interno *",
                                   "Descrição do produto *",
                                   "Preço de venda (R$) *",
                                   _editing ? "Saldo atual (somente leitura)" : "Estoque inicial *",
                                   "GTIN/EAN (opcional)",
                                   "NCM",
                                   "CEST",
                                   "CFOP",
                                   "Origem (0 a 8)",
                                   "CSOSN",
                                   "CST PIS",
                                   "CST COFINS",
                                   "Unidade"};
  QWidget* blocks[kFields];
  // fieldBlock stores each edit and its error label at its index, so _fields and _errors can only
  // be used after this loop.
  for (int i = 0; i < kFields; ++i) blocks[i] = fieldBlock(i, labels[i], body);
  // The internal code and the GTIN/EAN take a scanner's read as typed.
  ui::pdvTakesCodes(_fields[0]);
  ui::pdvTakesCodes(_fields[4]);
  _fields[2]->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
  _fields[3]->setInputMethodHints(Qt::ImhFormattedNumbersOnly);

  // The internal code and GTIN share a row, and the description takes the whole row below them.
  leftColumn->addWidget(
      section("Identificação", new FieldGrid({{blocks[0], false}, {blocks[4], false}, {blocks[1], true}}, body), body));
  // The unit (field 12) sits here, although the defaults box makes it read-only together with the
  // fiscal codes.
  leftColumn->addWidget(section(
      "Comercial e estoque", new FieldGrid({{blocks[2], false}, {blocks[3], false}, {blocks[12], false}}, body), body));

  auto* relations = new QWidget(body);
  auto* relationsLayout = new QVBoxLayout(relations);
  relationsLayout->setContentsMargins(0, 0, 0, 0);
  auto* note = new QLabel(
      "Marca, categoria e fornecedor preferencial. Esses vínculos são locais e não alteram os dados fiscais "
      "sincronizados com o ERP.",
      relations);
  note->setWordWrap(true);
  ui::setPdvRole(note, "muted");
  relationsLayout->addWidget(note);
  const char* relationLabels[] = {"Marca", "Categoria", "Fornecedor preferencial"};
  const std::vector<Json>* lists[] = {&brands, &categories, &suppliers};
  const char* idKeys[] = {"brand_id", "category_id", "supplier_id"};
  // Each combo box's current id comes from the edited row's brand_id, category_id or supplier_id;
  // it is empty for a new product.
  for (int i = 0; i < 3; ++i) {
    relationsLayout->addWidget(new QLabel(relationLabels[i], relations));
    _relations[i] = relationChoice(*lists[i], product ? textOf(*product, idKeys[i]) : "", relations);
    relationsLayout->addWidget(_relations[i]);
  }
  leftColumn->addWidget(section("Classificação comercial", relations, body));

  auto* activeBody = new QWidget(body);
  auto* activeLayout = new QVBoxLayout(activeBody);
  activeLayout->setContentsMargins(0, 0, 0, 0);
  _active = new QCheckBox("Produto ativo", activeBody);
  activeLayout->addWidget(_active);
  auto* activeNote = new QLabel("Inativos não aparecem na tela de vendas", activeBody);
  ui::setPdvRole(activeNote, "muted");
  activeLayout->addWidget(activeNote);
  auto* pictureRow = new QHBoxLayout();
  _picture = new QLabel(activeBody);
  _picture->setFixedSize(76, 76);
  _picture->setAlignment(Qt::AlignCenter);
  pictureRow->addWidget(_picture);
  _pictureButton = new QPushButton("Selecionar imagem", activeBody);
  ui::setPdvRole(_pictureButton, "outlined");
  connect(_pictureButton, &QPushButton::clicked, this, &PdvProductForm::pickPicture);
  pictureRow->addWidget(_pictureButton);
  pictureRow->addStretch(1);
  activeLayout->addLayout(pictureRow);
  leftColumn->addWidget(new ui::PdvPanel(activeBody, 14, std::nullopt, body));
  leftColumn->addStretch(1);

  auto* defaultsBody = new QWidget(body);
  auto* defaultsLayout = new QVBoxLayout(defaultsBody);
  defaultsLayout->setContentsMargins(0, 0, 0, 0);
  _useDefaults = new QCheckBox("Usar padrão fiscal da empresa", defaultsBody);
  defaultsLayout->addWidget(_useDefaults);
  auto* defaultsNote = new QLabel("CFOP, CSOSN, CST PIS e CST COFINS", defaultsBody);
  ui::setPdvRole(defaultsNote, "muted");
  defaultsLayout->addWidget(defaultsNote);
  rightColumn->addWidget(new ui::PdvPanel(defaultsBody, 14, std::nullopt, body));
  // The fiscal grid shows origin (field 8) before CFOP (field 7), so the layout order differs from
  // the index order.
  rightColumn->addWidget(section("Classificação fiscal",
                                 new FieldGrid({{blocks[5], false},
                                                {blocks[6], false},
                                                {blocks[8], false},
                                                {blocks[7], false},
                                                {blocks[9], false},
                                                {blocks[10], false},
                                                {blocks[11], false}},
                                               body),
                                 body));
  // refreshWarning sets its visibility. The call from setReadOnlyCodes below shows it at once,
  // because _defaults is still empty before the preferences load.
  _warning = new QLabel("Defina os códigos fiscais em Config. fiscal antes de emitir NFC-e.", body);
  _warning->setWordWrap(true);
  ui::setPdvRole(_warning, "error");
  rightColumn->addWidget(_warning);
  rightColumn->addStretch(1);
  scroll->setWidget(body);
  outer->addWidget(scroll, 1);

  // Footer.
  auto* footer = new QHBoxLayout();
  auto* footerNote = new QLabel("Os campos fiscais precisam corresponder ao produto cadastrado.", this);
  footerNote->setWordWrap(true);
  ui::setPdvRole(footerNote, "muted");
  footer->addWidget(footerNote, 1);
  auto* cancel = new QPushButton("Cancelar", this);
  ui::setPdvRole(cancel, "outlined");
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  footer->addWidget(cancel);
  auto* saveButton = new QPushButton("Salvar produto", this);
  ui::setPdvRole(saveButton, "filled");
  saveButton->setDefault(true);
  connect(saveButton, &QPushButton::clicked, this, &PdvProductForm::save);
  footer->addWidget(saveButton);
  outer->addLayout(footer);

  // Size: the screen's width up to 1050, its height less 55 within 400..740.
  const QScreen* screen = parent && parent->screen() ? parent->screen() : QGuiApplication::primaryScreen();
  // Falls back to a 1366x768 area when no screen is known. Example: 1920x1040 available gives 1050
  // wide and clamp(985, 400, 740) = 740 high.
  const QRect available = screen ? screen->availableGeometry() : QRect(0, 0, 1366, 768);
  resize(std::min(available.width(), 1050), std::clamp(available.height() - 55, 400, 740));

  // Start: stock 0 and unit UN, then the row being edited.
  _fields[3]->setText("0");
  _fields[12]->setText("UN");
  bool useDefaults = true, active = true;
  if (product) {
    // The row's column names, in the same order as the fields above.
    const char* columns[kFields] = {"sku",  "name",       "price_cents", "stock",   "barcode",    "ncm",     "cest",
                                    "cfop", "tax_origin", "tax_csosn",   "tax_pis", "tax_cofins", "tax_unit"};
    for (int i = 0; i < kFields; ++i)
      _fields[i]->setText(i == 2 ? priceText(*product) : q(textOf(*product, columns[i])));
    useDefaults = isOne(*product, "use_company_tax_defaults");
    active = isOne(*product, "active");
    _picturePath = textOf(*product, "image_path");
    // When editing, the stock is shown but cannot be changed, and `validate` skips its checks.
    _fields[3]->setReadOnly(true);
  }
  _active->setChecked(active);
  // Until the company defaults arrive the fields keep their start texts.
  _useDefaults->setChecked(useDefaults);
  // Sets the read-only state and the first warning check before any defaults exist.
  setReadOnlyCodes(useDefaults);
  // This is connected only after the initial setChecked. Connecting it earlier would make that
  // call run fillDefaults on the still-empty _defaults and blank fields 7 to 12, including the
  // "UN" unit.
  connect(_useDefaults, &QCheckBox::toggled, this, &PdvProductForm::setUseDefaults);
  refreshPicture();
  _fields[0]->setFocus();

  // The company defaults, read off the UI thread; applied only while the form is open.
  LocalStore& store = _services.store();
  // The store is captured by reference for the worker; passing `this` as context ties the
  // callbacks to the form.
  runInBackground(
      this, [&store] { return store.companyPreferences(); },
      [this](Json preferences) {
        // A non-object answer becomes an empty object, so every needed code reads as missing and
        // the warning can show.
        _defaults = preferences.is_object() ? std::move(preferences) : Json::object();
        _defaultsLoaded = true;
        // For an edited row with the defaults on, this replaces the row's stored codes with the
        // company's current ones. With the defaults off, the row's own codes stay.
        if (_useDefaults->isChecked()) fillDefaults();
        refreshWarning();
      },
      [this](const std::string&) {
        _defaultsLoaded = true;
        _useDefaults->setChecked(false);
      });
}

// The finished handler runs before the deferred deletion that WA_DeleteOnClose triggers, so
// form->result() is read while the form still exists. The qualified QDialog::open call is needed
// because this static open hides it; it shows the dialog modally and returns at once.
PdvProductForm* PdvProductForm::open(QWidget* parent, AppServices& services, const std::optional<Json>& product,
                                     const std::vector<Json>& brands, const std::vector<Json>& categories,
                                     const std::vector<Json>& suppliers, PdvRegisterEntryPoints::ProductFormDone done) {
  auto* form = new PdvProductForm(services, product, brands, categories, suppliers, parent);
  form->setAttribute(Qt::WA_DeleteOnClose);
  connect(form, &QDialog::finished, form, [form, done = std::move(done)](int code) {
    // Only save's accept() yields Accepted; Cancelar, the ✕ button or Escape all hand nullopt to
    // `done`.
    if (done) done(code == QDialog::Accepted ? form->result() : std::nullopt);
  });
  form->QDialog::open();
  return form;
}

// Builds a caption, an edit named "field<index>" and a hidden error label. The caption is the
// edit's buddy, so the caption's shortcut focuses the edit.
QWidget* PdvProductForm::fieldBlock(int index, const QString& label, QWidget* parent) {
  auto* block = new QWidget(parent);
  auto* layout = new QVBoxLayout(block);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(4);
  auto* caption = new QLabel(label, block);
  layout->addWidget(caption);
  auto* edit = new QLineEdit(block);
  edit->setObjectName(QString("field%1").arg(index));
  caption->setBuddy(edit);
  layout->addWidget(edit);
  auto* error = new QLabel(block);
  ui::setPdvRole(error, "error");
  error->setWordWrap(true);
  error->hide();
  layout->addWidget(error);
  _fields[index] = edit;
  _errors[index] = error;
  return block;
}

// The first item, "Não informado", carries an empty id, which becomes "" in the result. Inactive
// rows are left out unless they are the current choice, in which case they get " (inativo)".
// Example: Aurora active, Boreal inactive and current, Cometa inactive gives Não informado,
// Aurora, Boreal (inativo).
QComboBox* PdvProductForm::relationChoice(const std::vector<Json>& list, const std::string& current, QWidget* parent) {
  auto* choice = new QComboBox(parent);
  choice->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  choice->setMinimumContentsLength(12);
  choice->addItem("Não informado", QString());
  for (const Json& row : list) {
    const std::string id = textOf(row, "id");
    const bool active = isOne(row, "active");
    if (!active && (current.empty() || id != current)) continue;
    const QString name = q(textOf(row, "name")) + (active ? "" : " (inativo)");
    choice->addItem(name, q(id));
    // The full name also goes in the tooltip, because the box is sized for as few as 12
    // characters.
    choice->setItemData(choice->count() - 1, name, Qt::ToolTipRole);
  }
  // A current id absent from the list gives -1 from findData, which falls back to "Não informado".
  const int shown = current.empty() ? 0 : choice->findData(q(current));
  choice->setCurrentIndex(shown < 0 ? 0 : shown);
  return choice;
}

// kDefaultKeys[i] fills field 7 + i. A key missing from the preferences clears its field rather
// than leaving the old text.
void PdvProductForm::fillDefaults() {
  for (int i = 0; i < 6; ++i) {
    auto it = _defaults.find(kDefaultKeys[i]);
    _fields[7 + i]->setText(it == _defaults.end() ? QString() : q(PdvClientFiscalData::valueText(*it)));
  }
}

// Turning the defaults on overwrites any edits in fields 7 to 12 with the company values; turning
// them off keeps the texts as they are.
void PdvProductForm::setUseDefaults(bool on) {
  if (on) fillDefaults();
  setReadOnlyCodes(on);
}

void PdvProductForm::setReadOnlyCodes(bool on) {
  for (int i = 7; i <= 12; ++i) {
    _fields[i]->setReadOnly(on);
    // The read-only look follows the property in the style sheet.
    _fields[i]->style()->unpolish(_fields[i]);
    _fields[i]->style()->polish(_fields[i]);
  }
  refreshWarning();
}

// Only the four codes in kNeededCodes count; origin and unit may be missing. The warning shows
// only while the defaults box is checked.
void PdvProductForm::refreshWarning() {
  bool missing = false;
  for (const char* key : kNeededCodes) {
    auto it = _defaults.find(key);
    if (it == _defaults.end() || PdvClientFiscalData::valueText(*it).empty()) missing = true;
  }
  _warning->setVisible(_useDefaults->isChecked() && missing);
}

// The placeholder icon is shown when the path is empty, the file is gone or it cannot be loaded as
// an image.
void PdvProductForm::refreshPicture() {
  const auto colors = ui::pdvColors();
  QPixmap shown;
  if (!_picturePath.empty() && QFileInfo::exists(q(_picturePath))) {
    QPixmap source(q(_picturePath));
    if (!source.isNull()) {
      // Cropped to fill the square, with rounded corners.
      const QPixmap scaled = source.scaled(76, 76, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
      shown = QPixmap(76, 76);
      shown.fill(Qt::transparent);
      QPainter p(&shown);
      p.setRenderHint(QPainter::Antialiasing);
      QPainterPath clip;
      clip.addRoundedRect(QRectF(0, 0, 76, 76), 12, 12);
      p.setClipPath(clip);
      // Centres the expanded image, so negative offsets crop the overflow. Example: a 40x30
      // picture scales to about 101x76 and is drawn at x = (76 - 101) / 2 = -12.
      p.drawPixmap((76 - scaled.width()) / 2, (76 - scaled.height()) / 2, scaled);
    }
  }
  if (shown.isNull()) shown = ui::pdvHeaderIcon(ui::PdvHeaderIcon::Picture, colors.mutedText, 40);
  _picture->setPixmap(shown);
}

void PdvProductForm::pickPicture() {
  // Stops a second copy from starting while one is in flight.
  if (_picking) return;
  auto chosen = _services.fileDialogs().chooseFile(this, "Selecionar imagem", "Imagem do produto",
                                                   {"jpg", "jpeg", "png", "webp"});
  // A cancelled chooser returns here, leaving the path and the button untouched.
  if (!chosen) return;
  _picking = true;
  _pictureButton->setText("Carregando...");
  _pictureButton->setEnabled(false);
  // Restores the button on both success and failure.
  auto finish = [this] {
    _picking = false;
    _pictureButton->setText("Selecionar imagem");
    _pictureButton->setEnabled(true);
  };
  LocalStore& store = _services.store();
  runInBackground(
      this, [&store, source = *chosen] { return ProductStore(store).copyProductImage(source); },
      [this, finish](std::string path) {
        _picturePath = std::move(path);
        refreshPicture();
        finish();
      },
      [this, finish](const std::string& error) {
        ui::showPdvSnackBar(this, "Imagem: " + q(error));
        finish();
      });
}

// An empty message hides the label and removes the red outline, which is how `validate` clears
// earlier errors.
void PdvProductForm::setError(int index, const QString& message) {
  _errors[index]->setText(message);
  _errors[index]->setVisible(!message.isEmpty());
  ui::setPdvErrorOutline(_fields[index], !message.isEmpty());
}

QString PdvProductForm::fieldError(int index) const { return _errors[index]->text(); }

// Collects every message first and only then applies them. That way all failing fields show at
// once, fixed ones lose their old message, and focus goes to the lowest failing index, which is
// not necessarily the first field in the layout.
bool PdvProductForm::validate() {
  QString messages[kFields];
  auto text = [this](int i) { return _fields[i]->text().trimmed(); };
  for (int i : {0, 1, 2, 3}) {
    if (i == 3 && _editing) continue;
    if (text(i).isEmpty()) messages[i] = kRequired;
  }
  // Dots are dropped as thousands separators and the comma becomes the decimal point. Example:
  // "1.234,50" becomes "1234,50", then "1234.50", which parses to 1234.5.
  if (messages[2].isEmpty()) {
    QString price = text(2);
    price.remove('.').replace(',', '.');
    auto value = decimal(price);
    if (!value || *value < 0) messages[2] = "Informe um preço válido";
  }
  // Only the comma is swapped for stock, so "2,5" parses as 2.5. Negative amounts are refused.
  if (!_editing && messages[3].isEmpty()) {
    auto value = decimal(text(3).replace(',', '.'));
    if (!value || *value < 0) messages[3] = "Informe um estoque válido";
  }
  // Origin must be a single digit from 0 to 8 and NCM exactly eight digits; both are checked only
  // when filled.
  static const QRegularExpression origin("^[0-8]$"), ncm("^[0-9]{8}$");
  if (!text(8).isEmpty() && !origin.match(text(8)).hasMatch()) messages[8] = "Use 0 a 8";
  if (!text(5).isEmpty() && !ncm.match(text(5)).hasMatch()) messages[5] = "NCM deve ter 8 dígitos";
  bool ok = true;
  for (int i = 0; i < kFields; ++i) {
    setError(i, messages[i]);
    if (!messages[i].isEmpty() && ok) {
      ok = false;
      _fields[i]->setFocus();
    }
  }
  return ok;
}

// Refuses to save while a copy runs, so the result never carries a picture path that is about to
// change. The order is fields 0 to 12, defaults flag, active flag, picture path, then brand,
// category and supplier ids.
void PdvProductForm::save() {
  if (_picking || !validate()) return;
  std::vector<std::string> out;
  out.reserve(kResultSize);
  for (auto* field : _fields) out.push_back(field->text().trimmed().toStdString());
  out.push_back(_useDefaults->isChecked() ? "true" : "false");
  out.push_back(_active->isChecked() ? "true" : "false");
  out.push_back(_picturePath);
  for (auto* choice : _relations) out.push_back(choice->currentData().toString().toStdString());
  _result = std::move(out);
  accept();
}

// The layout-aware mover is tried first; Qt's default focus chain is used only when it declines.
bool PdvProductForm::focusNextPrevChild(bool next) {
  return ui::pdvMoveFocusInLayout(this, next, true) || QDialog::focusNextPrevChild(next);
}

void PdvProductForm::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  // Two columns from 760 wide of body.
  const int bodyWidth = event->size().width() - 36;
  _columns->setDirection(bodyWidth >= 760 ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
}

}  // namespace velmora
