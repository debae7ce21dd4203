#pragma once
// Shared pieces of the document builder's tests: a valid sample request and a helper
// that gives the refusal text of a builder call.
#include <string>

#include "nfe_format.h"
#include "engine_contract.h"

namespace brantel::fixtures {

// The BuildError text of `f()`, or "<sem erro>" when it did not refuse.
template <class F>
std::string buildErrorOf(F&& f) {
  try {
    f();
  } catch (const BuildError& e) {
    return e.what();
  }
  return "<sem erro>";
}

inline NFePayment pay(const std::string& tipo, double valor) {
  NFePayment p;
  p.tipo = tipo;
  p.valor = valor;
  return p;
}

inline NFeAddress sampleAddress() {
  NFeAddress a;
  a.cep = "01310-100";
  a.logradouro = "Avenida Paulista";
  a.numero = "1000";
  a.bairro = "Bela Vista";
  a.cidade = "São Paulo";
  a.uf = "SP";
  a.codigo_ibge = "3550308";
  return a;
}

inline NFeParty sampleIssuer() {
  NFeParty p;
  p.cnpj = "11.222.333/0001-81";
  p.nome = "Mercado Velmora Ltda";
  p.nome_fantasia = "Mercado Velmora";
  p.inscricao_estadual = "110.042.490.114";
  p.crt = "1";
  p.endereco = sampleAddress();
  return p;
}

// An item of the Simples Nacional (CSOSN 102, PIS/COFINS 49).
inline NFeItemPrepare sampleItem(const std::string& code, double quantity, double unitValue) {
  NFeItemPrepare i;
  i.codigo = code;
  i.descricao = "Produto " + code;
  i.unidade = "UN";
  i.quantidade = quantity;
  i.valor_unitario = unitValue;
  i.ncm = "22021000";
  i.cfop = "5102";
  i.origem = "0";
  i.csosn = "102";
  i.cst_pis = "49";
  i.cst_cofins = "49";
  return i;
}

}  // namespace brantel::fixtures
