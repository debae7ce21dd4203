// pdvctl's parameter readers through the program itself: hostile numbers, dates and files
// are refused with one Portuguese line and status 1, nothing written; sound values pass,
// also under a Brazilian locale (pdvctl takes the environment's, as the app does).
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "app/store/pdvctl_testing.h"
#include "app/store/cash_store.h"

namespace velmora {
namespace {

using store_testing::PdvctlStoreTest;

// The fixture adds nothing; store, run, contents, rows and value come from PdvctlStoreTest.
class PdvctlReaders : public PdvctlStoreTest {};

TEST_F(PdvctlReaders, HostileParametersAreRefusedInPortugueseAndNothingIsWritten) {
  // A product and an open cash session give the sale and removal cases the state they need, so the
  // refusals come from the readers.
  product("p1", "Arroz", 1000, 10);
  CashStore(store()).openCash(admin, 1500);
  testkit::TempDir dir;
  const std::string fifo = (dir / "fila").string();
  // A FIFO with no writer: opening it must not block, and it must be refused as not a regular
  // file.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string big = (dir / "grande.xml").string();
  // One byte past 16 MiB, expected to exceed the XML file limit of `nfce action=danfe-info`.
  testkit::writeFile(big, std::string((16u << 20) + 1, ' '));
  const std::string seller = "actor=" + admin;
  // A snapshot of the whole store, compared at the end to show that no refused command wrote
  // anything.
  const std::string before = contents();

  // The arguments and the refusal (its start, for the ones that end with a path).
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"sellers", "action=save", seller, "name=Vera", "bps=1e308"}, "Número inválido em bps."},
      {{"sellers", "action=save", seller, "name=Vera", "bps=150x"}, "Número inválido em bps."},
      {{"sellers", "action=save", seller, "name=Vera", "bps= 150"}, "Número inválido em bps."},
      {{"sellers", "action=save", seller, "name=Vera", "bps="}, "Número inválido em bps."},
      {{"sellers", "action=save", seller, "name=Vera", "bps=99999999999999999999"}, "Número fora do limite em bps."},
      {{"receipts", "action=imported", seller, "page=9223372036854775807"}, "Número fora do limite em page."},
      {{"receipts", "action=imported", seller, "page=-1"}, "Número fora do limite em page."},
      {{"shifts", "action=list", "from=2026-2-3x", "to=2026-02-03"}, "Data inválida em from: 2026-2-3x"},
      {{"shifts", "action=list", "from=2026-02-03", "to=2026-02-3"}, "Data inválida em to: 2026-02-3"},
      {{"shifts", "action=list", "from=+026-02-03", "to=2026-02-03"}, "Data inválida em from: +026-02-03"},
      {{"shifts", "action=list", "from=2026-02-03 ", "to=2026-02-03"}, "Data inválida em from: 2026-02-03 "},
      {{"removals", "action=item", seller, "product=p1", "reason=Cliente desistiu", "before=1e400", "after=0"},
       "Número inválido em before."},
      {{"removals", "action=cart", seller, "cart=p1:0x10", "reason=Cliente desistiu"}, "Número inválido em cart."},
      {{"sell", seller, "items=p1:nan"}, "Número inválido em items."},
      {{"sell", seller, "items=p1:1.2.3"}, "Número inválido em items."},
      {{"nfce", "action=danfe-info", "file=/dev/zero"}, "Arquivo XML não é um arquivo comum: /dev/zero"},
      {{"nfce", "action=danfe-info", "file=" + fifo}, "Arquivo XML não é um arquivo comum: " + fifo},
      {{"nfce", "action=danfe-info", "file=" + dir.path().string()}, "Arquivo XML não é um arquivo comum: "},
      {{"nfce", "action=danfe-info", "file=" + big}, "Arquivo XML excede o limite de tamanho: " + big},
  };
  // Each case must end with status 1 and an ok=false object. The refusal is matched as a prefix
  // because several messages end with a path; the folder case checks only up to the colon.
  for (const auto& [args, refusal] : cases) {
    SCOPED_TRACE(args.back());
    // SCOPED_TRACE labels failures with the last argument, which is the hostile one in most cases.
    const Json answer = run(args, 1);
    ASSERT_TRUE(answer.is_object());
    EXPECT_EQ(answer["ok"], false);
    EXPECT_TRUE(answer["error"].get<std::string>().starts_with(refusal)) << answer["error"];
  }
  EXPECT_EQ(contents(), before);

  // Sound values still pass, a comma or a point as the decimal sign.
  run({"removals", "action=item", seller, "product=p1", "reason=Cliente desistiu", "before=2,5", "after=1.25"});
  // "before=2,5" and "after=1.25" land as 2.5 and 1.25, showing that both decimal signs pass even
  // under the Brazilian locale the header mentions.
  const auto removal = rows("SELECT qty_before, qty_after FROM pdv_item_removal_audit").at(0);
  EXPECT_EQ(removal["qty_before"], 2.5);
  EXPECT_EQ(removal["qty_after"], 1.25);
  run({"sellers", "action=save", seller, "name=Vera", "bps=150"});
  EXPECT_EQ(value("SELECT commission_bps FROM pdv_sellers"), 150);
  // page=0 sits on the lower bound that page=-1 crosses, and is accepted.
  EXPECT_TRUE(run({"receipts", "action=imported", seller, "page=0"})["receipts"].is_array());
  // The same date accepted for both ends shows that a well-formed day passes dayParam.
  EXPECT_TRUE(run({"shifts", "action=list", "from=2026-02-03", "to=2026-02-03"})["shifts"].is_array());
}

}  // namespace
}  // namespace velmora
