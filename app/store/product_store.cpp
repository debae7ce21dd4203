// ProductStore: products, stock adjustments, product pictures and clients.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>

#include "app/common/app_error.h"
#include "app/common/name_order.h"
#include "app/common/text.h"
#include "app/common/uuid.h"
#include "app/platform/app_data.h"
#include "app/store/pdv_product_links.h"
#include "app/store/product_store.h"
#include "app/store/pdv_company_profile.h"
#include "contract/write_all.h"

namespace velmora {

namespace fs = std::filesystem;

namespace {

// copyProductImage refuses files outside these bounds, and copyPrivate checks the upper bound
// again while it copies.
constexpr uintmax_t kImageMinBytes = 10;
constexpr uintmax_t kImageMaxBytes = 5 * 1024 * 1024;
constexpr double kMaxQuantity = 999999999;

// A GTIN: 8, 12, 13 or 14 digits.
bool validGtin(const std::string& code) {
  // For example, "12345678" (8 digits) passes, but a 10-digit code or any code containing a
  // non-digit fails.
  const size_t n = code.size();
  return text::isAllDigits(code) && (n == 8 || (n >= 12 && n <= 14));
}

// Only when one of these is set does saving a product first make sure the link tables exist.
bool anyLinkGiven(const ProductStore::ProductFields& f) { return f.brandId || f.categoryId || f.supplierId; }

// At most three decimals: quantity x 1000 within 0.0001 of a whole number.
bool threeDecimals(double quantity) {
  // For 1.234, scaled is 1234.0 and passes; for 1.2345, scaled is 1234.5, which is 0.5 from a
  // whole number, so it fails.
  const double scaled = quantity * 1000;
  return std::fabs(scaled - std::round(scaled)) <= 0.0001;
}

// Three decimals, halves away from zero.
double roundQuantity(double value) { return std::round(value * 1000) / 1000; }

// Creates each missing folder of `folder` with mode 0700.
void makePrivateFolders(const fs::path& folder) {
  // Builds the path one component at a time and creates each missing level with mode 0700;
  // existing directories are left as they are.
  fs::path built;
  for (const auto& part : folder) {
    built /= part;
    if (fs::is_directory(built)) continue;
    // EEXIST is tolerated because another process may create the same folder between the check and
    // mkdir.
    if (::mkdir(built.c_str(), 0700) != 0 && errno != EEXIST) throwState("Não foi possível criar a pasta de imagens.");
  }
  // A component that exists as a plain file also yields EEXIST, so this final check catches that
  // case.
  if (!fs::is_directory(folder)) throwState("Não foi possível criar a pasta de imagens.");
}

// Copies `source` to the new file `target` (0600); a failed copy leaves no file behind.
void copyPrivate(const fs::path& source, const fs::path& target) {
  const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) throwState("Imagem não encontrada.");
  // O_EXCL makes the open fail rather than overwrite an existing file at the target.
  const int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (out < 0) {
    ::close(in);
    throwState("Não foi possível copiar a imagem.");
  }
  // fchmod sets exactly 0600 whatever the umask left from the open mode.
  bool ok = ::fchmod(out, 0600) == 0;
  bool tooLarge = false;
  uintmax_t total = 0;
  char buffer[65536];
  while (ok) {
    ssize_t n = ::read(in, buffer, sizeof buffer);
    // A read interrupted by a signal is retried; any other error, or end of file, ends the loop.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    total += static_cast<uintmax_t>(n);
    // Counting the bytes actually read bounds the copy even if the source grew after
    // copyProductImage measured it.
    if (total > kImageMaxBytes) {  // the file grew after it was measured
      ok = false;
      tooLarge = true;
      break;
    }
    ok = contract::writeAll(out, buffer, static_cast<size_t>(n)) == 0;
  }
  // Data is flushed before close, and a failed close also counts as a failed copy.
  ok = ok && ::fsync(out) == 0;
  ok = (::close(out) == 0) && ok;
  ::close(in);
  if (!ok) {
    std::error_code ignored;
    // The partial file is removed before the error is thrown; only an oversized source is reported
    // as input the operator can fix.
    fs::remove(target, ignored);
    if (tooLarge) throwInput("Imagem deve ter até 5 MB.");
    throwState("Não foi possível copiar a imagem.");
  }
}

// Every text of the product form is stored as given (trimmed): each must be UTF-8.
void requireProductText(const ProductStore::ProductFields& f) {
  // The check runs on the raw values, before saveProduct and updateProduct trim them.
  const std::pair<const std::string*, const char*> fields[] = {{&f.sku, "código"},
                                                               {&f.name, "nome"},
                                                               {&f.barcode, "código de barras"},
                                                               {&f.ncm, "NCM"},
                                                               {&f.cest, "CEST"},
                                                               {&f.cfop, "CFOP"},
                                                               {&f.taxOrigin, "origem"},
                                                               {&f.taxCsosn, "CSOSN"},
                                                               {&f.taxPis, "CST do PIS"},
                                                               {&f.taxCofins, "CST do COFINS"},
                                                               {&f.taxUnit, "unidade"},
                                                               {&f.imagePath, "imagem"}};
  for (const auto& [value, name] : fields) requireUtf8Text(*value, name);
  const std::pair<const std::optional<std::string>*, const char*> links[] = {
      {&f.brandId, "marca"}, {&f.categoryId, "categoria"}, {&f.supplierId, "fornecedor"}};
  // A link field that is absent is skipped; one that is present must be UTF-8.
  for (const auto& [value, name] : links)
    if (*value) requireUtf8Text(**value, name);
}

}  // namespace

