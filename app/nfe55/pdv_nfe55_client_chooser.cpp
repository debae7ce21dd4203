/*
 * Runs the NF-e 55 recipient chooser. The constructor builds the frame: a search field, a status
 * line, the client list and the two buttons. "Buscar", or Enter outside the list, sends the
 * field's text to `search`. `search` checks the text, reads the clients in the background, then
 * fills the model and selects the first row. Activating a row goes to `choose`, which copies the
 * row, closes the dialog and only then hands the copy to the callback.
 */
#include "app/nfe55/pdv_nfe55_client_chooser.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include "app/common/background.h"
#include "app/nfe55/pdv_nfe55_client_chooser_model.h"
#include "app/nfe55/pdv_nfe55_client_row_delegate.h"
#include "app/platform/app_services.h"
#include "app/ui/pdv_design.h"
#include "app/ui/pdv_dialog_frame.h"
#include "app/ui/pdv_field.h"

namespace velmora {

PdvNfe55ClientChooser::PdvNfe55ClientChooser(AppServices& services, QWidget* owner,
                                             std::function<void(const Json& client)> chosen)
    : QDialog(owner), _services(services), _chosen(std::move(chosen)), _model(new PdvNfe55ClientChooserModel(this)) {
  auto frame = ui::pdvFrameDialog(this, ui::pdvFixedWidth({.objectName = "nfe55ClientChooser",
                                                           .title = QStringLiteral("Selecionar destinatário da NF-e"),
                                                           .modality = Qt::WindowModal},
                                                          520));
  auto* searchField = ui::field(QStringLiteral("Nome / CPF / CNPJ"));
  _search = searchField->edit();
  _search->setObjectName("nfe55_client_search");
  // Typed text stops at 120 characters, which keeps the bound LIKE pattern short.
  _search->setMaxLength(120);
  frame.column->addWidget(searchField);
  _status = new QLabel(QStringLiteral("Pesquise pelo nome ou CPF/CNPJ. Limite de 25 resultados."));
  _status->setObjectName("nfe55_client_status");
  _status->setWordWrap(true);
  // Plain text, so a failure message containing markup characters is shown literally.
  _status->setTextFormat(Qt::PlainText);
  ui::setPdvRole(_status, "muted");
  frame.column->addWidget(_status);
  _list = new QListView;
  _list->setObjectName("nfe55_client_list");
  _list->setModel(_model);
  // The delegate is parented to the list, so it is destroyed with the list.
  _list->setItemDelegate(new PdvNfe55ClientRowDelegate(_list));
  // Every client row has the same height, so the view can size rows without measuring each one.
  _list->setUniformItemSizes(true);
  _list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  _list->setMinimumHeight(300);
  // Rows cannot be edited. Double click or Enter emits `activated` instead, and that is what
  // chooses a client.
  _list->setEditTriggers(QAbstractItemView::NoEditTriggers);
  frame.column->addWidget(_list, 1);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  auto* cancel = new QPushButton(QStringLiteral("Cancelar"));
  cancel->setObjectName("nfe55_client_cancel");
  ui::setPdvRole(cancel, "text");
  auto* find = new QPushButton(QStringLiteral("Buscar"));
  find->setObjectName("nfe55_client_find");
  ui::setPdvRole(find, "filled");
  // Enter anywhere but in the list searches.
  find->setDefault(true);
  buttons->addWidget(cancel);
  buttons->addWidget(find);
  frame.column->addLayout(buttons);

  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(find, &QPushButton::clicked, this, [this] { search(); });
  connect(_list, &QListView::activated, this, [this](const QModelIndex& index) { choose(index.row()); });
  _search->setFocus();
}

QString PdvNfe55ClientChooser::status() const { return _status->text(); }

void PdvNfe55ClientChooser::search() {
  // `usable` trims the text and needs at least two code points. Shorter text only changes the
  // status line; nothing is read.
  const auto text = PdvNfe55ClientSearch::usable(_search->text().toStdString());
  if (!text) {
    _status->setText(QStringLiteral("Digite ao menos dois caracteres."));
    return;
  }
  // Only the store pointer and a copy of the trimmed text go to the worker, so the background read
  // touches no widget.
  LocalStore* store = &_services.store();
  runInBackground(
      this, [store, text = *text] { return PdvNfe55ClientSearch::search(*store, text); },
      [this](std::vector<Json> rows) {
        const bool none = rows.empty();
        _model->reset(std::move(rows));
        _status->setText(none ? QStringLiteral("Nenhum cliente encontrado.")
                              : QStringLiteral("Selecione um cliente ou informe os dados manualmente."));
        // Makes the first row current, so Enter in the list picks it at once.
        if (!none) _list->setCurrentIndex(_model->index(0, 0));
      },
      [this](const std::string& failure) {
        _status->setText(QStringLiteral("Falha ao pesquisar clientes: ") + QString::fromStdString(failure));
      });
}

void PdvNfe55ClientChooser::choose(int row) {
  const Json* client = _model->at(row);
  if (!client) return;
  // The row and the callback are copied before `accept()`, so neither depends on the dialog or its
  // model once it has closed.
  const Json picked = *client;
  auto chosen = _chosen;
  accept();
  if (chosen) chosen(picked);
}

}  // namespace velmora
