// validar_xml_xsd -XmlPath <file.xml> -XsdPath <schema.xsd>
//
// Validates one XML file against one XSD schema with libxml2, without network access.
// Exit status 0 and the line "XSD_OK": valid. Exit status 2 and one line per error:
// invalid. Exit status 1: no verdict (bad arguments, unreadable or broken schema).
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <libxml/parser.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlschemas.h>

namespace {

std::string g_errors;

void collect(void*, xmlErrorPtr error) {
  if (error == nullptr || error->message == nullptr) return;
  std::string message = error->message;
  while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
  if (error->line > 0) g_errors += "linha " + std::to_string(error->line) + ": ";
  g_errors += message + "\n";
}

int usage() {
  std::fputs("uso: validar_xml_xsd -XmlPath <arquivo.xml> -XsdPath <esquema.xsd>\n", stderr);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const char* xmlPath = nullptr;
  const char* xsdPath = nullptr;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "-XmlPath") == 0) xmlPath = argv[i + 1];
    else if (std::strcmp(argv[i], "-XsdPath") == 0) xsdPath = argv[i + 1];
    else return usage();
  }
  if (argc % 2 == 0 || xmlPath == nullptr || xsdPath == nullptr) return usage();

  xmlInitParser();
  xmlSetExternalEntityLoader(xmlNoNetExternalEntityLoader);
  xmlSetStructuredErrorFunc(nullptr, collect);

  xmlSchemaParserCtxtPtr parser = xmlSchemaNewParserCtxt(xsdPath);
  xmlSchemaPtr schema = parser ? xmlSchemaParse(parser) : nullptr;
  if (parser) xmlSchemaFreeParserCtxt(parser);
  if (schema == nullptr) {
    std::printf("esquema XSD inutilizável: %s\n%s", xsdPath, g_errors.c_str());
    return 1;
  }
  g_errors.clear();

  if (std::FILE* probe = std::fopen(xmlPath, "rb")) {
    std::fclose(probe);
  } else {
    std::printf("XML ilegível: %s: %s\n", xmlPath, std::strerror(errno));
    return 1;
  }

  int status = 2;
  xmlDocPtr doc = xmlReadFile(xmlPath, nullptr, XML_PARSE_NONET);
  if (doc != nullptr) {
    xmlSchemaValidCtxtPtr validation = xmlSchemaNewValidCtxt(schema);
    xmlSchemaSetValidStructuredErrors(validation, collect, nullptr);
    int rc = xmlSchemaValidateDoc(validation, doc);
    xmlSchemaFreeValidCtxt(validation);
    xmlFreeDoc(doc);
    if (rc == 0) status = 0;
    else if (rc < 0) status = 1;
  }
  xmlSchemaFree(schema);
  xmlCleanupParser();

  if (status == 0) {
    std::puts("XSD_OK");
  } else {
    if (g_errors.empty()) g_errors = "falha interna do validador\n";
    std::fputs(g_errors.c_str(), stdout);
  }
  return status;
}
