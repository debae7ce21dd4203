// The app writes the preparation mode's request from the shared records and reads its
// answer with them; the engine reads and writes the same records. Each direction must
// give back the record it started from.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "contract/nfe_records.h"
#include "engine_json.h"  // the engine's answer writer
#include "sorvane_cli.h"  // the engine's request decoding

using namespace velmora::contract;
using nlohmann::ordered_json;

namespace {

// Every address shares the postal code, number, complement and district given here and differs
// only in street, city, UF and IBGE code. All eight values are non-empty, so each address object
// passes the every-value check.
NFeAddress address(const std::string& street, const std::string& city, const std::string& uf, const std::string& ibge) {
  return NFeAddress{"01310-100", street, "1000", "sala 12", "Bela Vista", city, uf, ibge};
}

// A request with every field set, none to its empty value, so that a field the encoding or
// the decoding drops cannot go unseen.
LocalSignRequest fullNfceRequest() {
  LocalSignRequest r;
  // The path holds a space, and the password holds quotes, a backslash, a non-ASCII letter and
  // markup-like text. If the writer or the reader escapes any of these wrongly, the value changes
  // and the record comparison at the end of the test fails.
  r.certificate_path = "/home/loja/certificados/empresa teste.pfx";
  r.certificate_password = "senha \"secreta\" ç \\ </x>";
  PrepareNFeRequest& d = r.document;
  d.empresa_id = "loja-centro";
  d.referencia = "venda-2026-000123";
  d.ambiente = "homologacao";
  d.modelo = "65";
  d.serie = "1";
  d.numero = 123;
  d.codigo_numerico = "12345678";
  d.natureza_operacao = "VENDA AO CONSUMIDOR";
  d.tipo_documento = "1";
  d.data_emissao = "2026-03-05T10:15:00-03:00";
  // The contingency date and reason are filled along with this emission type so that both fields
  // travel. Left empty, they would be reported by the every-value check.
  d.tipo_emissao = "9";
  d.data_contingencia = "2026-03-05T10:10:00-03:00";
  d.justificativa_contingencia = "Sem comunicação com a SEFAZ autorizadora do estado";
  d.finalidade = "1";
  d.indicador_presenca = "1";
  // The every-value check treats false as unset, so every flag in this request is set to true.
  d.consumidor_final = true;
  d.uf_destino_fiscal = "SP";
  // Aggregate initialisation binds these values to NFeParty's fields in declaration order.
  // Reordering that record's fields would silently move the values into other fields.
  d.emitente = NFeParty{"11222333000181",
                        "00000000000",
                        "Mercado Velmora Ltda",
                        "Mercado Velmora",
                        "110042490114",
                        "1",
                        "1",
                        "fiscal@velmora.example",
                        "1133334444",
                        address("Avenida Paulista", "São Paulo", "SP", "3550308")};
  d.destinatario = NFeParty{"00000000000000",
                            "52998224725",
                            "Maria da Silva",
                            "Maria",
                            "ISENTO",
                            "9",
                            "1",
                            "maria@example.com",
                            "11999998888",
                            address("Rua Augusta", "São Paulo", "SP", "3550308")};
  d.entrega =
      NFeDelivery{true, "00000000000000", "52998224725", address("Rua Oscar Freire", "São Paulo", "SP", "3550308")};
  // All nine amounts are nonzero, because a zero number counts as unset in the check. Most have
  // fractional parts, so the writer and reader must keep decimals exactly.
  d.valores = NFeValues{32.4, 5, 1.25, 2.5, 0.5, 0.33, 1.52, 0.75, 36.9};
  d.modalidade_frete = "0";
  d.transportadora =
      NFeTransporter{"Entregas Rápidas Ltda", "44555666000177", "123456789", "Rua do Porto, 5", "Santos", "SP"};
  // The fractional weights would not read back equal from a writer that rounded them.
  d.volumes = NFeVolumes{2, "caixa", 2.5, 2.875};
  // Angle brackets, an ampersand, quotes, a newline and a tab all have to pass through the JSON
  // escaping and come back unchanged.
  d.informacoes_adicionais = "Pedido 77 <entregar após as 18h> & \"frágil\"\nSegunda linha\ttabulada";
  d.informacoes_fisco = "Tributos aproximados: R$ 4,12 (Fonte: IBPT)";
  // Two payments with different values check that a list keeps its length and its order.
  d.pagamentos = {
      NFePayment{"0", "01", "Dinheiro", 10, "2", "11222333000181", "99", "A1", "11222333000181", "caixa-1"},
      NFePayment{"0", "03", "Cartão de crédito", 26.9, "1", "60746948000112", "01", "123456", "44555666000177",
                 "POS-0001"},
  };
  d.duplicatas = {NFeDuplicate{"001", "2026-04-05", 26.9}};
  d.csc_id = "000001";
  d.csc = "CSC-SEGREDO-0001";
  d.qrcode_url = "https://www.homologacao.nfce.fazenda.sp.gov.br/qrcode";
  d.consulta_url = "https://www.homologacao.nfce.fazenda.sp.gov.br/consulta";

  NFeItemPrepare simples;
  simples.referencia = "ref-1";
  simples.codigo = "P1";
  simples.gtin = "7891000315507";
  simples.descricao = "Café torrado 500 g";
  simples.unidade = "UN";
  simples.quantidade = 2;
  // This price has more significant digits than a writer with a short fixed precision would keep,
  // so losing any of them breaks the final equality.
  simples.valor_unitario = 12.3456789012;
  simples.desconto = 1.5;
  simples.total = 23.19;
  simples.ncm = "09012100";
  simples.cest = "1709600";
  simples.cfop = "5102";
  simples.origem = "0";
  simples.cst_icms = "00";
  simples.csosn = "102";
  simples.cst_pis = "49";
  simples.cst_cofins = "49";
  simples.cst_ipi = "53";
  simples.codigo_enquadramento_ipi = "999";
  simples.chave_dfe_referenciado = "35260311222333000181650010000001221123456780";
  simples.nitem_dfe_referenciado = 2;
  simples.aliquota_icms = 18;
  simples.aplicar_difal = true;
  simples.aliquota_icms_interestadual = 12;
  simples.aliquota_icms_interna_destino = 20.5;
  simples.aliquota_fcp_destino = 2;
  simples.icms_interestadual_motivo = "venda a não contribuinte";
  simples.aliquota_pis = 1.65;
  simples.aliquota_cofins = 7.6;
  simples.aliquota_ipi = 5;
  simples.codigo_beneficio_fiscal = "SP000001";
  simples.cst_ibs_cbs = "000";
  simples.cclass_trib_ibs_cbs = "000001";
  simples.aliquota_ibs_uf = 0.1;
  simples.aliquota_ibs_mun = 0.05;
  simples.aliquota_cbs = 0.9;
  // The other two items start as copies of the first and change only a few fields. A writer that
  // merged, dropped or reordered items would change the item count or the positional comparison of
  // the list.
  NFeItemPrepare fracionado = simples;
  fracionado.codigo = "P2";
  fracionado.descricao = "Queijo minas (kg)";
  fracionado.unidade = "KG";
  // A fractional quantity, next to the integer one of the first item.
  fracionado.quantidade = 0.375;
  fracionado.valor_unitario = 49.9;
  fracionado.total = 18.71;
  fracionado.nitem_dfe_referenciado = 3;
  NFeItemPrepare brinde = simples;
  brinde.codigo = "P3";
  brinde.descricao = "Sacola retornável";
  brinde.quantidade = 1;
  // 0.01 is the smallest amount that still passes the nonzero check.
  brinde.valor_unitario = 0.01;
  brinde.total = 0.01;
  d.itens = {simples, fracionado, brinde};
  return r;
}

// Every value of the JSON text is set: no empty text, zero, false, empty list or null.
void expectEveryValueSet(const ordered_json& j, const std::string& path) {
  if (j.is_object() || j.is_array()) {
    EXPECT_FALSE(j.empty()) << path;
    for (auto it = j.begin(); it != j.end(); ++it)
      expectEveryValueSet(it.value(), path + "/" + (j.is_object() ? it.key() : std::string("*")));
    return;
  }
  // A null value fails here and matches none of the type branches below.
  EXPECT_FALSE(j.is_null()) << path;
  if (j.is_string()) {
    EXPECT_FALSE(j.get<std::string>().empty()) << path;
  } else if (j.is_boolean()) {
    EXPECT_TRUE(j.get<bool>()) << path;
  } else if (j.is_number()) {
    // Integers are read as double too, so both 0 and 0.0 fail the check; negative numbers pass.
    EXPECT_NE(j.get<double>(), 0) << path;
  }
}

}  // namespace

