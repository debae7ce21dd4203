#pragma once
// PackedRows: records kept compactly in memory, for long lists read once and then shown a
// page at a time. The field names are kept once for all records; each record's values,
// tagged by type, follow one another in one piece of memory. A record becomes a JSON
// object again only when asked for.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/common/json.h"

namespace velmora {

namespace sqlite {
class Statement;
}

class PackedRows {
 public:
  // One stored value. `text` (Text and Blob) points into the rows and stays valid while
  // they are not changed.
  struct Value {
    enum class Type : uint8_t { Null, Integer, Real, Text, Blob };
    Type type = Type::Null;
    int64_t integer = 0;
    double real = 0;
    std::string_view text;

    bool isNumber() const { return type == Type::Integer || type == Type::Real; }
    double number() const { return type == Type::Integer ? static_cast<double>(integer) : real; }
  };

  // Every remaining row of `statement`, each column a field by its name.
  static PackedRows read(sqlite::Statement& statement);

  size_t size() const { return _records.size(); }
  bool empty() const { return size() == 0; }
  // The index of a field name; -1 when no record has it.
  int field(std::string_view name) const;
  // Field `field` of record `row`: Null when the record lacks it.
  Value value(size_t row, int field) const;
  // Every field of record `row` by its index (Null where the record lacks one), for reading
  // many fields of a record at once; `into` is reused between calls.
  void unpack(size_t row, std::vector<Value>& into) const;
  // The record as a JSON object, its fields in the order they were stored.
  Json at(size_t row) const;

  // Puts the records in the order `order` gives: record i becomes the old record order[i].
  // `order` holds every index once.
  void reorder(const std::vector<uint32_t>& order);
  // Puts the records in the names' order of their `name` field, records of the same name
  // by `id` (app/common/name_order.h): each name folded once, no row copied.
  void sortByName();
  // Every record as its JSON object, in order.
  std::vector<Json> allRows() const;

 private:
  int intern(std::string_view name);
  // Files the record built in `_building` away.
  void seal();

  std::vector<std::string> _names;
  // The record being added.
  std::string _building;
  // Records are kept in blocks of memory that never move, so a new record never copies
  // the earlier ones and a new order only reorders `_records`.
  std::vector<std::unique_ptr<char[]>> _blocks;
  char* _free = nullptr;
  size_t _freeSize = 0;
  std::vector<std::string_view> _records;
};

}  // namespace velmora
