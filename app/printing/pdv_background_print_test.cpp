/*
 * Tests that printInBackground reads the store and sends off the UI thread while only the dialog
 * runs on it, and that its bytes match a receipt printed synchronously. They also check that a
 * screen deleted while the job is built, or while its dialog is open, gets no callback and no
 * send. A screen deleted before the dialog also gets no dialog. The fixture seeds one sale with
 * twenty items and a payment. An SQLite statement trace records which threads read sale_items.
 */
#include "app/printing/pdv_background_print.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>
#include <QWidget>

#include <sqlite3.h>

#include <atomic>
#include <future>
#include <mutex>
#include <set>

#include "app/common/background.h"
#include "app/printing/pdv_print_actions.h"
#include "app/store/store_testing.h"
#include "testkit/ui_testing.h"

namespace velmora {
namespace {

using pdf::mm;
using testkit::waitUntil;

// An 80 mm roll 3000 mm long with every other field zero, offered as the printer page.
const pdf::PageFormat kRoll{mm(80), mm(3000), 0, 0, 0, 0};

// A printer that notes the thread of its dialog and of its sending; `onDialog` runs in
// the dialog.
class ThreadNotingPort final : public PdvPrintPort {
 public:
  // With std::nullopt the wrapped sink offers no printer, and the cancelling case below relies on
  // this to act as a cancelled dialog.
  explicit ThreadNotingPort(std::optional<pdf::PageFormat> printer = kRoll) : sink(printer) {}
  std::optional<PdfPrintTarget> choose(const PdfPrintJob& job) override {
    dialogThread = QThread::currentThread();
    ++dialogs;
    // onDialog runs before the sink chooses, so a test can delete the owner while the dialog is
    // still open.
    if (onDialog) onDialog();
    return sink.choose(job);
  }
  void send(const PdfPrintJob& job, const PdfPrintTarget& target, const std::string& bytes) override {
    sendThread = QThread::currentThread();
    sink.send(job, target, bytes);
  }

  PdvPrintSink sink;
  std::function<void()> onDialog;
  // Atomic because the dialog and the send run on threads other than the one that checks them.
  std::atomic<QThread*> dialogThread{nullptr}, sendThread{nullptr};
  std::atomic<int> dialogs{0};
};

class BackgroundPrintTest : public store_testing::SalesStoreTest {
 protected:
  void SetUp() override {
    SalesStoreTest::SetUp();
    auto& db = store().database();
    db.run("INSERT INTO cash_sessions(id, operator_id, opened_at, start_cents) VALUES ('cx', ?, ?, 0)",
           {cashier, "2024-03-05T12:00:00Z"});
    db.run(
        "INSERT INTO sales(id, number, operator_id, cash_id, total_cents, status, fiscal_status, created_at) "
        "VALUES ('s1', 1, ?, 'cx', 2000, 'concluida', 'recibo_nao_fiscal', '2024-03-05T15:04:05Z')",
        {cashier});
    // Twenty items at 100 cents each make the sale's 2000 cents, giving the receipt many item rows
    // to read.
    for (int i = 0; i < 20; ++i) {
      const std::string id = "p" + std::to_string(i);
      product(id, "Produto " + std::to_string(i), 100, 10);
      db.run(
          "INSERT INTO sale_items(id, sale_id, product_id, quantity, unit_cents, total_cents) "
          "VALUES (?, 's1', ?, 1, 100, 100)",
          {"i" + std::to_string(i), id});
    }
    db.run("INSERT INTO payments(id, sale_id, method, amount_cents) VALUES ('pay', 's1', 'pix', 2000)");
  }
  void TearDown() override {
    // The trace is removed first, so that no callback writes into itemReads once the fixture is
    // torn down.
    sqlite3_trace_v2(store().database().raw(), 0, nullptr, nullptr);
    // Nothing of a print may outlive the test's store.
    waitForLanes();
    SalesStoreTest::TearDown();
  }

  // The threads on which the store reads the sale's items from now on.
  void noteItemReads() {
    // Every statement on this connection now passes through traced, with itemReads as its context.
    sqlite3_trace_v2(store().database().raw(), SQLITE_TRACE_STMT, &BackgroundPrintTest::traced, &itemReads);
  }
  static int traced(unsigned, void* context, void*, void* sql) {
    // For SQLITE_TRACE_STMT the last argument is the statement's SQL text. Only statements reading
    // FROM sale_items are recorded, and returning 0 is required by the trace API.
    if (std::string(static_cast<const char*>(sql)).find("FROM sale_items") == std::string::npos) return 0;
    auto* reads = static_cast<ThreadSet*>(context);
    // Statements run on lane threads, so the set is locked for each insert.
    std::lock_guard lock(reads->mutex);
    reads->threads.insert(QThread::currentThread());
    return 0;
  }

