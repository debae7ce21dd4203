// pdvctl commands of products, stock, product pictures, clients and the auxiliary
// registers (suppliers, carriers, brands, categories).
#include <charconv>
#include <cmath>
#include <map>
#include <optional>

#include "app/common/app_error.h"
#include "app/common/text.h"
#include "app/platform/app_services.h"
#include "app/platform/http_client.h"
#include "app/registers/pdv_aux_cadastros_store.h"
#include "app/registers/pdv_cnpj_cadastro_lookup.h"
#include "app/registers/pdv_etiquetas_pdf.h"
#include "app/registers/pdv_public_lookups.h"
#include "app/store/local_store.h"
#include "app/store/pdv_client_fiscal_data.h"
#include "app/store/pdv_company_profile.h"
#include "app/store/product_store.h"
#include "contract/atomic_file.h"
#include "pdvctl/commands.h"

namespace {

using velmora::Json;
using velmora::LocalStore;
using velmora::ProductStore;

LocalStore& store(pdvctl::Context& c) { return c.services().store(); }

// A present but empty parameter gives an empty text, not nullopt, so callers can tell "id=" from
// no id.
std::optional<std::string> optionalParam(const pdvctl::Context& c, const std::string& name) {
  auto it = c.params.find(name);
  if (it == c.params.end()) return std::nullopt;
  return it->second;
}

// Only "true" and "1" read as true; any other present value, such as "yes", reads as false, and an
// absent one gives the fallback.
bool flag(const pdvctl::Context& c, const std::string& name, bool fallback) {
  auto value = optionalParam(c, name);
  return value ? (*value == "true" || *value == "1") : fallback;
}

// The whole text must parse as a signed 64-bit integer: "12a" or a value that overflows is an
// input error; absence gives the fallback.
int64_t integerParam(const pdvctl::Context& c, const std::string& name, int64_t fallback) {
  auto value = optionalParam(c, name);
  if (!value) return fallback;
  int64_t n = 0;
  auto r = std::from_chars(value->data(), value->data() + value->size(), n);
  if (r.ec != std::errc() || r.ptr != value->data() + value->size())
    velmora::throwInput("Valor inteiro inválido: " + name);
  return n;
}

// A decimal number with a point; anything unreadable reads as not a number, so the
// store refuses it with its own message.
double realParam(const pdvctl::Context& c, const std::string& name, double fallback) {
  auto value = optionalParam(c, name);
  if (!value) return fallback;
  double n = 0;
  // from_chars for double is locale-independent, so "1,5" stops at the comma and becomes NaN.
  auto r = std::from_chars(value->data(), value->data() + value->size(), n);
  if (r.ec != std::errc() || r.ptr != value->data() + value->size()) return std::nan("");
  return n;
}

// Absent parameters take defaults (price 0, stock 0, active true, tax defaults off); the three ids
// stay nullopt unless given, even as empty text.
ProductStore::ProductFields productFields(const pdvctl::Context& c) {
  ProductStore::ProductFields f;
  f.sku = c.get("sku");
  f.name = c.get("name");
  f.priceCents = integerParam(c, "price_cents", 0);
  f.barcode = c.get("barcode");
  f.stock = realParam(c, "stock", 0);
  f.ncm = c.get("ncm");
  f.cest = c.get("cest");
  f.cfop = c.get("cfop");
  f.taxOrigin = c.get("tax_origin");
  f.taxCsosn = c.get("tax_csosn");
  f.taxPis = c.get("tax_pis");
  f.taxCofins = c.get("tax_cofins");
  f.taxUnit = c.get("tax_unit");
  f.useCompanyTaxDefaults = flag(c, "use_company_tax_defaults", false);
  f.active = flag(c, "active", true);
  f.imagePath = c.get("image_path");
  f.brandId = optionalParam(c, "brand_id");
  f.categoryId = optionalParam(c, "category_id");
  f.supplierId = optionalParam(c, "supplier_id");
  // actor= is required, so a request without it throws before any store call.
  f.operatorId = c.require("actor");
  return f;
}

Json adjustmentJson(const ProductStore::StockAdjustment& a) {
  return Json{{"previous", a.previous}, {"current", a.current}, {"difference", a.difference}};
}

// Shelf labels of `items` ("<product id>:<quantity>,..."; a product without a
// quantity gets 1) in the order of the product list, as the labels page builds them.
Json labels(pdvctl::Context& c) {
  // "p1:3,p2,,p3:x" gives p1→3, p2→1 and p3→0; empty entries are skipped, a repeated id keeps its
  // last quantity, and rfind takes the last colon as the separator.
  std::map<std::string, int64_t> quantities;
  const std::string list = c.require("items");
  for (size_t at = 0; at <= list.size();) {
    size_t end = list.find(',', at);
    if (end == std::string::npos) end = list.size();
    const std::string entry = list.substr(at, end - at);
    at = end + 1;
    if (entry.empty()) continue;
    const size_t colon = entry.rfind(':');
    int64_t quantity = 1;
    if (colon != std::string::npos) {
      const std::string text = entry.substr(colon + 1);
      auto r = std::from_chars(text.data(), text.data() + text.size(), quantity);
      if (r.ec != std::errc() || r.ptr != text.data() + text.size()) quantity = 0;
    }
    // Without a colon, substr(0, npos) keeps the whole entry as the product id.
    quantities[entry.substr(0, colon)] = quantity;
  }
  std::vector<velmora::EtiquetaItem> items;
  auto text = [](const Json& row, const char* key) {
    auto it = row.find(key);
    return it != row.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  // Walking the product list orders the labels as that list does; each match is erased, so
  // whatever remains names no product in it.
  for (const Json& row : ProductStore(store(c)).productsWithLocalClassification()) {
    auto wanted = quantities.find(text(row, "id"));
    if (wanted == quantities.end()) continue;
    auto price = row.find("price_cents");
    items.push_back({text(row, "name"), text(row, "sku"), text(row, "barcode"),
                     price != row.end() && price->is_number() ? price->get<int64_t>() : 0, wanted->second});
    quantities.erase(wanted);
  }
  // Only the first leftover id in map order is named in the error.
  if (!quantities.empty()) velmora::throwArgument("Produto não encontrado: " + quantities.begin()->first);
  const auto& format = velmora::EtiquetaFormato::byLabel(c.get("format", "50 x 30 mm (termica)"));
  const std::string bytes = velmora::PdvEtiquetasPdf::gerar(items, format);
  const std::string out = c.require("out");
  if (auto failure = velmora::contract::writeFileAtomically(out, bytes, 0644); !failure.empty())
    velmora::throwState(failure);
  // The reported label count is the sum of the quantities, so "p1:3,p2" gives 4.
  int64_t total = 0;
  for (const auto& item : items) total += item.quantity;
  return Json{{"ok", true}, {"out", out}, {"labels", total}, {"bytes", bytes.size()}};
}

// With no action= only the list is returned; after any change the whole list is returned too.
PDVCTL_COMMAND("products",
               "lists products with their classification; action=create|edit actor= [id=] sku= name= "
               "price_cents= [stock= barcode= ncm= cest= cfop= tax_origin= tax_csosn= tax_pis= tax_cofins= "
               "tax_unit= use_company_tax_defaults= active= image_path= brand_id= category_id= supplier_id=] | "
               "action=activate|deactivate actor= id= | action=labels items=<id>:<qty>,... "
               "[format=\"50 x 30 mm (termica)\"] out=<file.pdf>",
               [](pdvctl::Context& c) {
                 auto& s = store(c);
                 const std::string action = c.get("action");
                 if (action == "labels") return labels(c);
                 if (action == "create")
                   ProductStore(s).saveProduct(productFields(c));
                 else if (action == "edit")
                   ProductStore(s).updateProduct(c.require("id"), productFields(c));
                 else if (action == "activate" || action == "deactivate")
                   ProductStore(s).setProductActive(action == "activate", c.require("id"), c.require("actor"));
                 else if (!action.empty())
                   velmora::throwArgument("Ação desconhecida: " + action);
                 return Json{{"ok", true}, {"products", ProductStore(s).productsWithLocalClassification()}};
               });

PDVCTL_COMMAND("stock",
               "action=adjust actor= product= kind=entrada|saida|contagem quantity= reason= | "
               "action=history actor= product=",
               [](pdvctl::Context& c) {
                 auto& s = store(c);
                 const std::string action = c.require("action");
                 if (action == "adjust") {
                   auto result =
                       ProductStore(s).adjustStock(c.require("kind"), c.require("actor"), c.require("product"),
                                                   realParam(c, "quantity", std::nan("")), c.require("reason"));
                   return Json{{"ok", true}, {"adjustment", adjustmentJson(result)}};
                 }
                 if (action == "history")
                   return Json{{"ok", true},
                               {"moves", ProductStore(s).stockHistory(c.require("actor"), c.require("product"))}};
                 velmora::throwArgument("Ação desconhecida: " + action);
               });

PDVCTL_COMMAND("image", "path=: copies a product picture into the company's images folder", [](pdvctl::Context& c) {
  return Json{{"ok", true}, {"path", ProductStore(store(c)).copyProductImage(c.require("path"))}};
});

// With no action= the clients are listed; save answers with the saved client's record instead of
// the list.
PDVCTL_COMMAND(
    "clients",
    "lists clients; action=activate|deactivate actor= id= | action=save actor= [id=] name= document= "
    "phone= [active=0|1] [logradouro= numero= ... the 12 fiscal keys] | action=lookup [id=] [document=]",
    [](pdvctl::Context& c) {
      auto& s = store(c);
      const std::string action = c.get("action");
      if (action == "save") {
        // The person form's values: name, document, phone and the 12 fiscal keys.
        Json values = Json::object();
        // Absent form keys are stored as empty texts, not left out, since c.get is used for each
        // key.
        for (const char* key : {"name", "document", "phone"}) values[key] = c.get(key);
        for (const auto& key : velmora::PdvClientFiscalData::fiscalKeys()) values[key] = c.get(key);
        const std::string id = velmora::PdvClientFiscalData::saveComplete(
            s, values, c.require("actor"), {.clientId = optionalParam(c, "id"), .active = flag(c, "active", true)});
        return Json{{"ok", true}, {"id", id}, {"client", velmora::PdvClientFiscalData::lookup(s.database(), {id, ""})}};
      }
      if (action == "lookup")
        return Json{{"ok", true},
                    {"client", velmora::PdvClientFiscalData::lookup(s.database(), {c.get("id"), c.get("document")})}};
      if (action == "activate" || action == "deactivate")
        ProductStore(s).setClientActive(action == "activate", c.require("id"), c.require("actor"));
      else if (!action.empty())
        velmora::throwArgument("Ação desconhecida: " + action);
      return Json{{"ok", true}, {"clients", ProductStore(s).clients()}};
    });

// The person form's public lookups, on the base addresses of the app's preferences.
Json cnpjLookup(pdvctl::Context& c) {
  auto& services = c.services();
  // ca= names a PEM file that becomes the only trusted authority for the HTTP client, for tests
  // against a local server.
  if (const std::string ca = c.get("ca"); !ca.empty()) services.http().trustOnlyForTesting(ca);
  const velmora::PdvCnpjCadastroLookup lookup(services.http(),
                                              velmora::PdvPublicLookupAddresses::cnpj(services.preferences()),
                                              velmora::PdvPublicLookupAddresses::ibge(services.preferences()));
  // An invalid CNPJ is refused by fetch before any request.
  return Json{{"ok", true}, {"result", lookup.fetch(c.get("cnpj"))}};
}

Json cepLookup(pdvctl::Context& c) {
  // "01310-100" keeps its 8 digits and passes; the length is checked before any request is made.
  const std::string digits = velmora::text::digitsOnly(c.get("cep"));
  if (digits.size() != 8) velmora::throwInput("Informe um CEP de 8 dígitos.");
  auto& services = c.services();
  if (const std::string ca = c.get("ca"); !ca.empty()) services.http().trustOnlyForTesting(ca);
  auto found = velmora::PdvCepLookup::find(services.http(),
                                           velmora::PdvPublicLookupAddresses::cep(services.preferences()), digits);
  // No result gives a state error that asks the user to check the connection or fill in the
  // address by hand.
  if (!found) velmora::throwState("Não foi possível localizar o CEP. Confira a conexão ou preencha manualmente.");
  return Json{{"ok", true}, {"result", *found}};
}

PDVCTL_COMMAND("registers",
               "kind=suppliers|carriers|brands|categories: lists them; action=save actor= [id=] name= "
               "[document= phone= email= notes= fiscal.<key>=...] | action=activate|deactivate actor= id= | "
               "action=cnpj cnpj= [ca=PEM] | action=cep cep= [ca=PEM]",
               [](pdvctl::Context& c) {
                 const std::string action = c.get("action");
                 // The lookups are dispatched before kind= is required, so they need no kind.
                 if (action == "cnpj") return cnpjLookup(c);
                 if (action == "cep") return cepLookup(c);
                 velmora::PdvAuxCadastrosStore registers(store(c));
                 const std::string kind = c.require("kind");
                 if (action == "save") {
                   velmora::PdvAuxCadastroInput input;
                   input.kind = kind;
                   input.id = optionalParam(c, "id");
                   input.name = c.get("name");
                   input.document = c.get("document");
                   input.phone = c.get("phone");
                   input.email = c.get("email");
                   input.notes = c.get("notes");
                   input.operatorId = c.require("actor");
                   // Every fiscal.<key>=<value> parameter becomes a key of the fiscal object:
                   // fiscal.ie=123 gives {"ie": "123"}; with none, fiscal stays unset.
                   for (auto& [name, value] : c.params) {
                     if (name.rfind("fiscal.", 0) != 0) continue;
                     if (!input.fiscal) input.fiscal = Json::object();
                     (*input.fiscal)[name.substr(7)] = value;
                   }
                   registers.save(input);
                 } else if (action == "activate" || action == "deactivate") {
                   registers.setActive(kind, c.require("id"), action == "activate", c.require("actor"));
                 } else if (!action.empty()) {
                   velmora::throwArgument("Ação desconhecida: " + action);
                 }
                 // Every action that reaches here, including none, answers with the current list
                 // of that kind.
                 return Json{{"ok", true}, {"registers", registers.list(kind)}};
               });

}  // namespace
