#include "features/feature_email_cfg_json.h"

#include <boost/json.hpp>

#include "core/json_read.h"

namespace feature {

namespace json = boost::json;

EmailExporterCfg tag_invoke(json::value_to_tag<EmailExporterCfg>, const json::value& jv) {
  using core::json_read::ReadNumberIf;
  using core::json_read::ReadString;
  EmailExporterCfg c;
  const json::object* o = jv.if_object();
  if (o == nullptr) return c;
  ReadString(*o, "emailer", c.emailer);
  ReadString(*o, "to", c.to);
  ReadString(*o, "consolidated_subject", c.consolidated_subject);
  const auto any = [](auto) { return true; };
  ReadNumberIf(*o, "between_emails", c.between_emails, any);
  ReadNumberIf(*o, "alerts_per_email", c.alerts_per_email, any);
  if (const json::value* v = o->if_contains("alerts"); v != nullptr && v->is_array()) {
    for (const json::value& e : v->get_array()) {
      EmailExporterCfg::Alert a;
      if (const json::object* ao = e.if_object()) {
        ReadString(*ao, "name", a.name);
        ReadString(*ao, "filter", a.filter);
        ReadString(*ao, "subject", a.subject);
        ReadString(*ao, "body", a.body);
      }
      c.alerts.push_back(std::move(a));
    }
  }
  return c;
}

}  // namespace feature
