#pragma once
// Test helpers only: pdvctl as the till against the real engine with the test A1 and the
// fake tax authority in a network namespace of the test's own, whose ordered journal
// shows what reached the authority. The crash tests kill pdvctl's process group while the
// fake holds an answer and let a new pdvctl take over.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app/fiscal_settings/fiscal_issuer_service.h"
#include "app/nfce/nfce_emission_testing.h"
#include "app/nfce/nfce_testing.h"
#include "app/platform/pdv_offline_connectivity.h"
#include "app/platform/preferences.h"
#include "app/platform/secure_storage.h"
#include "app/store/namespace_pdvctl_testing.h"

namespace velmora::nfce_testing {

class NfceNamespacePdvctlTest : public store_testing::NamespacePdvctl<NfcePdvctlTest> {
 protected:
  void SetUp() override {
    NfcePdvctlTest::SetUp();
    writeIssuerProfile(store().database(), testA1());
    platform::FileSecureStorage().write(FiscalIssuerService::_passwordKey(), testA1Password());
    // Inside the namespace the connectivity probe reaches the fake on 127.0.0.1:443.
    platform::Preferences().setString(PdvConnectivity::kResolverKey, "127.0.0.1");
  }
  std::string key(const std::string& saleId) { return row(saleId)["access_key"].get<std::string>(); }
};

}  // namespace velmora::nfce_testing
