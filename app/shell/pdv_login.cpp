/*
 * Builds the branded sign-in screen. It holds a picture and a form, side by side from kWideFrom
 * wide and stacked below that, with login and password fields, a remember-user option and recovery
 * from a previous installation. Reads of the store and the preferences go through runInBackground,
 * and sign-in attempts through PdvBusy::run; their result callbacks update the form. A successful
 * sign-in or recovery first saves or clears the remembered login under company-scoped keys, then
 * passes the operator to the signedIn callback. A failure goes through refuse, which shows the
 * error block, outlines the field concerned and scrolls the message and Enter into view.
 */
#include "app/shell/pdv_login.h"

#include <QAction>
#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include "app/common/text.h"
#include "app/platform/preferences.h"
#include "app/platform/app_services.h"
#include "app/shell/pdv_company_window_launcher.h"
#include "app/ui/pdv_design.h"
#include "app/ui/pdv_feedback.h"
#include "app/store/local_store.h"
#include "app/store/pdv_company_profile.h"
#include "app/store/operator_store.h"

namespace velmora::shell {

using namespace ui;

// The screen's breakpoint must equal the design's shared one, checked at compile time.
static_assert(BrandedLoginScreen::kWideFrom == kPdvWideFrom);

namespace {

// The brand picture, drawn for the area it fills.
class LoginPicture : public QWidget {
 public:
  LoginPicture() { setObjectName("loginPicture"); }

 protected:
  void paintEvent(QPaintEvent*) override {
    // Makes the picture again only when the widget's size changes; repaints at the same size reuse
    // the cached pixmap.
    if (_cache.size() != size()) _cache = pdvLoginPicture(size());
    QPainter(this).drawPixmap(0, 0, _cache);
  }

 private:
  QPixmap _cache;
};

// One line of text cut with an ellipsis; the whole text is its tooltip.
class ElidedLabel : public QLabel {
 public:
  void setFullText(const QString& text) {
    // The full text lives in the tooltip and refresh cuts from there, so the uncut text survives
    // repeated elision.
    setToolTip(text);
    refresh();
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QLabel::resizeEvent(event);
    refresh();
  }
  // Lets layouts shrink the label down to 20 wide, leaving elision to show what fits.
  QSize minimumSizeHint() const override { return QSize(20, QLabel::minimumSizeHint().height()); }

