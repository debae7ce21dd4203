/*
 * Scans every argument, so a later --empresa= overrides an earlier one; the default stays when
 * none matches.
 */
#include "host/host_arguments.h"

namespace velmora::host {

std::string companyIdFromArguments(const std::vector<std::string>& arguments) {
  static const std::string prefix = "--empresa=";
  std::string id = "principal";
  for (const std::string& a : arguments) {
    if (a.size() >= prefix.size() && a.compare(0, prefix.size(), prefix) == 0) id = a.substr(prefix.size());
  }
  return id;
}

}  // namespace velmora::host
