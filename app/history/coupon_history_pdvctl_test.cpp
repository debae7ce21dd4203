// The coupon history's list after a crash: pdvctl cancels an authorised NFC-e against the
// real engine and the fake tax authority (in a network namespace of the test's own), and
// is killed while the fake holds the event's answer. The tab then lists the coupon as a
// pending cancellation with only its consultation, and the consultation settles it
// without a second event in the fake's journal.
#include <gtest/gtest.h>

#include "app/history/coupon_history_rows.h"
#include "app/nfce/nfce_namespace_pdvctl_testing.h"

namespace velmora {
namespace {

using testkit::FiscalNamespace;

class CouponHistoryPdvctlTest : public nfce_testing::NfceNamespacePdvctlTest {
 protected:
  // The tab's list under `chip`, as pdvctl gives it: the row of `saleKey`, or null.
  Json listed(const std::string& chip, const std::string& saleKey) {
    const Json list = run({"history", "action=receipts", actor(), "filter=" + chip});
    for (const Json& r : list["rows"])
      if (r["access_key"] == saleKey) return r;
    return Json();
  }
  // The row as the page keeps it (the same load and pack), for its buttons.
  Json pageRow(const std::string& saleKey) {
    const auto rows = coupon_history::pack(coupon_history::load(store(), admin, 0, ""));
    for (const Json& r : rows.rows)
      if (r.value("access_key", "") == saleKey) return r;
    return Json();
  }
};

TEST_F(CouponHistoryPdvctlTest, ACancellationKilledWhileHeldIsListedForConsultationAndSettledWithOneEvent) {
  FiscalNamespace ns(R"({"services":{"evento":[{"withhold":true}]}})");
  const std::string saleId = sale();
  inNamespace(ns, {"nfce", "action=issue", actor(), "sale=" + saleId});
  ASSERT_EQ(row(saleId)["state"], "autorizada");
  const std::string saleKey = key(saleId);
  const size_t before = ns.journal().size();

  auto p = startIn(ns, {"nfce", "action=cancel", actor(), "sale=" + saleId, "reason=Cliente desistiu da compra"});
  ns.waitForJournal(before + 1);
  killGroup(*p);
  ASSERT_EQ(row(saleId)["state"], "cancelamento_pendente_consulta");
  ASSERT_EQ(posts(ns, "evento", saleKey), 1u);

  // Listed under "Autorizados" (not "Cancelados") with its label, and only the
  // consultation offered.
  const Json pending = listed("Autorizados", saleKey);
  ASSERT_TRUE(pending.is_object());
  EXPECT_EQ(pending["label"], "CANCELAMENTO: CONSULTAR SEFAZ");
  EXPECT_TRUE(listed("Cancelados", saleKey).is_null());
  const Json kept = pageRow(saleKey);
  ASSERT_TRUE(kept.is_object());
  EXPECT_TRUE(coupon_history::canConsult(kept, true));
  EXPECT_FALSE(coupon_history::canCancelLocal(kept, true));
  EXPECT_FALSE(coupon_history::canReprintLocal(kept));

  // The consultation finds the event the killed run sent: cancelled, no second event.
  const Json a = inNamespace(ns, {"nfce", "action=consult-cancellation", actor(), "sale=" + saleId});
  EXPECT_EQ(a["outcome"]["fiscal_status"], "cancelada") << a;
  EXPECT_EQ(posts(ns, "evento", saleKey), 1u);
  EXPECT_EQ(posts(ns, "autorizacao", saleKey), 1u);
  const Json cancelled = listed("Cancelados", saleKey);
  ASSERT_TRUE(cancelled.is_object());
  EXPECT_EQ(cancelled["label"], "NFC-e CANCELADA");
  EXPECT_TRUE(listed("Autorizados", saleKey).is_null());
  EXPECT_FALSE(coupon_history::canConsult(pageRow(saleKey), true));
}

}  // namespace
}  // namespace velmora
