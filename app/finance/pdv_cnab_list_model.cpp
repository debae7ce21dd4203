/*
 * Table model for the CNAB page's four lists (titles, slips, remittances, returns), showing one
 * section at a time from JSON rows. The section decides the column count, the headers, the cell
 * text and which columns are amounts; text comes from cnab::val and cnab::money. The slip
 * selection is not stored here but behind the hooks: selected(id) gives the check state,
 * toggle(id, on) records a change, and busy() turns checking off. show() swaps section and rows in
 * a full reset; selectionChanged() repaints the check column after the selection changes
 * elsewhere.
 */
#include "app/finance/pdv_cnab_list_model.h"

#include "app/common/json_fields.h"
#include "app/finance/pdv_cnab_cycle.h"

namespace velmora {

namespace {

// The field as text, following cnab::val's rules for absent, null, text and other values.
QString cnabCell(const Json& row, const char* key) {
  return QString::fromStdString(cnab::val(jsonField(row, key)));
}
// The field as "R$ …"; anything that is not a JSON number shows R$ 0,00.
QString cnabAmount(const Json& row, const char* key) {
  return QString::fromStdString(cnab::money(jsonField(row, key)));
}

}  // namespace

PdvCnabListModel::PdvCnabListModel(Hooks hooks, QObject* parent)
    : QAbstractTableModel(parent), _hooks(std::move(hooks)) {}

void PdvCnabListModel::show(Section section, std::vector<Json> rows) {
  // Section and rows change inside a single reset, so views drop every old index and never read
  // new rows with old columns.
  beginResetModel();
  _section = section;
  _rows = std::move(rows);
  endResetModel();
}

void PdvCnabListModel::selectionChanged() {
  // Only the slips list has checks; an empty list returns early, since index(count() - 1, 0) would
  // be an invalid row.
  if (_section != Section::Boletos || _rows.empty()) return;
  Q_EMIT dataChanged(index(0, 0), index(count() - 1, 0), {Qt::CheckStateRole});
}

// A flat table: a valid parent has no child rows.
int PdvCnabListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : count(); }

int PdvCnabListModel::columnCount(const QModelIndex& parent) const {
  if (parent.isValid()) return 0;
  // These counts must match the header arrays and the text switch below.
  switch (_section) {
    case Section::Titulos: return 4;
    case Section::Boletos: return 6;
    case Section::Remessas: return 5;
    case Section::Retornos: return 5;
  }
  return 0;
}

QVariant PdvCnabListModel::headerData(int column, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  static const char* const titulos[] = {"Título", "Vencimento", "Situação", "Valor"};
  static const char* const boletos[] = {"Remessa?", "Nosso número", "Valor", "Situação", "Vencimento", "Remessa"};
  static const char* const remessas[] = {"Arquivo · Banco", "Sequencial", "Situação", "Registros", "Valor total"};
  static const char* const retornos[] = {"Baixa", "Nosso número · Ocorrência", "Situação · Categoria · Data",
                                         "Valor pago", ""};
  // Bounds the array index with the current section's count; without it a wider column would read
  // past the array.
  if (column < 0 || column >= columnCount()) return {};
  switch (_section) {
    case Section::Titulos: return QString::fromUtf8(titulos[column]);
    case Section::Boletos: return QString::fromUtf8(boletos[column]);
    case Section::Remessas: return QString::fromUtf8(remessas[column]);
    case Section::Retornos: return QString::fromUtf8(retornos[column]);
  }
  return {};
}

QString PdvCnabListModel::text(const Json& row, int column) const {
  switch (_section) {
    case Section::Titulos:
      switch (column) {
        case 0: return cnabCell(row, "codigo") + QStringLiteral(" — ") + cnabCell(row, "descricao");
        case 1: return cnabCell(row, "vencimento");
        case 2: return cnabCell(row, "status");
        case 3: return cnabAmount(row, "valor");
      }
      break;
    case Section::Boletos:
      switch (column) {
        // The selection column shows only its check box, with no text.
        case 0: return {};
        case 1: return cnabCell(row, "nosso_numero");
        case 2: return cnabAmount(row, "valor");
        case 3: return cnabCell(row, "status");
        case 4: return cnabCell(row, "vencimento");
        case 5: return cnabCell(row, "remessa");
      }
      break;
    case Section::Remessas:
      switch (column) {
        case 0: return cnabCell(row, "arquivo_nome") + QStringLiteral(" · ") + cnabCell(row, "banco_codigo");
        case 1: return cnabCell(row, "sequencial");
        case 2: return cnabCell(row, "status");
        case 3: return cnabCell(row, "quantidade");
        case 4: return cnabAmount(row, "valor_total");
      }
      break;
    case Section::Retornos:
      switch (column) {
        case 0:
          // The settlement state comes from the cycle's rule (liquidation validated, settlement
          // not applied), not from a field of the row.
          return PdvCnabCycle::awaitsSettlement(row) ? QStringLiteral("Aguarda baixa") : QStringLiteral("Concluída");
        case 1: return cnabCell(row, "nosso_numero") + QStringLiteral(" · ") + cnabCell(row, "codigo_ocorrencia");
        case 2:
          return cnabCell(row, "status") + QStringLiteral(" · ") + cnabCell(row, "categoria_ocorrencia") +
                 QStringLiteral(" · ") + cnabCell(row, "data_evento");
        case 3: return cnabAmount(row, "valor_pago");
        case 4: return {};
      }
      break;
  }
  return {};
}

QVariant PdvCnabListModel::data(const QModelIndex& index, int role) const {
  // A stale index beyond the current rows reads as empty.
  if (!index.isValid() || index.row() >= count()) return {};
  const Json& row = _rows[static_cast<size_t>(index.row())];
  if (role == Qt::DisplayRole) return text(row, index.column());
  if (role == Qt::CheckStateRole && _section == Section::Boletos && index.column() == 0)
    return _hooks.selected(cnab::val(jsonField(row, "id"))) ? Qt::Checked : Qt::Unchecked;
  if (role == Qt::TextAlignmentRole) {
    // Amount columns are right-aligned: titles 3, slips 2, remittances 4, returns 3.
    const bool amount = (_section == Section::Titulos && index.column() == 3) ||
                        (_section == Section::Boletos && index.column() == 2) ||
                        (_section == Section::Remessas && index.column() == 4) ||
                        (_section == Section::Retornos && index.column() == 3);
    return QVariant::fromValue(Qt::AlignVCenter | (amount ? Qt::AlignRight : Qt::AlignLeft));
  }
  return {};
}

Qt::ItemFlags PdvCnabListModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  Qt::ItemFlags f = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
  // Checkable only in the slips' first column, while no action is running, and for a slip that may
  // go into a remittance.
  if (_section == Section::Boletos && index.column() == 0 && !_hooks.busy() &&
      cnab::selectable(_rows[static_cast<size_t>(index.row())]))
    f |= Qt::ItemIsUserCheckable;
  return f;
}

bool PdvCnabListModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  // Re-checks flags, so a row that cannot be checked, or any row while busy, refuses the change.
  if (role != Qt::CheckStateRole || !(flags(index) & Qt::ItemIsUserCheckable)) return false;
  const std::string id = cnab::val(jsonField(_rows[static_cast<size_t>(index.row())], "id"));
  // The hook stores the choice; data() reads it back through selected, and the signal makes the
  // view ask for it again.
  _hooks.toggle(id, value.toInt() == Qt::Checked);
  Q_EMIT dataChanged(index, index, {Qt::CheckStateRole});
  return true;
}

}  // namespace velmora
