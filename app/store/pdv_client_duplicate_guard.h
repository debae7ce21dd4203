#pragma once
// PdvClientDuplicateGuard: the check that keeps the same person from being registered
// twice as a client. The client save runs it inside its own transaction, before writing,
// so no other save can put a duplicate in between.
//
// Two clients may share a name only when both carry a document, and then different ones:
// a CPF or CNPJ that another client holds (stored digits compared without ".", "-", "/",
// blanks and tabs) is refused, and so is a name that matches, as `normalizedName` gives
// it, the name of another client when either of the two has no document.
#include <optional>
#include <string>
#include <string_view>

#include "app/store/sqlite_db.h"

namespace velmora {

class PdvClientDuplicateGuard {
 public:
  // Fails (AppError) when the client would duplicate another one; `clientId` is the
  // client being edited, which is never compared with itself (none for a new client).
  // `document` may hold punctuation: its digits count, and there must be 0, 11 or 14.
  static void check(sqlite::Executor& tx, const std::string& document, const std::optional<std::string>& clientId,
                    const std::string& name);

  // The form in which client names are compared: trimmed, lower case, the 23 accented
  // letters made plain, every run of white space one blank. Punctuation stays.
  static std::string normalizedName(std::string_view name);
};

}  // namespace velmora
