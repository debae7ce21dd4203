// The app writes the requests of the two certificate modes from the shared records and
// reads the A1 answer with them; the engine reads and writes the same records. Each
// direction must give back the record it started from.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "contract/cert_records.h"
#include "engine_json.h"  // the engine's answer writer
#include "sorvane_cli.h"  // the engine's request decoding

using namespace velmora::contract;
using nlohmann::ordered_json;

TEST(EngineCertContract, A3RequestRoundTrips) {
  LocalA3Request sent{"test",
                      "pkcs11",
                      "/usr/lib/x86_64-linux-gnu/softhsm/libsofthsm2.so",
                      "x64",
                      "a3:{\"provider\":\"pkcs11\",\"thumbprint\":\"" + std::string(40, 'A') + "\"}",
                      "11222333000181"};
  const ordered_json written = toJson(encodeRecord(sent));  // as the app writes it
  std::vector<std::string> keys;
  for (auto it = written.begin(); it != written.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"action", "provider", "module", "architecture", "path", "cnpj"}));
  std::string text = written.dump() + "\n";
  LocalA3Request received;
  ASSERT_TRUE(brantel::decodeRequest(text, received));  // as --sorvane-a3 reads it
  EXPECT_EQ(received, sent);
}

TEST(EngineCertContract, CertInfoRequestRoundTripsAndIsWiped) {
  LocalCertInfoRequest sent{"/home/loja/certificados/empresa teste.pfx", "senha \"secreta\" ç \\ </x>"};
  const ordered_json written = toJson(encodeRecord(sent));
  EXPECT_EQ(written.size(), 2u);
  std::string text = written.dump();
  LocalCertInfoRequest received;
  ASSERT_TRUE(brantel::decodeRequest(text, received));  // as --sorvane-cert-info reads it
  EXPECT_EQ(received, sent);
  EXPECT_TRUE(text.empty());  // the request text, password and all, is wiped
}

TEST(EngineCertContract, CertInfoAnswerRoundTrips) {
  LocalCertInfoResponse valid{
      true, "", "EMPRESA TESTE", "11222333000181", "2026-01-01T00:00:00Z", "2027-01-01T00:00:00Z", false};
  LocalCertInfoResponse refused;
  refused.error = "Certificado fora da validade.";
  for (const LocalCertInfoResponse& sent : {valid, refused}) {
    const std::string line = brantel::encodeJson(toJson(encodeRecord(sent)));          // as the engine answers
    const auto read = decodeRecord<LocalCertInfoResponse>(ordered_json::parse(line));  // as the app reads
    EXPECT_EQ(read, sent) << line;
  }
  // Empty and false fields are left out of the answer.
  EXPECT_EQ(ordered_json::parse(brantel::encodeJson(toJson(encodeRecord(refused)))).size(), 2u);
}
