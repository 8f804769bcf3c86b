#pragma once
// core::SendTestEmail: the test message of the e-mail test (the management API's and the
// console's own, server/test_job_functions.h).

#include <string>

#include <boost/system/result.hpp>

#include "email/send_email.h"

namespace core {

// Sends "Brindle Test" with the body "UTC: <now, whole seconds>\n" through `account` to
// `recipients`, with the transcript (credentials redacted by the sender). Always holds a
// value: whether the mail went out is told by its error text and transcript.
boost::system::result<feature::SendEmailResult> SendTestEmail(const SmtpProfile& account,
                                                              const std::string& recipients);

}  // namespace core
