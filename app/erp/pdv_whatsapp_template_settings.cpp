/*
 * Builds and drives the dialog that edits the company's WhatsApp message template for one document
 * category at a time. The static open creates the dialog, shows it and starts _load for the
 * default category. Choosing another drop-down entry clears the field and loads that category
 * again. Store calls go through the PdvBusy helper, and _load, _save and _reset each return at
 * once while it reports busy. Every change to the text field refreshes the preview, and the
 * progress bar shows while a store call runs or while _loaded is false.
 */
#include "app/erp/pdv_whatsapp_template_settings.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>

#include "app/erp/pdv_whatsapp_templates.h"
#include "app/platform/app_services.h"
#include "app/ui/pdv_design.h"
#include "app/ui/pdv_feedback.h"

namespace velmora {

using ui::pdvColors;
using ui::pdvFont;
using ui::setPdvRole;

namespace {

// Plain-text format makes template text such as "<b>" show as written instead of being read as
// rich text; the preview and error labels show user and store text.
QLabel* wrappedTemplateLabel(const QString& text) {
  auto* label = new QLabel(text);
  label->setWordWrap(true);
  label->setTextFormat(Qt::PlainText);
  return label;
}

}  // namespace

// The dialog deletes itself when closed, so callers must not keep the returned pointer past the
// `closed` callback; the connection uses the dialog as context, so it goes away with the dialog.
PdvWhatsappTemplateSettings* PdvWhatsappTemplateSettings::open(QWidget* screen, AppServices& services,
                                                               std::function<void()> closed) {
  auto* dialog = new PdvWhatsappTemplateSettings(screen, services);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  if (closed) connect(dialog, &QDialog::finished, dialog, [closed](int) { closed(); });
  // The base open is named explicitly because this class's static open hides it; the dialog is
  // shown before _load, so the progress bar is visible while the first read runs.
  dialog->QDialog::open();
  dialog->_load();
  return dialog;
}

PdvWhatsappTemplateSettings::PdvWhatsappTemplateSettings(QWidget* parent, AppServices& services)
    : QDialog(parent), _services(services), _busy(new ui::PdvBusy(this)) {
  setObjectName("pdvWhatsappTemplates");
  setWindowTitle(QStringLiteral("Mensagens padrão do WhatsApp ERP"));
  setWindowModality(Qt::WindowModal);
  resize(680, 530);

  // The form sits in a scroll area that takes the spare height, while the action row added below
  // it stays outside the scroll area and remains visible.
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  auto* scroll = new QScrollArea;
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* body = new QWidget;
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(24, 20, 24, 12);
  column->setSpacing(10);
  scroll->setWidget(body);
  outer->addWidget(scroll, 1);

  auto* title = new QLabel(windowTitle());
  title->setFont(pdvFont(19, 700));
  column->addWidget(title);
  column->addWidget(
      wrappedTemplateLabel(QStringLiteral("Personalize o texto enviado com orçamentos, pedidos, boletos, cupons, recibos, notas e "
                             "XMLs. O padrão fica salvo neste PDV para a empresa selecionada.")));

  column->addWidget(new QLabel(QStringLiteral("Tipo de envio")));
  _kind = new QComboBox;
  _kind->setObjectName("whatsapp_template_category");
  // Each entry shows the label and carries the category key as item data, which chooseCategory
  // reads back.
  for (const auto& c : PdvWhatsappTemplates::categories())
    _kind->addItem(QString::fromUtf8(c.label), QString::fromUtf8(c.key));
  column->addWidget(_kind);
  _busy->addControl(_kind);

  column->addWidget(new QLabel(QStringLiteral("Mensagem padrão")));
  _text = new QPlainTextEdit;
  _text->setObjectName("whatsapp_template_text");
  _text->setTabChangesFocus(true);
  // The field is five to six text lines high, plus a fixed 14 pixels.
  const int line = _text->fontMetrics().lineSpacing();
  _text->setMinimumHeight(line * 5 + 14);
  _text->setMaximumHeight(line * 6 + 14);
  column->addWidget(_text);
  auto* hint = wrappedTemplateLabel(QStringLiteral("Use {{mensagem}} para manter o resumo original do documento."));
  setPdvRole(hint, "muted");
  column->addWidget(hint);
  auto* fields = wrappedTemplateLabel(
      QStringLiteral("Campos disponíveis: {{cliente}}, {{empresa}}, {{numero}}, {{valor}}, {{tipo}}, {{chave}} e "
                     "{{mensagem}}."));
  fields->setFont(pdvFont(12));
  setPdvRole(fields, "muted");
  column->addWidget(fields);

  auto* previewTitle = new QLabel(QStringLiteral("Prévia da mensagem"));
  previewTitle->setFont(pdvFont(15, 700));
  column->addWidget(previewTitle);
  _preview = wrappedTemplateLabel({});
  _preview->setObjectName("whatsapp_template_preview");
  _preview->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  _preview->setStyleSheet(QStringLiteral("background:%1;border:1px solid %2;border-radius:8px;padding:10px;")
                              .arg(pdvColors().surface.name(), pdvColors().border.name()));
  column->addWidget(_preview);

  _error = wrappedTemplateLabel({});
  _error->setObjectName("whatsapp_template_error");
  _error->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  _error->setStyleSheet(QStringLiteral("color:%1;").arg(pdvColors().errorText.name()));
  _error->hide();
  column->addWidget(_error);
  _notice = wrappedTemplateLabel({});
  _notice->setObjectName("whatsapp_template_notice");
  _notice->setStyleSheet(QStringLiteral("color:%1;").arg(pdvColors().positive.name()));
  _notice->hide();
  column->addWidget(_notice);
  _progress = new QProgressBar;
  // A 0..0 range makes Qt draw an indeterminate busy bar.
  _progress->setRange(0, 0);
  _progress->setMaximumHeight(6);
  _progress->setTextVisible(false);
  column->addWidget(_progress);
  column->addStretch(1);

  auto* actions = new QFrame;
  setPdvRole(actions, "actions");
  auto* row = new QHBoxLayout(actions);
  row->setContentsMargins(24, 10, 24, 12);
  auto* reset = new QPushButton(QStringLiteral("Restaurar padrão"));
  setPdvRole(reset, "text");
  auto* close = new QPushButton(QStringLiteral("Fechar"));
  setPdvRole(close, "outlined");
  auto* save = new QPushButton(QStringLiteral("Salvar como padrão"));
  setPdvRole(save, "filled");
  save->setIcon(style()->standardIcon(QStyle::SP_DialogSaveButton));
  save->setDefault(true);
  row->addWidget(reset);
  row->addStretch(1);
  row->addWidget(close);
  row->addWidget(save);
  outer->addWidget(actions);
  for (QPushButton* b : {reset, close, save}) _busy->addControl(b);

  connect(reset, &QPushButton::clicked, this, [this] { _reset(); });
  connect(close, &QPushButton::clicked, this, &QDialog::reject);
  connect(save, &QPushButton::clicked, this, [this] { _save(); });
  // activated fires only on a user choice and not on setCurrentIndex, so only a user choice
  // reloads.
  connect(_kind, &QComboBox::activated, this, [this](int index) { chooseCategory(index); });
  // Caps the field at kMaxTemplate UTF-16 units, the unit QString::size counts. Pasting 1801
  // characters truncates the text to 1800. setPlainText then emits textChanged again, and that
  // nested call sees 1800, clears the notice and refreshes the preview. The outer call returns so
  // this work is not done twice.
  connect(_text, &QPlainTextEdit::textChanged, this, [this] {
    QString t = _text->toPlainText();
    if (t.size() > PdvWhatsappTemplates::kMaxTemplate) {
      t.truncate(PdvWhatsappTemplates::kMaxTemplate);
      _text->setPlainText(t);
      _text->moveCursor(QTextCursor::End);
      return;
    }
    // Any edit clears the saved notice, so the notice only ever describes text that was just
    // stored.
    setNotice({});
    updatePreview();
  });
  // Shows or hides the progress bar whenever the busy state flips.
  _busy->onChange([this](bool) { updateProgress(); });
  updatePreview();
  // _loaded is still false here, so the bar starts visible.
  updateProgress();
}

bool PdvWhatsappTemplateSettings::busy() const { return _busy->busy(); }
QString PdvWhatsappTemplateSettings::error() const { return _error->text(); }
QString PdvWhatsappTemplateSettings::notice() const { return _notice->text(); }
QString PdvWhatsappTemplateSettings::preview() const { return _preview->text(); }

void PdvWhatsappTemplateSettings::setError(const QString& text) {
  _error->setText(text);
  _error->setVisible(!text.isEmpty());
}

void PdvWhatsappTemplateSettings::setNotice(const QString& text) {
  _notice->setText(text);
  _notice->setVisible(!text.isEmpty());
}

// The bar shows during any store call and also while no template has loaded. This includes the
// state after a failed load, such as for a company without a CNPJ.
void PdvWhatsappTemplateSettings::updateProgress() { _progress->setVisible(_busy->busy() || !_loaded); }

// Fills the template with fixed sample values through the same expand used for real sends. Unlike
// render, tipo keeps the label's capitals, so "{{tipo}}" previews as "Orçamento".
void PdvWhatsappTemplateSettings::updatePreview() {
  const std::string label = PdvWhatsappTemplates::label(_category);
  const PdvWhatsappTemplates::Values sample{{"cliente", "Cliente Exemplo"},
                                            {"empresa", "Sua empresa"},
                                            {"numero", "123"},
                                            {"valor", "R$ 150,00"},
                                            {"tipo", label},
                                            {"chave", "CHAVE DO DOCUMENTO"},
                                            {"mensagem", "Documento nº 123. Valor R$ 150,00."}};
  _preview->setText(QString::fromStdString(PdvWhatsappTemplates::expand(_text->toPlainText().toStdString(), sample)));
}

void PdvWhatsappTemplateSettings::_load() {
  if (_busy->busy()) return;
  setError({});
  setNotice({});
  // The work lambda gets copies of the service pointer and the category, so it never reads the
  // dialog's members.
  AppServices* app = &_services;
  const std::string category = _category;
  _busy->run([app, category] { return PdvWhatsappTemplates::get(app->store(), category); },
             [this](std::string text) {
               // A successful load replaces the field text; that edit emits textChanged, which
               // refreshes the preview.
               _text->setPlainText(QString::fromStdString(text));
               setNotice({});
               _loaded = true;
               updateProgress();
             },
             [this](const std::string& error) { setError(QString::fromStdString(error)); });
}

// The untrimmed field text is sent. save trims and validates it, so refused text such as blanks
// stays in the field beside the error.
void PdvWhatsappTemplateSettings::_save() {
  if (_busy->busy()) return;
  setError({});
  setNotice({});
  AppServices* app = &_services;
  const std::string category = _category;
  const std::string text = _text->toPlainText().toStdString();
  _busy->run([app, category, text] { PdvWhatsappTemplates::save(app->store(), category, text); },
             [this] { setNotice(QStringLiteral("Padrão salvo para esta empresa.")); },
             [this](const std::string& error) { setError(QString::fromStdString(error)); });
}

// Asks for confirmation first; answer 1 is the second button, "Restaurar".
void PdvWhatsappTemplateSettings::_reset() {
  if (_busy->busy()) return;
  ui::pdvAskDestructive(this, QStringLiteral("Restaurar mensagem original?"),
                           QStringLiteral("O padrão personalizado deste tipo será substituído."),
                           {QStringLiteral("Voltar"), QStringLiteral("Restaurar")}, [this](int answer) {
                             // The answer can arrive after the dialog has closed, and is ignored
                             // then, as "Voltar" is.
                             if (answer != 1 || !isVisible()) return;
                             // Puts the built-in default in the field and stores it through _save,
                             // so a never-customised category gets a row too.
                             _text->setPlainText(QString::fromStdString(PdvWhatsappTemplates::defaultText(_category)));
                             _save();
                           });
}

// Switching category clears the field and marks it unloaded before _load, so the old category's
// text does not stay on screen under the new key while the read runs.
void PdvWhatsappTemplateSettings::chooseCategory(int index) {
  const std::string key = _kind->itemData(index).toString().toStdString();
  // An entry without a key is ignored.
  if (key.empty()) return;
  _category = key;
  _loaded = false;
  _text->clear();
  updateProgress();
  _load();
}

}  // namespace velmora
