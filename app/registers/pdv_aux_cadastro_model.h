#pragma once
// The table of one register kind (suppliers, carriers, brands or categories): the
// entries as the store lists them, filtered in place by the page's search and status,
// with the kind's columns. Filtering changes the rows at the end and the data of the
// rest (never a reset), so the buttons' cell of a line that stays is kept.
#include <QAbstractTableModel>
#include <QString>

#include <string>
#include <vector>

#include "app/common/json.h"

namespace velmora {

// "Fornecedores", "Transportadoras", "Marcas", "Categorias"; "Cadastros" for anything else.
QString pdvAuxKindTitle(const std::string& kind);
// Suppliers and carriers have contacts (document, phone, e-mail and the person form).
bool pdvAuxHasContacts(const std::string& kind);
// The table's titles: "Nome", for kinds with contacts "CPF/CNPJ", "Telefone", "E-mail",
// then "Observações", "Situação" and "Ações" (the row's buttons, no text).
std::vector<QString> pdvAuxCadastroTitles(const std::string& kind);

// The status filter's choices, in order; the first is the neutral one.
inline const char* const kPdvAuxStatuses[] = {"Todos", "Ativos", "Inativos"};

class PdvAuxCadastroModel final : public QAbstractTableModel {
 public:
  explicit PdvAuxCadastroModel(std::string kind, QObject* parent = nullptr);

  const std::string& kind() const { return _kind; }
  // A new read of the kind's entries (in the store's order).
  void setRows(std::vector<Json> rows);
  // The search (trimmed and lower-cased here; it matches a part of the name, document,
  // phone, e-mail or notes) and the status ("Ativos", "Inativos", anything else all).
  void setFilter(const std::string& query, const std::string& status);

  // Entries of the kind, filtered or not.
  size_t totalCount() const { return _rows.size(); }
  // The entry shown on table line `line`.
  const Json& entry(int line) const;
  int actionsColumn() const { return static_cast<int>(_titles.size()) - 1; }
  // What the page shows instead of an empty table: "Nenhum cadastro nesta área. Clique
  // em Novo cadastro." for a kind without entries, "Nenhum registro encontrado para os
  // filtros." when the filters leave none; empty while lines are shown.
  QString emptyText() const;

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

  // The text of a cell (empty in the actions column and past the lines).
  QString text(int line, int column) const;

 private:
  void refilter();

  std::string _kind;
  std::vector<QString> _titles;
  std::vector<Json> _rows;
  // Per entry: its searched fields in lower case, each ended by a NUL.
  std::vector<std::string> _searchText;
  std::vector<int> _shown;
  std::string _query;
  std::string _status = "Todos";
};

}  // namespace velmora
