#include "app/ui/pdv_feedback.h"

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <atomic>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/common/background.h"
#include "app/ui/pdv_design.h"
#include "testkit/ui_testing.h"

using namespace velmora::ui;
using velmora::testkit::buttonByText;
using velmora::testkit::typeAt;
using velmora::testkit::waitUntil;

// Disabling the action's control that holds the keyboard moves the focus on; it comes
// back when the action ends, unless the operator put it elsewhere meanwhile.
TEST(PdvBusy, TheControlThatHeldTheKeyboardGetsItBackWhenTheActionEnds) {
  QWidget screen;
  auto* column = new QVBoxLayout(&screen);
  auto* save = new QPushButton("Salvar PDF");
  auto* other = new QPushButton("Fechar");
  auto* field = new QLineEdit;
  column->addWidget(save);
  column->addWidget(other);
  column->addWidget(field);
  auto* busy = new PdvBusy(&screen);
  busy->addControl(save);
  screen.show();
  screen.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&screen));

  save->setFocus();
  ASSERT_TRUE(busy->begin());
  EXPECT_NE(QApplication::focusWidget(), save);
  busy->end();
  EXPECT_EQ(QApplication::focusWidget(), save);

  ASSERT_TRUE(busy->begin());
  field->setFocus();
  busy->end();
  EXPECT_EQ(QApplication::focusWidget(), field);
}

TEST(PdvBusy, DisablesItsControlsAndIgnoresASecondStart) {
  QWidget screen;
  auto* button = new QPushButton("Salvar", &screen);
  auto* busy = new PdvBusy(&screen);
  busy->addControl(button);
  std::vector<bool> changes;
  busy->onChange([&](bool b) { changes.push_back(b); });

  std::atomic<bool> release{false};
  std::atomic<int> runs{0};
  int applied = 0;
  auto work = [&] {
    ++runs;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return 7;
  };
  ASSERT_TRUE(busy->run(work, [&](int v) { applied += v; }, {}));
  EXPECT_FALSE(button->isEnabled());
  EXPECT_FALSE(busy->run(work, [&](int v) { applied += v; }, {}));
  release = true;
  ASSERT_TRUE(waitUntil([&] { return !busy->busy(); }));
  EXPECT_EQ(runs.load(), 1);
  EXPECT_EQ(applied, 7);
  EXPECT_TRUE(button->isEnabled());
  EXPECT_EQ(changes, (std::vector<bool>{true, false}));

  // A failure reaches `fail` and clears the flag too.
  std::string failure;
  ASSERT_TRUE(busy->run([]() -> int { velmora::throwState("Banco indisponível."); }, [](int) {},
                        [&](const std::string& e) { failure = e; }));
  ASSERT_TRUE(waitUntil([&] { return !busy->busy(); }));
  EXPECT_EQ(failure, "Banco indisponível.");
}

// The busy bar moves a few times a second while it is on screen and asks for no frame once
// hidden or given a range: a page's read is not slowed by its busy bar's repaints.
TEST(PdvBusyBar, PaintsAFewFramesASecondAndNoneOutOfSight) {
  QWidget screen;
  auto* column = new QVBoxLayout(&screen);
  auto* bar = new PdvBusyBar;
  column->addWidget(bar);
  struct Frames : QObject {
    int count = 0;
    bool eventFilter(QObject*, QEvent* event) override {
      count += event->type() == QEvent::Paint;
      return false;
    }
  } frames;
  bar->installEventFilter(&frames);
  screen.resize(400, 40);
  screen.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&screen));
  // It moves: new frames come without anything else changing.
  ASSERT_TRUE(waitUntil([&] { return frames.count >= 3; }));
  const int before = frames.count;
  QElapsedTimer elapsed;
  elapsed.start();
  QTest::qWait(500);
  const int painted = frames.count - before;
  EXPECT_GE(painted, 1);
  EXPECT_LE(painted, elapsed.elapsed() * PdvBusyBar::kFramesPerSecond / 1000 + 2);
  // Hidden, or with a range, it asks for no frame.
  bar->hide();
  QTest::qWait(50);
  int settled = frames.count;
  QTest::qWait(400);
  EXPECT_EQ(frames.count, settled);
  bar->setRange(0, 10);
  bar->setValue(5);
  bar->show();
  QTest::qWait(100);
  settled = frames.count;
  QTest::qWait(400);
  EXPECT_EQ(frames.count, settled);
}

