/*
 * Paints each row of the labels list and turns clicks and keys on a row into calls on the page.
 * The product comes from the model, but the check state and the quantity text come from the page,
 * so a repaint always shows the page's current state. A left click on the quantity field of a
 * selected product opens an in-place editor; a click anywhere else, or Space, toggles the
 * selection. The editor writes every keystroke straight to the page, and no edit is committed back
 * through the model.
 */
#include "app/registers/pdv_etiquetas_delegate.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QRegularExpressionValidator>
#include <QStyledItemDelegate>

#include "app/common/money.h"
#include "app/registers/pdv_etiquetas_model.h"
#include "app/registers/pdv_etiquetas_page.h"
#include "app/ui/pdv_design.h"

namespace velmora {

namespace {

QString etiquetaText(const std::string& s) { return QString::fromStdString(s); }

// Returned by sizeHint. The two text lines sit at top+8 and top+30 and are 20 px tall each, ending
// at 50, so they fit inside 58.
constexpr int kRowHeight = 58;
constexpr int kQuantityWidth = 85;

}  // namespace

namespace {

// Paints a row (check box, name, codes and price, "Qtd." with its number field) and
// edits the quantity of a selected product in place.
class EtiquetasDelegate final : public QStyledItemDelegate {
 public:
  EtiquetasDelegate(PdvEtiquetasPage* page, PdvEtiquetasModel* model)
      : QStyledItemDelegate(page), _page(page), _model(model) {}

  // The field is 36 px tall, right-aligned 12 px from the row's edge, and centred vertically. For
  // a row spanning x 0..399 with height 58, it gives x 302, y 11 and width 85. Painting, the click
  // hit test and the editor geometry all use this rect, so the three always line up.
  static QRect quantityRect(const QRect& row) {
    return QRect(row.right() - 12 - kQuantityWidth, row.top() + (row.height() - 36) / 2, kQuantityWidth, 36);
  }
  // An 18 px square, 12 px in from the left and centred on the row's vertical centre.
  static QRect checkRect(const QRect& row) { return QRect(row.left() + 12, row.center().y() - 9, 18, 18); }

  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return {400, kRowHeight}; }

  // Selection is read from the page, not from the model's CheckStateRole. The view uses
  // NoSelection, so the focus fill is the only row highlight.
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const auto colors = ui::pdvColors();
    const auto& product = _model->product(index);
    const bool on = _page->selected(product.id);
    const QRect row = option.rect;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    if (option.state & QStyle::State_HasFocus) painter->fillRect(row, colors.field);
    painter->setPen(colors.border);
    painter->drawLine(row.bottomLeft(), row.bottomRight());

