/*
 * Turns NF-e 55 ledger rows into the documents page's cards, plus one packed, lower-cased search
 * text. pack works from rows already held as Json, while load reads the service's statement rows
 * column by column and parses each request only after the read has ended. Both paths hand every
 * card to addCard, which derives the recipient, value, billable and resumable fields and appends
 * the card's search span. filter then selects card indices by state word and substring.
 * searchStart holds each card's start offset plus one final end offset, and each span ends with a
 * NUL byte.
 */
#include "app/nfe55/pdv_nfe55_document_rows.h"

#include <charconv>
#include <cmath>

#include "app/common/json_fields.h"
#include "app/common/peer_json.h"
#include "app/nfe55/pdv_nfe55_billing.h"
#include "app/nfe55/pdv_nfe55_issue_service.h"
#include "app/store/nfe55_ledger_record.h"
#include "app/store/sqlite_db.h"
#include "contract/json_tree.h"
#include "contract/text.h"

namespace velmora::nfe55_documents {

namespace text = contract::text;

std::string statusLabel(const std::string& state) {
  const std::optional<Nfe55LedgerState> known = nfe55LedgerStateFromWord(state);
  // A word outside the known states is shown raw after a prefix. For example, an unknown word x
  // reads as "Situacao: x".
  return known ? operatorLabel(*known) : "Situacao: " + state;
}

Nfe55Answer answerOf(const Json& answer) {
  const std::string word = jsonFieldText(answer, "state");
  return {nfe55LedgerStateFromWord(word), statusLabel(word), jsonFieldText(answer, "cstat"),
          jsonFieldText(answer, "message"), jsonFieldText(answer, "access_key")};
}

std::string valueLine(const Json& request) {
  if (!request.is_object() || !request.contains("valores") || !request["valores"].is_object()) return {};
  const Json& values = request["valores"];
  if (!values.contains("total") || values["total"].is_null()) return {};
  const Json& total = values["total"];
  // A non-numeric total, such as a string, is shown as its text instead of being formatted.
  if (!total.is_number()) return "Valor: R$ " + jsonText(total);
  const double v = total.get<double>();
  char buffer[64];
  // A finite total is written with two decimals, e.g. 123.4 becomes "Valor: R$ 123.40". Infinity
  // and NaN take the same text fallback as a failed conversion.
  const auto r = std::isfinite(v) ? std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::fixed, 2)
                                  : std::to_chars_result{buffer, std::errc::value_too_large};
  if (r.ec != std::errc()) return "Valor: R$ " + jsonText(total);
  return "Valor: R$ " + std::string(buffer, r.ptr);
}

bool resumable(const Json& row, TimePoint now) {
  const std::optional<Nfe55LedgerState> state = nfe55_ledger::stateOf(row);
  if (!state) return false;
  switch (*state) {
    case Nfe55LedgerState::AssinadaSemEnvio:
      return true;
    // Signed and perhaps never received: consulted again, and sent once more on a 217.
    case Nfe55LedgerState::PendenteConsulta:
      // This requires an access key of exactly 44 characters.
      return jsonFieldText(row, "access_key").size() == 44;
    case Nfe55LedgerState::Transmitindo:
      return jsonFieldText(row, "access_key").size() == 44 && PdvNfe55IssueService::transmissionLost(row, now);
    case Nfe55LedgerState::ErroPreparacao:
      // A preparation error resumes only when no access key was ever recorded.
      return jsonFieldText(row, "access_key").empty();
    case Nfe55LedgerState::Reservada:
      break;
    default:
      return false;
  }
  // A reservation resumes once it has aged kStaleReservationSeconds, or at once when its
  // updated_at cannot be parsed.
  TimePoint changed;
  return !parseIsoUtc(jsonFieldText(row, "updated_at"), changed) ||
         now - changed >= std::chrono::seconds(PdvNfe55IssueService::kStaleReservationSeconds);
}

