#pragma once
// The maker's update service as the console reaches it, on this machine: python's http.server
// over TLS with the test PKI's server pair (a recording peer on 127.0.0.1), its CA trusted
// through SSL_CERT_FILE and the peer named in manager.json ("web_service_host", with an API
// key). The test sets the update document it answers with. For window tests
// (brd_manager_ui_tests) of a started console.

#include <cstdlib>
#include <memory>
#include <string>

#include <boost/json/object.hpp>
#include <gtest/gtest.h>

#include "tests/Manager/app/ui_test_util.h"
#include "tests/support/http_recorder.h"
#include "tests/support/test_pki.h"

namespace brd_test {

class UpdateService {
 public:
  UpdateService() = default;
  ~UpdateService() {
    if (!cert_file_.empty()) ::unsetenv("SSL_CERT_FILE");
  }
  UpdateService(const UpdateService&) = delete;
  UpdateService& operator=(const UpdateService&) = delete;

  // Starts the peer and names it in the console's settings; fails the test on any step.
  void Start() {
    const TestPki& pki = GetTestPki();
    ASSERT_TRUE(pki.Ok());
    cert_file_ = pki.ca_cert.string();
    ::setenv("SSL_CERT_FILE", cert_file_.c_str(), 1);
    peer_ = std::make_unique<HttpRecorder>(pki.server_cert, pki.server_key);
    ASSERT_NE(peer_->Port(), 0) << peer_->Output();
    boost::json::object settings = Manager().GetSettings();
    settings["web_service_host"] = "localhost:" + std::to_string(peer_->Port());
    settings["web_service_api_key"] = "k";
    ASSERT_TRUE(Manager().SetSettings(settings));
  }

  // The peer; Start first.
  HttpRecorder& Peer() { return *peer_; }

 private:
  std::string cert_file_;
  std::unique_ptr<HttpRecorder> peer_;
};

}  // namespace brd_test
