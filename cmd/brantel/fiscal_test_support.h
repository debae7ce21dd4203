#pragma once
// Test-only: a loopback HTTPS peer that asks for the engine's client certificate (the
// test CA of make-engine-certs as client CA), trusted by the engine through
// FISCAL_CA_BUNDLE while the peer lives, and the test A1 certificate loaded in-process.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "certs.h"
#include "prepare_fixture.h"
#include "testkit/test_certs.h"
#include "testkit/test_server.h"
#include "testkit/testkit.h"

namespace brantel::fiscaltest {

using velmora::testkit::TestServer;

// The test A1 certificate "a1-cn" (CNPJ 11222333000181), loaded once per test program.
inline const LoadedCertificate& a1() {
  static const std::unique_ptr<CertificateLoad> load = [] {
    auto l = std::make_unique<CertificateLoad>(
        loadLocalCertificate(fixtures::certPath("a1-cn.pfx"), fixtures::certPassword()));
    EXPECT_TRUE(l->ok()) << l->error;
    return l;
  }();
  return load->certificate;
}

// An HTTPS peer on 127.0.0.1 that requires a client certificate of the engine's test CA.
struct TlsPeer {
  velmora::testkit::EnvGuard bundle{"FISCAL_CA_BUNDLE", velmora::testkit::sharedTestCerts().caCert.string()};
  TestServer server{TestServer::Tls{velmora::testkit::sharedTestCerts().serverChain,
                                    velmora::testkit::sharedTestCerts().serverKey, fixtures::engineCerts() / "ca.pem"}};
};

}  // namespace brantel::fiscaltest
