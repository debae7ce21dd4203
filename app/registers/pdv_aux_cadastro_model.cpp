/*
 * Builds the table model for one register kind. setRows stores the store's rows and precomputes
 * each row's lower-cased search text. setFilter stores the trimmed, lower-cased query and the
 * status. Both then call refilter, which recomputes the list of shown row indices, removes or
 * inserts rows only at the end, and reports the remaining cells as changed. entry, text and data
 * all read through those indices, and the kind's column titles decide which field each column
 * shows.
 */
#include "app/registers/pdv_aux_cadastro_model.h"

#include "app/common/json_fields.h"
#include "app/common/text.h"

namespace velmora {

namespace {

// An entry is active only when its "active" field reads as the number 1.
bool active(const Json& row) { return jsonFieldNumber(row, "active") == 1; }

}  // namespace

QString pdvAuxKindTitle(const std::string& kind) {
  if (kind == "suppliers") return QStringLiteral("Fornecedores");
  if (kind == "carriers") return QStringLiteral("Transportadoras");
  if (kind == "brands") return QStringLiteral("Marcas");
  if (kind == "categories") return QStringLiteral("Categorias");
  return QStringLiteral("Cadastros");
}

bool pdvAuxHasContacts(const std::string& kind) { return kind == "suppliers" || kind == "carriers"; }

// Column order is "Nome", then the three contact columns for suppliers and carriers only, then
// notes, status and actions. Actions always comes last, so brands get four columns and suppliers
// seven.
std::vector<QString> pdvAuxCadastroTitles(const std::string& kind) {
  std::vector<QString> titles{QStringLiteral("Nome")};
  if (pdvAuxHasContacts(kind))
    titles.insert(titles.end(), {QStringLiteral("CPF/CNPJ"), QStringLiteral("Telefone"), QStringLiteral("E-mail")});
  titles.insert(titles.end(), {QStringLiteral("Observações"), QStringLiteral("Situação"), QStringLiteral("Ações")});
  return titles;
}

PdvAuxCadastroModel::PdvAuxCadastroModel(std::string kind, QObject* parent)
    : QAbstractTableModel(parent), _kind(std::move(kind)), _titles(pdvAuxCadastroTitles(_kind)) {}

void PdvAuxCadastroModel::setRows(std::vector<Json> rows) {
  _rows = std::move(rows);
  // _searchText is rebuilt in step with _rows, so index i refers to the same entry in both;
  // refilter relies on this.
  _searchText.clear();
  _searchText.reserve(_rows.size());
  for (const Json& row : _rows) {
    std::string joined;
    for (const char* key : {"name", "document", "phone", "email", "notes"}) {
      joined += text::toLower(jsonFieldText(row, key));
      // The NUL after each field stops a query from matching across two fields. For example,
      // "ltda5299" cannot join the name "zeta ltda" to the document "52998224725".
      joined.push_back('\0');
    }
    _searchText.push_back(std::move(joined));
  }
  // The current query and status stay in force across a new read.
  refilter();
}

void PdvAuxCadastroModel::setFilter(const std::string& query, const std::string& status) {
  _query = text::toLower(text::trim(query));
  _status = status;
  refilter();
}

void PdvAuxCadastroModel::refilter() {
  std::vector<int> shown;
  shown.reserve(_rows.size());
  for (size_t i = 0; i < _rows.size(); ++i) {
    // Any other status, including an empty one, shows every entry.
    if (_status == "Ativos" && !active(_rows[i])) continue;
    if (_status == "Inativos" && active(_rows[i])) continue;
    if (!_query.empty() && _searchText[i].find(_query) == std::string::npos) continue;
    shown.push_back(static_cast<int>(i));
  }
  const int before = static_cast<int>(_shown.size());
  const int after = static_cast<int>(shown.size());
  if (after < before) {
    beginRemoveRows({}, after, before - 1);
    _shown.resize(static_cast<size_t>(after));
    endRemoveRows();
  } else if (after > before) {
    // The lines that were there keep their entries until the data change below.
    beginInsertRows({}, before, after - 1);
    // The new tail gets its final indices before endInsertRows, so the row count agrees with
    // rowCount. The earlier lines keep their old indices until the assignment below.
    _shown.insert(_shown.end(), shown.begin() + before, shown.end());
    endInsertRows();
  }
  _shown = std::move(shown);
  // Every shown line may now point at a different entry, so all of its cells are reported as
  // changed.
  if (after > 0) Q_EMIT dataChanged(index(0, 0), index(after - 1, columnCount() - 1));
}

const Json& PdvAuxCadastroModel::entry(int line) const {
  // Lines out of range get one shared empty object instead of failing.
  static const Json none = Json::object();
  if (line < 0 || line >= rowCount()) return none;
  return _rows[static_cast<size_t>(_shown[static_cast<size_t>(line)])];
}

QString PdvAuxCadastroModel::emptyText() const {
  // A kind without entries takes precedence over the filter message.
  if (_rows.empty()) return QStringLiteral("Nenhum cadastro nesta área. Clique em Novo cadastro.");
  if (_shown.empty()) return QStringLiteral("Nenhum registro encontrado para os filtros.");
  return {};
}

int PdvAuxCadastroModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(_shown.size());
}

int PdvAuxCadastroModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(_titles.size());
}

QString PdvAuxCadastroModel::text(int line, int column) const {
  // Columns map by title, so the same index means different fields in different kinds. The actions
  // column and anything past it give empty text.
  if (line < 0 || line >= rowCount() || column < 0 || column >= actionsColumn()) return {};
  const Json& row = entry(line);
  const QString& title = _titles[static_cast<size_t>(column)];
  if (title == QStringLiteral("Nome")) return QString::fromStdString(jsonFieldText(row, "name"));
  if (title == QStringLiteral("CPF/CNPJ")) return QString::fromStdString(jsonFieldText(row, "document"));
  if (title == QStringLiteral("Telefone")) return QString::fromStdString(jsonFieldText(row, "phone"));
  if (title == QStringLiteral("E-mail")) return QString::fromStdString(jsonFieldText(row, "email"));
  if (title == QStringLiteral("Observações")) return QString::fromStdString(jsonFieldText(row, "notes"));
  if (title == QStringLiteral("Situação")) return active(row) ? QStringLiteral("Ativo") : QStringLiteral("Inativo");
  return {};
}

QVariant PdvAuxCadastroModel::data(const QModelIndex& index, int role) const {
  // The actions column has no data of its own; other columns answer display and tooltip with the
  // same text.
  if (!index.isValid() || index.column() == actionsColumn()) return {};
  if (role == Qt::DisplayRole || role == Qt::ToolTipRole) return text(index.row(), index.column());
  if (role == Qt::TextAlignmentRole) return int(Qt::AlignLeft | Qt::AlignVCenter);
  return {};
}

QVariant PdvAuxCadastroModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  if (section < 0 || section >= columnCount()) return {};
  return _titles[static_cast<size_t>(section)];
}

Qt::ItemFlags PdvAuxCadastroModel::flags(const QModelIndex& index) const {
  // Cells are enabled but neither selectable nor editable.
  return index.isValid() ? Qt::ItemIsEnabled : Qt::NoItemFlags;
}

}  // namespace velmora
