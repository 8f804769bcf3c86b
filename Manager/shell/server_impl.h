#pragma once
// ServerImpl: the IServer operations over the session (all but the server log's two, which the
// application object keeps): status, the configuration document and the names of its e-mail
// accounts and HTTP endpoints; test jobs; secrets and certificates; the storage folder and its
// limits. Remote: one API request each; local: the data folder's files and stores, the console's
// own test-job registry and the open storage index; no other mode: error 22 (the access tests
// answer false).
// Rules: (1) the status cache changes only through GetStatus (a success) and ResetStatusCache;
// (2) a configuration text over 65536 bytes is refused before the mode is asked, so nothing is
// written or sent, and so are limits out of range; (3) nothing signals the server: it watches
// its configuration folders; (4) a failed OPTIONS request answers an access test false and ends
// no session; (5) no secret value, private key or job transcript is logged here.
// UI thread only; local test jobs run on threads of their own (core::TestJobs).

#include <boost/json/value.hpp>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "Manager/shell/interfaces.h"
#include "Manager/shell/session.h"
#include "server/test_jobs.h"

namespace console {

inline constexpr std::size_t kMaxServerConfigBytes = 65536;

// The error boxes of a malformed name list: caption (string-table id) and support keyword.
inline constexpr std::uint32_t kSmtpProfilesErrorTitle = 15092;   // "Unable to Load Email Accounts"
inline constexpr std::uint32_t kHttpEndpointsErrorTitle = 15322;  // "Unable to Load HTTP Endpoints"
inline constexpr char kSmtpProfilesErrorKeyword[] = "BRD_ERR_ENUM_SMTP_PROFILES";
inline constexpr char kHttpEndpointsErrorKeyword[] = "BRD_ERR_ENUM_HTTP_ENDPOINTS";

// The accepted storage limits.
inline constexpr std::int64_t kMaxKeepHours = 876000;  // 100 years
inline constexpr std::int64_t kMaxKeepGb = 1000000;

// The test jobs this console runs itself (local mode): one registry per process, made on the
// first call. At process exit it waits up to the test job shutdown wait (core/waits.h, 20 s)
// for jobs still running; a job that outlives the wait keeps the registry's state alive until
// it ends.
core::TestJobs& GetLocalTestJobs();
// The console's last step before the process ends with `exit_code`: waits up to that wait for
// local test jobs. When one still runs after that, the process ends here at once (streams and
// logs flushed), so no job thread runs on while the libraries it uses are torn down at exit.
void EndLocalTestJobs(int exit_code);

}  // namespace console

class ServerImpl : public IServer {
 public:
  explicit ServerImpl(console::Session& session) : s_(session) {}

  bool CanEditServerConfig() override;
  console::Result<boost::json::value> GetStatus() override;
  const boost::json::value& GetLastStatus() override;
  StatusReader MakeStatusReader() override;
  void KeepStatus(const boost::json::value& status) override;
  console::Result<boost::json::value> LoadServerConfig() override;
  console::Result<void> SaveServerConfig(const boost::json::value& config) override;
  console::Result<console::Names> EnumSmtpProfiles() override;
  console::Result<console::Names> EnumHttpEndpoints() override;

  // Test jobs.
  bool CanSendTestEmail() override;
  bool CanSendTestHttpRequest() override;
  console::Result<std::string> StartTestEmail(const SmtpProfile& profile,
                                              const std::string& recipient) override;
  console::Result<std::string> StartTestHttpRequest(const HttpEndpoint& endpoint,
                                                    const std::string& resource,
                                                    const std::string& body) override;
  console::Result<boost::json::value> GetTestResult(const std::string& job_id) override;

  // Secrets and certificates.
  console::Result<void> AddSecret(const std::string& name, const std::string& description,
                                  const std::string& value) override;
  console::Result<void> DeleteSecret(const std::string& name) override;
  console::Result<std::vector<std::pair<std::string, std::string>>> EnumSecrets(
      bool with_descriptions) override;
  bool CanEditSecrets() override;
  console::Result<void> AddCertificateWithKey(const std::string& name,
                                              const std::string& certificate,
                                              const std::string& key) override;
  console::Result<void> AddCertificate(const std::string& name,
                                       const std::string& certificate) override;
  console::Result<void> DeleteCertificate(const std::string& name) override;
  console::Result<std::vector<core::CertificateInfo>> EnumCertificates() override;
  console::Result<std::string> GetPublicCertificatePem(const std::string& name) override;
  bool CanEditCertificates() override;

  // The storage folder and its limits.
  console::Result<std::filesystem::path> GetStorageDir() override;
  console::Result<void> SetStorageDir(const std::filesystem::path& folder) override;
  bool CanSetStorageDir() override;
  console::Result<IServer::StorageLimits> GetStorageLimits() override;
  console::Result<void> SetStorageLimits(std::int64_t keep_hours, std::int64_t keep_gb) override;
  bool CanEditStorageLimits() override;

  // Back to the empty object; the application calls it whenever a session ends.
  void ResetStatusCache();

 private:
  // One of the two name lists: its resource, error box and place in server.config.json.
  struct NameList {
    const char* resource;
    std::uint32_t title;
    const char* keyword;
    const char* pointer;
  };
  console::Result<console::Names> EnumNames(const NameList& list);
  // One API request without the wait cursor; a failure passes CheckConnectionLost.
  console::Result<std::string> QuietRequest(const char* verb, const std::string& path,
                                            const std::string& body);
  void ShowListError(const NameList& list, const boost::system::error_code& ec);
  // The access test of a remote resource: every bit of `bits` allowed.
  bool RemoteAllows(const char* resource, std::uint8_t bits);
  // A remote start of a test job: POST `body` to `resource`; the reply's string "id", else
  // `malformed`.
  console::Result<std::string> StartRemoteJob(const char* resource, const boost::json::value& body,
                                              const boost::system::error_code& malformed);

  console::Session& s_;
  boost::json::value last_status_ = boost::json::object();
};
