#pragma once
// The partner banner: an optional strip at the top of the sale tab that advertises a
// partner business (logo, name, short message, up to three contact lines), off by
// default and set per company through `configure`.
//
// Placing it (the workspace's sale layout): the first widget of the sale column, above
// the status message, given the workspace's refresh counter:
//   auto* banner = new SorvanePartnerBanner(services, refreshCounter);
//   column->addWidget(banner);
//   ... banner->setRefreshCounter(counter) whenever the counter moves ...
// It hides itself (taking no room) until the company preferences arrive and whenever
// the banner is switched off, and lays itself out compact below 650 pixels of width.
// The header's "Banner do parceiro - configurar" button runs
//   SorvanePartnerBanner::configure(this, services, operatorId, [](bool saved) { if (saved) ++counter; });
#include <QDialog>
#include <QLabel>
#include <QWidget>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "app/shell/partner_logo_cache.h"

class QCheckBox;
class QFrame;
class QHBoxLayout;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace velmora {
class AppServices;
}

namespace velmora::ui {
class PdvBusy;
class PdvField;
}

namespace velmora::shell {


// A one-line label that cuts its text with an ellipsis at its width. It draws with its
// own font and colour, which the application's style sheet never replaces (a theme
// change re-polishes every widget and would give a QLabel back the font it had first).
class PdvElidedLabel : public QLabel {
 public:
  PdvElidedLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent = nullptr);
  void setFullText(const QString& text);
  QString fullText() const { return _text; }
  void setLabelFont(const QFont& font);
  const QFont& labelFont() const { return _font; }
  // The text as drawn at the current width.
  QString shownText() const;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString _text;
  QFont _font;
  QColor _color;
};

// The logo of the tile: the cached logo of an address, fetched first when needed (off the
// UI thread; the result is applied only while this widget exists and only for the
// address it still shows). While it reads, when there is no file, when the address
// fails the rule and when the file is no image, it shows the shop-front icon.
class LocalCachedLogo : public QWidget {
 public:
  LocalCachedLogo(AppServices& services, const platform::HttpLimits& limits, QWidget* parent = nullptr);
  ~LocalCachedLogo() override;

  // Reads again when the address (trimmed) changes.
  void setAddress(const QString& address);
  QString address() const { return _address; }
  bool reading() const { return _reading; }
  // True when a decoded logo is shown.
  bool showsLogo() const { return !_logo.isNull(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void read();

  AppServices& _services;
  platform::HttpLimits _limits;
  QString _address;
  QImage _logo;
  bool _reading = false;
  int _generation = 0;
  std::shared_ptr<std::atomic<bool>> _cancel;
};

class SorvanePartnerBanner : public QWidget {
 public:
  // Below this width the banner is compact.
  static constexpr int kWideFrom = 650;

  // `logoLimits`: the logo fetch's limits (tests shorten them).
  SorvanePartnerBanner(AppServices& services, int refreshCounter = 0, QWidget* parent = nullptr,
                       const platform::HttpLimits& logoLimits = partner_banner::kLogoLimits);

  // Reads the company preferences again when the counter changes.
  void setRefreshCounter(int counter);
  int refreshCounter() const { return _refreshCounter; }

  // Switched on and its preferences arrived (it is shown).
  bool active() const { return _active; }
  bool compact() const { return _compact; }
  // The contact texts in order ("Tel. …", "WhatsApp …", the site), the non-empty ones.
  QStringList contactTexts() const { return _contacts; }
  QString nameText() const;
  QString messageText() const;
  // The joined contacts under the name (compact), or nullptr while not shown.
  PdvElidedLabel* compactContacts() const;
  // The column of contact lines on the right (wide), or nullptr while not shown.
  QWidget* contactColumn() const;
  LocalCachedLogo* logo() const { return _logo; }

  // The logo address rule.
  static bool validLogo(const QString& text);

  // Opens the dialog "Banner do parceiro - Sorvane" over `context` once the company
  // preferences are read (off the UI thread). `done` gets true when the operator saved,
  // false otherwise (also when `context` is gone before the dialog opens, or the
  // preferences could not be read, which shows the failure).
  // `done` runs once, on the UI thread; when `context` goes first it runs while `context`
  // is being destroyed, so it must not touch `context` then.
  static void configure(QWidget* context, AppServices& services, const std::string& operatorId,
                        std::function<void(bool)> done);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void readPreferences();
  void apply(const std::map<std::string, std::string>& preferences);
  void arrange();

  AppServices& _services;
  int _refreshCounter;
  int _readGeneration = 0;
  bool _active = false;
  bool _compact = false;
  QStringList _contacts;
  QHBoxLayout* _row;
  QFrame* _tile;
  LocalCachedLogo* _logo;
  PdvElidedLabel* _caption;
  PdvElidedLabel* _name;
  PdvElidedLabel* _message;
  PdvElidedLabel* _joinedContacts;
  QFrame* _divider;
  QWidget* _contactColumn;
  QVBoxLayout* _contactRows;
};

// The dialog of `configure` (exposed for tests).
class PdvPartnerBannerDialog : public QDialog {
 public:
  // `preferences`: the company preferences as {key: text}.
  PdvPartnerBannerDialog(AppServices& services, const std::string& operatorId,
                         const std::map<std::string, std::string>& preferences, QWidget* parent);

  QCheckBox* enabledSwitch() const { return _enabled; }
  QLabel* switchSubtitle() const { return _subtitle; }
  QLineEdit* nameField() const;
  QLineEdit* logoField() const;
  QLineEdit* phoneField() const;
  QLineEdit* whatsappField() const;
  QLineEdit* siteField() const;
  QLineEdit* messageField() const;
  QWidget* fieldsBlock() const { return _fields; }
  QString errorText() const { return _error->text(); }
  QPushButton* saveButton() const { return _save; }
  QPushButton* cancelButton() const { return _cancel; }
  bool saving() const;

  void save();

 private:
  void showSwitch();
  void setError(const QString& text);
  void fitHeight();

  AppServices& _services;
  std::string _operatorId;
  ui::PdvBusy* _busy;
  QCheckBox* _enabled;
  QLabel* _subtitle;
  QWidget* _fields;
  ui::PdvField* _nameField;
  ui::PdvField* _logoField;
  ui::PdvField* _phoneField;
  ui::PdvField* _whatsappField;
  ui::PdvField* _siteField;
  ui::PdvField* _messageField;
  QLabel* _error;
  QPushButton* _save;
  QPushButton* _cancel;
  QScrollArea* _scroll;
};

}  // namespace velmora::shell
