#pragma once
// The app's entry point, called by the host program.
#include <string>
#include <vector>

class QWidget;

namespace velmora {

// `arguments` are every argument of the host after its program path, unchanged
// and in order. Returns the app's root widget, parented to `window`; returns
// nullptr when the app refuses to start (it has told the user why), and the host
// then ends with status 1.
QWidget* appMain(const std::vector<std::string>& arguments, QWidget* window);

}  // namespace velmora
