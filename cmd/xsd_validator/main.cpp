// validar_xml_xsd -XmlPath <file.xml> -XsdPath <schema.xsd>
//
// Validates one XML file against one XSD schema with libxml2, without network access.
// Exit status 0 and the line "XSD_OK": valid. Exit status 2 and one line per error:
// invalid. Exit status 1: no verdict (bad arguments, unreadable or broken schema).
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include <sys/prctl.h>
#include <unistd.h>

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

  // The engine starts this program before its document exists and writes the document
  // into a named pipe later; should the engine be ended meanwhile, nobody would ever write
  // it, so this program ends with its parent.
  const pid_t parent = ::getppid();
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) return 1;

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

  // The document is read with one opening, so that it may also come through a named pipe
  // whose writer waits until the schema above is compiled.
  std::string xml;
  if (std::FILE* file = std::fopen(xmlPath, "rb")) {
    char buffer[65536];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) xml.append(buffer, n);
    bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) {
      std::printf("XML ilegível: %s: falha de leitura\n", xmlPath);
      return 1;
    }
  } else {
    std::printf("XML ilegível: %s: %s\n", xmlPath, std::strerror(errno));
    return 1;
  }

  int status = 2;
  xmlDocPtr doc = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), xmlPath, nullptr, XML_PARSE_NONET);
  if (doc != nullptr) {
    xmlSchemaValidCtxtPtr validation = xmlSchemaNewValidCtxt(schema);
    xmlSchemaSetValidStructuredErrors(validation, collect, nullptr);
    int rc = xmlSchemaValidateDoc(validation, doc);
    if (rc == 0) status = 0;
    else if (rc < 0) status = 1;
  }
  // The schema, the document and the context are not freed: the process ends here, and
  // freeing the compiled schema node by node costs more than the validation.

  if (status == 0) {
    std::puts("XSD_OK");
  } else {
    if (g_errors.empty()) g_errors = "falha interna do validador\n";
    std::fputs(g_errors.c_str(), stdout);
  }
  return status;
}
