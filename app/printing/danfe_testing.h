#pragma once
// Test helpers of the DANFE NFC-e (tests only): NFC-e XMLs made by the real engine at
// test time (the preparation mode, and the SEFAZ mode against the fake tax authority in
// a network namespace of the test's own for the authorised XML with its protocol), and a
// sale with its fiscal queue row written to match.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/common/json.h"
#include "app/store/fiscal_state.h"
#include "app/store/store_testing.h"
#include "app/store/pdvctl_testing.h"
#include "contract/json_record.h"
#include "contract/nfe_records.h"
#include "contract/sefaz_records.h"
#include "testkit/fiscal_namespace.h"
#include "testkit/test_certs.h"
#include "testkit/testkit.h"

namespace velmora::danfe_testing {

// Text read back with `pdftotext -layout` (a row's cells stay on one line) and every run
// of white space made one blank, so pieces can be looked for across line breaks.
inline std::string flatText(const std::string& text) {
  std::string out;
  bool blank = false;
  for (char c : text) {
    const bool space = c == ' ' || c == '\n' || c == '\t' || c == '\f' || c == '\r';
    if (space && !blank && !out.empty()) out += ' ';
    if (!space) out += c;
    blank = space;
  }
  return out;
}
inline std::string layoutText(const std::string& pdfBytes) {
  testkit::TempDir dir;
  testkit::writeFile(dir / "doc.pdf", pdfBytes);
  auto r = testkit::runProcess("/usr/bin/pdftotext", {"-layout", "-enc", "UTF-8", (dir / "doc.pdf").string(), "-"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  return flatText(r.out);
}

// The barcodes zbarimg reads in the bottom `mm` millimetres of a page `pageHeightPt`
// tall, rendered at 300 dpi.
inline std::vector<std::string> barcodesAtBottom(const std::string& pdfBytes, double pageHeightPt, double mm) {
  testkit::TempDir dir;
  testkit::writeFile(dir / "doc.pdf", pdfBytes);
  const int heightPx = static_cast<int>(mm / 25.4 * 300);
  const int topPx = static_cast<int>(pageHeightPt / 72 * 300) - heightPx;
  auto render =
      testkit::runProcess("/usr/bin/pdftoppm", {"-r", "300", "-f", "1", "-l", "1", "-y", std::to_string(topPx), "-H",
                                                std::to_string(heightPx), "-W", "2000", "-png", "-singlefile",
                                                (dir / "doc.pdf").string(), (dir / "page").string()});
  EXPECT_EQ(render.exitCode, 0) << render.err;
  auto r = testkit::runProcess("/usr/bin/zbarimg", {"--raw", "-q", (dir / "page.png").string()});
  std::vector<std::string> out;
  size_t start = 0;
  while (start < r.out.size()) {
    size_t end = r.out.find('\n', start);
    if (end == std::string::npos) end = r.out.size();
    if (end > start) out.push_back(r.out.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

struct Line {
  std::string code;  // the product code the XML carries
  std::string description;
  double quantity = 1;
  int64_t unitCents = 100;
};

struct EngineDocument {
  std::string xml;  // signed (prepared) or protocolled (authorised)
  std::string key;
  std::string protocol;  // authorised only
  int64_t totalCents = 0;
};

inline std::string certFile() { return (testkit::sharedEngineCerts() / "a1-cn.pfx").string(); }
inline std::string certPassword() { return testkit::readFile(testkit::sharedEngineCerts() / "password"); }

// An NFC-e of the test issuer (the CNPJ of the engine's test A1) with these lines, paid
// in cash; contingency: emission type 9.
inline contract::PrepareNFeRequest nfceRequest(const std::vector<Line>& lines, int64_t number,
                                               bool contingency = false) {
  contract::PrepareNFeRequest r;
  r.empresa_id = "empresa-1";
  r.referencia = "venda-" + std::to_string(number);
  r.ambiente = "homologacao";
  r.modelo = "65";
  r.serie = "1";
  r.numero = number;
  r.data_emissao = "2026-03-05T10:15:00-03:00";
  r.finalidade = "1";
  r.indicador_presenca = "1";
  r.consumidor_final = true;
  if (contingency) {
    r.tipo_emissao = "9";
    r.data_contingencia = "2026-03-05T10:10:00-03:00";
    r.justificativa_contingencia = "Sem conexao com a SEFAZ no momento da venda";
  }
  r.emitente.cnpj = "11.222.333/0001-81";
  r.emitente.nome = "Mercado Velmora Ltda";
  r.emitente.nome_fantasia = "Mercado Velmora";
  r.emitente.inscricao_estadual = "110.042.490.114";
  r.emitente.crt = "1";
  r.emitente.endereco.cep = "01310-100";
  r.emitente.endereco.logradouro = "Avenida Paulista";
  r.emitente.endereco.numero = "1000";
  r.emitente.endereco.bairro = "Bela Vista";
  r.emitente.endereco.cidade = "São Paulo";
  r.emitente.endereco.uf = "SP";
  r.emitente.endereco.codigo_ibge = "3550308";
  int64_t total = 0;
  for (const Line& l : lines) {
    contract::NFeItemPrepare i;
    i.codigo = l.code;
    i.descricao = l.description;
    i.unidade = "UN";
    i.quantidade = l.quantity;
    i.valor_unitario = static_cast<double>(l.unitCents) / 100;
    i.ncm = "22021000";
    i.cfop = "5102";
    i.origem = "0";
    i.csosn = "102";
    i.cst_pis = "49";
    i.cst_cofins = "49";
    r.itens.push_back(i);
    total += static_cast<int64_t>(std::llround(l.quantity * static_cast<double>(l.unitCents)));
  }
  contract::NFePayment cash;
  cash.tipo = "01";
  cash.valor = static_cast<double>(total) / 100;
  r.pagamentos = {cash};
  r.qrcode_url = "https://www.homologacao.nfce.fazenda.sp.gov.br/qrcode";
  r.consulta_url = "https://www.homologacao.nfce.fazenda.sp.gov.br/consulta";
  return r;
}

// The signed XML of the preparation mode.
inline EngineDocument prepare(const contract::PrepareNFeRequest& request) {
  Json input{{"certificate_path", certFile()},
             {"certificate_password", certPassword()},
             {"document", contract::toJson(contract::encodeFields(request))}};
  testkit::ProcessOptions options;
  options.input = input.dump();
  options.timeout = std::chrono::seconds(120);
  const auto r = testkit::runProcess(testkit::binDir() / "brantel_sorvane", {"--sorvane-preparar"}, options);
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  const Json answer = Json::parse(r.out, nullptr, false);
  EngineDocument doc;
  if (!answer.is_object() || !answer.contains("document")) {
    ADD_FAILURE() << r.out;
    return doc;
  }
  doc.xml = answer["document"].value("xml_assinado", "");
  doc.key = answer["document"].value("chave_acesso", "");
  for (const auto& i : request.itens)
    doc.totalCents += static_cast<int64_t>(std::llround(i.quantidade * i.valor_unitario * 100));
  return doc;
}

// The prepared document sent through the SEFAZ mode to the fake tax authority: the
// protocolled XML and its protocol.
inline EngineDocument authorise(testkit::FiscalNamespace& ns, const EngineDocument& prepared) {
  Json request{{"acao", "transmitir"},
               {"certificate_path", certFile()},
               {"certificate_password", certPassword()},
               {"emitente_cnpj", "11222333000181"},
               {"uf", "SP"},
               {"ambiente", "homologacao"},
               {"chave_acesso", prepared.key},
               {"xml_assinado", prepared.xml}};
  testkit::ProcessOptions options;
  options.input = request.dump();
  options.timeout = std::chrono::seconds(120);
  const auto r = ns.run(testkit::binDir() / "brantel_sorvane", {"--sorvane-sefaz"}, options);
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  const Json answer = Json::parse(r.out, nullptr, false);
  EngineDocument doc = prepared;
  contract::LocalSEFAZResponse decoded;
  try {
    if (answer.is_object()) decoded = contract::decodeRecord<contract::LocalSEFAZResponse>(answer);
  } catch (const contract::RecordDecodeError&) {
  }
  if (!decoded.autorizada) {
    ADD_FAILURE() << r.out;
    return doc;
  }
  doc.xml = decoded.xml_protocolado;
  doc.protocol = decoded.protocolo;
  return doc;
}

// Lines "I<n>" of `count` products, `name` repeated to make long names when asked.
inline std::vector<Line> lines(int count, const std::string& name = "Produto", int64_t unitCents = 250) {
  std::vector<Line> out;
  for (int i = 1; i <= count; ++i)
    out.push_back({"XML" + std::to_string(i), name + " " + std::to_string(i), 1, unitCents});
  return out;
}

// A sale store with a cash session; sales written as the sale recording leaves them.
template <class Base>
class DanfeFixtureOf : public Base {
 protected:
  void SetUp() override {
    Base::SetUp();
    this->store().database().run(
        "INSERT INTO cash_sessions(id, operator_id, opened_at, start_cents) VALUES ('cx', ?, ?, 0)",
        {this->cashier, "2026-03-05T12:00:00Z"});
  }
  // A sale of `items` (a product per line, SKU "SKU<n>"), total `totalCents`, with its
  // queue row (`queue`: columns).
  std::string sale(int64_t number, const std::vector<Line>& items, int64_t totalCents, const Json& queue) {
    auto& db = this->store().database();
    const std::string id = "sale-" + std::to_string(number);
    db.run(
        "INSERT INTO sales(id, number, operator_id, cash_id, total_cents, status, fiscal_status, created_at) "
        "VALUES (?, ?, ?, 'cx', ?, 'concluida', ?, '2026-03-05T13:15:00Z')",
        {id, number, this->cashier, totalCents, storedText(FiscalState::Autorizada)});
    int n = 0;
    for (const Line& l : items) {
      const std::string productId = "prod-" + std::to_string(++n);
      db.run("INSERT OR IGNORE INTO products(id, sku, name, price_cents, stock) VALUES (?, ?, ?, ?, 100)",
             {productId, "SKU" + std::to_string(n), "Cadastro " + std::to_string(n), l.unitCents});
      db.run(
          "INSERT INTO sale_items(id, sale_id, product_id, quantity, unit_cents, total_cents, fiscal_name) "
          "VALUES (?, ?, ?, ?, ?, ?, ?)",
          {id + "-" + std::to_string(n), id, productId, l.quantity, l.unitCents,
           static_cast<int64_t>(std::llround(l.quantity * static_cast<double>(l.unitCents))), l.description});
    }
    db.run("INSERT INTO fiscal_queue(id, sale_id, state, attempts, updated_at) VALUES (?, ?, ?, 1, ?)",
           {"q-" + id, id, storedText(FiscalState::Autorizada), "2026-03-05T13:15:00Z"});
    for (auto& [column, value] : queue.items())
      db.run("UPDATE fiscal_queue SET " + column + "=? WHERE id=?", {value, "q-" + id});
    return id;
  }
  // The queue columns of an authorised document.
  static Json authorised(const EngineDocument& doc, int64_t numero = 42) {
    return Json{{"state", storedText(FiscalState::Autorizada)},
                {"numero", numero},
                {"serie", 1},
                {"ambiente", 2},
                {"access_key", doc.key},
                {"protocolo", doc.protocol},
                {"emission_mode", "1"},
                {"issued_at", "2026-03-05T13:15:00Z"},
                {"xml_protocolado", doc.xml}};
  }
};

using DanfeStoreTest = DanfeFixtureOf<store_testing::SalesStoreTest>;

}  // namespace velmora::danfe_testing
