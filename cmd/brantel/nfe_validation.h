#pragma once
// The engine's own structural check of a finished NF-e/NFC-e or authorisation batch:
// well-formedness by the strict tokenizer, then plain substring rules for the groups
// the tax authorities reject most often. It never changes the document.
#include <string>
#include <string_view>
#include <vector>

#include "engine_contract.h"

namespace brantel {

// Nothing when the text is well-formed, else one XML_MALFORMADO record.
std::vector<FiscalDiagnostic> validateXMLWellFormed(std::string_view text);
// Findings for a signed NF-e or NFC-e; empty when it passes.
std::vector<FiscalDiagnostic> validateNFeStructure(std::string_view document);
// Findings for an enviNFe authorisation batch; empty when it passes.
std::vector<FiscalDiagnostic> validateEnviNFeStructure(std::string_view batch);
// The findings on one line (empty for none).
std::string diagnosticsSummary(const std::vector<FiscalDiagnostic>& diagnostics);

// Plain byte-search helpers: no nesting, namespaces, comments or CDATA understood.
// Occurrences of the element, start tag to its first end tag, in document order.
std::vector<std::string_view> xmlBlocks(std::string_view text, std::string_view name);
// Position of the next start tag of the element at or after `from`, or -1.
long findElementStart(std::string_view text, std::string_view name, std::size_t from = 0);
// Trimmed content of the first <name>...</name> (no attributes), or empty.
std::string xmlText(std::string_view text, std::string_view name);

}  // namespace brantel
