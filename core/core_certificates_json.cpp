/*
 * Converts a certificate record to a JSON object and back through the tag_invoke overloads that
 * Boost.JSON finds by argument-dependent lookup.
 */
#include "core/core_certificates_json.h"

#include <boost/json.hpp>

#include "core/json_read.h"

namespace core {

namespace json = boost::json;

void tag_invoke(json::value_from_tag, json::value& jv, const CertificateInfo& c) {
  // The object uses the target value's memory resource, so the final move hands over its contents
  // instead of copying them member by member.
  json::object o(jv.storage());
  o.emplace("name", c.name);
  o.emplace("encrypted", c.encrypted);
  o.emplace("self_signed", c.self_signed);
  o.emplace("ca", c.ca);
  o.emplace("issuer", c.issuer);
  o.emplace("subject", c.subject);
  jv = std::move(o);
}

CertificateInfo tag_invoke(json::value_to_tag<CertificateInfo>, const json::value& jv) {
  CertificateInfo c;
  const json::object* o = jv.if_object();
  if (o == nullptr) return c;
  json_read::ReadString(*o, "name", c.name);
  json_read::ReadBool(*o, "encrypted", c.encrypted);
  json_read::ReadBool(*o, "self_signed", c.self_signed);
  json_read::ReadBool(*o, "ca", c.ca);
  json_read::ReadString(*o, "issuer", c.issuer);
  json_read::ReadString(*o, "subject", c.subject);
  return c;
}

}  // namespace core