 private:
  // Elides to the current width, but never to less than 20 pixels.
  void refresh() { setText(fontMetrics().elidedText(toolTip(), Qt::ElideRight, std::max(20, width()))); }
};

// The help label of the form: the icon at 17 in the brand colour, a gap of 6, the
// text at size 11 in the muted colour.
QWidget* helpLabel(PdvIconKind icon, const QString& text) {
  auto* w = new QWidget;
  auto* row = new QHBoxLayout(w);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(6);
  // Uses the brand colour, which is the same in both palettes.
  row->addWidget(pdvIconLabel(icon, pdvPalette(false).brand, 17));
  auto* label = new QLabel(text);
  label->setFont(pdvFont(11));
  setPdvRole(label, "muted");
  row->addWidget(label);
  // Maximum keeps the help label at its natural width inside the row.
  w->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
  return w;
}

// The information panel: bar-coloured in both themes.
class InfoPanel : public PdvPanel {
 public:
  using PdvPanel::PdvPanel;
  // Replaces the panel's fill with the bar colour of the active colours.
  QColor fillColor() const override { return pdvColors().bar; }
};

QLabel* caption(const QString& text) {
  auto* label = new QLabel(text);
  label->setFont(pdvFont(13, 600));
  return label;
}

void rememberUser(platform::Preferences& prefs, bool remember, const std::string& login) {
  // The remember flag is always saved, and the keys are scoped to the company profile.
  prefs.setBool(PdvCompanyProfile::scopedKey(kRememberUserKey), remember);
  if (remember) {
    prefs.setString(PdvCompanyProfile::scopedKey(kLastLoginKey), text::trim(login));
  } else {
    // Without remembering, any stored login is removed, so a later start leaves the field empty.
    prefs.remove(PdvCompanyProfile::scopedKey(kLastLoginKey));
  }
}

struct RestoredUser {
  // Defaults to remembering, matching the checkbox's initial state.
  bool remember = true;
  std::string login;
};

}  // namespace

BrandedLoginScreen::BrandedLoginScreen(AppServices& services, std::function<void(const Json&)> signedIn,
                                       QWidget* parent)
    : QWidget(parent), _services(services), _signedIn(std::move(signedIn)), _busy(new PdvBusy(this)) {
  setObjectName("loginScreen");
  setPdvRole(this, "page");
  setAttribute(Qt::WA_StyledBackground, true);
  auto* outer = new QHBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  // Two stretches with no factor; arrange inserts the content at index 1 between them.
  outer->addStretch(0);
  outer->addStretch(0);
  _picture = new LoginPicture;
  _formHolder = buildForm();
  // Places the picture and the form for the width the screen has now.
  arrange(width() >= kWideFrom);
  restoreUser();
  // Reads the company name through runInBackground; the label shows "Empresa local" until the
  // callback replaces it.
  runInBackground(
      this, [&store = _services.store()] { return store.company().value("name", std::string()); },
      [this](const std::string& name) {
        // The cast holds because buildForm stores an ElidedLabel in _companyName.
        static_cast<ElidedLabel*>(_companyName)
            ->setFullText(name.empty() ? QStringLiteral("Empresa local") : QString::fromStdString(name));
      },
      {});
}

QWidget* BrandedLoginScreen::buildForm() {
  // The form: at most 460 wide, margins 32 at the sides and 28 at top and bottom,
  // centred in its half.
  auto* holder = new QWidget;
  holder->setObjectName("loginFormHolder");
  auto* centre = new QHBoxLayout(holder);
  centre->setContentsMargins(0, 0, 0, 0);
  auto* form = new QWidget;
  form->setObjectName("loginForm");
  form->setMaximumWidth(460);
  centre->addStretch(1);
  // A weight of 100 against 1 on each side gives nearly all spare width to the form up to 460,
  // then the stretches centre it.
  centre->addWidget(form, 100);
  centre->addStretch(1);
  auto* column = new QVBoxLayout(form);
  column->setContentsMargins(32, 28, 32, 28);
  column->setSpacing(10);
  // Field and box icons take the dark palette's muted colour whatever the active theme.
  const QColor muted = pdvPalette(false).mutedText;

  auto* welcome = new QLabel(QStringLiteral("Bem-vindo!"));
  welcome->setFont(pdvFont(37, 900));
  column->addWidget(welcome);
  auto* subtitle = new QLabel(QStringLiteral("Acesse o PDV VELMORA para continuar."));
  subtitle->setWordWrap(true);
  setPdvRole(subtitle, "muted");
  column->addWidget(subtitle);

  auto* companyRow = new QHBoxLayout;
  auto* label = new QLabel(QString::fromStdString(PdvCompanyProfile::label()));
  label->setObjectName("companyLabel");
  label->setFont(pdvFont(13, 600));
  companyRow->addWidget(label, 1);
  companyRow->addWidget(new PdvCompanyWindowLauncher(_services.hostProgram()));
  column->addLayout(companyRow);

  auto fieldLabel = [&](const QString& text) {
    auto* l = new QLabel(text);
    l->setFont(pdvFont(13, 600));
    column->addWidget(l);
  };

  fieldLabel(QStringLiteral("Empresa"));
  auto* companyBox = new QFrame;
  companyBox->setObjectName("companyBox");
  companyBox->setAttribute(Qt::WA_StyledBackground, true);
  companyBox->setStyleSheet(QStringLiteral("QFrame#companyBox{border-radius:11px;}"));
  auto* boxRow = new QHBoxLayout(companyBox);
  boxRow->setContentsMargins(15, 14, 15, 14);
  boxRow->setSpacing(10);
  boxRow->addWidget(pdvIconLabel(PdvIconKind::Building, muted, 20));
  auto* name = new ElidedLabel;
  name->setObjectName("companyName");
  // Shown until the background read answers.
  name->setFullText(QStringLiteral("Empresa local"));
  _companyName = name;
  boxRow->addWidget(name, 1);
  column->addWidget(new PdvPanel(companyBox, 0));

  fieldLabel(QStringLiteral("E-mail ou usuário"));
  _login = new QLineEdit;
  _login->setObjectName("loginField");
  _login->setPlaceholderText(QStringLiteral("Seu e-mail ou usuário"));
  // The leading action draws the icon inside the field at its start.
  _login->addAction(pdvIcon(PdvIconKind::Person, muted, 20), QLineEdit::LeadingPosition);
  column->addWidget(_login);

  fieldLabel(QStringLiteral("Senha"));
  _password = new QLineEdit;
  _password->setObjectName("passwordField");
  _password->setPlaceholderText(QStringLiteral("Digite sua senha"));
  _password->setEchoMode(QLineEdit::Password);
  _password->addAction(pdvIcon(PdvIconKind::Lock, muted, 20), QLineEdit::LeadingPosition);
  // Keeps the eye action so its icon and tooltip can be swapped when toggled.
  _eye = _password->addAction(pdvIcon(PdvIconKind::Eye, muted, 20), QLineEdit::TrailingPosition);
  _eye->setToolTip(QStringLiteral("Mostrar senha"));
  column->addWidget(_password);
  connect(_eye, &QAction::triggered, this, [this] { togglePasswordShown(); });
  // Enter in the login moves to the password, and Enter in the password signs in.
  connect(_login, &QLineEdit::returnPressed, this, [this] { _password->setFocus(Qt::TabFocusReason); });
  connect(_password, &QLineEdit::returnPressed, this, [this] { enter(); });
  for (QLineEdit* edit : {_login, _password})
    connect(edit, &QLineEdit::textEdited, this, [edit] { setPdvErrorOutline(edit, false); });

  auto* rememberRow = new QHBoxLayout;
  _remember = new QCheckBox(QStringLiteral("Lembrar usuário"));
  // Starts checked; restoreUser may uncheck it once the preferences are read.
  _remember->setChecked(true);
  rememberRow->addWidget(_remember);
  rememberRow->addStretch(1);
  auto* forgot = new QPushButton(QStringLiteral("Esqueceu a senha?"));
  setPdvRole(forgot, "text");
  rememberRow->addWidget(forgot);
  column->addLayout(rememberRow);
  // The link only shows a one-button information dialog and changes nothing.
  connect(forgot, &QPushButton::clicked, this, [this] {
    pdvAsk(this, QStringLiteral("Recuperar acesso"),
           QStringLiteral("A senha do operador local pode ser redefinida pelo administrador do PDV. "
                          "Nenhuma senha é enviada por e-mail."),
           {QStringLiteral("Entendi")});
  });

  _errorBlock = new QWidget;
  auto* errorColumn = new QVBoxLayout(_errorBlock);
  errorColumn->setContentsMargins(0, 0, 0, 0);
  auto* hint = new QLabel(
      QStringLiteral("Se a senha funcionava no PDV anterior, você pode recuperar o acesso sem trocar de banco."));
  hint->setWordWrap(true);
  setPdvRole(hint, "muted");
  errorColumn->addWidget(hint);
  _recover = new QPushButton(QStringLiteral("Usar senha do PDV anterior"));
  setPdvRole(_recover, "text");
  errorColumn->addWidget(_recover, 0, Qt::AlignLeft);
  _error = new QLabel;
  _error->setObjectName("loginError");
  _error->setWordWrap(true);
  // #FB626E in the dark theme; darker in the light one, to be readable on the page.
  setPdvRole(_error, "error");
  errorColumn->addWidget(_error);
  // Hidden until setError receives non-empty text.
  _errorBlock->hide();
  column->addWidget(_errorBlock);
  connect(_recover, &QPushButton::clicked, this, [this] { recoverPriorLogin(); });

  _enter = new QPushButton(QStringLiteral("Entrar"));
  _enter->setObjectName("enterButton");
  setPdvRole(_enter, "filled");
  column->addWidget(_enter);
  connect(_enter, &QPushButton::clicked, this, [this] { enter(); });
  // Enter and recover are registered with the busy helper.
  _busy->addControl(_enter);
  _busy->addControl(_recover);
  _busy->onChange(
      [this](bool busy) { _enter->setText(busy ? QStringLiteral("Entrando...") : QStringLiteral("Entrar")); });

  auto* divider = new QFrame;
  divider->setFrameShape(QFrame::HLine);
  divider->setStyleSheet(QStringLiteral("color: palette(mid);"));
  column->addWidget(divider);
  auto* helpRow = new QHBoxLayout;
  helpRow->setSpacing(18);
  helpRow->addWidget(helpLabel(PdvIconKind::Shield, QStringLiteral("Acesso local protegido")));
  helpRow->addWidget(helpLabel(PdvIconKind::Keyboard, QStringLiteral("Enter para entrar")));
  helpRow->addStretch(1);
  column->addLayout(helpRow);

  auto* captions = new QHBoxLayout;
  captions->setSpacing(8);
  captions->addWidget(pdvIconLabel(PdvIconKind::Support, pdvPalette(false).brand, 18));
  captions->addWidget(caption(QStringLiteral("Suporte Velmora")));
  captions->addSpacing(14);
  captions->addWidget(pdvIconLabel(PdvIconKind::Keyboard, pdvPalette(false).brand, 18));
  captions->addWidget(caption(QStringLiteral("Atalhos no PDV")));
  captions->addStretch(1);
  column->addLayout(captions);

  auto* info = new QWidget;
  auto* infoRow = new QHBoxLayout(info);
  infoRow->setContentsMargins(0, 0, 0, 0);
  infoRow->setSpacing(10);
  infoRow->addWidget(pdvIconLabel(PdvIconKind::Info, pdvPalette(false).brand, 20), 0, Qt::AlignTop);
  auto* infoText = new QLabel(
      QStringLiteral("Os operadores são cadastrados neste computador. Para adicionar usuários, entre com a conta "
                     "administradora."));
  infoText->setWordWrap(true);
  infoText->setFont(pdvFont(12));
  infoRow->addWidget(infoText, 1);
  // The info panel has an inner spacing of 15.
  column->addWidget(new InfoPanel(info, 15));
  // The trailing stretch keeps the form at the top when the column is taller than it.
  column->addStretch(1);
  return holder;
}

void BrandedLoginScreen::arrange(bool wide) {
  // Does nothing when the arrangement already matches, unless no arrangement has been made yet.
  if (_arranged && wide == _wide) return;
  _arranged = true;
  _wide = wide;
  // Moving the form to the new arrangement takes the focus from it: give it back.
  QWidget* focused = _formHolder->focusWidget();
  // Take the picture and the form out of the old arrangement before it goes.
  _picture->setParent(nullptr);
  _formHolder->setParent(nullptr);
  // Deleting the old container also deletes its scroll area and layouts; the picture and form
  // survive because they were unparented first.
  delete _container;

  // Each call stores a new scroll area in _scroll, replacing the one the deleted container owned.
  auto makeScroll = [this](QWidget* content) {
    auto* scroll = new QScrollArea;
    scroll->setObjectName("loginScroll");
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // The scroll area takes no focus, so Tab moves only between the form's controls.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _scroll = scroll;
    setPdvRole(scroll, "page");
    scroll->setWidget(content);
    return scroll;
  };

  // The content: centred, at most 1700 wide.
  _container = new QWidget;
  _container->setObjectName(wide ? "loginWide" : "loginNarrow");
  _container->setMaximumWidth(1700);
  if (wide) {
    auto* row = new QHBoxLayout(_container);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    // Undoes the fixed 255 height set by the narrow arrangement.
    _picture->setMinimumHeight(0);
    _picture->setMaximumHeight(QWIDGETSIZE_MAX);
    // The picture and the form share the width 11 to 10.
    row->addWidget(_picture, 11);
    row->addWidget(makeScroll(_formHolder), 10);
  } else {
    auto* column = new QVBoxLayout(_container);
    column->setContentsMargins(0, 0, 0, 0);
    auto* content = new QWidget;
    auto* inner = new QVBoxLayout(content);
    inner->setContentsMargins(0, 0, 0, 0);
    inner->setSpacing(16);
    // In the narrow arrangement the picture is a strip 255 high above the form, and both scroll
    // together.
    _picture->setFixedHeight(255);
    inner->addWidget(_picture);
    inner->addWidget(_formHolder);
    column->addWidget(makeScroll(content));
  }
  // Centred between two stretches that only take what the 1700 limit leaves over.
  auto* outer = static_cast<QHBoxLayout*>(layout());
  // Index 1 falls between the two stretches added in the constructor.
  outer->insertWidget(1, _container, 1);
  // A child added to a widget that is already visible stays hidden until shown.
  if (isVisible()) _container->show();
  // Gives focus back to the widget that held it before the move.
  if (focused) focused->setFocus(Qt::OtherFocusReason);
  keepEnterInView();
}

void BrandedLoginScreen::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // A width of kWideFrom or more selects the wide arrangement.
  arrange(event->size().width() >= kWideFrom);
  keepEnterInView();
}

