// The keyboard's way back when a dialog closes: to the control that opened it, else to
// the first control of its page; never to the window's first control (the top bar).
#include "app/ui/pdv_focus_return.h"

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/ui/pdv_design.h"
#include "app/ui/pdv_feedback.h"
#include "app/ui/pdv_page_routines.h"
#include "testkit/ui_testing.h"

using namespace velmora::ui;
using velmora::testkit::waitUntil;

namespace {

// A window laid out as the workspace is: a top bar button, then a page whose first field
// is "busca", then the opener and one more button.
struct ReturnWindow {
  ReturnWindow() {
    auto* column = new QVBoxLayout(&window);
    top = new QPushButton("Topo");
    column->addWidget(top);
    page = new PdvFocusScope;
    auto* inside = new QVBoxLayout(page);
    search = new QLineEdit;
    search->setObjectName("busca");
    inside->addWidget(search);
    opener = new QPushButton("Abrir");
    inside->addWidget(opener);
    inside->addWidget(new QPushButton("Depois"));
    column->addWidget(page);
  }
  QWidget window;
  QPushButton* top = nullptr;
  PdvFocusScope* page = nullptr;
  QLineEdit* search = nullptr;
  QPointer<QPushButton> opener;
};

QWidget* keyboardAt() { return QApplication::focusWidget(); }

std::string nameOf(QWidget* w) {
  if (!w) return "(nenhum)";
  if (auto* b = qobject_cast<QPushButton*>(w)) return b->text().toStdString();
  return (w->objectName() + ":" + w->metaObject()->className()).toStdString();
}

// The dialog on screen, if any.
QDialog* shownDialog() {
  for (QWidget* top : QApplication::topLevelWidgets())
    if (auto* d = qobject_cast<QDialog*>(top); d && d->isVisible()) return d;
  return nullptr;
}

}  // namespace

// Each kind of dialog, closed by Escape, with its opener left alone, deleted, hidden or
// disabled meanwhile (a page read again, a busy action): the keyboard is back at the
// opener, else at the page's first field, and the next Tab stays in the page.
TEST(PdvFocusReturn, EveryDialogGivesTheKeyboardBackToItsOpenerOrToThePageStart) {
  const std::vector<std::pair<const char*, std::function<void(QWidget*)>>> dialogs{
      {"pdvError", [](QWidget* owner) { pdvError(owner, "Falha", "Não foi possível salvar."); }},
      {"pdvAsk", [](QWidget* owner) { pdvAsk(owner, "Confirmar", "Continuar?", {"Não", "Sim"}); }},
      {"pdvAskDestructive",
       [](QWidget* owner) { pdvAskDestructive(owner, "Descartar", "Descartar a venda?", {"Voltar", "Descartar"}); }},
      {"promptFields", [](QWidget* owner) { promptFields(owner, "Valor", {"Valor (R$)"}, {"0,00"}, {}); }},
      // An area's own dialog, as Qt's print and file dialogs are.
      {"QDialog",
       [](QWidget* owner) {
         auto* d = new QDialog(owner);
         d->setAttribute(Qt::WA_DeleteOnClose);
         new QVBoxLayout(d);
         d->layout()->addWidget(new QPushButton("Ok"));
         d->open();
       }},
  };
  enum class Fate { Stays, Deleted, Hidden, Disabled };
  const std::vector<std::pair<const char*, Fate>> fates{
      {"fica", Fate::Stays}, {"apagado", Fate::Deleted}, {"oculto", Fate::Hidden}, {"desativado", Fate::Disabled}};
  for (const auto& [kind, open] : dialogs) {
    for (const auto& [fateName, fate] : fates) {
      SCOPED_TRACE(std::string(kind) + " / " + fateName);
      ReturnWindow w;
      w.window.show();
      w.window.activateWindow();
      ASSERT_TRUE(QTest::qWaitForWindowActive(&w.window));
      w.opener->setFocus();
      ASSERT_EQ(keyboardAt(), w.opener.data());

      open(&w.window);
      QDialog* dialog = nullptr;
      ASSERT_TRUE(waitUntil([&] { return (dialog = shownDialog()) && QApplication::activeWindow() == dialog; }));
      if (fate == Fate::Deleted) delete w.opener.data();
      if (fate == Fate::Hidden) w.opener->hide();
      if (fate == Fate::Disabled) w.opener->setEnabled(false);
      QPointer<QDialog> closing(dialog);
      QTest::keyClick(dialog->focusWidget() ? dialog->focusWidget() : dialog, Qt::Key_Escape);
      ASSERT_TRUE(waitUntil([&] { return !closing || !closing->isVisible(); }));
      // The window back in front, as the desktop brings it once the dialog over it closed:
      // Qt gives the focus to what the window keeps, else to its first control.
      w.window.activateWindow();
      ASSERT_TRUE(QTest::qWaitForWindowActive(&w.window));

      QWidget* expected = fate == Fate::Stays ? static_cast<QWidget*>(w.opener.data()) : w.search;
      EXPECT_TRUE(waitUntil([&] { return keyboardAt() == expected; }, 3000))
          << "keyboard at " << nameOf(keyboardAt()) << ", expected " << nameOf(expected);
      if (!keyboardAt()) continue;
      QTest::keyClick(keyboardAt(), Qt::Key_Tab);
      EXPECT_TRUE(w.page->isAncestorOf(keyboardAt())) << "Tab went to " << nameOf(keyboardAt());
    }
  }
}

// A chooser with an event loop of its own (the system's file dialog) gives the keyboard
// back when it returns, whatever it answered.
TEST(PdvFocusReturn, AChooserWithItsOwnLoopGivesTheKeyboardBack) {
  ReturnWindow w;
  w.window.show();
  w.window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&w.window));
  w.opener->setFocus();
  // The opener goes while the chooser is open.
  const int answer = pdvAskKeepingFocus(w.opener.data(), [&] {
    delete w.opener.data();
    return 7;
  });
  EXPECT_EQ(answer, 7);
  EXPECT_EQ(keyboardAt(), w.search);
}
