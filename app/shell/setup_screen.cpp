/*
 * Shows the first-setup page, which sends a company name, CNPJ, UF, administrator, login and
 * password to the store's first setup, and offers a way back to the login for a computer that
 * already holds a company. The constructor builds every widget once; after that, arrange moves the
 * same action widget between the form column and a bar fixed under the page as the width crosses
 * kPdvWideFrom. Both buttons run their store call through one PdvBusy, which disables them and
 * shows the progress bar while the call is running. A successful setup or a stored company calls
 * `created`, and a failed setup is passed to refuse, which marks the field that concernedField
 * picks.
 */
#include "app/shell/setup_screen.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "app/common/text.h"
#include "app/platform/app_services.h"
#include "app/shell/pdv_company_window_launcher.h"
#include "app/ui/pdv_design.h"
#include "app/ui/pdv_feedback.h"
#include "app/store/company_codes.h"
#include "app/store/local_store.h"
#include "app/store/pdv_company_profile.h"
#include "app/store/operator_store.h"

namespace velmora::shell {

using namespace ui;

namespace {

// Reads the text as UTF-8, which is what the store's setup call takes.
std::string text(const QLineEdit* edit) { return edit->text().toStdString(); }

// What the screen sends to the store.
struct SetupInput {
  // A copy of the fields, taken once on the UI thread, so the store call and the refusal handler
  // never read the widgets later.
  std::string admin, cnpj, company, login, password, uf;
};

// None means the refusal concerns no single field; its message is still shown.
enum class Concerned { None, Cnpj, Company, Uf, Admin, Login, Password };

// The field a refusal of the store's first setup concerns, found by running its checks
// in its order: names and password together, then the CNPJ, the UF and the window's
// company. A refusal none of them explains (a company already stored, a database
// failure) concerns no field.
Concerned concernedField(const SetupInput& in) {
  // Returns at the first failing check. For example, an empty company name and a three-character
  // password give Company, not Password.
  if (text::trim(in.company).empty()) return Concerned::Company;
  if (text::trim(in.admin).empty()) return Concerned::Admin;
  if (text::trim(in.login).empty()) return Concerned::Login;
  const int passwordLength = text::utf16Length(in.password);
  // The password is counted in UTF-16 units: 64 'x' pass, while 5 or 65 characters fail.
  if (passwordLength < 6 || passwordLength > 64) return Concerned::Password;
  const std::string digits = text::digitsOnly(in.cnpj);
  if (!isValidCnpj(digits)) return Concerned::Cnpj;
  if (!isKnownUf(text::trim(text::toUpper(in.uf)))) return Concerned::Uf;
  // In a company window the CNPJ must also be the window's own. The field shows it formatted, so
  // its digits are compared, not its text.
  if (PdvCompanyProfile::isolated() && digits != PdvCompanyProfile::windowCnpj()) return Concerned::Cnpj;
  return Concerned::None;
}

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
  barRow->addWidget(new PdvCompanyWindowLauncher(_services.hostProgram()));
  outer->addWidget(bar);

  // One scrolling page, centred: at most 580 wide in one column; from kPdvWideFrom the
  // brand and "Já tem cadastro?" move to a column left of the form.
  _scroll = new QScrollArea;
  _scroll->setObjectName("setupScroll");
  _scroll->setWidgetResizable(true);
  _scroll->setFrameShape(QFrame::NoFrame);
  _scroll->setFocusPolicy(Qt::NoFocus);
  setPdvRole(_scroll, "page");
  auto* canvas = new QWidget;
  setPdvRole(canvas, "page");
  auto* centre = new QHBoxLayout(canvas);
  centre->setContentsMargins(22, 22, 22, 22);
  auto* content = new QWidget;
  content->setObjectName("setupContent");
  _columns = new QBoxLayout(QBoxLayout::TopToBottom, content);
  _columns->setContentsMargins(0, 0, 0, 0);
  centre->addStretch(1);
  centre->addWidget(content, 100);
  centre->addStretch(1);
  _scroll->setWidget(canvas);
  outer->addWidget(_scroll, 1);

