#pragma once
// ClosedCashList ("Caixas fechados") and PdvItemRemovalReport ("Auditoria de retiradas de
// itens"), the two lists the cash tab shows below the open session. The list reloads with
// the workspace's refresh counter; an administrator corrects a closing's counted amounts
// through the store (which checks, writes and audits it), then `onChanged` raises the
// counter. Prints run through the print port off the UI thread.
#include <QWidget>

#include <functional>
#include <optional>
#include <string>

#include "app/common/json.h"

namespace velmora {

class AppServices;

namespace ui {
class PdvPageContext;
}

class ClosedCashList : public QWidget {
 public:
  // `adminId`: the signed-in operator when an administrator (enables the correction).
  ClosedCashList(ui::PdvPageContext& context, AppServices& services, std::optional<std::string> adminId,
                 std::function<void()> onChanged, QWidget* parent = nullptr);

  // The correction dialog of a listed session (nothing for a session whose counted
  // amounts do not read, or without an administrator).
  void correct(const Json& session);
  void printClosing(const std::string& cashId);
  void printProducts(const std::string& cashId);

 private:
  ui::PdvPageContext& _context;
  AppServices& _services;
  std::optional<std::string> _adminId;
  std::function<void()> _onChanged;
};

class PdvItemRemovalReport : public QWidget {
 public:
  PdvItemRemovalReport(ui::PdvPageContext& context, AppServices& services, QWidget* parent = nullptr);
};

}  // namespace velmora
