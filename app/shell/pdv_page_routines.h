#pragma once
// The view behind AppWorkspaceState::query: a store read shown with its progress and
// error, read again whenever the workspace's refresh counter changes.
#include <QWidget>

#include <functional>
#include <vector>

#include "app/common/json.h"

class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace velmora::shell {

class AppWorkspaceState;

// What a list shows while its read runs: a thin moving bar, centred.
QWidget* pdvQueryProgress();

class PdvQueryView : public QWidget {
 public:
  PdvQueryView(AppWorkspaceState& state, std::function<std::vector<Json>()> read,
               std::function<QWidget*(const std::vector<Json>&)> build, QWidget* parent = nullptr);

  // Starts the read again (the refresh counter does this by itself).
  void reload();
  bool pending() const { return _pending; }
  // What is shown now: the progress bar, the error text or the builder's content.
  QWidget* shown() const { return _shown; }

 private:
  void show(QWidget* widget);

  std::function<std::vector<Json>()> _read;
  std::function<QWidget*(const std::vector<Json>&)> _build;
  QVBoxLayout* _layout;
  QWidget* _shown = nullptr;
  int _generation = 0;
  bool _pending = false;
};

// The keyboard of a dialog's form: Enter in a field moves to the next one and, in the
// last, presses `submit` (the dialog's default button never takes an Enter from them).
void chainPdvFields(const std::vector<QLineEdit*>& fields, QPushButton* submit);

}  // namespace velmora::shell