  _intro = new QWidget;
  _intro->setObjectName("setupIntro");
  auto* introColumn = new QVBoxLayout(_intro);
  introColumn->setContentsMargins(0, 0, 0, 0);
  introColumn->setSpacing(12);
  introColumn->addWidget(new PdvBrand(48), 0, Qt::AlignLeft);

  // "Já tem cadastro?"
  auto* existingBox = new QWidget;
  auto* existingColumn = new QVBoxLayout(existingBox);
  existingColumn->setContentsMargins(0, 0, 0, 0);
  existingColumn->setSpacing(8);
  auto* existingTitle = new QLabel(QStringLiteral("Já tem cadastro?"));
  existingTitle->setFont(pdvFont(17, 800));
  existingColumn->addWidget(existingTitle);
  auto* existingText = new QLabel(
      QStringLiteral("Se já utilizou o PDV neste computador, recupere seu acesso sem cadastrar outra empresa."));
  existingText->setWordWrap(true);
  existingText->setFont(pdvFont(12));
  setPdvRole(existingText, "muted");
  existingColumn->addWidget(existingText);
  _existing = new QPushButton(QStringLiteral("Já tenho cadastro — Entrar"));
  setPdvRole(_existing, "outlined");
  _existing->setIcon(pdvIcon(PdvIconKind::Login, pdvPalette(false).brand, 20));
  _existing->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  existingColumn->addWidget(_existing);
  introColumn->addWidget(new PdvPanel(existingBox, 15));
  introColumn->addStretch(1);

  _form = new QWidget;
  _form->setObjectName("setupForm");
  _form->setMaximumWidth(580);
  auto* column = new QVBoxLayout(_form);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(2);

  _cnpj = field(QStringLiteral("CNPJ da empresa"));
  _cnpj->edit()->setInputMethodHints(Qt::ImhDigitsOnly);
  // In a company window the CNPJ field is filled in and read-only. startingField skips it, so the
  // cursor starts in the company name.
  if (PdvCompanyProfile::isolated()) {
    // The window's own company: shown as people read it, and not to be changed here.
    _cnpj->edit()->setText(pdvFormattedCnpj(PdvCompanyProfile::windowCnpj()));
    _cnpj->edit()->setReadOnly(true);
  }
  _company = field(QStringLiteral("Empresa"));
  _uf = field(QStringLiteral("UF"));
  _admin = field(QStringLiteral("Administrador"));
  _login = field(QStringLiteral("Usuário"));
  _password = field(QStringLiteral("Crie a senha deste administrador (6 a 64 caracteres)"), true);
  // Fields are added in the same order as edits(), and that order drives both Enter navigation and
  // startingField.
  for (PdvField* f : {_cnpj, _company, _uf, _admin, _login, _password}) column->addWidget(f);

  // The button, the progress bar and the error line: under the form, or in one column
  // in a bar fixed under the page, so that they stay in view in a short window.
  _actions = new QWidget;
  _actions->setObjectName("setupActions");
  _actions->setMaximumWidth(580);
  auto* actionColumn = new QVBoxLayout(_actions);
  actionColumn->setContentsMargins(0, 0, 0, 0);
  actionColumn->setSpacing(6);
  _save = new QPushButton(QStringLiteral("Criar banco local e administrador"));
  setPdvRole(_save, "filled");
  _save->setIcon(pdvIcon(PdvIconKind::PersonAdd, Qt::white, 20));
  actionColumn->addWidget(_save);
  _progress = new QProgressBar;
  // A range of 0 to 0 turns the bar into Qt's busy indicator, with no percentage.
  _progress->setRange(0, 0);
  _progress->setTextVisible(false);
  _progress->setFixedHeight(4);
  _progress->hide();
  actionColumn->addWidget(_progress);
  _error = new QLabel;
  _error->setObjectName("setupError");
  _error->setWordWrap(true);
  setPdvRole(_error, "error");
  _error->hide();
  actionColumn->addWidget(_error);
  // The actions are not added here. arrange puts them either in this column or in the bar under
  // the page.
  _formColumn = column;
  column->addSpacing(10);
  // The stretch stays last, and in the wide layout arrange inserts the actions just before it, so
  // the stretch keeps the form at the top.
  column->addStretch(1);

