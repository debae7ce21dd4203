#pragma once
// PdvNfe55IssueDialog: the modal dialog in which the operator completes the NF-e 55 draft
// of one quote (recipient, address, item taxation, payment and instalments, freight
// modality) and signs and transmits it once through PdvNfe55IssueService.
//
// The draft and the quote are never changed: the corrections go into a corrected copy
// that only the emission sees. As soon as the ledger holds a row for the quote the dialog
// shows that invoice read-only and offers only the consultation and, once authorised,
// the DANFE. Engine and database work runs through `runInBackground`; its result is
// applied only while the dialog is open, and the dialog cannot be closed while busy.
#include <functional>
#include <string>

#include "app/common/json.h"

class QWidget;

namespace velmora {

class AppServices;
struct PdvNfe55EntryPoints;

class PdvNfe55IssueDialog {
 public:
  // Shows the dialog modally over `context` and returns without waiting; its first load
  // starts at once. `done` runs when the dialog has closed, never when `context` was
  // destroyed meanwhile. `points` lends the dialog the screens of other areas it opens.
  static void open(QWidget* context, AppServices& services, const PdvNfe55EntryPoints& points, const Json& draft,
                   const std::string& operatorId, std::function<void()> done = {});
};

}  // namespace velmora
