/*
 * Builds the partner strip for the sale screen and the dialog that edits it, both driven by the
 * company preferences in the local store. The banner reads those preferences in the background and
 * applies them to its labels, its contact rows and a logo widget. The logo widget fetches and
 * caches the image in the background too. Generation counters and a shared cancel flag make sure a
 * slow result never overwrites a newer one. `configure` reads the preferences, opens the dialog
 * and reports its outcome exactly once through `ConfigureAnswer`. The dialog checks the fields and
 * writes all seven keys through `PdvBusy`, then accepts.
 */
#include "app/shell/sorvane_partner_banner.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QLinearGradient>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/common/background.h"
#include "app/common/json.h"
#include "app/common/text.h"
#include "app/platform/app_services.h"
#include "app/ui/pdv_design.h"
#include "app/ui/pdv_dialog_frame.h"
#include "app/ui/pdv_feedback.h"
#include "app/ui/pdv_icons.h"
#include "app/shell/setup_screen.h"
#include "app/store/local_store.h"

namespace velmora::shell {

using namespace ui;

namespace {

// Teal is used both for the caption text and for the small contact icons in the wide layout.
const QColor kTeal("#9FE4DD");
const QColor kOutline("#79CFD3");
const QColor kDimmedWhite(255, 255, 255, 200);
const QColor kTileIcon("#1C5364");

using BannerIcon = PdvBannerIcon;

// The label is created without a parent; it gets one when the caller adds it to a layout.
QLabel* bannerIconLabel(BannerIcon kind, const QColor& color, int size) {
  auto* label = new QLabel;
  label->setPixmap(pdvBannerIcon(kind, color, size));
  label->setFixedSize(size, size);
  return label;
}

// A spacing of 0 keeps the font's own letter spacing. Any other value is applied in absolute
// pixels, as the caption's 1 is.
QFont bannerFont(double pixels, int weight, double letterSpacing = 0) {
  QFont f = pdvFont(pixels, weight);
  if (letterSpacing != 0) f.setLetterSpacing(QFont::AbsoluteSpacing, letterSpacing);
  return f;
}

// A missing key and a blank value both come back empty, so callers treat them the same. A stored "
// true " is trimmed to "true".
std::string valueOf(const std::map<std::string, std::string>& prefs, const char* key) {
  auto it = prefs.find(key);
  return it == prefs.end() ? std::string() : text::trim(it->second);
}

QString qs(const std::string& s) { return QString::fromStdString(s); }

// The company preferences as texts (off the UI thread).
std::map<std::string, std::string> preferenceTexts(LocalStore& store) {
  // Only string values are kept. Other JSON types are dropped, so `valueOf` sees them as missing.
  const Json all = store.companyPreferences();
  std::map<std::string, std::string> prefs;
  for (const auto& [key, value] : all.items())
    if (value.is_string()) prefs[key] = value.get<std::string>();
  return prefs;
}

// The rounded box with its gradient and outline ("local_partner_banner").
class BannerBox : public QFrame {
 public:
  BannerBox() {
    setObjectName("local_partner_banner");
    // A translucent background keeps the corners outside the rounded rectangle see-through.
    setAttribute(Qt::WA_TranslucentBackground);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter g(this);
    g.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset keeps the 1-pixel antialiased outline inside the widget, so its edges
    // are not clipped.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QLinearGradient fill(box.topLeft(), box.topRight());
    fill.setColorAt(0, QColor("#132B44"));
    fill.setColorAt(1, QColor("#1C5364"));
    g.setBrush(fill);
    g.setPen(QPen(kOutline, 1));
    g.drawRoundedRect(box, 14, 14);
  }
};

// The white rounded tile that holds the logo.
class LogoTile : public QFrame {
 public:
  LogoTile() { setObjectName("partnerBannerTile"); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter g(this);
    g.setRenderHint(QPainter::Antialiasing);
    g.setPen(Qt::NoPen);
    g.setBrush(QColor("#FFFFFF"));
    g.drawRoundedRect(QRectF(rect()), 12, 12);
  }
};

// Delivers the answer of `configure` once: false when it was never given (the screen
// went away first).
struct ConfigureAnswer {
  // Callback that receives the outcome; it may be empty, in which case giving the outcome just
  // marks it as given.
  std::function<void(bool)> done;
  bool given = false;
  // Only the first call counts. Later calls, including the one from the destructor, return at
  // once.
  void give(bool saved) {
    if (given) return;
    given = true;
    if (done) done(saved);
  }
  // Runs when the last shared copy goes. If no outcome was given by then, it reports false.
  ~ConfigureAnswer() { give(false); }
};

}  // namespace

// ---- PdvElidedLabel -------------------------------------------------------------

PdvElidedLabel::PdvElidedLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent)
    : QLabel(parent), _font(font), _color(color) {
  setFullText(text);
  // An ignored horizontal policy lets a layout squeeze the label below its text width;
  // `paintEvent` then elides what no longer fits.
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

void PdvElidedLabel::setFullText(const QString& text) {
  _text = text;
  // The QLabel text is kept in step for accessibility only, because painting uses `_text` and
  // `_font`.
  setText(text);  // for accessibility
  setToolTip(text);
  updateGeometry();
  update();
}

void PdvElidedLabel::setLabelFont(const QFont& font) {
  _font = font;
  updateGeometry();
  update();
}

// Elides at the current width. For example, a name wider than the label ends with an ellipsis and
// the full text stays in the tooltip.
QString PdvElidedLabel::shownText() const { return QFontMetrics(_font).elidedText(_text, Qt::ElideRight, width()); }

// Prefers the width of the whole unelided text at one line height.
QSize PdvElidedLabel::sizeHint() const {
  const QFontMetrics metrics(_font);
  return QSize(metrics.horizontalAdvance(_text), metrics.height());
}

// Minimum width 0, so the label can shrink completely inside the banner row.
QSize PdvElidedLabel::minimumSizeHint() const { return QSize(0, QFontMetrics(_font).height()); }

// Draws with the stored font and colour instead of QLabel's own, so style sheets cannot change how
// it looks.
void PdvElidedLabel::paintEvent(QPaintEvent*) {
  QPainter g(this);
  g.setFont(_font);
  g.setPen(_color);
  g.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, shownText());
}