  struct ThreadSet {
    std::mutex mutex;
    std::set<QThread*> threads;
  } itemReads;
};

TEST_F(BackgroundPrintTest, OnlyTheDialogRunsOnTheUiThreadAndTheReceiptIsTheSame) {
  PdvPrintSink onUiThread(kRoll);
  // A synchronous receipt on the UI thread gives the reference name and bytes that the background
  // job must match.
  ASSERT_TRUE(PdvPrintActions(store(), onUiThread).receipt("s1"));

  // Tracing starts only after the reference print, so its UI-thread reads are not counted against
  // the background job.
  noteItemReads();
  QWidget screen;
  auto port = std::make_shared<ThreadNotingPort>();
  std::optional<bool> printed;
  std::string error;
  printInBackground(
      &screen, port, [this](PdvPrintPort& p) { return PdvPrintActions(store(), p).receiptJob("s1"); },
      [&](bool sent) { printed = sent; }, [&](const std::string& e) { error = e; });
  ASSERT_TRUE(waitUntil([&] { return printed.has_value() || !error.empty(); }));
  EXPECT_EQ(error, "");
  EXPECT_EQ(printed, true);

  QThread* ui = QCoreApplication::instance()->thread();
  EXPECT_EQ(port->dialogThread.load(), ui);
  EXPECT_NE(port->sendThread.load(), nullptr);
  EXPECT_NE(port->sendThread.load(), ui);
  {
    std::lock_guard lock(itemReads.mutex);
    EXPECT_FALSE(itemReads.threads.empty()) << "the receipt reads its items";
    EXPECT_EQ(itemReads.threads.count(ui), 0u) << "items read on the UI thread";
  }
  ASSERT_EQ(port->sink.printed().size(), 1u);
  const auto job = port->sink.printed()[0];
  EXPECT_EQ(job.name, onUiThread.printed()[0].name);
  EXPECT_EQ(job.bytes, onUiThread.printed()[0].bytes);

  // A cancelled dialog sends nothing and says so.
  auto cancelling = std::make_shared<ThreadNotingPort>(std::nullopt);
  // error is not reset: it stays empty from the first print, which the check above already
  // required.
  printed.reset();
  printInBackground(
      &screen, cancelling, [this](PdvPrintPort& p) { return PdvPrintActions(store(), p).receiptJob("s1"); },
      [&](bool sent) { printed = sent; }, [&](const std::string& e) { error = e; });
  ASSERT_TRUE(waitUntil([&] { return printed.has_value(); }));
  EXPECT_EQ(printed, false);
  EXPECT_EQ(cancelling->sendThread.load(), nullptr);
}

// The screen closes while the receipt is read and built, or while its dialog is open:
// nothing is applied, and no dialog shows for a closed screen.
TEST_F(BackgroundPrintTest, AScreenClosedMeanwhileGetsNothing) {
  // false: the screen is deleted while prepare is blocked on closing. true: onDialog deletes it
  // inside choose.
  for (const bool duringDialog : {false, true}) {
    SCOPED_TRACE(duringDialog ? "closed during the dialog" : "closed while preparing");
    auto* screen = new QWidget;
    auto port = std::make_shared<ThreadNotingPort>();
    // Captures screen by reference, so the deletion happens through the loop's own pointer.
    if (duringDialog) port->onDialog = [&] { delete screen; };
    std::promise<void> closed;
    std::shared_future<void> closing = closed.get_future().share();
    bool applied = false;
    printInBackground(
        screen, port,
        [this, duringDialog, closing](PdvPrintPort& p) {
          // Only the preparing case blocks, so the screen is gone before the job reaches the
          // dialog step.
          if (!duringDialog) closing.wait();
          return PdvPrintActions(store(), p).receiptJob("s1");
        },
        [&](bool) { applied = true; }, [&](const std::string&) { applied = true; });
    if (duringDialog) {
      ASSERT_TRUE(waitUntil([&] { return port->dialogs == 1; }));
    } else {
      delete screen;
    }
    // Releases the blocked prepare so the lane can finish. In the dialog case, nothing waits on
    // it.
    closed.set_value();
    waitForLanes();
    // Flushes anything posted for the deleted owner, so a callback delivered by mistake would set
    // applied before the checks.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    EXPECT_FALSE(applied);
    // The dialog count tells the cases apart: one dialog when the screen closed during it, none
    // when it closed while preparing.
    EXPECT_EQ(port->dialogs, duringDialog ? 1 : 0);
    EXPECT_EQ(port->sendThread.load(), nullptr) << "sent for a closed screen";
    EXPECT_TRUE(port->sink.printed().empty());
  }
}

}  // namespace
}  // namespace velmora
