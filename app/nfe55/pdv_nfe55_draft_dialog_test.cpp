// The draft review, offscreen: a draft without open points goes straight to the issue
// dialog; one with open points shows them and its total, and only "Completar dados da
// NF-e 55" leads on, and only while the calling screen is there.
#include "app/nfe55/pdv_nfe55_draft_dialog.h"

#include <gtest/gtest.h>

#include <QPointer>

#include "app/nfe55/nfe55_dialog_testing.h"

namespace velmora {
namespace {

using nfe55_dialog_testing::Nfe55DialogTest;
using testkit::waitUntil;

// Adds a draft with open points, plus a helper that shows a draft and counts each run of `done` in
// `finished`.
class Nfe55DraftDialogTest : public Nfe55DialogTest {
 protected:
  // Starts from erpDraft and adds a 150000-cent total and two open points, which the review must
  // list in this order.
  Json pendingDraft() {
    Json d = erpDraft();
    d["total_centavos"] = 150000;
    d["pendencias"] = Json::array({"Informe o endereço do destinatário.", "Confira a tributação do item P2."});
    return d;
  }
  // Shows the dialog over the test screen unless another context is given, acting as `admin`.
  void showDraft(const Json& draft, QWidget* context = nullptr) {
    PdvNfe55DraftDialog::show(context ? context : screen.get(), services, appNfe55EntryPoints(services), draft, admin,
                              [this] { ++finished; });
  }
  int finished = 0;
};

TEST_F(Nfe55DraftDialogTest, WithoutOpenPointsTheIssueDialogOpensAtOnce) {
  // An empty array, a non-list string and a missing field (null leaves the key unset) must all
  // skip the review.
  for (const Json& pending : {Json::array(), Json("não é lista"), Json()}) {
    Json d = erpDraft();
    if (!pending.is_null()) d["pendencias"] = pending;
    showDraft(d);
    EXPECT_EQ(shownDialog("nfe55DraftDialog"), nullptr) << pending;
    auto* w = issueWindow();
    ASSERT_NE(w, nullptr) << pending;
    ASSERT_TRUE(waitUntil([&] { return !w->loading(); }));
    // Each pass adds one completion, so the count is compared relative to the start of the pass.
    const int before = finished;
    button(w, "nfe55_close")->click();
    ASSERT_TRUE(waitUntil([&] { return issueWindow() == nullptr; }));
    EXPECT_EQ(finished, before + 1);
  }
}

TEST_F(Nfe55DraftDialogTest, TheReviewShowsTheOpenPointsAndLeadsOnOnlyOnYes) {
  showDraft(pendingDraft());
  QDialog* review = waitForDialog("nfe55DraftDialog");
  ASSERT_NE(review, nullptr);
  EXPECT_EQ(review->windowTitle(), "NF-e modelo 55 — rascunho criado");
  EXPECT_EQ(labelText(review, "nfe55_draft_total"), "Total: R$ 1500,00");
  QStringList pending;
  for (auto* l : review->findChildren<QLabel*>("nfe55_draft_pending")) pending << l->text();
  EXPECT_EQ(pending, (QStringList{"Informe o endereço do destinatário.", "Confira a tributação do item P2."}));
  const QStringList lines = labels(review);
  EXPECT_TRUE(lines.contains("Orçamento: 17"));
  EXPECT_TRUE(lines.contains("Cliente: Maria da Silva"));
  // The issue dialog must not exist before the operator answers.
  EXPECT_EQ(issueWindow(), nullptr);

  button(review, "nfe55_draft_complete")->click();
  auto* w = issueWindow();
  ASSERT_NE(w, nullptr);
  // `done` now belongs to the issue dialog, so it has not run yet; it runs once that dialog
  // closes.
  EXPECT_EQ(finished, 0);
  ASSERT_TRUE(waitUntil([&] { return !w->loading(); }));
  button(w, "nfe55_close")->click();
  ASSERT_TRUE(waitUntil([&] { return issueWindow() == nullptr; }));
  EXPECT_EQ(finished, 1);
}

TEST_F(Nfe55DraftDialogTest, BackOrDismissedEndsWithoutTheIssueDialog) {
  // "Voltar" by the button, and a dismissal by Escape.
  for (bool escape : {false, true}) {
    const int before = finished;
    showDraft(pendingDraft());
    QDialog* review = waitForDialog("nfe55DraftDialog");
    ASSERT_NE(review, nullptr);
    if (escape) QTest::keyClick(review, Qt::Key_Escape);
    else button(review, "nfe55_draft_back")->click();
    ASSERT_TRUE(waitUntil([&] { return shownDialog("nfe55DraftDialog") == nullptr; }));
    EXPECT_EQ(issueWindow(), nullptr) << escape;
    EXPECT_EQ(finished, before + 1) << escape;
  }
  // Neither way out stores anything for the draft in the ledger.
  EXPECT_TRUE(ledgerRow(erpDraft()).empty());
}

TEST_F(Nfe55DraftDialogTest, AClosedCallingScreenOpensNothing) {
  auto page = std::make_unique<QWidget>(screen.get());
  page->show();
  showDraft(pendingDraft(), page.get());
  QDialog* review = waitForDialog("nfe55DraftDialog");
  ASSERT_NE(review, nullptr);
  QPointer<QDialog> gone(review);
  // Hiding the page, rather than destroying it, exercises the visibility check: the click closes
  // the review but opens nothing.
  page->hide();
  button(review, "nfe55_draft_complete")->click();
  EXPECT_EQ(issueWindow(), nullptr);
  // Destroying the page takes the review with it, and no issue dialog appears afterwards.
  page.reset();
  EXPECT_TRUE(gone.isNull());
  EXPECT_EQ(issueWindow(), nullptr);
}

}  // namespace
}  // namespace velmora
