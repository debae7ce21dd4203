#include "app/shell/pdv_company_window_launcher.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/common/background.h"
#include "app/ui/pdv_design.h"
#include "app/ui/pdv_dialog_frame.h"
#include "app/ui/pdv_feedback.h"
#include "app/ui/pdv_icons.h"
#include "app/shell/setup_screen.h"
#include "app/store/pdv_company_profile.h"

namespace velmora::shell {

using namespace ui;

PdvCompanyWindowLauncher::PdvCompanyWindowLauncher(std::filesystem::path program, QWidget* parent)
    : QToolButton(parent), _program(std::move(program)) {
  setObjectName("pdvCompanyWindowLauncher");
  setIcon(pdvIcon(PdvIconKind::Building, pdvColors().brand, 22));
  setIconSize(QSize(22, 22));
  setToolTip(QStringLiteral("Multiempresa - abrir empresa em outra janela"));
  setAccessibleName(QStringLiteral("Multiempresa - abrir empresa em outra janela"));
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
  connect(this, &QToolButton::clicked, this, &PdvCompanyWindowLauncher::openDialog);
}

void PdvCompanyWindowLauncher::openDialog() {
  // The icon follows the theme the button is shown in.
  setIcon(pdvIcon(PdvIconKind::Building, pdvColors().brand, 22));
  runInBackground(
      this, [] { return PdvCompanyProfile::knownCompanies(); },
      [this](std::vector<std::string> known) {
        if (findChild<PdvCompanyWindowDialog*>()) return;  // one dialog at a time
        auto* dialog = new PdvCompanyWindowDialog(known, _program, this);
        dialog->open();
      });
}

PdvCompanyWindowDialog::PdvCompanyWindowDialog(const std::vector<std::string>& knownCompanies,
                                               std::filesystem::path program, QWidget* parent)
    : QDialog(parent), _busy(new PdvBusy(this)), _program(std::move(program)) {
  QVBoxLayout* column = pdvFrameDialog(this, pdvFixedWidth({.objectName = "pdvCompanyWindowDialog",
                                                             .title = QStringLiteral("Abrir outra empresa"),
                                                             .spacing = 10,
                                                             .wrapTitle = false},
                                                            420))
                            .column;
  const PdvPalette colors = pdvColors();
  auto* explain = new QLabel(
      QStringLiteral("Cada empresa abre em uma janela própria, com banco de dados, usuários, caixa e configuração "
                     "fiscal separados."));
  explain->setWordWrap(true);
  explain->setFont(pdvFont(13));
  setPdvRole(explain, "muted");
  column->addWidget(explain);

  PdvField* cnpj = field(QStringLiteral("CNPJ da empresa"));
  _cnpj = cnpj->edit();
  _cnpj->setObjectName("companyWindowCnpj");
  _cnpj->setPlaceholderText(QStringLiteral("14 digitos, sem pontuacao"));
  _cnpj->setMaxLength(14);
  _cnpj->setInputMethodHints(Qt::ImhDigitsOnly);
  _cnpj->addAction(pdvIcon(PdvIconKind::Building, colors.mutedText, 20), QLineEdit::LeadingPosition);
  column->addWidget(cnpj);
  connect(_cnpj, &QLineEdit::returnPressed, this, &PdvCompanyWindowDialog::openWindow);

  if (!knownCompanies.empty()) {
    auto* heading = new QLabel(QStringLiteral("Empresas ja iniciadas neste computador:"));
    heading->setFont(pdvFont(12, 600));
    column->addWidget(heading);
    _known = new QListWidget;
    _known->setObjectName("companyWindowKnown");
    _known->setFixedHeight(100);
    _known->setFont(pdvFont(13));
    _known->setStyleSheet(QStringLiteral("QListWidget{background:%1;border:1px solid %2;border-radius:8px;}"
                                         "QListWidget::item{padding:3px 8px;}"
                                         "QListWidget::item:selected{background:%3;color:#FFFFFF;}")
                              .arg(colors.field.name(), colors.border.name(), colors.brand.name()));
    for (const auto& known : knownCompanies) _known->addItem(QString::fromStdString(known));
    auto fill = [this](QListWidgetItem* item) {
      if (!item) return;
      _cnpj->setText(item->text());
      setPdvErrorOutline(_cnpj, false);
    };
    connect(_known, &QListWidget::itemClicked, this, fill);
    connect(_known, &QListWidget::itemActivated, this, [this, fill](QListWidgetItem* item) {
      fill(item);
      _cnpj->setFocus(Qt::OtherFocusReason);
    });
    column->addWidget(_known);
  }

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  _cancel = new QPushButton(QStringLiteral("Cancelar"));
  setPdvRole(_cancel, "text");
  _cancel->setAutoDefault(false);
  _open = new QPushButton(QStringLiteral("Abrir janela independente"));
  setPdvRole(_open, "filled");
  _open->setIcon(pdvOpenInNewIcon(QColor("#FFFFFF"), 18));
  _open->setAutoDefault(false);
  buttons->addWidget(_cancel);
  buttons->addWidget(_open);
  column->addSpacing(6);
  column->addLayout(buttons);
  connect(_cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(_open, &QPushButton::clicked, this, &PdvCompanyWindowDialog::openWindow);
  connect(_cnpj, &QLineEdit::textEdited, this, [this] { setPdvErrorOutline(_cnpj, false); });
  _busy->addControl(_open);
  _busy->addControl(_cnpj);

  adjustSize();
  if (parent) {
    QWidget* window = parent->window();
    move(window->mapToGlobal(window->rect().center()) - QPoint(width() / 2, height() / 2));
  }
  _cnpj->setFocus(Qt::OtherFocusReason);
}

bool PdvCompanyWindowDialog::busy() const { return _busy->busy(); }

void PdvCompanyWindowDialog::openWindow() {
  const std::string cnpj = _cnpj->text().toStdString();
  QWidget* owner = parentWidget() ? parentWidget() : this;
  _busy->run([cnpj, program = _program] { PdvCompanyProfile::openWindow(cnpj, program); }, [this] { accept(); },
             [this, owner](const std::string& error) {
               setPdvErrorOutline(_cnpj, true);
               showPdvSnackBar(owner, QString::fromStdString(error));
               // The field is enabled again once the busy flag clears, just after this.
               QMetaObject::invokeMethod(
                   this, [this] { _cnpj->setFocus(Qt::OtherFocusReason); }, Qt::QueuedConnection);
             });
}

}  // namespace velmora::shell
