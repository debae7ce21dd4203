// The product form: its start, the company defaults, validation messages, the relation
// choices, the picture copy and the 19 texts it returns.
#include "app/registers/pdv_product_form.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>

#include <set>

#include "app/ui/pdv_feedback.h"
#include "app/shell/shell_testing.h"
#include "app/store/local_store.h"
#include "app/store/product_store.h"
#include "app/store/operator_store.h"

namespace velmora {
namespace {

using namespace shell_testing;
using Texts = std::vector<std::string>;

// Each test runs against a set-up company. The admin's id is needed to save company preferences.
class ProductFormTest : public ShellTest {
 protected:
  ProductFormTest() : ShellTest(companyWindow(), StorePlace::Window) {}
  void SetUp() override {
    ShellTest::SetUp();
    setUpCompany(kWindowCnpj);
    admin = OperatorStore(store()).authenticate("admin", "segredo1").value()["id"].get<std::string>();
  }
  // Writes the preferences that the form's background read picks up when it opens.
  void setDefaults(const Json& values) { store().saveCompanyPreferences(admin, values); }

  // Shows the form and waits until the background read has landed, so assertions see the state
  // after the defaults were applied or refused.
  std::unique_ptr<PdvProductForm> form(const std::optional<Json>& product = std::nullopt,
                                       const std::vector<Json>& brands = {}) {
    auto f = std::make_unique<PdvProductForm>(services, product, brands, std::vector<Json>{}, std::vector<Json>{});
    f->show();
    EXPECT_TRUE(testkit::waitUntil([&] { return f->defaultsLoaded(); }));
    return f;
  }
  static QString field(PdvProductForm& f, int i) { return f.field(i)->text(); }
  // The stock keeps its start text "0", so these three texts are enough for a new product to
  // validate.
  static void fillRequired(PdvProductForm& f) {
    f.field(0)->setText("SKU-1");
    f.field(1)->setText("Café torrado");
    f.field(2)->setText("12,50");
  }

