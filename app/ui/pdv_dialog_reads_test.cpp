#include "app/ui/pdv_dialog_reads.h"

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "testkit/ui_testing.h"

using namespace velmora::ui;
using velmora::testkit::typeAt;
using velmora::testkit::waitUntil;

// A dialog with a text field: what a person types reaches it as typed, in order; a read
// reaches only `onRead`.
TEST(PdvDialogReads, AReadGoesToItsHandlerAndAPersonsKeysToTheDialogInOrder) {
  // Each step types its keys `gap` ms apart, a second after the step before.
  struct Step {
    QString keys;
    unsigned long gap;
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
    QString field;
    QStringList reads;
  } cases[] = {
      {"a read", {{"7891000100103\r", 5}}, "", {"7891000100103"}},
      {"a read with letters and capitals", {{"Abc-12\r", 3}}, "", {"Abc-12"}},
      {"typed by a person", {{"abc", 300}}, "abc", {}},
      {"a name typed, then a read", {{"ab", 300}, {"789\r", 5}}, "ab", {"789"}},
      {"a read, then a name", {{"789\r", 5}, {"xy", 300}}, "xy", {"789"}},
      {"two keys together and Enter: too short for a code", {{"12\r", 5}}, "12", {}},
      {"a fast run whose Enter comes late", {{"789", 5}, {"\r", 0}}, "789", {}},
      {"a fast run cut by Backspace", {{"789\b\r", 5}}, "78", {}},
      {"a pause inside the run", {{"78", 5}, {"9\r", 5}}, "789", {}},
  };
  QWidget owner;
  owner.resize(600, 400);
  owner.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&owner));
  unsigned long at = 1000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QDialog dialog(&owner);
    auto* field = new QLineEdit(&dialog);
    (new QVBoxLayout(&dialog))->addWidget(field);
    QStringList reads;
    new PdvDialogReads(&dialog, [&](const QString& read) { reads << read; });
    int entered = 0;
    QObject::connect(field, &QLineEdit::returnPressed, [&] { ++entered; });
    dialog.show();
    dialog.activateWindow();
    field->setFocus();
    ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == field; }));
    int enters = 0;
    for (const Step& step : c.steps) {
      typeAt(step.keys, at, step.gap);
      at += 1000;
      enters += step.keys.count(u'\r');
    }
    // Keys held with nothing after them go on once the gap has passed.
    EXPECT_TRUE(waitUntil([&] { return field->text() == c.field; }, 2000)) << field->text().toStdString();
    EXPECT_EQ(reads, c.reads);
    // Enter reaches the dialog unless it ended a read.
    EXPECT_EQ(entered, enters - static_cast<int>(c.reads.size()));
  }
}
