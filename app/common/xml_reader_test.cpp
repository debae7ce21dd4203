#include "app/common/xml_reader.h"

#include <gtest/gtest.h>

#include "testkit/app_error_testing.h"

namespace velmora::xml {
namespace {

TEST(XmlReader, MalformedDocumentsAreToldInPortuguese) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "XML inválido: documento incompleto (linha 1, coluna 0)."},
      {"<a><b></b>", "XML inválido: documento incompleto (linha 1, coluna 10)."},
      {"texto", "XML inválido: elemento de abertura esperado (linha 1, coluna 1)."},
      {"<a></b>", "XML inválido: elemento fechado com outro nome (linha 1, coluna 7)."},
      {"<a/><b/>", "XML inválido: conteúdo após o fim do documento (linha 1, coluna 8)."},
      {"<a x=\"1\" x=\"2\"/>", "XML inválido: atributo repetido (linha 1, coluna 16)."},
      {"<a>&nada;</a>", "XML inválido: entidade não declarada (linha 1, coluna 9)."},
  };
  for (const auto& [text, message] : cases) EXPECT_EQ(testkit::failure([&] { Document::parse(text); }), message) << text;
}

}  // namespace
}  // namespace velmora::xml