// The whole catalogue and the clients are read in table order and sorted in memory
// (PackedRows::sortByName, app/common/name_order.h): SQLite's sorter would fold the names
// again at every comparison.
std::vector<Json> ProductStore::products() {
  // Rows come in table order and are sorted in memory by PackedRows::sortByName.
  sqlite::Statement st(_store.database(), "SELECT * FROM products");
  PackedRows rows = PackedRows::read(st);
  rows.sortByName();
  return rows.allRows();
}

std::vector<ProductStore::SaleCatalogRow> ProductStore::saleCatalogProducts() {
  using Type = sqlite::Statement::Type;
  sqlite::Statement st(_store.database(),
                       "SELECT id, name, sku, barcode, tax_unit, image_path, price_cents, stock, active FROM products");
  // The same readings as a products() row: NULL text is "", a number where text belongs
  // is its Json text, a non-number where a number belongs is 0.
  auto text = [&st](int i) {
    // A column holding a number where text belongs yields its Json text, for example an integer
    // sku 123 becomes "123".
    switch (st.columnType(i)) {
      case Type::Text:
        return st.columnText(i);
      case Type::Null:
        return std::string();
      default:
        return st.column(i).dump();
    }
  };
  auto isNumber = [&st](int i) {
    const Type t = st.columnType(i);
    return t == Type::Integer || t == Type::Real;
  };
  std::vector<SaleCatalogRow> rows;
  while (st.step()) {
    // Only rows whose active column is a number equal to 1 are kept, so an active value stored as
    // text "1" is skipped.
    if (!isNumber(8) || st.columnDouble(8) != 1) continue;
    SaleCatalogRow r;
    r.id = text(0);
    r.name = text(1);
    r.sku = text(2);
    r.barcode = text(3);
    r.taxUnit = text(4);
    r.imagePath = text(5);
    // A non-numeric price or stock leaves the row's default value; a real price is truncated
    // toward zero when cast.
    if (isNumber(6)) r.priceCents = static_cast<int64_t>(st.columnDouble(6));
    if (isNumber(7)) r.stock = st.columnDouble(7);
    rows.push_back(std::move(r));
  }
  // nameOrder takes the name and the id of each row and returns the index order; the rows are then
  // moved into that order.
  const std::vector<uint32_t> order = nameOrder(
      rows.size(), [&rows](size_t i) -> std::string_view { return rows[i].name; },
      [&rows](size_t i) -> std::string_view { return rows[i].id; });
  std::vector<SaleCatalogRow> sorted;
  sorted.reserve(rows.size());
  for (uint32_t i : order) sorted.push_back(std::move(rows[i]));
  return sorted;
}

