#pragma once
// JSON writer of core::CertificateInfo, an entry of certificate lists: "name", "encrypted",
// "self_signed", "ca", "issuer", "subject", in this order. No reader.

#include <boost/json/fwd.hpp>

#include "core/core_certificates.h"

namespace core {

void tag_invoke(boost::json::value_from_tag, boost::json::value& jv, const CertificateInfo& c);

}  // namespace core
