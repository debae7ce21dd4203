#pragma once
// PdvNfe55DraftDialog: what a freshly prepared NF-e 55 draft still lacks, shown right after
// a quote page made the draft, and the way on to the issue dialog.
//
// A draft without open points (`pendencias`) goes straight to the issue dialog. Otherwise
// a modal review lists them; "Completar dados da NF-e 55" opens the issue dialog (only
// while the calling screen still exists), "Voltar", Escape or a click outside end the
// flow with the draft stored, no number reserved and the quote unchanged. Nothing here
// touches the database.
#include <functional>
#include <string>

#include "app/common/json.h"

class QWidget;

namespace velmora {

class AppServices;
struct PdvNfe55EntryPoints;

class PdvNfe55DraftDialog {
 public:
  // Opens the review (or the issue dialog at once) over `context` and returns without
  // waiting. `done` runs once the review and, if reached, the issue dialog have closed;
  // never when `context` was destroyed meanwhile. `points` goes on to the issue dialog.
  static void show(QWidget* context, AppServices& services, const PdvNfe55EntryPoints& points, const Json& draft,
                   const std::string& operatorId, std::function<void()> done = {});
};

}  // namespace velmora