std::vector<Json> ProductStore::productsWithLocalClassification() {
  return PdvProductLinks::products(_store.database());
}

PackedRows ProductStore::packedProductsWithLocalClassification() {
  return PdvProductLinks::packedProducts(_store.database());
}

void ProductStore::saveProduct(const ProductFields& f) {
  requireProductText(f);
  const std::string sku = text::trim(f.sku);
  const std::string name = text::trim(f.name);
  // Stock must be finite and not negative; a NaN stock fails the isfinite test.
  if (sku.empty() || name.empty() || f.priceCents < 0 || !std::isfinite(f.stock) || f.stock < 0)
    throwInput("Dados inválidos do produto.");
  if (!f.barcode.empty() && !validGtin(f.barcode)) throwInput("Código de barras inválido.");
  auto& db = _store.database();
  // The link tables are ensured before the transaction opens, on the bare database.
  if (anyLinkGiven(f)) PdvProductLinks::ensure(db);

  sqlite::Transaction tx(db);
  _store.requirePermission(f.operatorId, "products.create", &tx);
  // Creating a product with opening stock also needs "stock.adjust"; a product created with stock
  // 0 needs only "products.create".
  if (f.stock > 0) _store.requirePermission(f.operatorId, "stock.adjust", &tx);
  // The sku is checked after trimming, but the barcode is checked exactly as given.
  if (tx.queryOne("SELECT 1 FROM products WHERE sku=?", {sku})) throwInput("Código de produto já cadastrado.");
  if (!f.barcode.empty() && tx.queryOne("SELECT 1 FROM products WHERE barcode=?", {f.barcode}))
    throwInput("Código de barras já cadastrado.");

  std::string cfop = f.cfop, csosn = f.taxCsosn, pis = f.taxPis, cofins = f.taxCofins, origin = f.taxOrigin,
              unit = f.taxUnit;
  // With company defaults on, the fiscal fields of the form are ignored and the current company
  // settings are copied into the row; a missing or non-text setting is stored as "".
  if (f.useCompanyTaxDefaults) {
    auto setting = [&](const char* key) {
      Json value = tx.queryValue("SELECT value FROM settings WHERE key=?", {key});
      return value.is_string() ? value.get<std::string>() : std::string();
    };
    cfop = setting("company_cfop");
    csosn = setting("company_csosn");
    pis = setting("company_pis");
    cofins = setting("company_cofins");
    origin = setting("company_origin");
    unit = setting("company_unit");
  }
  const std::string id = newUuidV4();
  tx.run(
      "INSERT INTO products(id, sku, name, barcode, price_cents, stock, ncm, cest, cfop, tax_origin, "
      "tax_csosn, tax_pis, tax_cofins, tax_unit, use_company_tax_defaults, active, image_path) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      {id, sku, name, f.barcode, f.priceCents, f.stock, f.ncm, f.cest, cfop, origin, csosn, pis, cofins, unit,
       f.useCompanyTaxDefaults ? 1 : 0, f.active ? 1 : 0, f.imagePath});
  // The links are saved in the same transaction as the product, so a failure in either rolls both
  // back.
  PdvProductLinks::saveInTransaction(tx, f.brandId, f.categoryId, f.operatorId, id, f.supplierId, _store._now());
  tx.commit();
}