    // Check box.
    const QRect box = checkRect(row);
    painter->setPen(QPen(on ? colors.brand : colors.mutedText, 1.6));
    painter->setBrush(on ? colors.brand : Qt::NoBrush);
    // The half-pixel inset keeps the antialiased outline inside the box.
    painter->drawRoundedRect(QRectF(box).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    if (on) {
      painter->setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      painter->drawPolyline(
          QPolygonF({QPointF(box.left() + 4, box.center().y()), QPointF(box.left() + 7.5, box.bottom() - 4),
                     QPointF(box.right() - 3.5, box.top() + 4.5)}));
    }

    // Texts.
    const QRect quantity = quantityRect(row);
    const int textLeft = box.right() + 14;
    // This leaves 54 px before the field for the "Qtd." label. Example: with row left 0,
    // box.right() is 29 and textLeft is 43; with the field at 302, textWidth is 302 - 54 - 43 =
    // 205.
    const int textWidth = quantity.left() - 54 - textLeft;
    QFont nameFont = option.font;
    nameFont.setBold(true);
    painter->setFont(nameFont);
    painter->setPen(colors.text);
    const QFontMetrics nameMetrics(nameFont);
    // The name is elided with bold metrics because it is drawn in bold.
    painter->drawText(QRect(textLeft, row.top() + 8, textWidth, 20), Qt::AlignLeft | Qt::AlignVCenter,
                      nameMetrics.elidedText(etiquetaText(product.name), Qt::ElideRight, textWidth));
    painter->setFont(option.font);
    painter->setPen(colors.mutedText);
    const QString details = QString("Codigo: %1   |   GTIN: %2   |   R$ %3")
                                .arg(etiquetaText(product.sku), etiquetaText(product.barcode), reaisFieldText(product.priceCents));
    painter->drawText(QRect(textLeft, row.top() + 30, textWidth, 20), Qt::AlignLeft | Qt::AlignVCenter,
                      QFontMetrics(option.font).elidedText(details, Qt::ElideRight, textWidth));

    // "Qtd." and the number field, greyed while the product is not selected.
    painter->setPen(on ? colors.text : colors.mutedText);
    // "Qtd." is right-aligned in 42 px that end 6 px before the field.
    painter->drawText(QRect(quantity.left() - 48, row.top(), 42, row.height()), Qt::AlignRight | Qt::AlignVCenter,
                      "Qtd.");
    painter->setPen(QPen(on ? colors.border : colors.border.darker(110), 1));
    painter->setBrush(on ? colors.field : colors.bar);
    painter->drawRoundedRect(QRectF(quantity).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    painter->setPen(on ? colors.text : colors.mutedText);
    // Shows "1" until a quantity has been typed for this product.
    painter->drawText(quantity.adjusted(10, 0, -10, 0), Qt::AlignLeft | Qt::AlignVCenter,
                      _page->quantityText(product.id));
    painter->restore();
  }

  // Returning true consumes the event. Clicks act on release, and only the left button counts. The
  // list uses NoEditTriggers, so the edit() call here is the only way the editor opens. A click on
  // the field of an unselected product is consumed and does nothing.
  bool editorEvent(QEvent* event, QAbstractItemModel*, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override {
    const std::string id = _model->product(index).id;
    if (event->type() == QEvent::MouseButtonRelease) {
      auto* mouse = static_cast<QMouseEvent*>(event);
      if (mouse->button() != Qt::LeftButton) return false;
      if (quantityRect(option.rect).contains(mouse->position().toPoint())) {
        if (_page->selected(id)) _page->list()->edit(index);
        return true;
      }
      // toggle makes the page repaint this row and update the total.
      _page->toggle(id);
      return true;
    }
    if (event->type() == QEvent::KeyPress) {
      auto* key = static_cast<QKeyEvent*>(event);
      // Every other key falls through to the view.
      if (key->key() == Qt::Key_Space) {
        _page->toggle(id);
        return true;
      }
    }
    return false;
  }

  // The validator accepts an optional minus sign and up to six digits, including empty text.
  // textEdited fires only for user input, not for setText, so setEditorData does not write back to
  // the page. The id is captured by value, so the editor keeps writing to the same product even if
  // the rows are reset.
  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex& index) const override {
    auto* editor = new QLineEdit(parent);
    editor->setObjectName("quantityEditor");
    editor->setValidator(new QRegularExpressionValidator(QRegularExpression("-?[0-9]{0,6}"), editor));
    editor->setStyleSheet("QLineEdit { padding: 4px 9px; border-radius: 8px; }");
    const std::string id = _model->product(index).id;
    QObject::connect(editor, &QLineEdit::textEdited, _page,
                     [page = _page, id](const QString& text) { page->setQuantityText(id, text); });
    return editor;
  }
  void setEditorData(QWidget* editor, const QModelIndex& index) const override {
    auto* line = static_cast<QLineEdit*>(editor);
    // While the editor has focus and holds text, a repush from the view does not overwrite what
    // the user is typing.
    if (!line->hasFocus() || line->text().isEmpty()) line->setText(index.data(Qt::EditRole).toString());
  }
  // Left empty because the quantity has already reached the page on each keystroke.
  void setModelData(QWidget*, QAbstractItemModel*, const QModelIndex&) const override {}
  void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option, const QModelIndex&) const override {
    editor->setGeometry(quantityRect(option.rect));
  }

 private:
  PdvEtiquetasPage* _page;
  PdvEtiquetasModel* _model;
};

}  // namespace

// The delegate is parented to the page, which deletes it.
QStyledItemDelegate* newEtiquetasDelegate(PdvEtiquetasPage* page, PdvEtiquetasModel* model) {
  return new EtiquetasDelegate(page, model);
}

}  // namespace velmora
