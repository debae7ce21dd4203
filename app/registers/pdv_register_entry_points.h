#pragma once
// The register dialogs the product and client pages open, handed to the workspace by
// whoever builds it (the app wires the registers' own dialogs; tests hand in doubles).
// An entry point left empty keeps the button that opens it disabled.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/common/json.h"

class QWidget;

namespace velmora {

struct PdvRegisterEntryPoints {
  // The product dialog over `parent`: `product` is the row to edit, or none for a new
  // product; the three lists are the brand, category and supplier rows as
  // PdvAuxCadastrosStore::list gives them. `done` gets the form's 19 texts, or none when
  // it was cancelled.
  using ProductFormDone = std::function<void(std::optional<std::vector<std::string>>)>;
  std::function<void(QWidget* parent, const std::optional<Json>& product, const std::vector<Json>& brands,
                     const std::vector<Json>& categories, const std::vector<Json>& suppliers, ProductFormDone done)>
      productForm;

  // The shelf-label screen as a dialog over `parent`, with the product rows as
  // productsWithLocalClassification gives them.
  std::function<void(QWidget* parent, const std::vector<Json>& products)> labelsPage;

  // The person form titled `title`, filled with `initial` (an object, maybe empty), with
  // the notes and RNTRC fields shown when asked (suppliers and carriers); `done` gets the
  // 16 entered values, or none when it was cancelled.
  struct PersonFormOptions {
    bool showNotes = false;
    bool showRntrc = false;
  };
  using PersonFormDone = std::function<void(std::optional<Json>)>;
  std::function<void(QWidget* parent, const std::string& title, const Json& initial, PersonFormOptions options,
                     PersonFormDone done)>
      personForm;

  // Stores a client from the person form's values: a new one when `clientId` is none.
  // Refusals are AppErrors with the store's text.
  std::function<void(const Json& values, const std::string& operatorId, const std::optional<std::string>& clientId,
                     bool active)>
      saveClientComplete;
};

}  // namespace velmora