void ProductStore::updateProduct(const std::string& productId, const ProductFields& f) {
  requireProductText(f);
  const std::string sku = text::trim(f.sku);
  const std::string name = text::trim(f.name);
  // Stock is not validated here because the update never writes it; stock changes only through
  // adjustStock or a new product.
  if (sku.empty() || name.empty() || f.priceCents < 0) throwInput("Dados do produto inválidos.");
  auto& db = _store.database();
  if (anyLinkGiven(f)) PdvProductLinks::ensure(db);

  sqlite::Transaction tx(db);
  _store.requirePermission(f.operatorId, "products.edit", &tx);
  if (!tx.queryOne("SELECT 1 FROM products WHERE id=?", {productId})) throwState("Produto não encontrado.");
  const std::string barcode = text::trim(f.barcode);
  // Unlike saveProduct, the barcode is trimmed before it is validated and stored.
  if (!barcode.empty() && !validGtin(barcode)) throwInput("GTIN inválido.");
  // The table refuses a code another product has; say so in the operator's words.
  if (tx.queryOne("SELECT 1 FROM products WHERE sku=? AND id<>?", {sku, productId}))
    throwInput("Código de produto já cadastrado.");
  // The fiscal fields are stored exactly as given, even when useCompanyTaxDefaults is set.
  tx.run(
      "UPDATE products SET sku=?, name=?, barcode=?, price_cents=?, ncm=?, cest=?, cfop=?, tax_origin=?, "
      "tax_csosn=?, tax_pis=?, tax_cofins=?, tax_unit=?, active=?, use_company_tax_defaults=?, image_path=? "
      "WHERE id=?",
      {sku, name, barcode, f.priceCents, f.ncm, f.cest, f.cfop, f.taxOrigin, f.taxCsosn, f.taxPis, f.taxCofins,
       f.taxUnit, f.active ? 1 : 0, f.useCompanyTaxDefaults ? 1 : 0, f.imagePath, productId});
  PdvProductLinks::saveInTransaction(tx, f.brandId, f.categoryId, f.operatorId, productId, f.supplierId, _store._now());
  tx.commit();
}

void ProductStore::setProductActive(bool active, const std::string& productId, const std::string& operatorId) {
  sqlite::Transaction tx(_store.database());
  _store.requirePermission(operatorId, "products.edit", &tx);
  // An id that matches no product updates no row, and no error is raised.
  tx.run("UPDATE products SET active=? WHERE id=?", {active ? 1 : 0, productId});
  tx.commit();
}

ProductStore::StockAdjustment ProductStore::adjustStock(const std::string& kind, const std::string& operatorId,
                                                        const std::string& productId, double quantity,
                                                        const std::string& reasonText) {
  if (kind != "entrada" && kind != "saida" && kind != "contagem") throwInput("Tipo de ajuste desconhecido.");
  // Only "contagem" (a count) accepts zero or negative quantities; the others need a positive
  // amount of at most 999999999 with three decimals.
  if (!std::isfinite(quantity) || (kind != "contagem" && quantity <= 0) || std::fabs(quantity) > kMaxQuantity ||
      !threeDecimals(quantity))
    throwInput("Quantidade inválida. Use até três casas decimais.");
  requireUtf8Text(reasonText, "motivo");
  const std::string reason = text::trim(reasonText);
  const int length = text::utf16Length(reason);
  // Length is counted in UTF-16 units of the trimmed reason.
  if (length < 5 || length > 250) throwInput("Informe um motivo entre 5 e 250 caracteres.");

  sqlite::Transaction tx(_store.database());
  _store.requirePermission(operatorId, "stock.adjust", &tx);
  Json stock = tx.queryValue("SELECT stock FROM products WHERE id=?", {productId});
  if (stock.is_null()) throwState("Produto não encontrado.");
  StockAdjustment result;
  result.previous = stock.get<double>();
  // For example, previous 10 with "saida" 3.5 gives target 6.5 and difference -3.5, while
  // "contagem" 4 sets the stock to 4 whatever it was.
  const double target = kind == "contagem"  ? quantity
                        : kind == "entrada" ? result.previous + quantity
                                            : result.previous - quantity;
  result.current = roundQuantity(target);
  result.difference = result.current - result.previous;
  // An adjustment that leaves the stored value unchanged within 0.000001 is refused, so nothing is
  // written.
  if (std::fabs(result.difference) < 0.000001) throwState("O ajuste não altera o saldo.");
  // A negative result needs the company setting, unless the stock was already negative and does
  // not fall further: previous -5 with "entrada" 2 gives -3 and passes without it.
  if (result.current < 0 && !(result.previous < 0 && result.current >= result.previous)) {
    Json allow = tx.queryValue("SELECT value FROM settings WHERE key='company_allow_negative_stock'");
    if (allow != "true") throwState("Estoque negativo não permitido na configuração da empresa.");
  }
  const std::string now = _store._now();
  tx.run("UPDATE products SET stock=? WHERE id=?", {result.current, productId});
  // The move records the signed difference, so summing the moves follows the changes to the
  // balance.
  tx.run(
      "INSERT INTO stock_moves(id, product_id, sale_id, quantity, description, created_at) "
      "VALUES (?, ?, NULL, ?, ?, ?)",
      {newUuidV4(), productId, result.difference, "Ajuste " + kind + ": " + reason, now});
  const Json details = {{"product_id", productId},   {"kind", kind},
                        {"reason", reason},          {"previous", result.previous},
                        {"current", result.current}, {"difference", result.difference}};
  // The audit row repeats the previous, current and difference values as JSON, written in the same
  // transaction as the stock change.
  tx.run("INSERT INTO audit_log(id, operator_id, action, details, occurred_at) VALUES (?, ?, 'stock.adjust', ?, ?)",
         {newUuidV4(), operatorId, details.dump(), now});
  tx.commit();
  return result;
}

