/*
 * Table test of how the company id is picked from the host's arguments.
 */
#include "host/host_arguments.h"

#include <gtest/gtest.h>

using velmora::host::companyIdFromArguments;

TEST(HostArguments, CompanyIdFromTheLastEmpresaArgument) {
  struct Case {
    std::vector<std::string> args;
    std::string id;
  };
  // Covers the last match winning, an empty value being kept, and near misses (other case, one
  // dash, a leading character, no equals sign) falling back to principal.
  const Case cases[] = {
      {{}, "principal"},
      {{"--empresa=11222333000181"}, "11222333000181"},
      {{"--empresa=11222333000181", "--empresa=99888777000166"}, "99888777000166"},
      {{"--empresa="}, ""},
      {{"--empresa=principal"}, "principal"},
      {{"--EMPRESA=11222333000181"}, "principal"},
      {{"-empresa=11222333000181"}, "principal"},
      {{"x--empresa=11222333000181"}, "principal"},
      {{"--empresa"}, "principal"},
      {{"--empresa=ção"}, "ção"},
  };
  for (const Case& c : cases) EXPECT_EQ(companyIdFromArguments(c.args), c.id);
}
