#include "app/shell/setup_screen.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/shell/app_services.h"
#include "app/shell/pdv_design.h"
#include "app/shell/pdv_feedback.h"
#include "app/store/local_store.h"
#include "app/store/pdv_company_profile.h"

namespace velmora::shell {

PdvField::PdvField(const QString& label, bool masked, QWidget* parent) : QWidget(parent) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 6, 0, 6);
  column->setSpacing(4);
  _label = new QLabel(label);
  setPdvRole(_label, "muted");
  _label->setFont(pdvFont(13));
  _edit = new QLineEdit;
  _edit->setAccessibleName(label);
  if (masked) _edit->setEchoMode(QLineEdit::Password);
  _label->setBuddy(_edit);
  column->addWidget(_label);
  column->addWidget(_edit);
}

PdvField* field(const QString& label, bool masked) { return new PdvField(label, masked); }

namespace {
std::string text(const QLineEdit* edit) { return edit->text().toStdString(); }
}  // namespace

SetupScreen::SetupScreen(AppServices& services, std::function<void()> created, QWidget* parent)
    : QWidget(parent), _services(services), _created(std::move(created)), _busy(new PdvBusy(this)) {
  setObjectName("setupScreen");
  setPdvRole(this, "page");
  setAttribute(Qt::WA_StyledBackground, true);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);

  // Top bar.
  auto* bar = new QFrame;
  setPdvRole(bar, "bar");
  bar->setAttribute(Qt::WA_StyledBackground, true);
  auto* barRow = new QHBoxLayout(bar);
  barRow->setContentsMargins(18, 12, 18, 12);
  auto* title = new QLabel(QStringLiteral("PDV VELMORA · Primeiro acesso"));
  title->setFont(pdvFont(18, 600));
  barRow->addWidget(title, 1);
  outer->addWidget(bar);

  // One scrolling column, centred, at most 580 wide.
  auto* scroll = new QScrollArea;
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  setPdvRole(scroll, "page");
  auto* canvas = new QWidget;
  setPdvRole(canvas, "page");
  auto* centre = new QHBoxLayout(canvas);
  centre->setContentsMargins(22, 22, 22, 22);
  auto* columnWidget = new QWidget;
  columnWidget->setMaximumWidth(580);
  auto* column = new QVBoxLayout(columnWidget);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);
  centre->addStretch(1);
  centre->addWidget(columnWidget, 100);
  centre->addStretch(1);
  scroll->setWidget(canvas);
  outer->addWidget(scroll, 1);

  column->addWidget(new PdvBrand(48), 0, Qt::AlignLeft);

  // "Já tem cadastro?"
  auto* existingBox = new QWidget;
  auto* existingColumn = new QVBoxLayout(existingBox);
  existingColumn->setContentsMargins(0, 0, 0, 0);
  existingColumn->setSpacing(8);
  auto* existingTitle = new QLabel(QStringLiteral("Já tem cadastro?"));
  existingTitle->setFont(pdvFont(17, 800));
  existingColumn->addWidget(existingTitle);
  auto* existingText = new QLabel(QStringLiteral(
      "Se já utilizou o PDV neste computador, recupere seu acesso sem cadastrar outra empresa."));
  existingText->setWordWrap(true);
  existingText->setFont(pdvFont(12));
  setPdvRole(existingText, "muted");
  existingColumn->addWidget(existingText);
  _existing = new QPushButton(QStringLiteral("Já tenho cadastro — Entrar"));
  setPdvRole(_existing, "outlined");
  _existing->setIcon(pdvIcon(PdvIconKind::Login, pdvPalette(false).brand, 20));
  _existing->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  existingColumn->addWidget(_existing);
  column->addWidget(new PdvPanel(existingBox, 15));

  _cnpj = field(QStringLiteral("CNPJ da empresa"));
  _cnpj->edit()->setInputMethodHints(Qt::ImhDigitsOnly);
  if (PdvCompanyProfile::isolated())
    _cnpj->edit()->setText(QString::fromStdString(PdvCompanyProfile::windowCnpj()));
  _company = field(QStringLiteral("Empresa"));
  _uf = field(QStringLiteral("UF"));
  _admin = field(QStringLiteral("Administrador"));
  _login = field(QStringLiteral("Usuário"));
  _password = field(QStringLiteral("Crie a senha deste administrador (6 a 64 caracteres)"), true);
  for (PdvField* f : {_cnpj, _company, _uf, _admin, _login, _password}) column->addWidget(f);

  _save = new QPushButton(QStringLiteral("Criar banco local e administrador"));
  setPdvRole(_save, "filled");
  _save->setIcon(pdvIcon(PdvIconKind::PersonAdd, Qt::white, 20));
  column->addWidget(_save);

  _progress = new QProgressBar;
  _progress->setRange(0, 0);
  _progress->setTextVisible(false);
  _progress->setFixedHeight(4);
  _progress->hide();
  column->addWidget(_progress);
  _error = new QLabel;
  _error->setObjectName("setupError");
  _error->setWordWrap(true);
  setPdvRole(_error, "error");
  _error->hide();
  column->addWidget(_error);
  column->addStretch(1);

  _busy->addControl(_save);
  _busy->addControl(_existing);
  _busy->onChange([this](bool busy) { _progress->setVisible(busy); });
  connect(_save, &QPushButton::clicked, this, [this] { save(); });
  connect(_existing, &QPushButton::clicked, this, [this] { existingLogin(); });
}

bool SetupScreen::busy() const { return _busy->busy(); }

void SetupScreen::setError(const QString& text) {
  _error->setText(text);
  _error->setVisible(!text.isEmpty());
}

void SetupScreen::save() {
  const std::string admin = text(adminName()), cnpjText = text(cnpj()), company = text(companyName()),
                    loginText = text(login()), pass = text(password()), ufText = text(uf());
  if (_busy->busy()) return;
  setError({});
  _busy->run(
      [=, &store = _services.store()] { store.firstSetup(admin, cnpjText, company, loginText, pass, ufText); },
      [this] { _created(); },
      [this](const std::string& error) { setError(QString::fromStdString(error)); });
}

void SetupScreen::existingLogin() {
  if (_busy->busy()) return;
  setError({});
  _busy->run([&store = _services.store()] { return store.installed(); },
             [this](bool installed) {
               if (installed) {
                 _created();
                 return;
               }
               pdvAsk(this, QStringLiteral("Já tenho cadastro Velmora"),
                      QStringLiteral("Este computador ainda não possui uma empresa ativa no Sorvane."),
                      {QStringLiteral("Entendi, vincular este computador")});
             },
             [this](const std::string& error) {
               setError(QStringLiteral("Falha ao procurar cadastro existente: ") +
                        QString::fromStdString(error));
             });
}

}  // namespace velmora::shell
