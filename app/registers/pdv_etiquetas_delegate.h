#pragma once
// The shelf-label page's rows: check box, name, codes and price, "Qtd." with its number
// field; a click selects the product or, on the field of a selected one, edits its quantity
// in place; Space selects.
class QStyledItemDelegate;

namespace velmora {

class PdvEtiquetasModel;
class PdvEtiquetasPage;

QStyledItemDelegate* newEtiquetasDelegate(PdvEtiquetasPage* page, PdvEtiquetasModel* model);

}  // namespace velmora
