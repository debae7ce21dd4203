#include "app/ui/pdv_scan_reads.h"

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <memory>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/ui/pdv_feedback.h"
#include "testkit/ui_testing.h"

using namespace velmora::ui;
using velmora::testkit::typeAt;
using velmora::testkit::waitUntil;

namespace {

// Types `steps` (keys and the gap between them, each step a second after the one before)
// into whatever has the focus.
void typeSteps(const std::vector<std::pair<QString, unsigned long>>& steps, unsigned long& at) {
  for (const auto& [keys, gap] : steps) {
    typeAt(keys, at, gap);
    at += 1000;
  }
}

}  // namespace

// Where a place sells reads (the sale screen, the completed sale): a read goes to its
// handler and a person's keys to the field, as typed and in order.
TEST(PdvScanReads, AReadGoesToItsSellerAndAPersonsKeysToTheFieldInOrder) {
  struct Case {
    const char* what;
    std::vector<std::pair<QString, unsigned long>> steps;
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
    pdvSellReads(&dialog, [&](const QString& read) { reads << read; });
    int entered = 0;
    QObject::connect(field, &QLineEdit::returnPressed, [&] { ++entered; });
    dialog.show();
    dialog.activateWindow();
    field->setFocus();
    ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == field; }));
    typeSteps(c.steps, at);
    int enters = 0;
    for (const auto& step : c.steps) enters += step.first.count(u'\r');
    // Keys held with nothing after them go on once the gap has passed.
    EXPECT_TRUE(waitUntil([&] { return field->text() == c.field; }, 2000)) << field->text().toStdString();
    EXPECT_EQ(reads, c.reads);
    // Enter reaches the field unless it ended a read.
    EXPECT_EQ(entered, enters - static_cast<int>(c.reads.size()));
  }
}

// One rule for every window, with no dialog asking for it: a field that takes codes gets
// the read as typed; any other field, button or list gets nothing of it, and the error
// sound says it was refused; a seller takes the reads typed anywhere inside its scope,
// the control keeps what a person typed in it. With the rule off the read lands where
// the focus is.
TEST(PdvScanReads, OneRuleDecidesWhereAReadGoesWhateverHasTheFocus) {
  QWidget owner;
  owner.resize(700, 500);
  auto* sellerArea = new QWidget(&owner);
  auto* sold = new QLineEdit(sellerArea);
  sold->setObjectName("sold");
  (new QVBoxLayout(sellerArea))->addWidget(sold);
  (new QVBoxLayout(&owner))->addWidget(sellerArea);
  QStringList reads;
  pdvSellReads(sellerArea, [&](const QString& read) { reads << read; });
  owner.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&owner));

  QDialog dialog(&owner);
  auto* layout = new QVBoxLayout(&dialog);
  auto* codes = new QLineEdit;
  codes->setObjectName("codes");
  pdvTakesCodes(codes);
  auto* plain = new QLineEdit;
  plain->setObjectName("plain");
  auto* button = new QPushButton("Imprimir");
  button->setObjectName("button");
  button->setDefault(true);
  auto* list = new QListWidget;
  list->setObjectName("list");
  list->addItems({"1 Maria", "7 João", "8 Ana"});
  for (QWidget* w : std::initializer_list<QWidget*>{codes, plain, button, list}) layout->addWidget(w);
  int pressed = 0, activated = 0, codeEnters = 0, plainEnters = 0;
  QObject::connect(button, &QPushButton::clicked, [&] { ++pressed; });
  QObject::connect(list, &QListWidget::itemActivated, [&] { ++activated; });
  QObject::connect(codes, &QLineEdit::returnPressed, [&] { ++codeEnters; });
  QObject::connect(plain, &QLineEdit::returnPressed, [&] { ++plainEnters; });

  int sounds = 0;
  PdvErrorSoundForTesting sound([&] { ++sounds; });
  // `answered`: a button pressed, a row chosen or activated, or Enter taken by a field
  // that takes no codes.
  struct Case {
    const char* focus;
    bool ruleOff;
    QString codes, plain, sold;
    bool answered;
    int sounds;
    QStringList reads;
  } cases[] = {
      {"codes", false, "7891000100103", "", "", false, 0, {}},
      {"plain", false, "", "", "", false, 1, {}},
      {"button", false, "", "", "", false, 1, {}},
      {"list", false, "", "", "", false, 1, {}},
      {"sold", false, "", "", "50", false, 0, {"7891000100103"}},
      // Without the rule the read is typed and its Enter answers.
      {"plain", true, "", "7891000100103", "", true, 0, {}},
      {"list", true, "", "", "", true, 0, {}},
      {"sold", true, "", "", "507891000100103", false, 0, {}},
  };
  unsigned long at = 1000;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.focus) + (c.ruleOff ? " (rule off)" : ""));
    for (QLineEdit* e : {codes, plain, sold}) e->clear();
    list->setCurrentRow(0);
    pressed = activated = sounds = codeEnters = plainEnters = 0;
    reads.clear();
    const bool inSeller = QString(c.focus) == "sold";
    QWidget* target = owner.findChild<QWidget*>(c.focus);
    if (!target) target = dialog.findChild<QWidget*>(c.focus);
    ASSERT_NE(target, nullptr);
    if (inSeller) {
      dialog.hide();
      owner.activateWindow();
    } else {
      dialog.show();
      dialog.activateWindow();
    }
    target->setFocus();
    ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == target; }));
    std::unique_ptr<PdvScanReadsOffForTesting> off;
    if (c.ruleOff) off = std::make_unique<PdvScanReadsOffForTesting>();
    // A person first types 50 into the seller's field, then the scanner reads.
    if (inSeller) typeSteps({{"50", 300}}, at);
    typeSteps({{"7891000100103\r", 5}}, at);
    QTest::qWait(150);  // past the time held keys wait
    EXPECT_EQ(codes->text(), c.codes);
    EXPECT_EQ(codeEnters, c.codes.isEmpty() ? 0 : 1);
    EXPECT_EQ(plain->text(), c.plain);
    EXPECT_EQ(sold->text(), c.sold);
    if (QString(c.focus) != "codes") {
      EXPECT_EQ(pressed + activated + plainEnters > 0 || list->currentRow() != 0, c.answered);
    }
    EXPECT_EQ(sounds, c.sounds);
    EXPECT_EQ(reads, c.reads);
    EXPECT_TRUE(inSeller || dialog.isVisible());
  }
}
