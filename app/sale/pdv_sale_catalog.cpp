/*
 * Builds the sale screen's product catalog from the store or from register rows. add normalises
 * each product's unit and lower-case search keys, then index builds the id and code maps that
 * byId, byCode and filter read. Also holds a barcode-scan queue that runs jobs one at a time. Its
 * state is reached by each job's completion callback through a weak pointer, so a callback
 * outliving the queue does nothing.
 */
#include "app/common/json_fields.h"
#include "app/sale/pdv_sale_catalog.h"

#include <QString>

#include "app/common/text.h"
#include "app/store/local_store.h"
#include "app/store/product_store.h"

namespace velmora {

namespace {

bool isAscii(const std::string& text) {
  for (unsigned char c : text)
    if (c >= 0x80) return false;
  return true;
}

// Unicode lower and upper case; plain ASCII text (most codes) is mapped directly, the
// same as QString would, without the round trip.
std::string lower(const std::string& text) {
  // Text with any byte at or above 0x80 goes through QString for Unicode case mapping.
  if (!isAscii(text)) return QString::fromStdString(text).toLower().toStdString();
  std::string out = text;
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string upper(const std::string& text) {
  if (!isAscii(text)) return QString::fromStdString(text).toUpper().toStdString();
  std::string out = text;
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

}  // namespace

std::string PdvSaleCatalog::key(const std::string& text) { return lower(text::trim(text)); }

void PdvSaleCatalog::add(PdvCatalogProduct p) {
  // The unit is trimmed and upper-cased. The name, SKU and barcode keys are only lower-cased and
  // keep their blanks.
  p.unit = upper(text::trim(p.unit));
  p.nameKey = lower(p.name);
  p.skuKey = lower(p.sku);
  p.barcodeKey = lower(p.barcode);
  _products.push_back(std::move(p));
}

void PdvSaleCatalog::index() {
  _byId.reserve(_products.size());
  _codeIndex.reserve(_products.size() * 2);
  for (size_t i = 0; i < _products.size(); ++i) {
    const PdvCatalogProduct& p = _products[i];
    // A duplicate id keeps its first product, since emplace does not overwrite.
    _byId.emplace(p.id, i);
    for (auto [code, lowered] : {std::pair{&p.sku, &p.skuKey}, std::pair{&p.barcode, &p.barcodeKey}}) {
      // An untrimmed code's key is its lower-case copy already.
      std::string k = text::trim(*code) == *code ? *lowered : key(*code);
      // Empty codes are not indexed, so blank typed text never finds a product.
      if (!k.empty()) _codeIndex.emplace(std::move(k), i);  // the first keeps the code
    }
  }
}

PdvSaleCatalog PdvSaleCatalog::fromStore(LocalStore& store) {
  std::vector<ProductStore::SaleCatalogRow> rows = ProductStore(store).saleCatalogProducts();
  PdvSaleCatalog c;
  c._products.reserve(rows.size());
  for (ProductStore::SaleCatalogRow& row : rows) {
    PdvCatalogProduct p;
    p.id = std::move(row.id);
    p.name = std::move(row.name);
    p.sku = std::move(row.sku);
    p.barcode = std::move(row.barcode);
    p.unit = std::move(row.taxUnit);
    p.imagePath = std::move(row.imagePath);
    p.priceCents = row.priceCents;
    p.stock = row.stock;
    c.add(std::move(p));
  }
  // Positions are indexed only once every product is added; the lookups read these maps.
  c.index();
  return c;
}

PdvSaleCatalog PdvSaleCatalog::fromRows(const std::vector<Json>& rows) {
  PdvSaleCatalog c;
  c._products.reserve(rows.size());
  for (const Json& row : rows) {
    auto active = row.find("active");
    // Only rows whose "active" is the number 1 enter the catalog; a missing, textual or other
    // value skips the row.
    if (active == row.end() || !active->is_number() || active->get<double>() != 1) continue;
    PdvCatalogProduct p;
    p.id = jsonFieldText(row, "id");
    p.name = jsonFieldText(row, "name");
    p.sku = jsonFieldText(row, "sku");
    p.barcode = jsonFieldText(row, "barcode");
    p.unit = jsonFieldText(row, "tax_unit");
    p.imagePath = jsonFieldText(row, "image_path");
    auto price = row.find("price_cents");
    // A fractional price is truncated toward zero by the cast.
    p.priceCents = price != row.end() && price->is_number() ? static_cast<int64_t>(price->get<double>()) : 0;
    p.stock = jsonFieldNumber(row, "stock");
    c.add(std::move(p));
  }
  c.index();
  return c;
}

const PdvCatalogProduct* PdvSaleCatalog::byId(const std::string& id) const {
  auto it = _byId.find(id);
  return it == _byId.end() ? nullptr : &_products[it->second];
}

const PdvCatalogProduct* PdvSaleCatalog::byCode(const std::string& typed) const {
  // The typed text is trimmed and lower-cased and must equal a whole key, so a code never matches
  // by prefix.
  auto it = _codeIndex.find(key(typed));
  return it == _codeIndex.end() ? nullptr : &_products[it->second];
}

std::vector<int> PdvSaleCatalog::filter(const std::string& search, PdvStockFilter stock) const {
  const std::string query = key(search);
  std::vector<int> out;
  out.reserve(_products.size());
  for (size_t i = 0; i < _products.size(); ++i) {
    const PdvCatalogProduct& p = _products[i];
    if (stock == PdvStockFilter::InStock && !(p.stock > 0)) continue;
    if (stock == PdvStockFilter::OutOfStock && p.stock > 0) continue;
    // A non-empty query matches as a substring of any one of the three lower-case keys. An empty
    // query keeps every product that passed the stock filter.
    if (!query.empty() && p.skuKey.find(query) == std::string::npos && p.nameKey.find(query) == std::string::npos &&
        p.barcodeKey.find(query) == std::string::npos)
      continue;
    out.push_back(static_cast<int>(i));
  }
  return out;
}

struct PdvBarcodeScanQueue::State {
  std::deque<Job> jobs;
  bool running = false;
  int pending = 0;
};

PdvBarcodeScanQueue::PdvBarcodeScanQueue() : _state(std::make_shared<State>()) {}

int PdvBarcodeScanQueue::pending() const { return _state->pending; }

// The pending count covers both the queued jobs and the one running. A new job starts at once only
// when none is running.
void PdvBarcodeScanQueue::enqueue(Job job) {
  ++_state->pending;
  _state->jobs.push_back(std::move(job));
  if (!_state->running) runNext(_state);
}

void PdvBarcodeScanQueue::runNext(const std::shared_ptr<State>& state) {
  while (!state->running && !state->jobs.empty()) {
    Job job = std::move(state->jobs.front());
    state->jobs.pop_front();
    state->running = true;
    auto ended = std::make_shared<bool>(false);
    std::weak_ptr<State> weak = state;
    // The ended flag lets done count only once. A job that calls it twice, or calls it and then
    // throws, releases the queue a single time.
    Done done = [weak, ended] {
      if (*ended) return;
      *ended = true;
      auto s = weak.lock();
      if (!s) return;
      --s->pending;
      s->running = false;
      // Starting the next job here lets a job that completes later keep the queue moving.
      runNext(s);
    };
    try {
      job(done);
    } catch (...) {
      done();
    }
  }
}

}  // namespace velmora