// ---- LocalCachedLogo ------------------------------------------------------------

LocalCachedLogo::LocalCachedLogo(AppServices& services, const platform::HttpLimits& limits, QWidget* parent)
    : QWidget(parent), _services(services), _limits(limits), _cancel(std::make_shared<std::atomic<bool>>(false)) {
  setObjectName("partnerBannerLogo");
}

// Raises the flag of the fetch in flight, so a worker still running can give up.
LocalCachedLogo::~LocalCachedLogo() { *_cancel = true; }

void LocalCachedLogo::setAddress(const QString& address) {
  const QString trimmed = address.trimmed();
  // An unchanged address is skipped only after a first read (`_generation > 0`). The first call
  // therefore always runs `read`, even with an empty address.
  if (trimmed == _address && _generation > 0) return;
  _address = trimmed;
  read();
}

void LocalCachedLogo::read() {
  *_cancel = true;  // a fetch for the previous address is of no use any more
  _cancel = std::make_shared<std::atomic<bool>>(false);
  // Each callback carries this number, and only the latest one may touch the widget.
  const int generation = ++_generation;
  // Clears the previous logo, so the shop-front icon shows while the new one is read.
  _logo = QImage();
  const std::string address = _address.toStdString();
  // An address that fails the rule ends here: nothing is fetched, `_reading` is false and the icon
  // stays.
  _reading = partner_banner::validLogo(address);
  update();
  if (!_reading) return;
  platform::HttpClientFactory& http = _services.http();
  runInBackground(
      this,
      [&http, address, limits = _limits, cancel = _cancel]() {
        QImage image;
        // If `readLogo` finds no file, or the file does not decode, `image` stays null and the
        // icon is painted.
        if (auto file = partner_banner::readLogo(http, address, partner_banner::cacheFolder(), limits, cancel.get()))
          image.load(QString::fromStdString(file->string()));
        return image;
      },
      [this, generation](QImage image) {
        // A result from an older `read` is dropped.
        if (generation != _generation) return;
        _reading = false;
        _logo = std::move(image);
        update();
      },
      [this, generation](const std::string&) {
        if (generation != _generation) return;
        _reading = false;
        update();
      });
}