  std::string admin;
  // Listed in kDefaultKeys order, so fields 7 to 12 read 5102, 0, 102, 49, 49 and KG.
  const Json fullDefaults{{"company_cfop", "5102"}, {"company_origin", "0"},  {"company_csosn", "102"},
                          {"company_pis", "49"},    {"company_cofins", "49"}, {"company_unit", "KG"}};
};

TEST_F(ProductFormTest, NewProductStartsWithDefaultsReadOnlyAndReturnsNineteenTexts) {
  setDefaults(fullDefaults);
  {
    // Never shown and destroyed at the end of the block, so its preferences read has not been
    // applied yet.
    PdvProductForm early(services, std::nullopt, {}, {}, {});
    EXPECT_EQ(early.field(12)->text(), "UN") << "before the defaults arrive";
    EXPECT_TRUE(early.missingCodesWarning()->isVisibleTo(&early)) << "no codes loaded yet";
  }
  auto f = form();
  EXPECT_EQ(f->windowTitle(), "Cadastro de produto");
  EXPECT_EQ(field(*f, 3), "0");
  EXPECT_TRUE(f->activeBox()->isChecked());
  EXPECT_TRUE(f->defaultsBox()->isChecked());
  const QStringList expected{"5102", "0", "102", "49", "49", "KG"};
  for (int i = 7; i <= 12; ++i) {
    EXPECT_TRUE(f->field(i)->isReadOnly()) << i;
    EXPECT_EQ(field(*f, i), expected[i - 7]) << i;
  }
  EXPECT_FALSE(f->field(3)->isReadOnly());
  EXPECT_FALSE(f->missingCodesWarning()->isVisible());

  fillRequired(*f);
  // The GTIN comes back trimmed, and an empty NCM passes because NCM is only checked when filled.
  f->field(4)->setText(" 7891000315507 ");
  f->field(5)->setText("");
  f->save();
  ASSERT_TRUE(f->result());
  // After the 13 fields come defaults "true", active "true", no picture and three empty relation
  // ids.
  EXPECT_EQ(*f->result(), (Texts{"SKU-1", "Café torrado", "12,50", "0", "7891000315507", "", "", "5102", "0", "102",
                                 "49", "49", "KG", "true", "true", "", "", "", ""}));
  EXPECT_EQ(f->result()->size(), 19u);
}

// Tab and Shift+Tab run through the fields of the scrolled body: the scroll area holding
// them is never a stop of its own.
TEST_F(ProductFormTest, TabRunsThroughTheScrolledFieldsNeverStoppingOnTheirScrollArea) {
  auto f = form();
  auto* scroll = f->findChild<QScrollArea*>();
  ASSERT_NE(scroll, nullptr);
  f->field(0)->setFocus();
  std::set<QWidget*> reached;
  for (Qt::Key key : {Qt::Key_Tab, Qt::Key_Backtab}) {
    // 40 presses each way is more than enough to cycle through the fields, catching any stop on
    // the scroll area.
    for (int i = 0; i < 40; ++i) {
      QWidget* focused = QApplication::focusWidget();
      ASSERT_NE(focused, nullptr);
      EXPECT_NE(focused, scroll) << i;
      reached.insert(focused);
      QTest::keyClick(focused, key);
    }
  }
  for (int i : {0, 1, 2, 3, 4, 5, 6}) EXPECT_TRUE(reached.count(f->field(i))) << i;
}

TEST_F(ProductFormTest, WithoutCompanyCodesTheWarningShowsAndSavingStillWorks) {
  // Only the unit is set, so all four codes count as missing.
  setDefaults({{"company_unit", "UN"}});
  auto f = form();
  EXPECT_TRUE(f->missingCodesWarning()->isVisible());
  // fillDefaults clears CFOP because its key is absent, while the unit gets "UN".
  EXPECT_EQ(field(*f, 7), "");
  EXPECT_EQ(field(*f, 12), "UN");
  f->defaultsBox()->setChecked(false);
  EXPECT_FALSE(f->missingCodesWarning()->isVisible()) << "the warning is for the defaults only";
  f->defaultsBox()->setChecked(true);
  fillRequired(*f);
  // The warning is advice only; saving still produces a full result.
  f->save();
  ASSERT_TRUE(f->result());
  EXPECT_EQ(f->result()->size(), 19u);
  EXPECT_EQ((*f->result())[7], "");
}

TEST_F(ProductFormTest, TurningDefaultsOffMakesFieldsEditableAndOnRestoresCompanyValues) {
  setDefaults(fullDefaults);
  auto f = form();
  // Turning the defaults off keeps the loaded company texts and just unlocks them.
  f->defaultsBox()->setChecked(false);
  for (int i = 7; i <= 12; ++i) EXPECT_FALSE(f->field(i)->isReadOnly());
  EXPECT_EQ(field(*f, 7), "5102") << "texts stay as they are";
  f->field(7)->setText("5405");
  f->field(12)->setText("CX");
  // Turning them back on throws away the manual edits.
  f->defaultsBox()->setChecked(true);
  EXPECT_EQ(field(*f, 7), "5102");
  EXPECT_EQ(field(*f, 12), "KG");
  EXPECT_TRUE(f->field(7)->isReadOnly());
}

TEST_F(ProductFormTest, ValidationMessagesShowUnderTheirFieldsAndReturnNothing) {
  struct Case {
    int field;
    QString text;
    QString error;  // "" passes
  } cases[] = {
      {2, "12,50", ""},
      {2, "12.50", ""},
      {2, "1.234,50", ""},
      {2, "0", ""},
      {2, "-1", "Informe um preço válido"},
      {2, "abc", "Informe um preço válido"},
      {2, "  ", "Campo obrigatório"},
      {3, "", "Campo obrigatório"},
      {3, "-2", "Informe um estoque válido"},
      {3, "2,5", ""},
      {3, "x", "Informe um estoque válido"},
      {0, " ", "Campo obrigatório"},
      {1, "", "Campo obrigatório"},
      {8, "9", "Use 0 a 8"},
      {8, "12", "Use 0 a 8"},
      {8, "8", ""},
      {5, "1234567", "NCM deve ter 8 dígitos"},
      {5, "1234567a", "NCM deve ter 8 dígitos"},
      {5, "12345678", ""},
      {5, "", ""},
      {4, "123", ""},  // the GTIN is checked when saving
  };
  // A fresh form per case with the defaults off, so only the case's own field can fail.
  for (const auto& c : cases) {
    auto f = form();
    f->defaultsBox()->setChecked(false);
    fillRequired(*f);
    f->field(c.field)->setText(c.text);
    f->save();
    EXPECT_EQ(f->fieldError(c.field), c.error) << c.field << " " << c.text.toStdString();
    EXPECT_EQ(f->result().has_value(), c.error.isEmpty()) << c.field << " " << c.text.toStdString();
    // accept() hides the dialog, so a passing case leaves it hidden and a failing one keeps it
    // open.
    EXPECT_EQ(f->isVisible(), !c.error.isEmpty());
  }
  // Every failing field shows its message at once; a corrected one loses it.
  auto f = form();
  f->field(3)->setText("");
  f->field(8)->setText("x");
  f->save();
  EXPECT_EQ(f->fieldError(0), "Campo obrigatório");
  EXPECT_EQ(f->fieldError(3), "Campo obrigatório");
  EXPECT_EQ(f->fieldError(8), "Use 0 a 8");
  fillRequired(*f);
  // Filling every field again clears the old messages on the next save.
  f->field(3)->setText("1");
  f->field(8)->setText("");
  f->save();
  EXPECT_EQ(f->fieldError(0), "");
  EXPECT_TRUE(f->result());
}

TEST_F(ProductFormTest, EditingShowsTheRowStockReadOnlyAndCurrentCompanyDefaults) {
  setDefaults(fullDefaults);
  // b2 is inactive but chosen by the row, so it is offered; b3 is inactive and not chosen, so it
  // is left out.
  const std::vector<Json> brands{{{"id", "b1"}, {"name", "Aurora"}, {"active", 1}},
                                 {{"id", "b2"}, {"name", "Boreal"}, {"active", 0}},
                                 {{"id", "b3"}, {"name", "Cometa"}, {"active", 0}}};
  const Json row{{"id", "p1"},
                 {"sku", "SKU-1"},
                 {"name", "Café"},
                 {"price_cents", 1250},
                 {"stock", -5.5},
                 {"barcode", nullptr},
                 {"ncm", "09012100"},
                 {"cest", ""},
                 {"cfop", "5405"},
                 {"tax_origin", "1"},
                 {"tax_csosn", "500"},
                 {"tax_pis", "01"},
                 {"tax_cofins", "01"},
                 {"tax_unit", "CX"},
                 {"use_company_tax_defaults", 1},
                 {"active", 0},
                 {"image_path", nullptr},
                 {"brand_id", "b2"},
                 {"category_id", nullptr},
                 {"supplier_id", nullptr}};
  auto f = form(row, brands);
  EXPECT_EQ(f->windowTitle(), "Editar produto");
  bool stockLabel = false;
  for (auto* label : f->findChildren<QLabel*>()) stockLabel |= label->text() == "Saldo atual (somente leitura)";
  EXPECT_TRUE(stockLabel);
  EXPECT_EQ(field(*f, 2), "12,50");
  // The numeric stock is shown as valueText renders it and kept read-only.
  EXPECT_EQ(field(*f, 3), "-5.5");
  EXPECT_TRUE(f->field(3)->isReadOnly());
  EXPECT_EQ(field(*f, 4), "");
  // use_company_tax_defaults is 1, so the company's CFOP replaces the row's 5405.
  EXPECT_EQ(field(*f, 7), "5102") << "the company's value, not the stored one";
  EXPECT_EQ(field(*f, 12), "KG");
  EXPECT_FALSE(f->activeBox()->isChecked());

  QStringList offered;
  for (int i = 0; i < f->brandChoice()->count(); ++i) offered << f->brandChoice()->itemText(i);
  EXPECT_EQ(offered, (QStringList{"Não informado", "Aurora", "Boreal (inativo)"}));
  EXPECT_EQ(f->brandChoice()->currentText(), "Boreal (inativo)");

  // The negative read-only stock is not checked while editing.
  f->save();  // the stock has no rule when editing
  ASSERT_TRUE(f->result());
  const Texts& r = *f->result();
  EXPECT_EQ(r[3], "-5.5");
  EXPECT_EQ(r[7], "5102");
  EXPECT_EQ(r[13], "true");
  EXPECT_EQ(r[14], "false");
  EXPECT_EQ(r[16], "b2");
  EXPECT_EQ(r[17], "");

  // A price of none shows 0,00; a product off the defaults keeps its own codes.
  Json plain = row;
  plain.erase("price_cents");
  plain["use_company_tax_defaults"] = 0;
  plain["brand_id"] = "b3";
  plain["active"] = 1;
  auto g = form(plain, brands);
  EXPECT_EQ(field(*g, 2), "0,00");
  EXPECT_EQ(field(*g, 7), "5405");
  EXPECT_FALSE(g->field(7)->isReadOnly());
  EXPECT_EQ(g->brandChoice()->currentText(), "Cometa (inativo)");
  EXPECT_EQ(g->brandChoice()->findText("Boreal (inativo)"), -1);
  // Index 1 is Aurora, the only active brand, whose id is b1.
  g->brandChoice()->setCurrentIndex(1);
  g->save();
  ASSERT_TRUE(g->result());
  EXPECT_EQ((*g->result())[16], "b1");
}

TEST_F(ProductFormTest, FailedDefaultsTurnThemOffSilently) {
  // Dropping the settings table makes the preferences read fail, which exercises the error
  // callback.
  store().database().run("DROP TABLE settings");
  auto f = form();
  EXPECT_FALSE(f->defaultsBox()->isChecked());
  EXPECT_FALSE(f->field(7)->isReadOnly());
  EXPECT_EQ(ui::pdvSnackBar(f.get()), nullptr);
}

TEST_F(ProductFormTest, PictureIsCopiedOffTheUiThreadAndSaveWaitsForIt) {
  testkit::TempDir pictures;
  const auto png = pictures / "foto.png";
  QImage image(40, 30, QImage::Format_RGB32);
  image.fill(Qt::red);
  ASSERT_TRUE(image.save(QString::fromStdString(png.string())));
  auto dialogs = std::make_unique<PdvFixedFileDialogs>();
  auto* chooser = dialogs.get();
  // The fixed chooser is installed before the form is built; its `file` decides what each click
  // returns.
  fileDialogs = std::move(dialogs);

  auto f = form();
  fillRequired(*f);
  // nullopt acts as a cancelled chooser, so no copy starts.
  chooser->file = std::nullopt;  // cancelled: nothing changes
  f->pictureButton()->click();
  EXPECT_FALSE(f->picking());
  EXPECT_EQ(chooser->lastExtensions, (QStringList{"jpg", "jpeg", "png", "webp"}));

  chooser->file = png;
  f->pictureButton()->click();
  EXPECT_TRUE(f->picking());
  EXPECT_EQ(f->pictureButton()->text(), "Carregando...");
  EXPECT_FALSE(f->pictureButton()->isEnabled());
  // Save is refused while copying: no result, and the dialog stays open.
  f->save();  // ignored while copying
  EXPECT_FALSE(f->result());
  EXPECT_TRUE(f->isVisible());
  ASSERT_TRUE(testkit::waitUntil([&] { return !f->picking(); }));
  EXPECT_EQ(f->pictureButton()->text(), "Selecionar imagem");
  const std::string copied = f->picturePath();
  // The copy lands in the product images folder instead of pointing at the original.
  EXPECT_EQ(std::filesystem::path(copied).parent_path(), ProductStore::productImagesFolder());
  EXPECT_TRUE(std::filesystem::exists(copied));

  // A picture over 5 MiB: the snack bar, the path stays.
  const auto big = pictures / "grande.png";
  // A 6 MiB file is over the store's size limit, so the copy fails and the earlier path is kept.
  testkit::writeFile(big, std::string(6 * 1024 * 1024, 'x'));
  chooser->file = big;
  f->pictureButton()->click();
  ASSERT_TRUE(testkit::waitUntil([&] { return !f->picking(); }));
  ASSERT_NE(ui::pdvSnackBar(f.get()), nullptr);
  EXPECT_EQ(ui::pdvSnackBar(f.get())->text(), "Imagem: Imagem deve ter até 5 MB.");
  EXPECT_EQ(f->picturePath(), copied);
  f->save();
  ASSERT_TRUE(f->result());
  EXPECT_EQ((*f->result())[15], copied);
}

// The first form is cancelled and the second saved, so `done` receives nullopt and then 19 texts.
TEST_F(ProductFormTest, OpenHandsTheTextsOrNothingToTheCaller) {
  QWidget owner;
  owner.show();
  std::vector<std::optional<Texts>> answers;
  auto done = [&](std::optional<Texts> texts) { answers.push_back(std::move(texts)); };
  QPointer<PdvProductForm> cancelled = PdvProductForm::open(&owner, services, std::nullopt, {}, {}, {}, done);
  ASSERT_TRUE(testkit::waitUntil([&] { return cancelled->defaultsLoaded(); }));
  EXPECT_TRUE(cancelled->isModal());
  testkit::buttonByText(cancelled, "Cancelar")->click();
  QPointer<PdvProductForm> saved = PdvProductForm::open(&owner, services, std::nullopt, {}, {}, {}, done);
  // The second form does not wait for the defaults; saving works whether or not they have loaded.
  fillRequired(*saved);
  testkit::buttonByText(saved, "Salvar produto")->click();
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_FALSE(answers[0]);
  ASSERT_TRUE(answers[1]);
  EXPECT_EQ(answers[1]->size(), 19u);
  // Deletion on close is deferred, so this waits until both QPointers have become null.
  EXPECT_TRUE(testkit::waitUntil([&] { return !cancelled && !saved; })) << "deleted on close";
}

}  // namespace
}  // namespace velmora