TEST(PdvBusy, AResultAfterTheScreenClosedIsDropped) {
  auto* screen = new QWidget;
  auto* busy = new PdvBusy(screen);
  std::atomic<bool> release{false};
  bool applied = false;
  busy->run(
      [&] {
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      },
      [&] { applied = true; }, {});
  delete screen;
  release = true;
  // Once the work has ended on the pool, a marker run on a screen that lives is applied
  // after anything the first run could still deliver.
  ASSERT_TRUE(velmora::waitForLanes(std::chrono::milliseconds(60000)));
  QWidget live;
  auto* marker = new PdvBusy(&live);
  bool markerApplied = false;
  ASSERT_TRUE(marker->run([] {}, [&] { markerApplied = true; }, {}));
  ASSERT_TRUE(waitUntil([&] { return markerApplied; }));
  EXPECT_FALSE(applied);
}

TEST(PdvSnackBar, ShowsTheMessageForItsTimeAndANewerOneReplacesIt) {
  QWidget window;
  window.resize(800, 600);
  auto* child = new QWidget(&window);
  showPdvSnackBar(child, "Primeira", 150);
  showPdvSnackBar(child, "Nenhuma atualização disponível.", 150);
  QLabel* bar = pdvSnackBar(child);
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->text(), QString("Nenhuma atualização disponível."));
  EXPECT_EQ(window.findChildren<QLabel*>("pdvSnackBar").size(), 1);
  EXPECT_GT(bar->y(), 500);
  ASSERT_TRUE(waitUntil([&] { return pdvSnackBar(child) == nullptr; }, 2000));
}

// A failure's line is on the error colour of the active theme, readable; the next plain
// message takes the inverse of the page again.
TEST(PdvSnackBar, AnErrorLineIsOnTheThemesErrorColour) {
  QWidget window;
  window.resize(800, 600);
  struct Case {
    bool light;
    QColor background, text;
  };
  for (const Case& c : {Case{false, pdvPalette(false).negative, QColor("#162B43")},
                        Case{true, pdvPalette(true).errorText, QColor(Qt::white)}}) {
    SCOPED_TRACE(c.light ? "light" : "dark");
    setPdvActiveLight(c.light);
    showPdvErrorSnackBar(&window, "Não foi possível salvar: falha", 1000);
    QLabel* bar = pdvSnackBar(&window);
    ASSERT_NE(bar, nullptr);
    EXPECT_TRUE(bar->property("pdvError").toBool());
    // Beside the text, inside the rounded corners.
    auto background = [bar] { return bar->grab().toImage().pixelColor(10, bar->height() / 2); };
    EXPECT_EQ(background(), c.background);
    EXPECT_TRUE(bar->styleSheet().contains("color:" + c.text.name(), Qt::CaseInsensitive)) << bar->styleSheet().toStdString();
    showPdvSnackBar(&window, "Cadastro salvo com sucesso.", 1000);
    EXPECT_FALSE(bar->property("pdvError").toBool());
    EXPECT_NE(background(), c.background);
  }
  setPdvActiveLight(false);
}

TEST(PdvError, ShowsTitleAndTextAndClosesWithEntendi) {
  QWidget screen;
  bool closed = false;
  QDialog* dialog = pdvError(&screen, "Erro na impressão", "Impressora não encontrada.", [&] { closed = true; });
  EXPECT_EQ(dialog->findChild<QLabel*>("pdvDialogTitle")->text(), QString("Erro na impressão"));
  QLabel* text = dialog->findChild<QLabel*>("pdvDialogText");
  EXPECT_EQ(text->text(), QString("Impressora não encontrada."));
  EXPECT_TRUE(text->textInteractionFlags() & Qt::TextSelectableByMouse);
  EXPECT_TRUE(dialog->windowFlags() & Qt::Popup);
  buttonByText(dialog, "Entendi")->click();
  EXPECT_TRUE(closed);
}

