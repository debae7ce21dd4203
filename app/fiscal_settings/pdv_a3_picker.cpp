/*
 * A modal dialog in which the operator picks a provider and the driver's bitness, and for "pkcs11"
 * a module file. It lists that provider's certificates through PdvA3Service::list on a background
 * task and shows one card per certificate. Choosing a card gives back the encoded reference.
 * refresh() is the one place that sets which controls are enabled or visible, from _busy, the
 * provider and _module, so every change of state ends by calling it. Only cards that pass
 * selectable() can be clicked. pick() stores a reference only after PdvA3Service::encode has
 * checked it.
 */
#include "app/fiscal_settings/pdv_a3_picker.h"

#include <QComboBox>
#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

#include "app/common/background.h"
#include "app/common/pdv_br_date.h"
#include "app/fiscal_settings/pdv_a3_service.h"
#include "app/fiscal_settings/fiscal_page_widgets.h"
#include "app/platform/app_services.h"
#include "app/ui/pdv_design.h"
#include "app/ui/pdv_file_dialogs.h"
#include "app/common/json_fields.h"

namespace velmora {

namespace {

using fiscal_page::q;
using fiscal_page::s;
using fiscal_page::wrapped;

}  // namespace

PdvA3Picker* PdvA3Picker::choose(QWidget* parent, AppServices& services, const std::string& cnpjDigits,
                                 std::function<void(const std::optional<std::string>&)> done) {
  // open() shows the dialog window-modal and returns at once, so choose() returns before any
  // choice is made; the caller learns the outcome only through `done`.
  auto* dialog = new PdvA3Picker(parent, services, cnpjDigits);
  connect(dialog, &QDialog::finished, dialog, [dialog, done = std::move(done)](int) {
    // deleteLater only queues the deletion, so the dialog is still alive for the result() call on
    // the next line. That call is the picker's optional reference, which hides QDialog::result().
    dialog->deleteLater();
    if (done) done(dialog->result());
  });
  dialog->open();
  return dialog;
}

PdvA3Picker::PdvA3Picker(QWidget* parent, AppServices& services, std::string cnpjDigits)
    : QDialog(parent), _services(services), _cnpj(std::move(cnpjDigits)) {
  setObjectName("pdvA3Picker");
  setWindowTitle(QStringLiteral("Selecionar certificado A3"));
  setMinimumWidth(560);
  auto* column = new QVBoxLayout(this);
  column->setSpacing(10);
  column->addWidget(
      wrapped(QStringLiteral("Instale o middleware do fabricante. Tokens, cartões e provedores de nuvem "
                             "precisam disponibilizar o certificado via PKCS#11. A chave permanece no "
                             "dispositivo.")));
  auto* choices = new QHBoxLayout;
  _provider = new QComboBox;
  _provider->setObjectName("a3_provider");
  _provider->addItem(QStringLiteral("SafeSign · PKCS#11 (automático)"), "safesign");
  _provider->addItem(QStringLiteral("Repositório do sistema"), "windows");
  _provider->addItem(QStringLiteral(".so · PKCS#11"), "pkcs11");
  // Index 1 is the "windows" entry, so the dialog opens with the module button hidden.
  _provider->setCurrentIndex(1);
  _architecture = new QComboBox;
  _architecture->setObjectName("a3_architecture");
  _architecture->addItem(QStringLiteral("Driver 64 bits"), "x64");
  _architecture->addItem(QStringLiteral("Driver 32 bits"), "x86");
  choices->addWidget(_provider, 1);
  choices->addWidget(_architecture, 1);
  column->addLayout(choices);
  // activated fires only on the operator's choice. A new provider makes the listed cards and any
  // message stale, so both are dropped before refresh() shows or hides the module button.
  connect(_provider, qOverload<int>(&QComboBox::activated), this, [this](int) {
    clearList();
    setMessage(QString());
    refresh();
  });
  // A new bitness drops the cards but keeps the message.
  connect(_architecture, qOverload<int>(&QComboBox::activated), this, [this](int) {
    clearList();
    refresh();
  });
  _moduleButton = new QPushButton;
  _moduleButton->setObjectName("a3_module");
  ui::setPdvRole(_moduleButton, "outlined");
  connect(_moduleButton, &QPushButton::clicked, this, [this] {
    auto file = _services.fileDialogs().chooseFile(this, QStringLiteral("Middleware PKCS#11"),
                                                   QStringLiteral("Middleware PKCS#11"), {"so"});
    // A cancelled file choice leaves the current module untouched.
    if (file) setModule(file->string());
  });
  column->addWidget(_moduleButton);
  _search = new QPushButton(QStringLiteral("Buscar certificados"));
  _search->setObjectName("a3_search");
  ui::setPdvRole(_search, "filled");
  connect(_search, &QPushButton::clicked, this, [this] { search(); });
  column->addWidget(_search, 0, Qt::AlignLeft);
  _progress = new QProgressBar;
  // A range of 0 to 0 makes Qt draw an indeterminate busy bar.
  _progress->setRange(0, 0);
  _progress->setTextVisible(false);
  _progress->hide();
  column->addWidget(_progress);
  _message = wrapped(QString());
  _message->setObjectName("a3_message");
  _message->hide();
  column->addWidget(_message);
  auto* scroll = new QScrollArea;
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setMinimumHeight(160);
  auto* listHolder = new QWidget;
  _list = new QVBoxLayout(listHolder);
  _list->setContentsMargins(0, 0, 0, 0);
  // The stretch stays as the last item, so cards inserted before it pack at the top. showList
  // relies on it being there.
  _list->addStretch(1);
  scroll->setWidget(listHolder);
  column->addWidget(scroll, 1);
  column->addWidget(
      wrapped(QStringLiteral("Nuvem sem provedor PKCS#11 exige integração específica do fabricante."), "muted"));
  _close = new QPushButton(QStringLiteral("Fechar"));
  _close->setObjectName("a3_close");
  ui::setPdvRole(_close, "text");
  connect(_close, &QPushButton::clicked, this, &QDialog::reject);
  column->addWidget(_close, 0, Qt::AlignRight);
  refresh();
}

QString PdvA3Picker::message() const { return _message->text(); }

void PdvA3Picker::setMessage(const QString& text) {
  _message->setText(text);
  _message->setVisible(!text.isEmpty());
}

void PdvA3Picker::setModule(const std::string& path) {
  _module = path;
  clearList();
  refresh();
}

void PdvA3Picker::refresh() {
  const bool pkcs11 = _provider->currentData().toString() == "pkcs11";
  _moduleButton->setVisible(pkcs11);
  _moduleButton->setText(_module.empty() ? QStringLiteral("Selecionar .so PKCS#11 do fabricante") : q(_module));
  _moduleButton->setEnabled(!_busy);
  _provider->setEnabled(!_busy);
  _architecture->setEnabled(!_busy);
  _close->setEnabled(!_busy);
  // Searching needs an idle dialog and, for "pkcs11", a chosen module. For example, pkcs11 with
  // _module empty disables the button.
  _search->setEnabled(!_busy && !(pkcs11 && _module.empty()));
  _progress->setVisible(_busy);
}

void PdvA3Picker::setBusy(bool busy) {
  _busy = busy;
  refresh();
}

void PdvA3Picker::clearList() {
  _certificates.clear();
  showList();
}

QString PdvA3Picker::dateText(const Json& entry) {
  const QString text = q(jsonFieldText(entry, "valid_until"));
  const QDateTime date = readIsoDateTime(text);
  // A missing or unparsable valid_until gives "?" rather than a wrong date.
  if (!date.isValid()) return QStringLiteral("?");
  return date.toLocalTime().toString(QStringLiteral("d/M/yyyy"));
}

bool PdvA3Picker::selectable(const Json& entry, const std::string& cnpjDigits) {
  // Only a JSON boolean true counts as expired. The text "true" or an absent key leaves the entry
  // selectable.
  const bool expired = entry.contains("expired") && entry["expired"].is_boolean() && entry["expired"].get<bool>();
  // Exact text match. An entry without a cnpj never matches a company whose CNPJ is not empty.
  return jsonFieldText(entry, "cnpj") == cnpjDigits && !expired;
}

QString PdvA3Picker::detailText(const Json& entry, const std::string& cnpjDigits) {
  const std::string cnpj = jsonFieldText(entry, "cnpj");
  const bool expired = entry.contains("expired") && entry["expired"].is_boolean() && entry["expired"].get<bool>();
  QString text = QStringLiteral("CNPJ: ") + (cnpj.empty() ? QStringLiteral("não identificado") : q(cnpj)) +
                 QStringLiteral(" · Validade: ") + dateText(entry) + QStringLiteral("\n");
  // A missing CNPJ also gets this warning, next to "não identificado".
  if (cnpj != cnpjDigits) text += QStringLiteral("CNPJ diferente da empresa selecionada. ");
  if (expired) text += QStringLiteral("Fora da validade.");
  return text;
}

void PdvA3Picker::showList() {
  // Removing everything while more than one item remains keeps the trailing stretch. Card widgets
  // go through deleteLater, so their destruction waits for the event loop.
  while (_list->count() > 1) {
    QLayoutItem* item = _list->takeAt(0);
    if (item->widget()) item->widget()->deleteLater();
    delete item;
  }
  int at = 0;
  for (const Json& entry : _certificates) {
    const bool ok = selectable(entry, _cnpj);
    auto* card = new QPushButton;
    // Cards are named a3_certificate_0, _1, … in the order of _certificates.
    card->setObjectName(QStringLiteral("a3_certificate_%1").arg(at));
    // Disabled cards ignore clicks; pick() checks again anyway.
    card->setEnabled(ok);
    card->setMinimumHeight(64);
    auto* row = new QHBoxLayout(card);
    row->addWidget(ui::pdvIconLabel(ok ? ui::PdvIconKind::Check : ui::PdvIconKind::Error,
                                       ok ? ui::pdvColors().brand : ui::pdvColors().mutedText, 22));
    auto* texts = new QVBoxLayout;
    auto* subject = new QLabel(q(jsonFieldText(entry, "subject")));
    subject->setFont(ui::pdvFont(13, 700));
    texts->addWidget(subject);
    texts->addWidget(wrapped(detailText(entry, _cnpj), "muted"));
    row->addLayout(texts, 1);
    if (ok) row->addWidget(new QLabel(QStringLiteral("→")));
    // A button does not size itself to a layout inside it: room for every line.
    card->setMinimumHeight(std::max(64, row->sizeHint().height() + 8));
    // The entry is captured by value, so the card keeps its own copy after _certificates is
    // cleared.
    connect(card, &QPushButton::clicked, this, [this, entry] { pick(entry); });
    _list->insertWidget(at++, card);
  }
}

void PdvA3Picker::pick(const Json& entry) {
  if (!selectable(entry, _cnpj)) return;
  try {
    // A missing "descriptor" becomes null. encode then fails through decode, so the dialog stays
    // open and nothing is stored.
    _result = PdvA3Service::encode(entry.value("descriptor", Json()));
  } catch (const std::exception&) {
    return;
  }
  // accept() ends the dialog, and choose()'s handler hands _result to `done`.
  accept();
}

void PdvA3Picker::search() {
  // Ignores a second search while one is running.
  if (_busy) return;
  setBusy(true);
  clearList();
  setMessage(QString());
  // The task gets copies of the combo data and the module, read here on the UI thread, so it does
  // not touch any widget.
  auto& services = _services;
  const std::string architecture = _architecture->currentData().toString().toStdString();
  const std::string provider = _provider->currentData().toString().toStdString();
  const std::string module = _module;
  runInBackground(
      this,
      [&services, architecture, module, provider] {
        // Each run builds its own service over the app's engine runner.
        return PdvA3Service(services.engine()).list(architecture, module, provider);
      },
      [this](const std::vector<Json>& certificates) {
        _certificates = certificates;
        showList();
        if (certificates.empty())
          setMessage(
              QStringLiteral("Nenhum certificado RSA encontrado. Conecte o token/cartão e confira o driver, "
                             "repositório e arquitetura."));
        // setBusy(false) comes last, so refresh() re-enables the controls only after the list or
        // message is in place.
        setBusy(false);
      },
      [this](const std::string& error) {
        // The service's error text is shown unchanged, and the list stays empty from the clear
        // above.
        setMessage(q(error));
        setBusy(false);
      });
}

}  // namespace velmora
