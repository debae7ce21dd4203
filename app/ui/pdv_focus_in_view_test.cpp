#include "app/ui/pdv_focus_in_view.h"

#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QTableView>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "app/ui/pdv_design.h"
#include "app/ui/page_testing.h"
#include "app/ui/pdv_page_routines.h"
#include "testkit/ui_testing.h"

using namespace velmora::ui;

namespace {

QWidget* focused() { return QApplication::focusWidget(); }

// A page as the workspace makes one: a focus scope (Tab in layout order) inside a scroll
// area of 420 x 300, holding a title and fields far apart, a list as tall as its 30 rows (the page
// scrolls, not the list) and a button at the end.
struct ScrollingPage {
  ScrollingPage() {
    scroll.setWidgetResizable(true);
    scroll.setFocusPolicy(Qt::NoFocus);
    auto* scope = new PdvFocusScope;
    auto* column = new QVBoxLayout(scope);
    auto addField = [&](const QString& name) {
      auto* f = new QLineEdit;
      f->setObjectName(name);
      column->addWidget(f);
      column->addSpacing(260);
      fields.push_back(f);
    };
    auto* title = new QLabel("Título da página");
    title->setFixedHeight(60);
    column->addWidget(title);
    addField("first");
    addField("second");
    auto* model = new QStandardItemModel(30, 2, scope);
    for (int r = 0; r < 30; ++r) model->setItem(r, 0, new QStandardItem(QString("Produto %1").arg(r + 1)));
    list = new QTableView;
    list->setObjectName("list");
    list->setModel(model);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setTabKeyNavigation(false);
    list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->verticalHeader()->setDefaultSectionSize(30);
    list->setFixedHeight(list->horizontalHeader()->sizeHint().height() + 30 * 30 + 4);
    column->addWidget(list);
    addField("third");
    save = new QPushButton("Salvar");
    save->setObjectName("save");
    column->addWidget(save);
    scroll.setWidget(scope);
    scroll.resize(420, 300);
    scroll.show();
    scroll.activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&scroll));
    fields.front()->setFocus();
  }
  int scrolled() const { return scroll.verticalScrollBar()->value(); }

  QScrollArea scroll;
  std::vector<QLineEdit*> fields;
  QTableView* list;
  QPushButton* save;
};

}  // namespace

// Tab and Shift+Tab through a page in layout order: every control the focus reaches is
// scrolled into view, the list's first row when the focus enters the list, and the first
// field with the page's title above it.
TEST(PdvFocusInView, TabAndShiftTabScrollEachFocusedControlIntoView) {
  ScrollingPage page;
  const std::vector<std::string> down{"second", "list", "third", "save"};
  for (const auto& [key, modifiers, expected] :
       {std::tuple{Qt::Key_Tab, Qt::NoModifier, down},
        std::tuple{Qt::Key_Backtab, Qt::ShiftModifier, std::vector<std::string>{"third", "list", "second", "first"}}}) {
    for (const std::string& name : expected) {
      QTest::keyClick(focused(), key, modifiers);
      ASSERT_EQ(focused()->objectName().toStdString(), name);
      std::string why;
      EXPECT_TRUE(focusedPartInView(&page.scroll, focused(), &why)) << why;
    }
  }
  EXPECT_EQ(page.scrolled(), 0) << "back at the first field, the page shows its title";
}

// The arrows move the list's current row past the part shown, down and back up: the page
// follows the row.
TEST(PdvFocusInView, ArrowsKeepTheListsCurrentRowInView) {
  ScrollingPage page;
  page.list->setFocus(Qt::TabFocusReason);
  ASSERT_EQ(page.list->currentIndex().row(), 0);
  for (const auto& [key, steps, lastRow] : {std::tuple{Qt::Key_Down, 29, 29}, std::tuple{Qt::Key_Up, 29, 0}}) {
    for (int i = 0; i < steps; ++i) {
      QTest::keyClick(page.list, key);
      std::string why;
      ASSERT_TRUE(focusedPartInView(&page.scroll, page.list, &why)) << "row " << page.list->currentIndex().row() << ": " << why;
    }
    EXPECT_EQ(page.list->currentIndex().row(), lastRow);
  }
}

// Focus the program sets (a refusal's field, the next field of a form) is brought into
// view, in a page and in the kit's form prompt; a click scrolls nothing, so the button
// under the mouse stays where it was pressed.
TEST(PdvFocusInView, FocusSetByTheProgramIsRevealedAndAClickScrollsNothing) {
  ScrollingPage page;
  page.fields.back()->setFocus();
  std::string why;
  EXPECT_TRUE(focusedPartInView(&page.scroll, page.fields.back(), &why)) << why;
  page.fields.front()->setFocus();
  EXPECT_TRUE(focusedPartInView(&page.scroll, page.fields.front(), &why)) << why;

  // The button half under the viewport's bottom edge, clicked on its shown half.
  const int buttonTop = page.save->mapTo(page.scroll.widget(), QPoint(0, 0)).y();
  page.scroll.verticalScrollBar()->setValue(buttonTop + page.save->height() / 2 - page.scroll.viewport()->height());
  const int before = page.scrolled();
  QTest::mouseClick(page.save, Qt::LeftButton, {}, QPoint(page.save->width() / 2, 2));
  EXPECT_TRUE(page.save->hasFocus());
  EXPECT_EQ(page.scrolled(), before);

  // Enter through the prompt's fields moves the focus field by field, below the part shown.
  QWidget owner;
  owner.resize(800, 600);
  owner.show();
  QStringList labels;
  for (int i = 1; i <= 16; ++i) labels << QString("Campo %1").arg(i);
  QDialog* prompt = promptFields(&owner, "Dados", labels, {}, {});
  ASSERT_TRUE(QTest::qWaitForWindowActive(prompt));
  auto* area = prompt->findChild<QScrollArea*>();
  ASSERT_NE(area, nullptr);
  ASSERT_GT(area->verticalScrollBar()->maximum(), 0) << "the prompt scrolls";
  for (int i = 1; i < labels.size(); ++i) {
    QTest::keyClick(focused(), Qt::Key_Return);
    ASSERT_TRUE(qobject_cast<QLineEdit*>(focused()));
    EXPECT_TRUE(focusedPartInView(area, focused(), &why)) << "field " << i + 1 << ": " << why;
  }
  prompt->reject();
}