TEST(PdvAsk, ReportsThePressedButtonOrMinusOneAndNothingAfterTheScreenWent) {
  QWidget screen;
  int answer = -2;
  QDialog* dialog =
      pdvAsk(&screen, "Recuperar", "Confirme.", {"Cancelar", "Confirmar recuperação"}, [&](int a) { answer = a; });
  buttonByText(dialog, "Confirmar recuperação")->click();
  EXPECT_EQ(answer, 1);
  dialog = pdvAsk(&screen, "Recuperar", "Confirme.", {"Cancelar", "Confirmar"}, [&](int a) { answer = a; });
  dialog->reject();
  EXPECT_EQ(answer, -1);

  auto* gone = new QWidget;
  answer = -2;
  pdvAsk(gone, "T", "x", {"Ok"}, [&](int a) { answer = a; });
  delete gone;
  EXPECT_EQ(answer, -2);
}

// Long texts wrap inside the dialog: every line of the text shows, however the width
// was clamped, and the dialog ends right under its buttons.
TEST(PdvDialog, ALongWrappedTextShowsWhollyInsideTheDialog) {
  // The app's own font, whose wider letters make the text want more than the dialog's
  // maximum width.
  applyPdvTheme(buildPdvTheme(false));
  QWidget screen;
  screen.resize(1024, 768);
  screen.show();
  const QString path = QStringLiteral(
      "/var/lib/velmora/VelmoraPdvUpdates/5.28.0/download-3f9c2a71be04d85e6a1f0c93b7d24e58/"
      "velmora-pdv-5.28.0-linux-x86_64-instalador-completo.run");
  const QString text = QStringLiteral("Manifesto assinado e SHA-256 do instalador conferidos.\n") + path +
                       QStringLiteral(
                           "\n\nO PDV será fechado para executar o instalador. O caixa precisa estar "
                           "fechado e o banco local será preservado durante a atualização.");
  const std::vector<std::function<QDialog*()>> makers = {
      [&] {
        return pdvAsk(&screen, "Atualização verificada", text, {"Depois", "Instalar e reiniciar"});
      },
      [&] { return pdvError(&screen, "Atualização indisponível", text); },
  };
  for (const auto& make : makers) {
    QDialog* dialog = make();
    ASSERT_TRUE(waitUntil([&] { return dialog->isVisible(); }));
    QCoreApplication::processEvents();
    SCOPED_TRACE(dialog->windowTitle().toStdString());
    for (const char* name : {"pdvDialogTitle", "pdvDialogText"}) {
      QLabel* label = dialog->findChild<QLabel*>(name);
      ASSERT_NE(label, nullptr);
      EXPECT_GE(label->height(), label->heightForWidth(label->width())) << name;
      const QRect inDialog(label->mapTo(dialog, QPoint(0, 0)), label->size());
      EXPECT_TRUE(dialog->rect().contains(inDialog)) << name;
    }
    // No empty band under the buttons: the dialog ends at the layout's bottom margin.
    const QPushButton* last = dialog->findChildren<QPushButton*>().last();
    const int buttonsBottom = last->mapTo(dialog, QPoint(0, last->height())).y();
    EXPECT_EQ(dialog->height() - buttonsBottom, dialog->layout()->contentsMargins().bottom());
    dialog->reject();
  }
}

