#pragma once
// The sales history tab (tab 5): the sales history panel, made anew on every refresh,
// and the collapsed legacy list of the open cash session's sales with their print and
// cancel actions (pdv_sale_cancel_prompt.h).
#include <QWidget>

#include <functional>

#include "app/history/pdv_history_entry_points.h"

namespace velmora {
class AppServices;
}

namespace velmora::ui {
class PdvPageContext;
}

namespace velmora {

class PdvHistoryPage : public QWidget {
 public:
  // `isAdmin`: the signed-in operator's role is "admin" (the panel shows the full history).
  // `openMulticaixa`: opens the multi-till mirror on its sales tab (the "Painel
  // Multicaixa" buttons stay disabled without it). `points` lends the sales panel the
  // fiscal payment question.
  PdvHistoryPage(ui::PdvPageContext& context, AppServices& services, PdvHistoryEntryPoints points,
                 bool isAdmin = false, std::function<void()> openMulticaixa = {}, QWidget* parent = nullptr);

 private:
  // The legacy list, read once the section opens, then on every refresh.
  QWidget* legacyList();

  ui::PdvPageContext& _context;
  AppServices& _services;
  std::function<void()> _openMulticaixa;
};

}  // namespace velmora
