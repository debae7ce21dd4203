#pragma once
// PdvProductForm: the dialog in which an operator creates or edits one product (code,
// description, price, stock, unit, fiscal codes, active flag, picture and the local
// brand, category and preferred supplier). It only collects and validates: "Salvar
// produto" closes it with the 19 texts of `result()`, and the caller saves them. The one
// thing it writes itself is the copy of a chosen picture (ProductStore::copyProductImage).
//
// The company's tax defaults are read off the UI thread when it opens; while "Usar padrão
// fiscal da empresa" is on they fill fields 7 to 12, read-only. A failed read turns the
// defaults off silently.
#include <QDialog>
#include <QPointer>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "app/common/json.h"
#include "app/registers/pdv_register_entry_points.h"

class QBoxLayout;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace velmora {

class AppServices;

class PdvProductForm : public QDialog {
 public:
  static constexpr int kFields = 13;
  static constexpr int kResultSize = 19;

  // `product` is the row to edit (as productsWithLocalClassification lists it), or none
  // for a new product; the lists are PdvAuxCadastrosStore::list rows.
  PdvProductForm(AppServices& services, const std::optional<Json>& product, const std::vector<Json>& brands,
                 const std::vector<Json>& categories, const std::vector<Json>& suppliers, QWidget* parent = nullptr);

  // Opens the form as a modal dialog over `parent` (deleted when it closes); `done` gets
  // the 19 texts, or none when it was cancelled.
  static PdvProductForm* open(QWidget* parent, AppServices& services, const std::optional<Json>& product,
                              const std::vector<Json>& brands, const std::vector<Json>& categories,
                              const std::vector<Json>& suppliers, PdvRegisterEntryPoints::ProductFormDone done);

  // The 19 texts once "Salvar produto" accepted the fields: 0-12 the trimmed fields,
  // 13 use company defaults, 14 active ("true"/"false"), 15 picture path, 16-18 brand,
  // category and supplier ids (empty for none).
  const std::optional<std::vector<std::string>>& result() const { return _result; }

  // Runs the checks, showing each message under its field; empty when all pass.
  bool validate();
  // "Salvar produto": nothing while a picture is being copied; otherwise validates and
  // accepts with the result.
  void save();

  QLineEdit* field(int index) const { return _fields[index]; }
  // The message under a field ("" when none).
  QString fieldError(int index) const;
  QCheckBox* defaultsBox() const { return _useDefaults; }
  QCheckBox* activeBox() const { return _active; }
  QComboBox* brandChoice() const { return _relations[0]; }
  QComboBox* categoryChoice() const { return _relations[1]; }
  QComboBox* supplierChoice() const { return _relations[2]; }
  QLabel* missingCodesWarning() const { return _warning; }
  QPushButton* pictureButton() const { return _pictureButton; }
  bool defaultsLoaded() const { return _defaultsLoaded; }
  bool picking() const { return _picking; }
  const std::string& picturePath() const { return _picturePath; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  // Tab follows the form as laid out (two columns, fields two to a row), not the order
  // the fields were made in.
  bool focusNextPrevChild(bool next) override;

 private:
  QWidget* fieldBlock(int index, const QString& label, QWidget* parent);
  QComboBox* relationChoice(const std::vector<Json>& list, const std::string& current, QWidget* parent);
  void fillDefaults();
  void setUseDefaults(bool on);
  // Fields 7 to 12 read-only while the defaults are on (and the warning follows).
  void setReadOnlyCodes(bool on);
  void refreshWarning();
  void refreshPicture();
  void pickPicture();
  void setError(int index, const QString& message);

  AppServices& _services;
  bool _editing;
  std::array<QLineEdit*, kFields> _fields{};
  std::array<QLabel*, kFields> _errors{};
  std::array<QComboBox*, 3> _relations{};
  QCheckBox* _useDefaults = nullptr;
  QCheckBox* _active = nullptr;
  QLabel* _warning = nullptr;
  QLabel* _picture = nullptr;
  QPushButton* _pictureButton = nullptr;
  QBoxLayout* _columns = nullptr;
  Json _defaults = Json::object();
  bool _defaultsLoaded = false;
  bool _picking = false;
  std::string _picturePath;
  std::optional<std::vector<std::string>> _result;
};

}  // namespace velmora