TEST(EngineContract, FullNfcePreparationRequestRoundTrips) {
  const LocalSignRequest sent = fullNfceRequest();
  // The written tree is checked before it is decoded. A field the app's writer drops is then
  // reported by its path instead of only as an unequal record.
  const ordered_json written = toJson(encodeRecord(sent));  // as the app writes the request
  expectEveryValueSet(written, "");
  EXPECT_EQ(written["document"]["itens"].size(), 3u);

  // The text is a non-const local because the engine's reader takes it by reference and the last
  // expectation checks that the reader emptied it.
  std::string text = written.dump();
  LocalSignRequest received;
  ASSERT_TRUE(brantel::decodeRequest(text, received));  // as --sorvane-preparar reads it
  // Every field was given a non-default value, so this single comparison catches any field the
  // engine's reader skips or misreads.
  EXPECT_EQ(received, sent);
  EXPECT_TRUE(text.empty());  // the engine wiped the request text, password and all
}

TEST(EngineContract, PreparationAnswerRoundTrips) {
  LocalSignResponse approved;
  approved.ok = true;
  approved.certificate_subject = "EMPRESA TESTE:11222333000181";
  // emplace builds the document inside the optional and p refers to it there. The copies made
  // further down therefore start with the document already filled.
  PrepareNFeResponse& p = approved.document.emplace();
  p.ok = true;
  p.engine_version = kEngineVersion;
  p.ambiente = "homologacao";
  p.chave_acesso = "35260311222333000181650010000001231123456784";
  p.codigo_numerico = "12345678";
  p.dv = "4";
  // The signed XML carries quotes, an escaped ampersand and U+2028, a Unicode line separator. The
  // answer must still come out as one line and read back byte for byte.
  p.xml_assinado = "<NFe xmlns=\"http://www.portalfiscal.inf.br/nfe\"><infNFe Id=\"NFe1\">&amp;\u2028</infNFe></NFe>";
  // 64 characters, the length of a SHA-256 digest written in hex.
  p.xml_sha256 = std::string(64, 'a');
  p.assinatura_ok = true;
  p.xsd_validado = true;
  p.validacao_estrutural = true;
  p.schema_referencia = kSchemaReference;
  p.qr_code = "https://www.homologacao.nfce.fazenda.sp.gov.br/qrcode?p=3526|2|2|1|ABC";
  p.url_consulta = "https://www.homologacao.nfce.fazenda.sp.gov.br/consulta";
  p.diagnosticos = {FiscalDiagnostic{"AVISO", "vNF", "/NFe/infNFe/total", "Valor arredondado", "36.90", "36.9"}};
  p.avisos = std::vector<std::string>{"XSD validado", "Contingência offline"};
  p.valor_fcp_uf_dest = 0.37;
  // This literal is the double just above 1.4. A writer that emits fewer than 17 significant
  // digits would read back 1.4 and fail the equality.
  p.valor_icms_uf_dest = 1.4000000000000001;
  // A writer using fixed notation with few decimals would turn this value into 0.
  p.valor_icms_uf_remet = 1e-7;

  LocalSignResponse refused;
  refused.error = "CNPJ do certificado não confere com o CNPJ emitente.";
  // This copy still holds the document, with both ok flags false.
  LocalSignResponse refusedDocument = approved;  // refused by the builder: avisos null
  refusedDocument.ok = false;
  refusedDocument.document->ok = false;
  // reset makes avisos an empty optional, so the answer must distinguish an absent list from the
  // empty list used by the next case.
  refusedDocument.document->avisos.reset();
  LocalSignResponse noWarnings = approved;  // [] and null stay apart
  noWarnings.document->avisos = std::vector<std::string>{};

  // The four cases cover full success, a plain error without a document, a refused document with
  // null warnings, and an empty warning list.
  for (const LocalSignResponse& sent : {approved, refused, refusedDocument, noWarnings}) {
    const std::string line = brantel::encodeJson(toJson(encodeRecord(sent)));  // as the engine answers
    // The engine answers on a single line, so any newline inside a value must be written escaped.
    EXPECT_EQ(line.find('\n'), std::string::npos);
    const LocalSignResponse read = decodeRecord<LocalSignResponse>(ordered_json::parse(line));  // as the app reads
    EXPECT_EQ(read, sent) << line;
  }
}