void LocalCachedLogo::paintEvent(QPaintEvent*) {
  QPainter g(this);
  g.setRenderHint(QPainter::SmoothPixmapTransform);
  const QRectF area = QRectF(rect());
  if (!_logo.isNull()) {
    // Scales to fit while keeping the aspect ratio. For example, a 200x100 image in a 64x58 area
    // becomes 64x32 and is centred vertically.
    QSizeF size = QSizeF(_logo.size()).scaled(area.size(), Qt::KeepAspectRatio);
    QRectF target(QPointF(0, 0), size);
    target.moveCenter(area.center());
    g.drawImage(target, _logo);
    return;
  }
  // The fallback icon is 62% of the shorter side; a 64x58 area gives a 35.96-pixel square.
  const double side = std::min(area.width(), area.height()) * 0.62;
  QRectF icon(0, 0, side, side);
  icon.moveCenter(area.center());
  pdvPaintBannerIcon(g, BannerIcon::ShopFront, icon, kTileIcon);
}

// ---- SorvanePartnerBanner ---------------------------------------------------------

SorvanePartnerBanner::SorvanePartnerBanner(AppServices& services, int refreshCounter, QWidget* parent,
                                           const platform::HttpLimits& logoLimits)
    : QWidget(parent), _services(services), _refreshCounter(refreshCounter) {
  setObjectName("sorvanePartnerBanner");
  // A fixed vertical policy keeps the banner at its own height inside the sale column.
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  auto* outer = new QVBoxLayout(this);
  // The 8-pixel bottom margin leaves a gap under the box.
  outer->setContentsMargins(0, 0, 0, 8);
  auto* box = new BannerBox;
  outer->addWidget(box);
  // The row is laid out inside the painted box, so every part of the banner sits on the gradient.
  _row = new QHBoxLayout(box);
  _row->setContentsMargins(12, 10, 18, 10);
  _row->setSpacing(14);

  _tile = new LogoTile;
  auto* tileLayout = new QVBoxLayout(_tile);
  tileLayout->setContentsMargins(6, 6, 6, 6);
  _logo = new LocalCachedLogo(services, logoLimits);
  tileLayout->addWidget(_logo);
  _row->addWidget(_tile, 0, Qt::AlignVCenter);

  auto* texts = new QWidget;
  auto* column = new QVBoxLayout(texts);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(2);
  _caption = new PdvElidedLabel(QStringLiteral("PARCEIRO EM DESTAQUE"), bannerFont(10, 700, 1), kTeal);
  _name = new PdvElidedLabel(QString(), bannerFont(23, 900), QColor("#FFFFFF"));
  _name->setObjectName("partnerBannerName");
  _message = new PdvElidedLabel(QString(), bannerFont(12, 400), kDimmedWhite);
  _message->setObjectName("partnerBannerMessage");
  _joinedContacts = new PdvElidedLabel(QString(), bannerFont(10, 400), kDimmedWhite);
  _joinedContacts->setObjectName("partnerBannerContactsLine");
  // The stretches above and below centre the text column vertically.
  column->addStretch(1);
  for (QWidget* w : {static_cast<QWidget*>(_caption), static_cast<QWidget*>(_name), static_cast<QWidget*>(_message),
                     static_cast<QWidget*>(_joinedContacts)})
    column->addWidget(w);
  column->addStretch(1);
  // Stretch 1 gives the texts all the width the tile and the contact column leave over.
  _row->addWidget(texts, 1);

  // A thin divider between the texts and the contact column, shown only in the wide layout.
  _divider = new QFrame;
  _divider->setFixedSize(1, 48);
  _divider->setStyleSheet(QStringLiteral("background: rgba(255, 255, 255, 70);"));
  _row->addWidget(_divider, 0, Qt::AlignVCenter);
  _contactColumn = new QWidget;
  _contactColumn->setObjectName("partnerBannerContacts");
  _contactRows = new QVBoxLayout(_contactColumn);
  _contactRows->setContentsMargins(0, 0, 0, 0);
  _contactRows->setSpacing(4);
  _row->addWidget(_contactColumn, 0, Qt::AlignVCenter);

  setVisible(false);  // no room at all until the preferences arrive
  readPreferences();
}

