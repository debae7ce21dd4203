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
// A place kept on a page for a panel another part of the app provides, named
// "pdvSlot_<name>": empty and hidden, so the operator sees nothing of it.
QWidget* pdvPanelSlot(const QString& name);

// A view of one read's outcome: a thin progress bar while the read runs off the UI
// thread, "Erro ao consultar dados locais: <falha>" when it failed, else what was built
// from it. Every change of the refresh counter reads again; only the newest read shows.
class PdvReadView : public QWidget {
 public:
  // Starts the read again (the refresh counter does this by itself).
  virtual void reload() = 0;
  bool pending() const { return _pending; }
  // What is shown now: the progress bar, the error text or the built content.
  QWidget* shown() const { return _shown; }

 protected:
  PdvReadView(AppWorkspaceState& state, QWidget* parent);
  // Runs `read` off the UI thread; what it returns makes the content on the UI thread.
  void load(std::function<std::function<QWidget*()>()> read);

 private:
  void display(QWidget* widget);

  QVBoxLayout* _layout;
  QWidget* _shown = nullptr;
  int _generation = 0;
  bool _pending = false;
};

// The rows of one read, and `build` of them.
class PdvQueryView : public PdvReadView {
 public:
  PdvQueryView(AppWorkspaceState& state, std::function<std::vector<Json>()> read,
               std::function<QWidget*(const std::vector<Json>&)> build, QWidget* parent = nullptr);
  void reload() override;

 private:
  std::function<std::vector<Json>()> _read;
  std::function<QWidget*(const std::vector<Json>&)> _build;
};

// The keyboard of a dialog's form: Enter in a field moves to the next one and, in the
// last, presses `submit` (the dialog's default button never takes an Enter from them).
void chainPdvFields(const std::vector<QLineEdit*>& fields, QPushButton* submit);

}  // namespace velmora::shell
