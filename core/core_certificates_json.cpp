#include "core/core_certificates_json.h"

#include <boost/json.hpp>

namespace core {

namespace json = boost::json;

void tag_invoke(json::value_from_tag, json::value& jv, const CertificateInfo& c) {
  json::object o(jv.storage());
  o.emplace("name", c.name);
  o.emplace("encrypted", c.encrypted);
  o.emplace("self_signed", c.self_signed);
  o.emplace("ca", c.ca);
  o.emplace("issuer", c.issuer);
  o.emplace("subject", c.subject);
  jv = std::move(o);
}

}  // namespace core