void SorvanePartnerBanner::setRefreshCounter(int counter) {
  // An unchanged counter does not start a read.
  if (counter == _refreshCounter) return;
  _refreshCounter = counter;
  readPreferences();
}

QString SorvanePartnerBanner::nameText() const { return _name->fullText(); }
QString SorvanePartnerBanner::messageText() const { return _message->fullText(); }
PdvElidedLabel* SorvanePartnerBanner::compactContacts() const {
  // Returns nullptr unless the banner is active and the joined line is not explicitly hidden,
  // which happens only in compact mode with contacts.
  return _active && !_joinedContacts->isHidden() ? _joinedContacts : nullptr;
}
QWidget* SorvanePartnerBanner::contactColumn() const {
  return _active && !_contactColumn->isHidden() ? _contactColumn : nullptr;
}

bool SorvanePartnerBanner::validLogo(const QString& text) { return partner_banner::validLogo(text.toStdString()); }

void SorvanePartnerBanner::readPreferences() {
  // Each read is numbered and only the newest applies. For example, if reads 1 and 2 overlap, a
  // late result from read 1 is ignored.
  const int generation = ++_readGeneration;
  LocalStore& store = _services.store();
  runInBackground(
      this, [&store] { return preferenceTexts(store); },
      [this, generation](std::map<std::string, std::string> prefs) {
        if (generation == _readGeneration) apply(prefs);
      },
      [](const std::string&) {
        // Shown as before; the next refresh reads again.
      });
}

// Rebuilds every part from the preferences. A missing key behaves like an empty one.
void SorvanePartnerBanner::apply(const std::map<std::string, std::string>& prefs) {
  // Only the exact text "true" (after trimming) switches the banner on; any other value leaves it
  // off.
  _active = valueOf(prefs, "company_banner_enabled") == "true";
  const std::string name = valueOf(prefs, "company_banner_name");
  const std::string logo = valueOf(prefs, "company_banner_logo");
  const std::string phone = valueOf(prefs, "company_banner_phone");
  const std::string whatsapp = valueOf(prefs, "company_banner_whatsapp");
  const std::string site = valueOf(prefs, "company_banner_site");
  const std::string message = valueOf(prefs, "company_banner_message");

  // A blank name shows the placeholder text instead of an empty line.
  _name->setFullText(name.empty() ? QStringLiteral("Sua empresa") : qs(name));
  _message->setFullText(qs(message));
  _message->setVisible(!message.empty());
  _contacts.clear();
  // Order is phone, WhatsApp, site. For example, a phone and a site give "Tel. 1234  •  site".
  if (!phone.empty()) _contacts << QStringLiteral("Tel. ") + qs(phone);
  if (!whatsapp.empty()) _contacts << QStringLiteral("WhatsApp ") + qs(whatsapp);
  if (!site.empty()) _contacts << qs(site);
  _joinedContacts->setFullText(_contacts.join(QStringLiteral("  •  ")));

  // Deletes the old contact lines before building new ones, so repeated applies do not pile up
  // rows.
  while (QLayoutItem* item = _contactRows->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  auto contact = [this](BannerIcon icon, const std::string& value) {
    auto* line = new QWidget;
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    // The leading stretch pushes each icon and its text to the right edge.
    row->addStretch(1);
    row->addWidget(bannerIconLabel(icon, kTeal, 13));
    auto* label = new QLabel(qs(value));
    label->setFont(bannerFont(12, 400));
    label->setStyleSheet(QStringLiteral("color: #FFFFFF;"));
    row->addWidget(label);
    _contactRows->addWidget(line);
  };
  if (!phone.empty()) contact(BannerIcon::Phone, phone);
  if (!whatsapp.empty()) contact(BannerIcon::Chat, whatsapp);
  if (!site.empty()) contact(BannerIcon::Globe, site);

  // An address that fails the rule is passed on as empty, so the logo widget fetches nothing and
  // shows the icon.
  _logo->setAddress(partner_banner::validLogo(logo) ? qs(logo) : QString());
  setVisible(_active);
  arrange();
}

void SorvanePartnerBanner::arrange() {
  // The mode depends on the current width: 649 is compact and 650 is wide.
  _compact = width() < kWideFrom;
  const bool contacts = !_contacts.isEmpty();
  _tile->setFixedSize(_compact ? QSize(54, 54) : QSize(76, 70));
  _name->setLabelFont(bannerFont(_compact ? 17 : 23, 900));
  // Compact mode shows the joined line and wide mode shows the divider and column. With no
  // contacts, neither is shown.
  _joinedContacts->setVisible(_compact && contacts);
  _divider->setVisible(!_compact && contacts);
  _contactColumn->setVisible(!_compact && contacts);
  // The box is the only BannerBox child, so `findChild` finds it.
  findChild<BannerBox*>()->setMinimumHeight(_compact ? 74 : 94);
}

void SorvanePartnerBanner::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Re-arranges only when the width crosses `kWideFrom`, not on every resize.
  if ((width() < kWideFrom) != _compact) arrange();
}

