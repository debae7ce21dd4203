#pragma once
// What every page of the workspace is built with: the page context (the status message,
// the refresh counter, the signed-in operator's rights and the routines every page uses:
// a heading, a store read shown with its state, a store change off the UI thread), the
// view behind `query` and the form prompts.
#include <QObject>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/common/json.h"

class QDialog;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace velmora::ui {

// The workspace as its pages see it. The frame (AppWorkspaceState) derives from it;
// a page takes a PdvPageContext& and never the frame itself, and a page's test hands in
// a small context of its own.
class PdvPageContext : public QObject {
  Q_OBJECT
 public:
  explicit PdvPageContext(QObject* parent = nullptr) : QObject(parent) {}

  int refreshCounter() const { return _refreshCounter; }
  const QString& message() const { return _message; }
  void setMessage(const QString& message);
  // Raises the refresh counter by one: every list that watches it reads the store again.
  void raiseRefresh();

  // The signed-in operator's id, and whether the permission map holds true for `code`.
  virtual std::string operatorId() const = 0;
  virtual bool can(const std::string& code) const = 0;
  // The widget the pages' dialogs open over, and whether it is shown.
  virtual QWidget* dialogOwner() const = 0;
  virtual bool shown() const = 0;
  // A tab switch, refused with the frame's message when the tab's permission is not held.
  virtual void goMenu(int tab) = 0;

  // A title row: the title in the large title style, then `extra` when given, then a
  // tonal "Novo" button running `action` when given.
  QWidget* heading(const QString& title, QWidget* extra = nullptr, std::function<void()> action = {});
  // A store read shown with its state: a thin progress bar while pending, "Erro ao
  // consultar dados locais: <falha>" on failure, else `build` of its rows. Read again
  // whenever the refresh counter changes.
  QWidget* query(std::function<std::vector<Json>()> read, std::function<QWidget*(const std::vector<Json>&)> build);
  // One store change off the UI thread, on the operator lane (the operator waits for
  // it): "Operação salva no banco local." and the refresh counter raised, or "Erro:
  // <falha>" (nothing else) in the status message. `afterStored`, when given, is a step
  // on the UI thread after the stored change (a print): the success message and the
  // raised counter come after it; it catches its own failures.
  void run(std::function<void()> action, std::function<void()> afterStored = {});

 Q_SIGNALS:
  void messageChanged(const QString& message);
  void refreshChanged(int counter);

 protected:
  int _refreshCounter = 0;
  QString _message;
};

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

  // Options for lists that read again on every keystroke: what the last finished read
  // showed stays while a newer read runs (the progress bar shows only until the first
  // read has finished); and the text put before a failure in place of "Erro ao
  // consultar dados locais: ".
  void setKeepShownWhileLoading(bool keep) { _keepShown = keep; }
  void setFailurePrefix(const QString& prefix) { _failurePrefix = prefix; }

 protected:
  PdvReadView(PdvPageContext& context, QWidget* parent);
  // Runs `read` off the UI thread; what it returns makes the content on the UI thread (or
  // gives back the content shown, brought up to date).
  void load(std::function<std::function<QWidget*()>()> read);

 private:
  void display(QWidget* widget);

  QVBoxLayout* _layout;
  QWidget* _shown = nullptr;
  int _generation = 0;
  bool _pending = false;
  bool _keepShown = false;
  bool _finishedOnce = false;
  QString _failurePrefix = QStringLiteral("Erro ao consultar dados locais: ");
};

// The rows of one read, and `build` of them.
class PdvQueryView : public PdvReadView {
 public:
  PdvQueryView(PdvPageContext& context, std::function<std::vector<Json>()> read,
               std::function<QWidget*(const std::vector<Json>&)> build, QWidget* parent = nullptr);
  void reload() override;

 private:
  std::function<std::vector<Json>()> _read;
  std::function<QWidget*(const std::vector<Json>&)> _build;
};

// The keyboard of a dialog's form: Enter in a field moves to the next one and, in the
// last, presses `submit` (the dialog's default button never takes an Enter from them).
void chainPdvFields(const std::vector<QLineEdit*>& fields, QPushButton* submit);

// A dialog of labelled text fields (obscured when the label holds "senha"), with
// "Cancelar" and "Salvar"; a field given an initial value opens with it selected
// (pdvStartWith), so what the operator types replaces it. `done` gets the fields'
// trimmed texts in label order, or none when the operator cancels or closes it; it runs
// only while `context` exists.
QDialog* promptFields(QWidget* context, const QString& title, const QStringList& labels, const QStringList& initial,
                      std::function<void(std::optional<QStringList>)> done);

}  // namespace velmora::ui
