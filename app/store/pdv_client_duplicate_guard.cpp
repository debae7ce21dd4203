#include "app/store/pdv_client_duplicate_guard.h"

#include "app/common/app_error.h"
#include "app/common/text.h"

namespace velmora {

namespace {

// A stored document as the guard compares it: trimmed, without ".", "-", "/", blanks and
// tabs. Written into `out`, reused across the rows of one scan.
void cleanDocument(std::string_view stored, std::string& out) {
  out.clear();
  const std::string trimmed = text::trim(stored);
  for (char c : trimmed)
    if (c != '.' && c != '-' && c != '/' && c != ' ' && c != '\t') out += c;
}

// A column as text without copying it when SQLite holds it as text; `spare` keeps the
// text form of any other value.
std::string_view textAt(const sqlite::Statement& st, int index, std::string& spare) {
  const auto column = st.columnAt(index);
  if (column.type == sqlite::Statement::Type::Text) return column.bytes;
  spare = st.columnText(index);
  return spare;
}

// `normalizedName` written into `out` in one pass (the scan reuses one buffer for every
// client): white space at both ends dropped and each run inside one blank, each other
// character in lower case with its accent removed; invalid bytes kept.
void normalizeInto(std::string_view name, std::string& out) {
  out.clear();
  bool blank = false;  // white space seen since the last character written
  for (size_t i = 0; i < name.size();) {
    const auto byte = static_cast<unsigned char>(name[i]);
    if (byte < 0x80 && byte != ' ' && (byte < '\t' || byte > '\r')) {
      if (blank && !out.empty()) out += ' ';
      blank = false;
      out += static_cast<char>(byte >= 'A' && byte <= 'Z' ? byte + 32 : byte);
      ++i;
      continue;
    }
    char32_t code = 0;
    const size_t width = text::decodeUtf8(name, i, code);
    if (width != 0 && text::isSpace(code)) {
      blank = true;
      i += width;
      continue;
    }
    if (blank && !out.empty()) out += ' ';
    blank = false;
    if (width == 0) {
      out += name[i++];
    } else {
      text::appendUtf8(out, text::plainLetter(text::toLowerChar(code)));
      i += width;
    }
  }
}

}  // namespace

std::string PdvClientDuplicateGuard::normalizedName(std::string_view name) {
  std::string out;
  normalizeInto(name, out);
  return out;
}

void PdvClientDuplicateGuard::check(sqlite::Executor& tx, const std::string& document,
                                    const std::optional<std::string>& clientId, const std::string& name) {
  const std::string digits = text::digitsOnly(document);
  if (!digits.empty() && digits.size() != 11 && digits.size() != 14)
    throwInput("Informe um CPF/CNPJ com 11 ou 14 dígitos.");
  const std::string wanted = normalizedName(name);

  // One pass over the other clients: a document match is refused first, whatever name
  // matches the scan met before it.
  sqlite::Statement st(tx.database(), clientId ? "SELECT name, document FROM clients WHERE id IS NOT ?"
                                               : "SELECT name, document FROM clients");
  if (clientId) st.bindText(1, *clientId);
  std::string stored, normalized, spareName, spareDocument;
  bool sameName = false;
  while (st.step()) {
    cleanDocument(textAt(st, 1, spareDocument), stored);
    if (!digits.empty() && stored == digits)
      throwState("CPF/CNPJ já cadastrado: " + st.columnText(0) + ". Utilize o cadastro existente.");
    if (sameName || (!digits.empty() && !stored.empty())) continue;
    normalizeInto(textAt(st, 0, spareName), normalized);
    sameName = normalized == wanted;
  }
  if (sameName)
    throwState(
        "Já existe cliente com este nome e sem identificação suficiente. Confira o cadastro existente ou informe o "
        "CPF/CNPJ correto.");
}

}  // namespace velmora
