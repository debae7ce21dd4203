#pragma once
// The two dialogs the fiscal review centre opens over a request: its details (a fresh
// local pre-validation, the items with their fiscal mirror and the newest audit rows,
// with the issue-or-consult button) and the correction of one item's fiscal mirror.
// Neither changes anything itself: they hand the operator's choice back to the page.
#include <QDialog>

#include <functional>
#include <vector>

#include "app/common/json.h"
#include "app/nfce/fiscal_review_page.h"
#include "app/nfce/fiscal_review_service.h"
#include "app/nfce/nfce_preflight.h"

class QLineEdit;

namespace velmora {

// The three reads the details are built from.
struct FiscalReviewDetails {
  std::vector<Json> items;
  std::vector<Json> audit;  // newest first
  NfcePreflightReport report;
};

class FiscalReviewDetailsDialog : public QDialog {
 public:
  static constexpr int kAuditRows = 15;
  FiscalReviewDetailsDialog(const FiscalReviewRow& row, FiscalReviewDetails details, bool canManageQueue, bool canEmit,
                            QWidget* parent);

  // The issue-or-consult button was pressed (the dialog has closed).
  std::function<void(const FiscalReviewRow&)> onIssue;
  // An item's edit button was pressed (the dialog has closed); the item row.
  std::function<void(const Json&)> onCorrect;
};

class FiscalItemCorrectionDialog : public QDialog {
 public:
  FiscalItemCorrectionDialog(const Json& item, QWidget* parent);

  // "Salvar revisão" with the ten texts as typed (the operator id is the page's).
  std::function<void(FiscalReviewService::ItemCorrection)> onSave;
  // The ten fields, in order.
  const std::vector<QLineEdit*>& fields() const { return _fields; }

 private:
  std::vector<QLineEdit*> _fields;
};

}  // namespace velmora
