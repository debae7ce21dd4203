#pragma once
// Two choosers the pages share: a row of filter chips (one selected at a time, each a
// button that reaches the keyboard) and the question for a range of calendar days.
#include <QDate>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>
#include <utility>

class QPushButton;

namespace velmora::ui {

// The chips `labels` side by side, named "pdvChip_<index>". A click calls `chosen` with
// the chip's label; which chip shows selected is the caller's (`setSelected`).
class PdvChipRow : public QWidget {
 public:
  PdvChipRow(const QStringList& labels, std::function<void(const QString&)> chosen, QWidget* parent = nullptr);
  void setSelected(const QString& label);
  QPushButton* chip(const QString& label) const;

 private:
  std::vector<QPushButton*> _chips;
};

using PdvDateRange = std::pair<QDate, QDate>;

struct PdvDateRangeQuestion {
  const char* objectName = "pdvDateRangeDialog";
  QString title = QStringLiteral("Selecionar período");
  QString help;
  QString confirm = QStringLiteral("Aplicar");
  QDate first, last;  // selectable days
  QDate start, end;   // shown at first
};

// The question: two days, both ends inclusive; an end before the start is refused in the
// dialog ("A data final deve ser igual ou posterior à data inicial."). `done` gets the
// range, or none when the operator closes it; it runs only while `over` exists.
void pdvAskDateRange(QWidget* over, const PdvDateRangeQuestion& question,
                     std::function<void(std::optional<PdvDateRange>)> done);

}  // namespace velmora::ui
