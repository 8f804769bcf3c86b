#pragma once
// The two test jobs of core::TestJobs, shared by the management API and by the console on the
// server's machine, so that both run the same job and give the same result documents:
//   e-mail: {"status":"done","kind":"email","result": error text (empty when the message was
//           accepted),"transcript": the SMTP dialogue}
//   HTTP:   {"status":"done","kind":"http","result":{"code","body"},"transcript"}, or on a
//           failed exchange {"status":"done","kind":"error","message","transcript"}
// Rules: (1) a job owns copies of everything it uses; (2) an account or endpoint holding a
// "%name%" secret reference is used only when it goes to the host and port of the configured
// account or endpoint of that name (server.config.json), so a test cannot carry a stored secret
// elsewhere; otherwise the job ends with an error result and nothing is expanded; (3)
// transcripts come from the senders, which redact every credential; nothing here logs.

#include <string>

#include "email/smtp_profile.h"
#include "features/http_endpoint.h"
#include "server/test_jobs.h"

namespace core {

TestJobs::JobFn MakeTestEmailJob(SmtpProfile account, std::string recipients);
TestJobs::JobFn MakeTestHttpJob(HttpEndpoint endpoint, std::string resource, std::string body);

}  // namespace core