void BrandedLoginScreen::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  keepEnterInView();
  // Focus is placed only on the first show.
  if (_focusPlaced) return;
  _focusPlaced = true;
  (_login->text().trimmed().isEmpty() ? _login : _password)->setFocus(Qt::OtherFocusReason);
}

void BrandedLoginScreen::keepEnterInView() {
  // Only the narrow arrangement is scrolled here, and only while visible.
  if (_wide || !isVisible()) return;
  // Runs after the pending events, and checks _wide again because the arrangement may have changed
  // by then.
  QTimer::singleShot(0, this, [this] {
    if (_wide) return;
    QWidget* focused = _formHolder->focusWidget();
    // Brings the focused field and the Enter button into view.
    pdvRevealInScroll(_scroll, {focused, _enter});
  });
}

bool BrandedLoginScreen::busy() const { return _busy->busy(); }

QString BrandedLoginScreen::errorText() const { return _error->text(); }

bool BrandedLoginScreen::passwordShown() const { return _password->echoMode() == QLineEdit::Normal; }

void BrandedLoginScreen::togglePasswordShown() {
  const bool show = !passwordShown();
  _password->setEchoMode(show ? QLineEdit::Normal : QLineEdit::Password);
  const QColor muted = pdvPalette(false).mutedText;
  // Shows the closed eye while the password is visible; the tooltip names the next action.
  _eye->setIcon(pdvIcon(show ? PdvIconKind::EyeOff : PdvIconKind::Eye, muted, 20));
  _eye->setToolTip(show ? QStringLiteral("Ocultar senha") : QStringLiteral("Mostrar senha"));
}

