/*
 * Stores query results as compact records. read steps the statement, interns each column name
 * once, encodes each row into _building, and seal copies the bytes into arena blocks of at least 1
 * MiB, keeping one string_view per record. value, unpack and at decode a record by scanning its
 * fields from the start. reorder and sortByName only permute the views, never the bytes. Text
 * views returned in a Value point into the blocks, so they stay valid only while this PackedRows
 * lives.
 */
#include "app/store/packed_rows.h"

#include <algorithm>
#include <cstring>

#include "app/common/app_error.h"
#include "app/common/name_order.h"
#include "app/store/sqlite_db.h"

namespace velmora {

// Each field of a record: the field's index (a variable-length number), one byte of type,
// then the value: 8 bytes for numbers, a variable-length size and the bytes for texts,
// nothing for null.

namespace {

using Type = PackedRows::Value::Type;

// Writes 7 bits per byte, low bits first, with the high bit marking that more bytes follow. For
// example, 300 becomes 0xAC 0x02.
void putSize(std::string& out, uint64_t n) {
  while (n >= 0x80) {
    out.push_back(static_cast<char>((n & 0x7F) | 0x80));
    n >>= 7;
  }
  out.push_back(static_cast<char>(n));
}

// Undoes putSize: it ORs in 7 bits per byte until a byte without the high bit, and leaves p just
// past the number.
uint64_t takeSize(const char*& p) {
  uint64_t n = 0;
  for (int shift = 0;; shift += 7) {
    const auto byte = static_cast<uint8_t>(*p++);
    n |= static_cast<uint64_t>(byte & 0x7F) << shift;
    if (!(byte & 0x80)) return n;
  }
}

// Copies the value's bytes in the machine's own byte order; memcpy avoids any alignment
// requirement on the output.
template <typename T>
void putRaw(std::string& out, T value) {
  char bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));
  out.append(bytes, sizeof(T));
}

// memcpy reads from positions that need not be aligned for T.
template <typename T>
T takeRaw(const char*& p) {
  T value;
  std::memcpy(&value, p, sizeof(T));
  p += sizeof(T);
  return value;
}

// Text and blobs share one layout; only the type byte tells them apart.
void putText(std::string& out, Type type, std::string_view text) {
  out.push_back(static_cast<char>(type));
  putSize(out, text.size());
  out.append(text);
}

// Reads one field at `p` (moved past it).
PackedRows::Value takeValue(const char*& p) {
  // For text and blobs, v.text views the record's bytes directly, without a copy.
  PackedRows::Value v;
  v.type = static_cast<Type>(*p++);
  switch (v.type) {
    case Type::Null:
      break;
    case Type::Integer:
      v.integer = takeRaw<int64_t>(p);
      break;
    case Type::Real:
      v.real = takeRaw<double>(p);
      break;
    case Type::Text:
    case Type::Blob: {
      const auto n = static_cast<size_t>(takeSize(p));
      v.text = std::string_view(p, n);
      p += n;
      break;
    }
  }
  return v;
}

// Text is copied into a Json string and a blob becomes a Json binary value, so the result does not
// depend on the arena.
Json toJson(const PackedRows::Value& v) {
  switch (v.type) {
    case Type::Null:
      return nullptr;
    case Type::Integer:
      return v.integer;
    case Type::Real:
      return v.real;
    case Type::Text:
      return std::string(v.text);
    case Type::Blob:
      return Json::binary(std::vector<uint8_t>(v.text.begin(), v.text.end()));
  }
  return nullptr;
}

}  // namespace

// Column names are interned on the first row only, so a statement with no rows leaves no names.
// Each cell is written as its field index followed by its value, and seal runs once per row.
PackedRows PackedRows::read(sqlite::Statement& statement) {
  PackedRows rows;
  std::vector<int> fields;
  while (statement.step()) {
    if (fields.empty())
      for (int i = 0; i < statement.columnCount(); ++i) fields.push_back(rows.intern(statement.columnName(i)));
    for (size_t i = 0; i < fields.size(); ++i) {
      putSize(rows._building, static_cast<uint64_t>(fields[i]));
      const sqlite::Statement::Column c = statement.columnAt(static_cast<int>(i));
      switch (c.type) {
        case sqlite::Statement::Type::Integer:
          rows._building.push_back(static_cast<char>(Type::Integer));
          putRaw(rows._building, c.integer);
          break;
        case sqlite::Statement::Type::Real:
          rows._building.push_back(static_cast<char>(Type::Real));
          putRaw(rows._building, c.real);
          break;
        case sqlite::Statement::Type::Text:
          putText(rows._building, Type::Text, c.bytes);
          break;
        case sqlite::Statement::Type::Blob:
          putText(rows._building, Type::Blob, c.bytes);
          break;
        case sqlite::Statement::Type::Null:
          rows._building.push_back(static_cast<char>(Type::Null));
          break;
      }
    }
    rows.seal();
  }
  return rows;
}