// The error dialog closes by "Entendi" (Enter on it) or Escape, and stays while the
// application loses the focus (as it may for a moment when another window closes); the
// window takes input again afterwards.
TEST(PdvError, ClosesByEntendiOrEscapeAndOutlivesTheApplicationLosingTheFocus) {
  QWidget screen;
  screen.resize(800, 600);
  auto* behind = new QPushButton("Atrás", &screen);
  behind->setGeometry(20, 500, 120, 40);
  int pressedBehind = 0;
  QObject::connect(behind, &QPushButton::clicked, [&] { ++pressedBehind; });
  screen.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&screen));
  const std::vector<std::pair<const char*, Qt::Key>> ways = {{"Entendi", Qt::Key_Return}, {"Escape", Qt::Key_Escape}};
  for (const auto& [how, key] : ways) {
    SCOPED_TRACE(how);
    bool closed = false;
    QPointer<QDialog> dialog = pdvError(&screen, "Erro na impressão", "Impressora não encontrada.", [&] { closed = true; });
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
    QEvent deactivate(QEvent::ApplicationDeactivate);
    QCoreApplication::sendEvent(qApp, &deactivate);
    QCoreApplication::processEvents();
    ASSERT_FALSE(dialog.isNull());
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_FALSE(closed);
    EXPECT_EQ(QApplication::focusWidget(), buttonByText(dialog, "Entendi"));
    QTest::keyClick(QApplication::focusWidget(), key);
    ASSERT_TRUE(waitUntil([&] { return closed && dialog.isNull(); }, 2000));
    const int before = pressedBehind;
    QTest::mouseClick(behind, Qt::LeftButton);
    EXPECT_EQ(pressedBehind, before + 1);
  }
}

// A scanner's read typed into an error or a question answers nothing: refused with the
// error sound, the dialog stays. A person's keys answer as ever: Enter and Space press
// the focused button, also after a refused read.
TEST(PdvDialog, AScannersReadIsNoAnswerButAPersonsKeysAre) {
  struct Case {
    const char* what;
    std::vector<std::pair<QString, unsigned long>> steps;  // keys and their gap, a second apart
    int sounds;
    bool answered;
  } cases[] = {
      {"a read", {{"7891000100103\r", 5}}, 1, false},
      {"two reads", {{"789\r", 5}, {"ABC-1\r", 5}}, 2, false},
      {"a read, then a person's Enter", {{"7891000100103\r", 5}, {"\r", 0}}, 1, true},
      {"a person's Enter", {{"\r", 0}}, 0, true},
      {"a person's Space", {{" ", 0}}, 0, true},
      {"digits typed slowly, then Enter", {{"12\r", 400}}, 0, true},
  };
  QWidget screen;
  screen.resize(800, 600);
  screen.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&screen));
  int sounds = 0;
  PdvErrorSoundForTesting sound([&] { ++sounds; });
  // The error dialog's "Entendi" and the question's safe first button start with the focus.
  const std::vector<std::pair<const char*, std::function<QDialog*(std::function<void()>)>>> dialogs = {
      {"error", [&](std::function<void()> answered) { return pdvError(&screen, "Falha", "Sem estoque.", answered); }},
      {"question",
       [&](std::function<void()> answered) {
         return pdvAskDestructive(&screen, "Abandonar?", "Os itens serão descartados.", {"Voltar", "Abandonar"},
                                  [answered](int a) {
                                    if (a == 0) answered();
                                  });
       }},
  };
  unsigned long at = 1000;
  for (const auto& [kind, open] : dialogs) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(kind) + ": " + c.what);
      sounds = 0;
      bool answered = false;
      QPointer<QDialog> dialog = open([&] { answered = true; });
      ASSERT_TRUE(waitUntil([&] {
        QWidget* f = QApplication::focusWidget();
        return f && f->window() == dialog;
      }));
      for (const auto& [keys, gap] : c.steps) {
        typeAt(keys, at, gap);
        at += 1000;
      }
      if (c.answered) {
        EXPECT_TRUE(waitUntil([&] { return answered && dialog.isNull(); }, 2000));
      } else {
        QTest::qWait(150);  // past the time held keys wait
        EXPECT_FALSE(answered);
        EXPECT_TRUE(dialog && dialog->isVisible());
      }
      EXPECT_EQ(sounds, c.sounds);
      if (dialog) dialog->reject();
      ASSERT_TRUE(waitUntil([&] { return dialog.isNull(); }));
    }
  }
}
