#pragma once
// Validation against the official XSD files of the NF-e package, through the local
// validator program (cmd/xsd_validator, libxml2). The engine finds the schema file and
// the validator, writes the XML to a private temporary file, runs the validator and
// reads its verdict: exit 0 with a line "XSD_OK" is valid, 2 invalid, anything else no
// verdict. Schema and validator are searched again on every call.
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "contract/child_process.h"
#include "engine_contract.h"

namespace brantel {

// The runner of the schema checker (contract/child_process.h).
using velmora::contract::ChildProcess;
using velmora::contract::ChildResult;

// The validator's file name, searched in "brantel/scripts" and "scripts" under the
// working folder and in "../scripts" and "scripts" beside the engine.
inline constexpr const char* kXsdValidatorName = "validar_xml_xsd";
// What `Validator` names once the validator was run.
inline constexpr const char* kXsdValidatorKind = "libxml2 XML Schema";
// The longest wait for one validation; the validator is killed after it.
inline constexpr std::chrono::milliseconds kXsdValidatorLimit{60000};

struct XSDValidationResult {
  bool Available = false;  // the validator ran and gave a verdict
  bool Valid = false;      // the verdict was "valid"
  std::string SchemaPath;  // absolute path of the schema used; empty when none was found
  std::string Validator;   // kXsdValidatorKind once the validator was run; else empty
  std::string Message;     // the validator's output or why no verdict was reached
};

// Ordered folders to search for schema files.
std::vector<std::string> xsdRoots();
// Path of the schema file of a kind ("nfe", "envinfe", "inutilizacao",
// "evento_cancelamento", "evento_cce"), or "".
std::string locateNFESchema(std::string_view kind);
// Path of the validator program (FISCAL_XSD_VALIDATOR_PS1 or the fixed places), or "".
std::string locateXsdValidator();
// One schema check, started before its document exists: the constructor finds the schema
// and the validator and starts the validator on a named pipe in a private folder, so that
// it compiles the schema while the engine builds the document; `finish` writes the
// document into the pipe and waits at most `limit` for the verdict. Without `finish` the
// validator is ended; it also ends with the engine. Private folders that killed runs left
// in the temporary location, older than an hour, are removed first. Never fails.
class XsdValidationRun {
 public:
  explicit XsdValidationRun(std::string_view kind);
  ~XsdValidationRun();
  XsdValidationRun(const XsdValidationRun&) = delete;
  XsdValidationRun& operator=(const XsdValidationRun&) = delete;
  XSDValidationResult finish(std::string_view xml, std::chrono::milliseconds limit = kXsdValidatorLimit);

 private:
  struct Pipe {
    std::string folder;
    std::string path;
    int fd = -1;
    ~Pipe();
    std::string create();  // "" or the system's error text
  };
  std::string send(std::string_view xml, std::chrono::steady_clock::time_point deadline);

  XSDValidationResult _result;
  Pipe _pipe;  // declared before the child: the child ends first
  std::unique_ptr<ChildProcess> _child;
  bool _finished = false;
};

// Validates the XML text against the official schema of the kind. Never fails.
XSDValidationResult validateXMLWithOfficialSchema(std::string_view xml, std::string_view kind,
                                                  std::chrono::milliseconds limit = kXsdValidatorLimit);
// The XSD_INVALIDO finding for a rejection.
FiscalDiagnostic xsdDiagnostic(std::string_view kind, const XSDValidationResult& result);
// One line, white space runs as one blank, at most 1,200 bytes followed by "...".
std::string compactValidationMessage(std::string_view text);
// The warning line the builder adds to its answer.
std::string xsdStatusMessage(std::string_view kind, const XSDValidationResult& result);

// Small helpers.
std::string findFileRecursive(const std::string& folder, std::string_view fileName);
bool fileExists(const std::string& path);
bool dirExists(const std::string& path);
std::vector<std::string> uniquePaths(const std::vector<std::string>& paths);

}  // namespace brantel
