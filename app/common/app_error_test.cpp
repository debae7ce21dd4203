#include "app/common/app_error.h"

#include <gtest/gtest.h>

using namespace velmora;

// Each kind's text form, as screens show a failure, and the raisers' kinds.
TEST(AppError, TextFormsByKind) {
  struct Case {
    void (*raise)(const std::string&);
    AppError::Kind kind;
    const char* text;
  };
  const Case cases[] = {
      {throwState, AppError::Kind::State, "Bad state: Nenhum boleto selecionado."},
      {throwInput, AppError::Kind::Input, "FormatException: Nenhum boleto selecionado."},
      {throwArgument, AppError::Kind::Argument, "Invalid argument(s): Nenhum boleto selecionado."},
      {throwPlain, AppError::Kind::Plain, "Exception: Nenhum boleto selecionado."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      c.raise("Nenhum boleto selecionado.");
      ADD_FAILURE() << "nothing raised";
    } catch (const AppError& e) {
      EXPECT_EQ(e.kind(), c.kind);
      EXPECT_EQ(e.message(), "Nenhum boleto selecionado.");
      EXPECT_EQ(e.textForm(), c.text);
    }
  }
}
