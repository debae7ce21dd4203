#include "app/shell/main.h"

#include <QWidget>

namespace velmora {

QWidget* appMain(const std::vector<std::string>& arguments, QWidget* window) {
  (void)arguments;
  auto* root = new QWidget(window);
  root->setObjectName("app_root");
  return root;
}

}  // namespace velmora