  _actionBar = new QFrame;
  _actionBar->setObjectName("setupActionBar");
  setPdvRole(_actionBar, "actions");
  _actionBar->setAttribute(Qt::WA_StyledBackground, true);
  auto* barCentre = new QHBoxLayout(_actionBar);
  barCentre->setContentsMargins(22, 12, 22, 12);
  barCentre->addStretch(1);
  // The actions go into this slot in the narrow layout. The stretches of 1 on each side and the
  // factor of 100 give the same centring as the page's own row.
  _actionSlot = new QVBoxLayout;
  barCentre->addLayout(_actionSlot, 100);
  barCentre->addStretch(1);
  outer->addWidget(_actionBar);
  // The bar's column lines up with the page's, which gives way to the scroll bar.
  connect(_scroll->verticalScrollBar(), &QScrollBar::rangeChanged, this, [this, barCentre](int, int max) {
    // A max above 0 means the page scrolls and shows its bar, so the right margin grows by the
    // bar's width. With a 12-pixel bar, the margins become 22 on the left and 34 on the right.
    barCentre->setContentsMargins(22, 12, 22 + (max > 0 ? _scroll->verticalScrollBar()->width() : 0), 12);
  });

  _columns->addWidget(_intro);
  _columns->addWidget(_form);
  // Widgets are not shown yet, so this first call usually picks the narrow layout; resizeEvent
  // corrects it once the real width is known.
  arrange(width() >= kPdvWideFrom);

  _busy->addControl(_save);
  _busy->addControl(_existing);
  // The progress bar is visible only while a store call is running.
  _busy->onChange([this](bool busy) { _progress->setVisible(busy); });
  connect(_save, &QPushButton::clicked, this, [this] { save(); });
  connect(_existing, &QPushButton::clicked, this, [this] { existingLogin(); });

  // Enter goes on to the next field; in the last one it saves.
  const QList<QLineEdit*> all = edits();
  for (int i = 0; i < all.size(); ++i) {
    QLineEdit* edit = all[i];
    if (i + 1 < all.size())
      connect(edit, &QLineEdit::returnPressed, this, [next = all[i + 1]] { next->setFocus(Qt::TabFocusReason); });
    else
      connect(edit, &QLineEdit::returnPressed, this, [this] { save(); });
    // textEdited fires only on user edits, not on setText, so the outline is cleared only when the
    // person types.
    connect(edit, &QLineEdit::textEdited, this, [edit] { setPdvErrorOutline(edit, false); });
  }
}

QList<QLineEdit*> SetupScreen::edits() const {
  return {_cnpj->edit(), _company->edit(), _uf->edit(), _admin->edit(), _login->edit(), _password->edit()};
}

QLineEdit* SetupScreen::startingField() const {
  for (QLineEdit* edit : edits())
    if (!edit->isReadOnly() && edit->text().isEmpty()) return edit;
  // Every typeable field has text, so the cursor goes to the password, where Enter saves.
  return _password->edit();
}

void SetupScreen::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The starting field is focused on the first show only, so showing the page again later does not
  // move the cursor.
  if (_focusPlaced) return;
  _focusPlaced = true;
  startingField()->setFocus(Qt::OtherFocusReason);
}

void SetupScreen::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  arrange(width() >= kPdvWideFrom);
}