// A linear search over the names; an unknown name gives -1, which value treats as absent.
int PackedRows::field(std::string_view name) const {
  auto it = std::find(_names.begin(), _names.end(), name);
  return it == _names.end() ? -1 : static_cast<int>(it - _names.begin());
}

// Returns the existing index for a name already seen, so a repeated column name maps to one field.
int PackedRows::intern(std::string_view name) {
  const int known = field(name);
  if (known >= 0) return known;
  _names.emplace_back(name);
  return static_cast<int>(_names.size() - 1);
}

// Scans fields in stored order until the index matches. An unknown field, an out-of-range row or a
// missing field all yield a default Value.
PackedRows::Value PackedRows::value(size_t row, int field) const {
  if (field < 0 || row >= size()) return {};
  const char* p = _records[row].data();
  const char* end = p + _records[row].size();
  while (p < end) {
    const auto index = static_cast<int>(takeSize(p));
    Value v = takeValue(p);
    if (index == field) return v;
  }
  return {};
}

// into is first sized to every known field and reset, so fields the record lacks stay default.
void PackedRows::unpack(size_t row, std::vector<Value>& into) const {
  into.assign(_names.size(), Value{});
  if (row >= size()) return;
  const char* p = _records[row].data();
  const char* end = p + _records[row].size();
  while (p < end) {
    const auto index = static_cast<size_t>(takeSize(p));
    into[index] = takeValue(p);
  }
}

// Appends to the object's entries directly, so the keys come out in the record's column order.
Json PackedRows::at(size_t row) const {
  Json record = Json::object();
  if (row >= size()) return record;
  auto& entries = record.get_ref<Json::object_t&>();
  const char* p = _records[row].data();
  const char* end = p + _records[row].size();
  while (p < end) {
    const auto index = static_cast<size_t>(takeSize(p));
    entries.emplace_back(_names[index], toJson(takeValue(p)));
  }
  return record;
}

// A record that does not fit in the current block opens a new block of max(1 MiB, record size),
// and the old block's unused tail is left empty. For example, 100 bytes left and a 300-byte record
// start a fresh 1 MiB block.
void PackedRows::seal() {
  constexpr size_t kBlock = size_t{1} << 20;
  const size_t n = _building.size();
  if (n > _freeSize) {
    const size_t size = std::max(kBlock, n);
    _blocks.push_back(std::make_unique_for_overwrite<char[]>(size));
    _free = _blocks.back().get();
    _freeSize = size;
  }
  // Skips the copy for an empty record, since no block may exist yet.
  if (n > 0) std::memcpy(_free, _building.data(), n);
  _records.emplace_back(_free, n);
  _free += n;
  _freeSize -= n;
  _building.clear();
}

// Checks the size and every index before assigning, so a refused order leaves the records as they
// were.
void PackedRows::reorder(const std::vector<uint32_t>& order) {
  if (order.size() != size()) throwArgument("Ordem inválida para os registros.");
  std::vector<std::string_view> records;
  records.reserve(order.size());
  for (uint32_t i : order) {
    if (i >= size()) throwArgument("Ordem inválida para os registros.");
    records.push_back(_records[i]);
  }
  _records = std::move(records);
}

// Passes nameOrder the row count and two readers for the name and id fields; a missing field or a
// non-text value reads as an empty view.
void PackedRows::sortByName() {
  auto textOf = [this](int field) {
    return [this, field](size_t row) {
      const Value v = value(row, field);
      return v.type == Value::Type::Text ? v.text : std::string_view();
    };
  };
  reorder(nameOrder(size(), textOf(field("name")), textOf(field("id"))));
}

// Decodes every row into a Json object through at, in the current order.
std::vector<Json> PackedRows::allRows() const {
  std::vector<Json> rows;
  rows.reserve(size());
  for (size_t i = 0; i < size(); ++i) rows.push_back(at(i));
  return rows;
}

}  // namespace velmora
