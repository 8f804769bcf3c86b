#pragma once
// feature::EmailExporterCfg: the "exp" section of an e-mail feature ("SE").

#include <cstdint>
#include <string>
#include <vector>

namespace feature {

struct EmailExporterCfg {
  struct Alert {
    std::string name;     // not used for sending
    std::string filter;   // filter expression; empty: every message
    std::string subject;  // message template
    std::string body;     // message template
  };

  std::string emailer;               // the e-mail account's name
  std::string to;                    // recipients, "," or ";" separated
  std::string consolidated_subject;  // its first "{N}" becomes the alert count
  std::int64_t between_emails = 1;   // seconds between two sent e-mails
  std::int32_t alerts_per_email = 1;
  std::vector<Alert> alerts;
};

}  // namespace feature