std::vector<Json> ProductStore::stockHistory(const std::string& operatorId, const std::string& productId) {
  // The permission check runs on its own, outside any transaction; at most the 30 newest moves by
  // created_at are returned.
  _store.requirePermission(operatorId, "stock.adjust");
  return _store.database().query("SELECT * FROM stock_moves WHERE product_id=? ORDER BY created_at DESC LIMIT 30",
                                 {productId});
}

fs::path ProductStore::productImagesFolder() {
  // An isolated company profile keeps its pictures inside its own data directory.
  if (PdvCompanyProfile::isolated()) return PdvCompanyProfile::dataDirectory() / "images";
  // The application-support folder of this program (see docs/areas/store.md).
  return platform::appDataFolder() / "Velmora" / "VelmoraPDV" / "Velmora" / "Sorvane" / "images";
}

std::string ProductStore::copyProductImage(const fs::path& source) {
  std::error_code error;
  if (!fs::is_regular_file(source, error)) throwState("Imagem não encontrada.");
  const uintmax_t size = fs::file_size(source, error);
  if (error) throwState("Imagem não encontrada.");
  // A file under 10 bytes is also refused, with the same message.
  if (size < kImageMinBytes || size > kImageMaxBytes) throwInput("Imagem deve ter até 5 MB.");
  const std::string fileName = source.filename().string();
  const size_t dot = fileName.rfind('.');
  // The extension is lowercased, so "photo.JPG" is accepted as "jpg"; a name without a dot gives
  // "" and is refused.
  const std::string extension = dot == std::string::npos ? "" : text::toLower(fileName.substr(dot + 1));
  if (extension != "png" && extension != "jpeg" && extension != "jpg" && extension != "webp")
    throwInput("Formato não suportado. Use PNG, JPG ou WEBP.");

  const fs::path folder = productImagesFolder();
  makePrivateFolders(folder);
  // The copy gets a fresh UUID name that keeps the extension, so its name never comes from the
  // source file.
  const fs::path target = folder / (newUuidV4() + "." + extension);
  copyPrivate(source, target);
  // The full path of the copy is returned, ready to be stored as a product's image_path.
  return target.string();
}

namespace {
constexpr const char* kClientsSql = "SELECT * FROM clients";
}  // namespace

// Clients come back sorted by name, the same order as packedClients.
std::vector<Json> ProductStore::clients() { return packedClients().allRows(); }

PackedRows ProductStore::packedClients() {
  sqlite::Statement st(_store.database(), kClientsSql);
  PackedRows rows = PackedRows::read(st);
  rows.sortByName();
  return rows;
}

void ProductStore::setClientActive(bool active, const std::string& clientId, const std::string& operatorId) {
  sqlite::Transaction tx(_store.database());
  _store.requirePermission(operatorId, "clients.edit", &tx);
  // As with products, an unknown id updates nothing and raises no error.
  tx.run("UPDATE clients SET active=? WHERE id=?", {active ? 1 : 0, clientId});
  tx.commit();
}

}  // namespace velmora