void BrandedLoginScreen::setError(const QString& text) {
  _error->setText(text);
  // Empty text hides the whole block, hint and recover button included.
  _errorBlock->setVisible(!text.isEmpty());
}

void BrandedLoginScreen::clearRefusal() {
  setError({});
  setPdvErrorOutline(_login, false);
  setPdvErrorOutline(_password, false);
}

void BrandedLoginScreen::refuse(const QString& message, QLineEdit* concerned) {
  setError(message);
  // `concerned` is null for failures not tied to a field, and then only the message is shown.
  if (concerned) {
    setPdvErrorOutline(concerned, true);
    concerned->setFocus(Qt::OtherFocusReason);
    // Selecting the rejected text lets the next typing replace it.
    concerned->selectAll();
  }
  // The message, with "Entrar" below it when there is room.
  pdvRevealInScroll(_scroll, {concerned, _enter, _error});
}

void BrandedLoginScreen::restoreUser() {
  runInBackground(
      this,
      [&prefs = _services.preferences()] {
        RestoredUser user;
        // A missing remember flag counts as true, and the login is read only when remembering.
        user.remember = prefs.getBool(PdvCompanyProfile::scopedKey(kRememberUserKey)).value_or(true);
        if (user.remember) user.login = prefs.getString(PdvCompanyProfile::scopedKey(kLastLoginKey)).value_or("");
        return user;
      },
      [this](const RestoredUser& user) {
        _remember->setChecked(user.remember);
        // A login typed meanwhile stays.
        if (!user.remember || user.login.empty() || !_login->text().isEmpty()) return;
        _login->setText(QString::fromStdString(user.login));
        // If focus sat on the empty login field, it moves on to the password now that the login is
        // filled.
        if (_login->hasFocus() || focusWidget() == _login) _password->setFocus(Qt::OtherFocusReason);
      },
      {});
}

