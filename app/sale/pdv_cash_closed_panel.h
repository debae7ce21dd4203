#pragma once
// The sale tab's panel while no cash session is open: a lock, "CAIXA FECHADO", what to
// do, and "Ir para abertura de caixa", enabled only when given its action.
#include <QWidget>

#include <functional>

class QPushButton;

namespace velmora::sale_ui {

class PdvCashClosedPanel : public QWidget {
  Q_OBJECT

 public:
  explicit PdvCashClosedPanel(std::function<void()> action = {}, QWidget* parent = nullptr);
  QPushButton* button() const { return _button; }

 private:
  QPushButton* _button;
};

}  // namespace velmora::sale_ui
