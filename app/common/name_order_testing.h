#pragma once
// The names the order tests store in one order and read back in another.
#include <string>
#include <vector>

namespace velmora::name_order_testing {

// Names as a Brazilian reads them in a list; stored in another order, each list must give
// them back in this one (a byte order puts "açúcar", "ção", "Éclair" and "Óleo de Soja"
// after "Zíper"; SQLite's NOCASE puts them after "zebra").
const std::vector<std::string> kBrazilianOrder = {"Abacaxi", "Açaí",         "açúcar",   "Ângela", "ção",
                                                  "Éclair",  "Óleo de Soja", "Sabonete", "zebra",  "Zíper"};
const std::vector<std::string> kStoredOrder = {"Zíper",    "Óleo de Soja", "zebra",  "ção",  "Ângela",
                                               "Sabonete", "Éclair",       "açúcar", "Açaí", "Abacaxi"};

}  // namespace velmora::name_order_testing