void SetupScreen::arrange(bool wide) {
  // _arranged makes the first call run even though _wide starts false. After that, the layout
  // changes only when the width crosses kPdvWideFrom.
  if (_arranged && wide == _wide) return;
  _arranged = true;
  _wide = wide;
  // Moving the actions takes the focus from them: give it back.
  QWidget* focused = _actions->focusWidget();
  // Only one of the two layouts holds the actions, and removing the widget from the other layout
  // does nothing.
  _formColumn->removeWidget(_actions);
  _actionSlot->removeWidget(_actions);
  if (wide) {
    // count() - 1 is the index of the trailing stretch, so the actions sit after the fields and
    // their 10-pixel gap.
    _formColumn->insertWidget(_formColumn->count() - 1, _actions);
    _actionBar->hide();
  } else {
    _actionSlot->addWidget(_actions);
    _actionBar->show();
  }
  // Adding the actions to another widget's layout reparents them, and reparenting hides a widget,
  // so they are shown again here.
  _actions->show();
  if (focused) focused->setFocus(Qt::OtherFocusReason);
  if (wide) {
    _columns->setDirection(QBoxLayout::LeftToRight);
    _columns->setSpacing(40);
    // 1000 = 380 for the intro, 40 of spacing and 580 for the form. The stretch of 38 to 58 keeps
    // roughly that ratio when the page is narrower.
    _columns->parentWidget()->setMaximumWidth(380 + 40 + 580);
    _intro->setMaximumWidth(380);
    _columns->setStretchFactor(_intro, 38);
    _columns->setStretchFactor(_form, 58);
  } else {
    _columns->setDirection(QBoxLayout::TopToBottom);
    _columns->setSpacing(12);
    _columns->parentWidget()->setMaximumWidth(580);
    // In one column the intro takes the full width, up to the content's cap of 580.
    _intro->setMaximumWidth(QWIDGETSIZE_MAX);
    _columns->setStretchFactor(_intro, 0);
    _columns->setStretchFactor(_form, 1);
  }
}

bool SetupScreen::busy() const { return _busy->busy(); }

void SetupScreen::setError(const QString& text) {
  _error->setText(text);
  _error->setVisible(!text.isEmpty());
}

void SetupScreen::refuse(const QString& message, QLineEdit* concerned) {
  setError(message);
  if (concerned) {
    setPdvErrorOutline(concerned, true);
    concerned->setFocus(Qt::OtherFocusReason);
  }
  pdvRevealInScroll(_scroll, {concerned, _error});
}

void SetupScreen::save() {
  // Copied before the busy check. A second press while busy returns without using the copy.
  const SetupInput in{text(adminName()), text(cnpj()),     text(companyName()),
                      text(login()),     text(password()), text(uf())};
  if (_busy->busy()) return;
  setError({});
  // Outlines left from an earlier refusal are cleared before a new attempt.
  for (QLineEdit* edit : edits()) setPdvErrorOutline(edit, false);
  _busy->run(
      [in, &store = _services.store()] {
        // Runs with the copied input only, and reports a refusal as the error string that the
        // third lambda receives.
        OperatorStore(store).firstSetup(in.admin, in.cnpj, in.company, in.login, in.password, in.uf);
      },
      [this] { _created(); },
      [this, in](const std::string& error) {
        // The store gives only a message, so the field is found again by replaying its checks on
        // the same input.
        QLineEdit* concerned = nullptr;
        switch (concernedField(in)) {
          case Concerned::None:
            break;
          case Concerned::Cnpj:
            concerned = cnpj();
            break;
          case Concerned::Company:
            concerned = companyName();
            break;
          case Concerned::Uf:
            concerned = uf();
            break;
          case Concerned::Admin:
            concerned = adminName();
            break;
          case Concerned::Login:
            concerned = login();
            break;
          case Concerned::Password:
            concerned = password();
            break;
        }
        // The store's message is shown as it comes; nothing typed is cleared.
        refuse(QString::fromStdString(error), concerned);
      });
}

void SetupScreen::existingLogin() {
  if (_busy->busy()) return;
  setError({});
  // Returns whether the store already holds a company, and the success handler receives that as
  // `installed`.
  _busy->run([&store = _services.store()] { return store.installed(); },
             [this](bool installed) {
               if (installed) {
                 // A stored company goes straight on, just as a successful setup does.
                 _created();
                 return;
               }
               // The only answer offered just closes the dialog, and the page stays as it was.
               pdvAsk(this, QStringLiteral("Já tenho cadastro Velmora"),
                      QStringLiteral("Este computador ainda não possui uma empresa ativa no Sorvane."),
                      {QStringLiteral("Entendi, vincular este computador")});
             },
             [this](const std::string& error) {
               // A failed lookup marks no field.
               refuse(QStringLiteral("Falha ao procurar cadastro existente: ") + QString::fromStdString(error),
                      nullptr);
             });
}

}  // namespace velmora::shell
