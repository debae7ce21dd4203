#include "app/common/background.h"

namespace velmora {

std::string errorText(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "Falha inesperada.";
  }
}

}  // namespace velmora