// ---- configure --------------------------------------------------------------------

void SorvanePartnerBanner::configure(QWidget* context, AppServices& services, const std::string& operatorId,
                                     std::function<void(bool)> done) {
  // Both callbacks share `answer`. If neither runs, for example because `context` went first, the
  // destructor gives false.
  auto answer = std::make_shared<ConfigureAnswer>();
  answer->done = std::move(done);
  if (!context) return;  // `answer` goes now: false
  LocalStore& store = services.store();
  runInBackground(
      context, [&store] { return preferenceTexts(store); },
      [context, &services, operatorId, answer](std::map<std::string, std::string> prefs) {
        // The dialog is a child of `context`, and `open` shows it window-modal without blocking.
        auto* dialog = new PdvPartnerBannerDialog(services, operatorId, prefs, context);
        QObject::connect(dialog, &QDialog::finished, context,
                         [answer](int result) { answer->give(result == QDialog::Accepted); });
        dialog->open();
      },
      [context, answer](const std::string& error) {
        // A failed read shows the error over `context` and reports false, and no dialog opens.
        pdvError(context, QStringLiteral("Banner do parceiro"), QString::fromStdString(error));
        answer->give(false);
      });
}

// ---- PdvPartnerBannerDialog ---------------------------------------------------------

PdvPartnerBannerDialog::PdvPartnerBannerDialog(AppServices& services, const std::string& operatorId,
                                               const std::map<std::string, std::string>& prefs, QWidget* parent)
    : QDialog(parent), _services(services), _operatorId(operatorId), _busy(new PdvBusy(this)) {
  QVBoxLayout* outer = pdvFrameDialog(this, pdvFixedWidth({.objectName = "pdvPartnerBannerDialog",
                                                            .title = QStringLiteral("Banner do parceiro - Sorvane"),
                                                            .wrapTitle = false},
                                                           640))
                           .column;

  _scroll = new QScrollArea;
  _scroll->setWidgetResizable(true);
  _scroll->setFrameShape(QFrame::NoFrame);
  _scroll->setFocusPolicy(Qt::NoFocus);
  _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  _scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 8, 0);
  column->setSpacing(8);
  auto* intro = new QLabel(QStringLiteral("Opcional. Nao altera a marca Velmora nem o cupom fiscal."));
  intro->setWordWrap(true);
  setPdvRole(intro, "muted");
  column->addWidget(intro);

  _enabled = new QCheckBox(QStringLiteral("Exibir banner na tela de vendas?"));
  _enabled->setObjectName("partnerBannerEnabled");
  _enabled->setFont(pdvFont(14, 600));
  _enabled->setChecked(valueOf(prefs, "company_banner_enabled") == "true");
  column->addWidget(_enabled);
  _subtitle = new QLabel;
  _subtitle->setObjectName("partnerBannerEnabledSubtitle");
  setPdvRole(_subtitle, "muted");
  _subtitle->setContentsMargins(26, 0, 0, 4);
  column->addWidget(_subtitle);

  _fields = new QWidget;
  auto* fieldColumn = new QVBoxLayout(_fields);
  fieldColumn->setContentsMargins(0, 0, 0, 0);
  fieldColumn->setSpacing(0);
  // Each row ties a member field to its label, its preference key and its maximum length.
  struct FieldRow {
    PdvField** field;
    const char* label;
    const char* key;
    int longest;
  } rows[] = {
      {&_nameField, "Nome comercial da marca", "company_banner_name", 100},
      {&_logoField, "Link HTTPS da logo", "company_banner_logo", 900},
      {&_phoneField, "Telefone", "company_banner_phone", 40},
      {&_whatsappField, "WhatsApp", "company_banner_whatsapp", 40},
      {&_siteField, "Site", "company_banner_site", 160},
      {&_messageField, "Mensagem curta", "company_banner_message", 140},
  };
  QList<QLineEdit*> edits;
  for (const FieldRow& s : rows) {
    *s.field = field(QString::fromUtf8(s.label));
    QLineEdit* edit = (*s.field)->edit();
    // Caps the typed length; the logo link, for example, allows up to 900 characters.
    edit->setMaxLength(s.longest);
    auto it = prefs.find(s.key);
    // Fields are prefilled with the stored text as it is. Trimming happens only on save.
    if (it != prefs.end()) edit->setText(QString::fromStdString(it->second));
    fieldColumn->addWidget(*s.field);
    edits << edit;
    // Editing a field clears its red outline left over from a failed save.
    connect(edit, &QLineEdit::textEdited, this, [edit] { setPdvErrorOutline(edit, false); });
  }
  // Enter moves to the next field; in the last one it saves.
  for (int i = 0; i < edits.size(); ++i) {
    // The last field has no next field, so pressing Enter there saves.
    QLineEdit* next = i + 1 < edits.size() ? edits[i + 1] : nullptr;
    connect(edits[i], &QLineEdit::returnPressed, this, [this, next] {
      if (next)
        next->setFocus(Qt::TabFocusReason);
      else
        save();
    });
  }
  auto* note =
      new QLabel(QStringLiteral("A imagem fica guardada neste computador apos o primeiro carregamento com internet."));
  note->setWordWrap(true);
  note->setFont(pdvFont(12));
  setPdvRole(note, "muted");
  fieldColumn->addWidget(note);
  column->addWidget(_fields);

  _error = new QLabel;
  _error->setObjectName("partnerBannerError");
  _error->setWordWrap(true);
  _error->setTextFormat(Qt::PlainText);
  setPdvRole(_error, "error");
  _error->hide();
  column->addWidget(_error);
  column->addStretch(1);
  _scroll->setWidget(content);
  outer->addWidget(_scroll, 1);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  _cancel = new QPushButton(QStringLiteral("Cancelar"));
  setPdvRole(_cancel, "text");
  _save = new QPushButton(QStringLiteral("Salvar banner"));
  setPdvRole(_save, "filled");
  // Turning off autoDefault stops Enter in a field from pressing a button, so the `returnPressed`
  // handlers alone decide.
  for (QPushButton* b : {_cancel, _save}) b->setAutoDefault(false);
  buttons->addWidget(_cancel);
  buttons->addWidget(_save);
  outer->addLayout(buttons);
  connect(_cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(_save, &QPushButton::clicked, this, &PdvPartnerBannerDialog::save);
  // Toggling shows or hides the fields, so the height is fitted again.
  connect(_enabled, &QCheckBox::toggled, this, [this] {
    showSwitch();
    fitHeight();
  });
  _busy->addControl(_enabled);
  _busy->addControl(_save);
  _busy->addControl(_cancel);

  showSwitch();
  fitHeight();
  // Centres the dialog over the parent's top-level window.
  if (parent) {
    QWidget* window = parent->window();
    move(window->mapToGlobal(window->rect().center()) - QPoint(width() / 2, height() / 2));
  }
  (_enabled->isChecked() ? static_cast<QWidget*>(nameField()) : static_cast<QWidget*>(_enabled))->setFocus();
}

