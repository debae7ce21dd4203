#pragma once
#include <string>
#include <vector>

namespace velmora::host {

// Company id from the last argument that begins with "--empresa=" (byte
// comparison, case-sensitive); "principal" when there is none. The value may be empty.
std::string companyIdFromArguments(const std::vector<std::string>& arguments);

}  // namespace velmora::host
