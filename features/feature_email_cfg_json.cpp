/*
 * Converts the settings of an email exporter between JSON and EmailExporterCfg through the
 * tag_invoke hooks of Boost.JSON. Reading overwrites a default-constructed struct key by key, so a
 * partial document still gives a complete configuration. Writing nests: the exporter part converts
 * its alert list with value_from, which calls the Alert overload for each element.
 */
#include "features/feature_email_cfg_json.h"

#include <boost/json.hpp>

#include "core/json_read.h"
#include "features/feature_document_json.h"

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
  // Accepts whatever number ReadNumberIf offers it, so zero and negative values pass too.
  const auto any = [](auto) { return true; };
  ReadNumberIf(*o, "between_emails", c.between_emails, any);
  ReadNumberIf(*o, "alerts_per_email", c.alerts_per_email, any);
  if (const json::array* list = core::json_read::ArrayOf(*o, "alerts")) {
    core::ReadPlace list_place("alerts");
    for (std::size_t i = 0; i < list->size(); ++i) {
      EmailExporterCfg::Alert a;
      const json::object* ao = core::json_read::RecordAt(*list, i);
      core::ReadPlace place(i);
      if (ao != nullptr) {
        ReadString(*ao, "name", a.name);
        ReadString(*ao, "filter", a.filter);
        ReadString(*ao, "subject", a.subject);
        ReadString(*ao, "body", a.body);
      }
      // Pushed even when the element is no object, so positions match the JSON array: ["x",
      // {"name":"a"}] gives two alerts, the second named "a".
      c.alerts.push_back(std::move(a));
    }
  }
  return c;
}

void tag_invoke(json::value_from_tag, json::value& jv, const EmailExporterCfg::Alert& a) {
  // Built on the storage of jv, so the final move hands the object over instead of copying it.
  json::object o(jv.storage());
  o.emplace("name", a.name);
  o.emplace("filter", a.filter);
  o.emplace("subject", a.subject);
  o.emplace("body", a.body);
  jv = std::move(o);
}

void tag_invoke(json::value_from_tag, json::value& jv, const EmailExporterCfg& c) {
  json::object o(jv.storage());
  o.emplace("emailer", c.emailer);
  o.emplace("consolidated_subject", c.consolidated_subject);
  o.emplace("to", c.to);
  o.emplace("between_emails", c.between_emails);
  o.emplace("alerts_per_email", c.alerts_per_email);
  o.emplace("alerts", json::value_from(c.alerts, jv.storage()));
  jv = std::move(o);
}

void tag_invoke(json::value_from_tag, json::value& jv, const EmailCfg& c) {
  WriteFeatureDocument(jv, c.cfg, c.fwd, c.exp);
}

}  // namespace feature
