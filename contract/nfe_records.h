/*
 * Defines the JSON contract for preparing one NF-e or NFC-e: the document request with its nested
 * party, address, values, payment and item records, the builder's answer with its findings, and
 * the preparation mode's request and answer that wrap them. Each record pairs plain members with a
 * describe template that lists its JSON keys once, in output order, and marks with kOmitEmpty the
 * keys left out when empty. The generic encodeRecord and decodeRecord use that list in both
 * directions. The non-template functions declared here forward to those templates. Member order
 * also matters to brace initialisation, which the tests use for payments and findings.
 */
#pragma once
// The contract between the app and the engine's preparation mode (--sorvane-preparar):
// the document request of one NF-e / NFC-e (`PrepareNFeRequest` and its nested records),
// the builder's answer (`PrepareNFeResponse`) with its finding record `FiscalDiagnostic`,
// and the mode's request and answer around them (`LocalSignRequest`, `LocalSignResponse`).
// The app writes the requests and reads the answers with these records; the engine reads
// and writes them with the same ones. Members carry the JSON key names; each record lists
// its keys once, in order, in its `describe` (see json_record.h).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "contract/json_record.h"

namespace velmora::contract {

// The engine's version text and the schema package it follows.
inline constexpr const char* kEngineVersion = "16.9.10.30";
inline constexpr const char* kSchemaReference = "Schemas XML NF-e 010e v1.02 - publicado em 10/07/2026";

// Address of a party or of the delivery place; all eight keys are always written and every value
// is text, so a numeric JSON value here makes decoding throw.
struct NFeAddress {
  std::string cep;
  std::string logradouro;
  std::string numero;
  std::string complemento;
  std::string bairro;
  std::string cidade;
  std::string uf;
  std::string codigo_ibge;
  bool operator==(const NFeAddress&) const = default;
};

// Used for both emitente and destinatario; a null destinatario decodes to this record with every
// field empty.
struct NFeParty {
  std::string cnpj;
  std::string cpf;
  std::string nome;
  std::string nome_fantasia;
  std::string inscricao_estadual;
  // Codes such as indicador_ie and crt stay text; decoding keeps them exactly as sent, spaces
  // included.
  std::string indicador_ie;
  std::string crt;
  std::string email;
  std::string telefone;  // accepted, never written
  NFeAddress endereco;
  bool operator==(const NFeParty&) const = default;
};

// All four keys are always written, so a delivery with ativo false still sends an empty cnpj, cpf
// and address.
struct NFeDelivery {
  bool ativo = false;
  std::string cnpj;
  std::string cpf;
  NFeAddress endereco;
  bool operator==(const NFeDelivery&) const = default;
};

// A JSON integer such as 1 decodes into these doubles, while a string such as "10" makes decoding
// throw.
struct NFeValues {
  double subtotal = 0;  // accepted, not used
  double frete = 0;
  double seguro = 0;
  double desconto = 0;
  double ipi = 0;     // accepted, not used
  double pis = 0;     // accepted, not used
  double cofins = 0;  // accepted, not used
  double outros = 0;
  double total = 0;
  bool operator==(const NFeValues&) const = default;
};

struct NFeTransporter {
  std::string nome;
  std::string documento;
  std::string inscricao_estadual;
  std::string endereco;
  std::string cidade;
  std::string uf;
  bool operator==(const NFeTransporter&) const = default;
};

// quantidade is a double here, unlike numero, so fractional counts decode.
struct NFeVolumes {
  double quantidade = 0;
  std::string especie;
  double peso_liquido = 0;
  double peso_bruto = 0;
  bool operator==(const NFeVolumes&) const = default;
};

// The first four keys are always written; the six after them are left out when empty, so a payment
// with only those four set encodes to four keys.
struct NFePayment {
  std::string indicador;
  std::string tipo;
  std::string descricao;
  // Brace initialisation in the tests relies on this order: indicador, tipo, descricao, valor.
  double valor = 0;
  std::string tp_integra;
  std::string cnpj;
  std::string bandeira;
  std::string autorizacao;
  std::string cnpj_receb;
  std::string id_term_pag;
  bool operator==(const NFePayment&) const = default;
};

struct NFeDuplicate {
  std::string numero;  // accepted, not used
  std::string vencimento;
  double valor = 0;
  bool operator==(const NFeDuplicate&) const = default;
};

// One item line; its describe lists 36 keys, none left out when empty.
struct NFeItemPrepare {
  std::string referencia;
  std::string codigo;
  std::string gtin;
  std::string descricao;
  std::string unidade;
  double quantidade = 0;
  double valor_unitario = 0;
  double desconto = 0;
  double total = 0;
  std::string ncm;
  std::string cest;
  std::string cfop;
  std::string origem;
  std::string cst_icms;
  std::string csosn;
  std::string cst_pis;
  std::string cst_cofins;
  std::string cst_ipi;
  std::string codigo_enquadramento_ipi;
  std::string chave_dfe_referenciado;
  // Must arrive as a JSON integer: 3 decodes, 2.5 throws.
  std::int64_t nitem_dfe_referenciado = 0;
  double aliquota_icms = 0;
  // A JSON boolean only; 1 in place of true makes decoding throw.
  bool aplicar_difal = false;
  double aliquota_icms_interestadual = 0;
  double aliquota_icms_interna_destino = 0;
  double aliquota_fcp_destino = 0;
  std::string icms_interestadual_motivo;  // accepted, not used
  double aliquota_pis = 0;
  double aliquota_cofins = 0;
  double aliquota_ipi = 0;
  std::string codigo_beneficio_fiscal;
  std::string cst_ibs_cbs;
  std::string cclass_trib_ibs_cbs;
  double aliquota_ibs_uf = 0;
  double aliquota_ibs_mun = 0;
  double aliquota_cbs = 0;