QLineEdit* PdvPartnerBannerDialog::nameField() const { return _nameField->edit(); }
QLineEdit* PdvPartnerBannerDialog::logoField() const { return _logoField->edit(); }
QLineEdit* PdvPartnerBannerDialog::phoneField() const { return _phoneField->edit(); }
QLineEdit* PdvPartnerBannerDialog::whatsappField() const { return _whatsappField->edit(); }
QLineEdit* PdvPartnerBannerDialog::siteField() const { return _siteField->edit(); }
QLineEdit* PdvPartnerBannerDialog::messageField() const { return _messageField->edit(); }
bool PdvPartnerBannerDialog::saving() const { return _busy->busy(); }

void PdvPartnerBannerDialog::showSwitch() {
  const bool on = _enabled->isChecked();
  _subtitle->setText(on ? QStringLiteral("Sim") : QStringLiteral("Nao - visual original"));
  // When the banner is off the fields are hidden, but their values are still saved.
  _fields->setVisible(on);
}

void PdvPartnerBannerDialog::fitHeight() {
  // As tall as the content needs, within the window it belongs to (the rest scrolls).
  QWidget* content = _scroll->widget();
  content->adjustSize();
  // Fixed 144 pixels added around the scrolled content. For example, content 500 high wants 644.
  const int chrome = 22 + 18 + 12 * 2 + 30 + 50;
  int wanted = content->sizeHint().height() + chrome;
  const QWidget* owner = parentWidget() ? parentWidget()->window() : nullptr;
  // Room for the window manager's title bar and a margin above and below.
  const int room = owner ? owner->height() - 110 : 660;
  // Clamped between 260 and the room. With an owner 700 high, room is 590, so 644 becomes 590.
  // With an owner 300 high, room is 190 and the floor of 260 still applies.
  setFixedHeight(std::max(260, std::min(wanted, room)));
}

