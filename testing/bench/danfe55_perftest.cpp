// danfe55_perftest: the A4 DANFE NF-e of an invoice of 990 items (about 40 pages, both
// layout passes) from its ledger row. Goal: under 1 s per DANFE (p95 and worst), with the
// process's peak memory reported. A measuring program, run by hand; prints JSON and
// leaves the last DANFE in the folder.
//
//   build/bin/danfe55_perftest [folder for the database, default a temporary one] [runs]
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "app/common/clock.h"
#include "app/common/json.h"
#include "app/nfe55/pdv_nfe55_danfe.h"
#include "app/store/local_store.h"
#include "app/store/pdv_company_profile.h"
#include "contract/access_key.h"
#include "perf_report.h"

namespace {

using namespace velmora;

std::string element(const std::string& name, const std::string& inner) { return "<" + name + ">" + inner + "</" + name + ">"; }

// An authorised invoice of `items` lines with realistic names, totals and duplicates.
std::string invoice(const std::string& key, int items) {
  std::string dets;
  for (int i = 1; i <= items; ++i) {
    const std::string n = std::to_string(i);
    dets += "<det nItem=\"" + n + "\">" +
            element("prod", element("cProd", "SKU-" + n) +
                                element("xProd", "Produto de catalogo numero " + n + " embalagem com 12 unidades") +
                                element("NCM", "22021000") + element("CFOP", "5102") + element("uCom", "CX") +
                                element("qCom", "3.0000") + element("vUnCom", "17.4900000000") +
                                element("vProd", "52.47") + element("vDesc", "1.00")) +
            element("imposto", element("ICMS", element("ICMSSN102", element("orig", "0") + element("CSOSN", "102")))) +
            "</det>";
  }
  std::string dups;
  for (int i = 1; i <= 12; ++i)
    dups += element("dup", element("nDup", std::to_string(i)) + element("dVenc", "2026-05-10") + element("vDup", "4328.78"));
  return "<nfeProc xmlns=\"http://www.portalfiscal.inf.br/nfe\"><NFe><infNFe Id=\"NFe" + key + "\">" +
         element("ide", element("natOp", "Venda de mercadoria") + element("dhEmi", "2026-03-05T10:00:00-03:00")) +
         element("emit", element("CNPJ", "11222333000181") + element("xNome", "Distribuidora Velmora Ltda") +
                             element("enderEmit", element("xLgr", "Avenida Paulista") + element("nro", "1000") +
                                                      element("xMun", "Sao Paulo") + element("UF", "SP"))) +
         element("dest", element("CNPJ", "11444777000161") + element("xNome", "Mercado Cliente Ltda")) + dets +
         element("total", element("ICMSTot", element("vProd", "51945.30") + element("vNF", "51945.30"))) +
         element("transp", element("modFrete", "0")) + element("cobr", dups) +
         element("infAdic", element("infCpl", "Orcamento Velmora 4242")) + "</infNFe></NFe></nfeProc>";
}

}  // namespace

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  const fs::path folder = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "danfe55_perftest";
  const int runs = argc > 2 ? std::atoi(argv[2]) : 20;
  fs::remove_all(folder);
  fs::create_directories(folder);
  setenv("APPDATA", (folder / "appdata").c_str(), 1);
  PdvCompanyProfile::initialize({"--empresa=11222333000181"});
  SystemClock clock;
  LocalStore store(clock);

  const std::string base = "3526031122233300018155001000004242100004242";
  const std::string key = base + contract::accessKeyDV(base);
  const Json row{{"state", "autorizada"}, {"protocolo", "135260000004242"}, {"access_key", key},
                 {"signed_xml", invoice(key, 990)}, {"serie", 1}, {"numero", 4242}};

  Json out{{"load_start", machineLoad()}};
  PdvNfe55Danfe danfe(store);
  std::string bytes;
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) ms.push_back(timed([&] { bytes = danfe.generate(row); }));
  out["danfe_990_items"] = summary(ms, 1000);
  out["pdf_bytes"] = bytes.size();
  // The document stays in the folder, to be looked at.
  std::ofstream(folder / "danfe55.pdf", std::ios::binary) << bytes;
  out["pdf"] = (folder / "danfe55.pdf").string();
  out["memory"] = processMemory();
  out["load_end"] = machineLoad();
  std::cout << out.dump(2) << std::endl;
  return 0;
}
