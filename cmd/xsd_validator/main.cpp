// validar_xml_xsd -XmlPath <file.xml> -XsdPath <schema.xsd>
//
// Validates one XML file against one XSD schema with libxml2, without network access.
// Exit status 0 and the line "XSD_OK": valid. Exit status 2 and one line per error:
// invalid. Exit status 1: no verdict (bad arguments, unreadable or broken schema).
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <poll.h>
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

// How long the document may take to arrive once the schema is compiled. The engine writes
// it as soon as it has built it, far within this; a writer that never comes must not keep
// this program waiting for ever. VELMORA_XSD_DOCUMENT_WAIT_MS shortens it for tests.
int documentWaitMs() {
  if (const char* set = std::getenv("VELMORA_XSD_DOCUMENT_WAIT_MS")) {
    char* end = nullptr;
    long value = std::strtol(set, &end, 10);
    if (end != set && *end == '\0' && value > 0 && value <= 3600000) return static_cast<int>(value);
  }
  return 120000;
}

// Reads the whole file at `path`: a plain file, or a named pipe that is opened without
// waiting for its writer and read until the writer closes it. The reading ends at the
// deadline. Gives "" or why the document could not be read.
std::string readDocument(const char* path, std::string& xml) {
  const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::strerror(errno);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(documentWaitMs());
  std::string error;
  char buffer[65536];
  while (true) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) {
      error = "o documento não chegou no prazo";
      break;
    }
    // A pipe nobody has opened for writing yet is not ready; one whose writer has come
    // and gone is, and reads as its end.
    pollfd ready{fd, POLLIN, 0};
    const int polled = ::poll(&ready, 1, static_cast<int>(std::min<long long>(left, 1000)));
    if (polled < 0 && errno != EINTR) {
      error = std::strerror(errno);
      break;
    }
    if (polled <= 0) continue;
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      xml.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EAGAIN && errno != EINTR) {
      error = "falha de leitura";
      break;
    }
  }
  ::close(fd);
  return error;
}

}  // namespace

int main(int argc, char** argv) {
  const char* xmlPath = nullptr;
  const char* xsdPath = nullptr;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "-XmlPath") == 0)
      xmlPath = argv[i + 1];
    else if (std::strcmp(argv[i], "-XsdPath") == 0)
      xsdPath = argv[i + 1];
    else
      return usage();
  }
  if (argc % 2 == 0 || xmlPath == nullptr || xsdPath == nullptr) return usage();

  // The engine starts this program before its document exists and writes the document
  // into a named pipe later; should the engine be ended meanwhile, nobody would ever write
  // it, so this program ends with its parent. The engine arms this before the program
  // starts; armed here again, a validator started by another parent ends with it too.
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
  if (std::string error = readDocument(xmlPath, xml); !error.empty()) {
    std::printf("XML ilegível: %s: %s\n", xmlPath, error.c_str());
    return 1;
  }

  int status = 2;
  xmlDocPtr doc = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), xmlPath, nullptr, XML_PARSE_NONET);
  if (doc != nullptr) {
    xmlSchemaValidCtxtPtr validation = xmlSchemaNewValidCtxt(schema);
    xmlSchemaSetValidStructuredErrors(validation, collect, nullptr);
    int rc = xmlSchemaValidateDoc(validation, doc);
    if (rc == 0)
      status = 0;
    else if (rc < 0)
      status = 1;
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
