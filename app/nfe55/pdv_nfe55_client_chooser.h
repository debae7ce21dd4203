#pragma once
// "Selecionar destinatário da NF-e": the client chooser of the NF-e 55 issue dialog. A
// search field (Enter searches), a status line and the list of up to 25 clients; choosing
// a row (double click or Enter) hands it over and closes the chooser. "Cancelar" or
// Escape close it and change nothing. The read runs off the UI thread and its rows are
// dropped when the chooser has closed meanwhile.
#include <QDialog>

#include <functional>

#include "app/common/json.h"

class QLabel;
class QLineEdit;
class QListView;

namespace velmora {

class AppServices;
class PdvNfe55ClientChooserModel;

class PdvNfe55ClientChooser : public QDialog {
  Q_OBJECT

 public:
  PdvNfe55ClientChooser(AppServices& services, QWidget* owner, std::function<void(const Json& client)> chosen);

  void search();
  // Hands the row over and closes.
  void choose(int row);
  QString status() const;
  PdvNfe55ClientChooserModel* model() const { return _model; }
  QLineEdit* searchField() const { return _search; }
  QListView* list() const { return _list; }

 private:
  AppServices& _services;
  std::function<void(const Json&)> _chosen;
  PdvNfe55ClientChooserModel* _model;
  QLineEdit* _search = nullptr;
  QLabel* _status = nullptr;
  QListView* _list = nullptr;
};

}  // namespace velmora
