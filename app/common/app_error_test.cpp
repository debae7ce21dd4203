#include "app/common/app_error.h"
#include "app/common/failure_message.h"

#include <gtest/gtest.h>

using namespace velmora;

// Each kind's text form (the diagnostic form behind a prefix) and the raisers' kinds.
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

// What an operator reads of a failure: the message alone, whatever its kind, never a
// prefix of the text form.
TEST(AppError, FailureMessageIsTheMessageAlone) {
  auto caught = [](auto raise) {
    try {
      raise();
    } catch (...) {
      return failureMessage(std::current_exception());
    }
    return std::string("nothing raised");
  };
  const std::string text = "Vincule o ERP para acessar o Financeiro.";
  for (auto raise : {throwState, throwInput, throwArgument, throwPlain})
    EXPECT_EQ(caught([&] { raise(text); }), text);
  EXPECT_EQ(caught([&] { throw std::runtime_error(text); }), text);
  EXPECT_EQ(caught([] { throw 7; }), "Falha inesperada.");
}