void PdvPartnerBannerDialog::setError(const QString& text) {
  _error->setText(text);
  _error->setVisible(!text.isEmpty());
  // Scrolls the error into view, since it sits under the fields.
  if (!text.isEmpty()) pdvRevealInScroll(_scroll, {_error});
}

void PdvPartnerBannerDialog::save() {
  // A second Enter or click during a save does nothing.
  if (_busy->busy()) return;
  const bool on = _enabled->isChecked();
  auto value = [](const PdvField* f) { return text::trim(f->text().toStdString()); };
  const std::string name = value(_nameField), logo = value(_logoField);
  setPdvErrorOutline(nameField(), false);
  setPdvErrorOutline(logoField(), false);
  // A name is required only when the banner is switched on.
  if (on && name.empty()) {
    setError(QStringLiteral("Informe o nome comercial do parceiro."));
    setPdvErrorOutline(nameField(), true);
    nameField()->setFocus();
    return;
  }
  // A bad logo link blocks saving even when the banner is off. The outline and focus are used only
  // when it is on, because the fields are hidden otherwise.
  if (!logo.empty() && !partner_banner::validLogo(logo)) {
    setError(QStringLiteral("O link da logo precisa usar HTTPS valido."));
    if (on) {
      setPdvErrorOutline(logoField(), true);
      logoField()->setFocus();
    }
    return;
  }
  setError(QString());
  // All keys are written even when the banner is switched off, so turning it back on restores the
  // same texts.
  Json values = {
      {"company_banner_enabled", on ? "true" : "false"},
      {"company_banner_name", name},
      {"company_banner_logo", logo},
      {"company_banner_phone", value(_phoneField)},
      {"company_banner_whatsapp", value(_whatsappField)},
      {"company_banner_site", value(_siteField)},
      {"company_banner_message", value(_messageField)},
  };
  LocalStore& store = _services.store();
  // The worker gets copies of the operator and the values. Success calls `accept`, which makes
  // `configure` report true.
  _busy->run([&store, operatorId = _operatorId, values] { store.saveCompanyPreferences(operatorId, values); },
             [this] { accept(); },
             [this](const std::string& error) {
               // On failure the dialog stays open with the error, so the operator can retry or
               // cancel.
               setError(QStringLiteral("Falha ao salvar: ") + QString::fromStdString(error));
             });
}

}  // namespace velmora::shell