namespace {

// What a card reads of a request: the recipient, the values and the payment with its
// instalments. The rest (the items above all, most of a request's text) is passed over
// by the reader without being built.
Json readCardParts(std::string_view stored) {
  contract::JsonTreeOptions options;
  // Members at depth 1 are kept only for these four keys, and members at any other depth are all
  // kept.
  options.keepMember = [](const std::string& key, int depth) {
    return depth != 1 || key == "destinatario" || key == "valores" || key == "pagamentos" || key == "duplicatas";
  };
  Json parts;
  // A read that fails gives a discarded Json, which addCard treats as an empty request.
  return contract::readJsonTree(stored, parts, options) == contract::JsonTreeResult::Read
             ? parts
             : Json(Json::value_t::discarded);
}

// The parts of a card that come from its decoded request and from the row's rules, then
// the card and its searched text added to `out`. `row` holds at least the columns the
// rules read (state, ambiente, access_key, updated_at).
void addCard(Nfe55DocumentRows& out, Nfe55DocumentCard c, const Json& row, Json request, TimePoint now,
             std::string& searched) {
  // A discarded or non-object request becomes an empty object, so every lookup below finds nothing
  // and the card shows blanks.
  if (request.is_discarded() || !request.is_object()) request = Json::object();
  // A static empty recipient keeps the reference valid after this line.
  static const Json kNoRecipient = Json::object();
  const Json& recipient =
      request.contains("destinatario") && request["destinatario"].is_object() ? request["destinatario"] : kNoRecipient;
  c.recipient = jsonFieldText(recipient, "nome");
  c.value = valueLine(request);
  c.billable = !PdvNfe55Billing::installments(row, request).empty();
  c.resumable = resumable(row, now);

  // The caller's buffer is reused for each card, so its capacity is kept across the whole load.
  searched.clear();
  for (const std::string* part : {&c.numero, &c.serie, &c.accessKey, &c.stateWord}) {
    searched += *part;
    searched += ' ';
  }
  searched += c.recipient + ' ' + jsonFieldText(recipient, "cnpj") + ' ' + jsonFieldText(recipient, "cpf");
  // The offset is taken before the append, so it marks where this card's text begins.
  out.searchStart.push_back(static_cast<uint32_t>(out.searchText.size()));
  out.searchText += text::toLower(searched);
  // The NUL ends the span. filter stops one byte before the next start, so the NUL is never
  // searched.
  out.searchText += '\0';
  out.cards.push_back(std::move(c));
}

void reserve(Nfe55DocumentRows& out, size_t rows) {
  out.cards.reserve(rows);
  out.searchStart.reserve(rows + 1);
  // This assumes about 96 bytes of search text per card. searchStart gets one extra slot for the
  // final end offset.
  out.searchText.reserve(rows * 96);
}

}  // namespace

Nfe55DocumentRows pack(const std::vector<Json>& list, TimePoint now) {
  Nfe55DocumentRows out;
  reserve(out, list.size());
  std::string searched;
  for (const Json& row : list) {
    Nfe55DocumentCard c;
    c.companyCnpj = jsonFieldText(row, "company_cnpj");
    c.origin = jsonFieldText(row, "origin");
    c.quoteId = jsonFieldText(row, "quote_id");
    c.stateWord = jsonFieldText(row, "state");
    c.state = nfe55LedgerStateFromWord(c.stateWord);
    c.numero = jsonFieldText(row, "numero");
    c.serie = jsonFieldText(row, "serie");
    c.accessKey = jsonFieldText(row, "access_key");
    c.protocolo = jsonFieldText(row, "protocolo");
    c.lastError = jsonFieldText(row, "last_error");
    c.cancelProtocol = jsonFieldText(row, "cancel_protocol");
    // The one decoding of the row's request in this load.
    const bool cut = row.contains("card_request");  // already the card's parts alone
    const char* const column = cut ? "card_request" : "request_json";
    const std::string stored =
        row.contains(column) && row[column].is_string() ? row[column].get<std::string>() : std::string("{}");
    addCard(out, std::move(c), row, cut ? parsePeerJson(stored) : readCardParts(stored),
            now, searched);
  }
  // The closing offset lets filter read searchStart[i + 1] for the last card too.
  out.searchStart.push_back(static_cast<uint32_t>(out.searchText.size()));
  return out;
}