  // Shares set by the pipeline on its own copy of the items; never in JSON.
  double FreteRateado = 0;      // share of the document freight, reais
  double AcrescimoRateado = 0;  // share of the model 65 surcharge, reais
  // Equality also compares the two shares, so an item whose shares were set differs from the same
  // item freshly decoded, where they stay zero.
  bool operator==(const NFeItemPrepare&) const = default;
};

// The whole document request; keys are matched without regard to case, and of two keys naming one
// field the later in the object wins.
struct PrepareNFeRequest {
  std::string empresa_id;
  std::string referencia;
  std::string ambiente;
  std::string modelo;
  std::string serie;
  // Signed 64-bit: negative values and values up to 9223372036854775807 decode, while 1.0, "1" and
  // one past that maximum throw.
  std::int64_t numero = 0;
  std::string codigo_numerico;
  std::string natureza_operacao;
  std::string tipo_documento;
  std::string data_emissao;
  // tipo_emissao and the two contingency fields after it are the only request keys left out when
  // empty.
  std::string tipo_emissao;
  std::string data_contingencia;
  std::string justificativa_contingencia;
  std::string finalidade;
  std::string indicador_presenca;
  bool consumidor_final = false;
  std::string uf_destino_fiscal;
  NFeParty emitente;
  NFeParty destinatario;
  NFeDelivery entrega;
  NFeValues valores;
  std::string modalidade_frete;
  NFeTransporter transportadora;
  NFeVolumes volumes;
  std::string informacoes_adicionais;
  std::string informacoes_fisco;
  // A null list decodes as empty and a null element as a zero record; a non-object element such as
  // 1 throws.
  std::vector<NFePayment> pagamentos;
  std::vector<NFeDuplicate> duplicatas;
  std::string csc_id;  // accepted, not used
  std::string csc;     // accepted, not used
  std::string qrcode_url;
  std::string consulta_url;
  std::vector<NFeItemPrepare> itens;
  bool operator==(const PrepareNFeRequest&) const = default;
};

// One finding of a check.
struct FiscalDiagnostic {
  // codigo and mensagem are always written; campo, caminho, esperado and encontrado only when not
  // empty. Brace initialisation follows this member order.
  std::string codigo;
  std::string campo;
  std::string caminho;
  std::string mensagem;
  std::string esperado;
  std::string encontrado;
  bool operator==(const FiscalDiagnostic&) const = default;
};

// The builder's answer; describe writes its keys in member order, with qr_code, url_consulta and
// diagnosticos the only ones left out when empty.
struct PrepareNFeResponse {
  bool ok = false;
  std::string engine_version;
  std::string ambiente;
  std::string chave_acesso;
  std::string codigo_numerico;
  std::string dv;
  std::string xml_assinado;
  std::string xml_sha256;
  // assinatura_ok, xsd_validado and validacao_estrutural are always written, false included.
  bool assinatura_ok = false;
  bool xsd_validado = false;
  bool validacao_estrutural = false;
  std::string schema_referencia;
  std::string qr_code;
  std::string url_consulta;
  std::vector<FiscalDiagnostic> diagnosticos;
  std::optional<std::vector<std::string>> avisos;  // null when the document was refused
  // These three values are always written as JSON numbers, 0 included.
  double valor_fcp_uf_dest = 0;
  double valor_icms_uf_dest = 0;
  double valor_icms_uf_remet = 0;
  bool operator==(const PrepareNFeResponse&) const = default;
};

// ---- the preparation mode (--sorvane-preparar) -------------------------------------

// Its request: the issuer's A1 certificate (file and password) and the document.
struct LocalSignRequest {
  // Keys here are English, and the document travels under document, not under documento as in the
  // model 55 request.
  std::string certificate_path;
  std::string certificate_password;
  PrepareNFeRequest document;
  bool operator==(const LocalSignRequest&) const = default;
};

// Its answer: ok with the prepared document and the certificate's subject, or the error.
struct LocalSignResponse {
  // Only ok is always written; error, document and certificate_subject are left out when empty or
  // absent.
  bool ok = false;
  std::string error;
  std::optional<PrepareNFeResponse> document;
  std::string certificate_subject;
  bool operator==(const LocalSignResponse&) const = default;
};

// ---- decoding and encoding ---------------------------------------------------------

// The document request from its JSON object (keys without regard to case, unknown keys
// ignored). Throws RecordDecodeError for a wrong JSON type anywhere in it.
PrepareNFeRequest decodePrepareNFeRequest(const nlohmann::json& j);
// Same decoding for the insertion-ordered JSON type, where key order decides which of two case
// variants wins.
PrepareNFeRequest decodePrepareNFeRequest(const nlohmann::ordered_json& j);

// Ordered fields of the records, for the answer writer.
FieldList encodeFields(const PrepareNFeResponse& r);
// Each forwards to encodeRecord, so order and omissions come from the matching describe.
FieldList encodeFields(const FiscalDiagnostic& d);
FieldList encodeFields(const PrepareNFeRequest& r);
// The answer as an ordered JSON object in field order (avisos null or a list).
nlohmann::ordered_json toJson(const PrepareNFeResponse& r);

// ---- field lists -------------------------------------------------------------------

template <class V>
void describe(NFeAddress& r, V& v) {
  v("cep", r.cep);
  v("logradouro", r.logradouro);
  v("numero", r.numero);
  v("complemento", r.complemento);
  v("bairro", r.bairro);
  v("cidade", r.cidade);
  v("uf", r.uf);
  v("codigo_ibge", r.codigo_ibge);
}

// telefone is listed, so it is read and written in JSON like every other party key.
template <class V>
void describe(NFeParty& r, V& v) {
  v("cnpj", r.cnpj);
  v("cpf", r.cpf);
  v("nome", r.nome);
  v("nome_fantasia", r.nome_fantasia);
  v("inscricao_estadual", r.inscricao_estadual);
  v("indicador_ie", r.indicador_ie);
  v("crt", r.crt);
  v("email", r.email);
  v("telefone", r.telefone);
  v("endereco", r.endereco);
}

template <class V>
void describe(NFeDelivery& r, V& v) {
  v("ativo", r.ativo);
  v("cnpj", r.cnpj);
  v("cpf", r.cpf);
  v("endereco", r.endereco);
}

template <class V>
void describe(NFeValues& r, V& v) {
  v("subtotal", r.subtotal);
  v("frete", r.frete);
  v("seguro", r.seguro);
  v("desconto", r.desconto);
  v("ipi", r.ipi);
  v("pis", r.pis);
  v("cofins", r.cofins);
  v("outros", r.outros);
  v("total", r.total);
}

template <class V>
void describe(NFeTransporter& r, V& v) {
  v("nome", r.nome);
  v("documento", r.documento);
  v("inscricao_estadual", r.inscricao_estadual);
  v("endereco", r.endereco);
  v("cidade", r.cidade);
  v("uf", r.uf);
}

template <class V>
void describe(NFeVolumes& r, V& v) {
  v("quantidade", r.quantidade);
  v("especie", r.especie);
  v("peso_liquido", r.peso_liquido);
  v("peso_bruto", r.peso_bruto);
}

template <class V>
void describe(NFePayment& r, V& v) {
  v("indicador", r.indicador);
  v("tipo", r.tipo);
  v("descricao", r.descricao);
  v("valor", r.valor);
  // From here on each key is dropped when its text is empty.
  v("tp_integra", r.tp_integra, kOmitEmpty);
  v("cnpj", r.cnpj, kOmitEmpty);
  v("bandeira", r.bandeira, kOmitEmpty);
  v("autorizacao", r.autorizacao, kOmitEmpty);
  v("cnpj_receb", r.cnpj_receb, kOmitEmpty);
  v("id_term_pag", r.id_term_pag, kOmitEmpty);
}

template <class V>
void describe(NFeDuplicate& r, V& v) {
  v("numero", r.numero);
  v("vencimento", r.vencimento);
  v("valor", r.valor);
}

// The 36 keys in member order; FreteRateado and AcrescimoRateado are not listed, so decoding
// leaves them at zero and encoding never writes them.
template <class V>
void describe(NFeItemPrepare& r, V& v) {
  v("referencia", r.referencia);
  v("codigo", r.codigo);
  v("gtin", r.gtin);
  v("descricao", r.descricao);
  v("unidade", r.unidade);
  v("quantidade", r.quantidade);
  v("valor_unitario", r.valor_unitario);
  v("desconto", r.desconto);
  v("total", r.total);
  v("ncm", r.ncm);
  v("cest", r.cest);
  v("cfop", r.cfop);
  v("origem", r.origem);
  v("cst_icms", r.cst_icms);
  v("csosn", r.csosn);
  v("cst_pis", r.cst_pis);
  v("cst_cofins", r.cst_cofins);
  v("cst_ipi", r.cst_ipi);
  v("codigo_enquadramento_ipi", r.codigo_enquadramento_ipi);
  v("chave_dfe_referenciado", r.chave_dfe_referenciado);
  v("nitem_dfe_referenciado", r.nitem_dfe_referenciado);
  v("aliquota_icms", r.aliquota_icms);
  v("aplicar_difal", r.aplicar_difal);
  v("aliquota_icms_interestadual", r.aliquota_icms_interestadual);
  v("aliquota_icms_interna_destino", r.aliquota_icms_interna_destino);
  v("aliquota_fcp_destino", r.aliquota_fcp_destino);
  v("icms_interestadual_motivo", r.icms_interestadual_motivo);
  v("aliquota_pis", r.aliquota_pis);
  v("aliquota_cofins", r.aliquota_cofins);
  v("aliquota_ipi", r.aliquota_ipi);
  v("codigo_beneficio_fiscal", r.codigo_beneficio_fiscal);
  v("cst_ibs_cbs", r.cst_ibs_cbs);
  v("cclass_trib_ibs_cbs", r.cclass_trib_ibs_cbs);
  v("aliquota_ibs_uf", r.aliquota_ibs_uf);
  v("aliquota_ibs_mun", r.aliquota_ibs_mun);
  v("aliquota_cbs", r.aliquota_cbs);
}

// 33 keys; with the three contingency ones empty, a default request encodes to 30 fields.
template <class V>
void describe(PrepareNFeRequest& r, V& v) {
  v("empresa_id", r.empresa_id);
  v("referencia", r.referencia);
  v("ambiente", r.ambiente);
  v("modelo", r.modelo);
  v("serie", r.serie);
  v("numero", r.numero);
  v("codigo_numerico", r.codigo_numerico);
  v("natureza_operacao", r.natureza_operacao);
  v("tipo_documento", r.tipo_documento);
  v("data_emissao", r.data_emissao);
  v("tipo_emissao", r.tipo_emissao, kOmitEmpty);
  v("data_contingencia", r.data_contingencia, kOmitEmpty);
  v("justificativa_contingencia", r.justificativa_contingencia, kOmitEmpty);
  v("finalidade", r.finalidade);
  v("indicador_presenca", r.indicador_presenca);
  v("consumidor_final", r.consumidor_final);
  v("uf_destino_fiscal", r.uf_destino_fiscal);
  v("emitente", r.emitente);
  v("destinatario", r.destinatario);
  v("entrega", r.entrega);
  v("valores", r.valores);
  v("modalidade_frete", r.modalidade_frete);
  v("transportadora", r.transportadora);
  v("volumes", r.volumes);
  v("informacoes_adicionais", r.informacoes_adicionais);
  v("informacoes_fisco", r.informacoes_fisco);
  v("pagamentos", r.pagamentos);
  v("duplicatas", r.duplicatas);
  // csc_id and csc are always written, even when empty.
  v("csc_id", r.csc_id);
  v("csc", r.csc);
  v("qrcode_url", r.qrcode_url);
  v("consulta_url", r.consulta_url);
  v("itens", r.itens);
}

template <class V>
void describe(FiscalDiagnostic& r, V& v) {
  v("codigo", r.codigo);
  v("campo", r.campo, kOmitEmpty);
  v("caminho", r.caminho, kOmitEmpty);
  v("mensagem", r.mensagem);
  v("esperado", r.esperado, kOmitEmpty);
  v("encontrado", r.encontrado, kOmitEmpty);
}

// When present, qr_code, url_consulta and diagnosticos sit at positions 12 to 14, right after
// schema_referencia and before avisos.
template <class V>
void describe(PrepareNFeResponse& r, V& v) {
  v("ok", r.ok);
  v("engine_version", r.engine_version);
  v("ambiente", r.ambiente);
  v("chave_acesso", r.chave_acesso);
  v("codigo_numerico", r.codigo_numerico);
  v("dv", r.dv);
  v("xml_assinado", r.xml_assinado);
  v("xml_sha256", r.xml_sha256);
  v("assinatura_ok", r.assinatura_ok);
  v("xsd_validado", r.xsd_validado);
  v("validacao_estrutural", r.validacao_estrutural);
  v("schema_referencia", r.schema_referencia);
  v("qr_code", r.qr_code, kOmitEmpty);
  v("url_consulta", r.url_consulta, kOmitEmpty);
  v("diagnosticos", r.diagnosticos, kOmitEmpty);
  // No kOmitEmpty: an absent avisos is written as JSON null, an engaged empty list as [].
  v("avisos", r.avisos);
  v("valor_fcp_uf_dest", r.valor_fcp_uf_dest);
  v("valor_icms_uf_dest", r.valor_icms_uf_dest);
  v("valor_icms_uf_remet", r.valor_icms_uf_remet);
}

// All three keys are always written; document holds the full request object.
template <class V>
void describe(LocalSignRequest& r, V& v) {
  v("certificate_path", r.certificate_path);
  v("certificate_password", r.certificate_password);
  v("document", r.document);
}

template <class V>
void describe(LocalSignResponse& r, V& v) {
  v("ok", r.ok);
  v("error", r.error, kOmitEmpty);
  v("document", r.document, kOmitEmpty);
  v("certificate_subject", r.certificate_subject, kOmitEmpty);
}

}  // namespace velmora::contract
