#pragma once
// The sales history tab (tab 5): the sales history panel, made anew on every refresh,
// and the collapsed legacy list of the open cash session's sales with their print and
// cancel actions (pdv_sale_cancel_prompt.h).
#include <QWidget>

#include <functional>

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
  // Multicaixa" buttons stay disabled without it).
  PdvHistoryPage(ui::PdvPageContext& context, AppServices& services, bool isAdmin = false,
                 std::function<void()> openMulticaixa = {}, QWidget* parent = nullptr);

 private:
  // The legacy list, read once the section opens, then on every refresh.
  QWidget* legacyList();

  ui::PdvPageContext& _context;
  AppServices& _services;
  std::function<void()> _openMulticaixa;
};

}  // namespace velmora