void BrandedLoginScreen::enter() {
  // Enter pressed again while a request runs is ignored.
  if (_busy->busy()) return;
  clearRefusal();
  // The field values are read here and copied into the work by value.
  const std::string login = _login->text().toStdString();
  const std::string password = _password->text().toStdString();
  const bool remember = _remember->isChecked();
  _busy->run(
      [=, &services = _services] {
        std::optional<Json> op = OperatorStore(services.store()).authenticate(login, password);
        // Preferences change only on success, so a failed attempt leaves the remembered login as
        // it was.
        if (op) rememberUser(services.preferences(), remember, login);
        return op;
      },
      [this](const std::optional<Json>& op) {
        if (op) {
          _signedIn(*op);
        } else {
          // Wrong credentials outline and select the password field.
          refuse(QStringLiteral("Usuário ou senha inválidos."), _password);
        }
      },
      [this](const std::string& error) { refuse(QString::fromStdString(error), nullptr); }, Lane::Operator);
}

void BrandedLoginScreen::recoverPriorLogin() {
  if (_busy->busy()) return;
  const std::string login = _login->text().toStdString();
  const std::string password = _password->text().toStdString();
  // Both are required; the login is checked first, so with both empty the login field is outlined.
  if (text::trim(login).empty() || password.empty()) {
    refuse(QStringLiteral("Informe o mesmo usuário e a senha que funcionavam no PDV anterior."),
           text::trim(login).empty() ? _login : _password);
    return;
  }
  pdvAsk(this, QStringLiteral("Recuperar acesso do PDV anterior"),
         QStringLiteral("Confirme para verificar esta senha no perfil anterior da MESMA empresa e "
                        "atualizar apenas o login local de produção. As vendas, os caixas, o estoque e "
                        "o vínculo ERP não serão copiados nem alterados. Um backup será feito antes da "
                        "mudança."),
         {QStringLiteral("Cancelar"), QStringLiteral("Confirmar recuperação")}, [this, login, password](int answer) {
           // Answer 1 is "Confirmar recuperação"; busy is checked again because a request may have
           // started while the dialog was open.
           if (answer != 1 || _busy->busy()) return;
           clearRefusal();
           // The remember choice is read at confirmation, not when the link was clicked.
           const bool remember = _remember->isChecked();
           _busy->run(
               [=, &services = _services] {
                 std::optional<Json> op =
                     OperatorStore(services.store()).recoverAccessFromPreviousInstallation(login, password);
                 if (op) rememberUser(services.preferences(), remember, login);
                 return op;
               },
               [this](const std::optional<Json>& op) {
                 if (!op) {
                   refuse(QStringLiteral("Esta senha não confere com o PDV anterior."), _password);
                   return;
                 }
                 // On success the password is cleared before the signedIn callback runs.
                 _password->clear();
                 _signedIn(*op);
               },
               [this](const std::string& error) { refuse(QString::fromStdString(error), nullptr); });
         });
}

}  // namespace velmora::shell
