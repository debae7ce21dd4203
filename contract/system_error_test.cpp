/*
 * Checks five errno values against their exact phrases. ENOTSOCK, which has no phrase of its own,
 * is used to check only the shape of the fallback, because the system's text varies.
 */
#include "contract/system_error.h"

#include <gtest/gtest.h>

#include <cerrno>

using velmora::contract::systemErrorText;

TEST(SystemErrorText, NamesTheFileFaultsInPortugueseAndKeepsTheSystemTextForTheRest) {
  EXPECT_EQ(systemErrorText(ENOSPC), "disco cheio");
  EXPECT_EQ(systemErrorText(ENOENT), "arquivo ou pasta não encontrado");
  EXPECT_EQ(systemErrorText(EACCES), "sem permissão de acesso");
  EXPECT_EQ(systemErrorText(EROFS), "disco ou pasta somente leitura");
  EXPECT_EQ(systemErrorText(EIO), "erro de leitura ou gravação no disco");
  // Without a phrase of its own: the system's text, for support, after a Portuguese one.
  const std::string other = systemErrorText(ENOTSOCK);
  // rfind with position 0 can only match at the start, so this is a starts-with test.
  EXPECT_EQ(other.rfind("falha do sistema (", 0), 0u) << other;
  EXPECT_GT(other.size(), std::string("falha do sistema ()").size());
  EXPECT_EQ(other.back(), ')');
}
