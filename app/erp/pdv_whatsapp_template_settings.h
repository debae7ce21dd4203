#pragma once
// PdvWhatsappTemplateSettings: the dialog "Mensagens padrão do WhatsApp ERP", where the
// company's message template of each document category is edited, previewed on sample
// values, saved or restored to its default. Reads and writes run off the UI thread, one
// at a time (the busy flag); every failure stays in the dialog's red line.
#include <QDialog>

#include <functional>
#include <string>

class QComboBox;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace velmora {

class AppServices;
namespace ui {
class PdvBusy;
}

class PdvWhatsappTemplateSettings : public QDialog {
 public:
  // Shows the dialog over `screen` as a modal dialog that a click beside it does not
  // close; `closed` runs when it closes.
  static PdvWhatsappTemplateSettings* open(QWidget* screen, AppServices& services, std::function<void()> closed = {});

  PdvWhatsappTemplateSettings(QWidget* parent, AppServices& services);

  bool busy() const;
  bool loaded() const { return _loaded; }
  std::string category() const { return _category; }
  QString error() const;
  QString notice() const;
  QString preview() const;

  void _load();
  void _save();
  void _reset();

 private:
  void chooseCategory(int index);
  void setError(const QString& text);
  void setNotice(const QString& text);
  void updatePreview();
  void updateProgress();

  AppServices& _services;
  std::string _category = "orcamento";
  bool _loaded = false;
  ui::PdvBusy* _busy = nullptr;
  QComboBox* _kind = nullptr;
  QPlainTextEdit* _text = nullptr;
  QLabel* _preview = nullptr;
  QLabel* _error = nullptr;
  QLabel* _notice = nullptr;
  QProgressBar* _progress = nullptr;
};

}  // namespace velmora
