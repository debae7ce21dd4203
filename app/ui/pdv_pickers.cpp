/*
 * Builds a row of checkable chips whose checked state only the caller sets, and a dialog asking
 * for a date range. A chip click reports its label and keeps the old look until the caller's
 * setSelected marks the chosen chip. pdvAskDateRange shows two date edits bounded by the
 * question's first and last day, refuses an end before the start and calls `done` once, with the
 * range or with nothing, while `over` still exists.
 */
#include "app/ui/pdv_pickers.h"

#include <QDateEdit>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>

#include <memory>

#include "app/ui/pdv_design.h"
#include "app/ui/pdv_dialog_frame.h"

namespace velmora::ui {

PdvChipRow::PdvChipRow(const QStringList& labels, std::function<void(const QString&)> chosen, QWidget* parent)
    : QWidget(parent) {
  setObjectName("pdvChipRow");
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  // One callback, shared by every chip's handler rather than copied into each.
  auto onChosen = std::make_shared<std::function<void(const QString&)>>(std::move(chosen));
  for (int i = 0; i < labels.size(); ++i) {
    auto* chip = new QPushButton(labels[i]);
    chip->setObjectName(QStringLiteral("pdvChip_%1").arg(i));
    chip->setCheckable(true);
    chip->setCursor(Qt::PointingHandCursor);
    setPdvRole(chip, "chip");
    const QString label = labels[i];
    connect(chip, &QPushButton::clicked, this, [this, chip, label, onChosen] {
      // The look follows the caller's choice, not the click.
      chip->setChecked(!chip->isChecked());
      if (*onChosen) (*onChosen)(label);
    });
    row->addWidget(chip);
    _chips.push_back(chip);
  }
  row->addStretch(1);
}

void PdvChipRow::setSelected(const QString& label) {
  // Chips match by text: with duplicate labels every match is checked, and chip() returns the
  // first.
  for (QPushButton* chip : _chips) chip->setChecked(chip->text() == label);
}

QPushButton* PdvChipRow::chip(const QString& label) const {
  for (QPushButton* chip : _chips)
    if (chip->text() == label) return chip;
  return nullptr;
}

namespace {
QDateEdit* dayEdit(const QDate& value, const QDate& first, const QDate& last, const char* name) {
  auto* edit = new QDateEdit;
  edit->setObjectName(name);
  edit->setCalendarPopup(true);
  edit->setDisplayFormat(QStringLiteral("dd/MM/yyyy"));
  edit->setDateRange(first, last);
  edit->setDate(value);
  return edit;
}
}  // namespace

void pdvAskDateRange(QWidget* over, const PdvDateRangeQuestion& question,
                     std::function<void(std::optional<PdvDateRange>)> done) {
  PdvDialogFrame frame = pdvDialogFrame(over, pdvFixedWidth({.objectName = question.objectName, .title = question.title}, 440));
  if (!question.help.isEmpty()) {
    auto* help = new QLabel(question.help);
    help->setWordWrap(true);
    setPdvRole(help, "muted");
    frame.column->addWidget(help);
  }
  auto* start = dayEdit(question.start, question.first, question.last, "pdvDateRangeStart");
  auto* end = dayEdit(question.end, question.first, question.last, "pdvDateRangeEnd");
  auto* row = new QHBoxLayout;
  row->addWidget(new QLabel(QStringLiteral("De")));
  row->addWidget(start, 1);
  row->addWidget(new QLabel(QStringLiteral("até")));
  row->addWidget(end, 1);
  frame.column->addLayout(row);
  auto* error = new QLabel;
  error->setObjectName("pdvDateRangeError");
  setPdvRole(error, "error");
  error->hide();
  frame.column->addWidget(error);
  auto* buttons = new QHBoxLayout;
  auto* cancel = new QPushButton(QStringLiteral("Cancelar"));
  setPdvRole(cancel, "text");
  auto* confirm = new QPushButton(question.confirm);
  confirm->setObjectName("pdvDateRangeConfirm");
  setPdvRole(confirm, "filled");
  confirm->setDefault(true);
  buttons->addStretch(1);
  buttons->addWidget(cancel);
  buttons->addWidget(confirm);
  frame.column->addLayout(buttons);
  QDialog* dialog = frame.dialog;
  auto answered = std::make_shared<bool>(false);
  auto finish = std::make_shared<std::function<void(std::optional<PdvDateRange>)>>(std::move(done));
  QPointer<QWidget> owner(over);
  QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
  QObject::connect(confirm, &QPushButton::clicked, dialog, [=] {
    // Equal days are accepted; a start of 10/03 with an end of 09/03 shows the error and keeps the
    // dialog open.
    if (end->date() < start->date()) {
      error->setText(QStringLiteral("A data final deve ser igual ou posterior à data inicial."));
      error->show();
      end->setFocus();
      return;
    }
    *answered = true;
    const PdvDateRange range{start->date(), end->date()};
    dialog->accept();
    // `owner` is null once `over` is destroyed, and `done` is then skipped.
    if (owner) (*finish)(range);
  });
  QObject::connect(dialog, &QDialog::rejected, dialog, [=] {
    // Cancelar, Escape and closing the window all reject, and each reports no range.
    if (!*answered && owner) (*finish)(std::nullopt);
  });
  dialog->open();
  start->setFocus();
}

}  // namespace velmora::ui