Nfe55DocumentRows load(PdvNfe55IssueService& service, TimePoint now, std::optional<size_t> first) {
  // What the read keeps of a row beyond its card: the columns the rules read and the card's
  // request, decoded once the read has given the connection back.
  struct Read {
    Nfe55DocumentCard card;
    std::string ambiente, updatedAt, request;
  };
  std::vector<Read> read;
  // A column the query lacks keeps -1, which textOf turns into an empty string.
  int companyCnpj = -1, origin = -1, quoteId = -1, ambiente = -1, serie = -1, numero = -1, state = -1, accessKey = -1,
      protocolo = -1, lastError = -1, updatedAt = -1, request = -1, cancelProtocol = -1;
  service.eachCard([&](const sqlite::Statement& row) {
    // Column indexes are resolved from the first row only. The second callback clears read, so the
    // next row resolves them again.
    if (read.empty()) {
      const std::pair<const char*, int*> wanted[] = {
          {"company_cnpj", &companyCnpj}, {"origin", &origin},       {"quote_id", &quoteId},
          {"ambiente", &ambiente},        {"serie", &serie},         {"numero", &numero},
          {"state", &state},              {"access_key", &accessKey}, {"protocolo", &protocolo},
          {"last_error", &lastError},     {"updated_at", &updatedAt}, {"card_request", &request},
          {"cancel_protocol", &cancelProtocol}};
      for (int i = 0; i < row.columnCount(); ++i)
        for (const auto& [name, at] : wanted)
          if (row.columnName(i) == name) *at = i;
    }
    // A column as jsonFieldText gives it from the row's Json (a missing one as "").
    auto textOf = [&row](int i) -> std::string {
      if (i < 0) return {};
      const sqlite::Statement::Column column = row.columnAt(i);
      switch (column.type) {
        case sqlite::Statement::Type::Text:
          // Text is copied from the column's bytes and an integer is written in decimal. Any other
          // non-null type goes through the column's Json text.
          return std::string(column.bytes);
        case sqlite::Statement::Type::Integer:
          return std::to_string(column.integer);
        case sqlite::Statement::Type::Null:
          return {};
        default:
          return jsonText(row.column(i));
      }
    };
    Read r;
    Nfe55DocumentCard& c = r.card;
    c.companyCnpj = textOf(companyCnpj);
    c.origin = textOf(origin);
    c.quoteId = textOf(quoteId);
    c.stateWord = textOf(state);
    c.state = nfe55LedgerStateFromWord(c.stateWord);
    c.numero = textOf(numero);
    c.serie = textOf(serie);
    c.accessKey = textOf(accessKey);
    c.protocolo = textOf(protocolo);
    c.lastError = textOf(lastError);
    c.cancelProtocol = textOf(cancelProtocol);
    r.ambiente = textOf(ambiente);
    r.updatedAt = textOf(updatedAt);
    // The request is taken only from a text-typed card_request column. Anything else gives "{}".
    r.request = request >= 0 && row.columnAt(request).type == sqlite::Statement::Type::Text ? textOf(request) : "{}";
    read.push_back(std::move(r));
  }, [&] { read.clear(); }, first);

  Nfe55DocumentRows out;
  reserve(out, read.size());
  std::string searched;
  for (Read& r : read) {
    // A minimal row carrying just the four columns the rules read, rebuilt from the kept strings.
    const Json row = {{"state", r.card.stateWord},
                      {"ambiente", std::move(r.ambiente)},
                      {"access_key", r.card.accessKey},
                      {"updated_at", std::move(r.updatedAt)}};
    Json request = parsePeerJson(r.request);
    // Swapping with an empty string releases the request text's memory once it has been parsed.
    std::string().swap(r.request);
    addCard(out, std::move(r.card), row, std::move(request), now, searched);
  }
  out.searchStart.push_back(static_cast<uint32_t>(out.searchText.size()));
  return out;
}

std::vector<uint32_t> filter(const Nfe55DocumentRows& rows, const std::string& state, std::string_view search) {
  const std::string needle = text::toLower(text::trim(search));
  // "todas" keeps every state. Any other word must name a known state, so an unknown word matches
  // no card.
  const bool all = state == "todas";
  const std::optional<Nfe55LedgerState> wanted = nfe55LedgerStateFromWord(state);
  std::vector<uint32_t> out;
  out.reserve(rows.size());
  const std::string_view haystack(rows.searchText);
  for (uint32_t i = 0; i < rows.size(); ++i) {
    if (!all && (!wanted || rows.cards[i].state != wanted)) continue;
    if (!needle.empty()) {
      // For example, with starts 0 and 20, card 0 searches bytes 0 to 18, leaving out its NUL at
      // 19.
      const uint32_t begin = rows.searchStart[i], end = rows.searchStart[i + 1] - 1;
      if (haystack.substr(begin, end - begin).find(needle) == std::string_view::npos) continue;
    }
    out.push_back(i);
  }
  return out;
}

}  // namespace velmora::nfe55_documents
