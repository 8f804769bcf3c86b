#pragma once
// JSON writer and reader of core::CertificateInfo, an entry of certificate lists: "name",
// "encrypted", "self_signed", "ca", "issuer", "subject", in this order. The reader never fails:
// a member of another JSON type keeps its default, and a value that is no object gives a
// record of defaults.

#include <boost/json/fwd.hpp>

#include "core/core_certificates.h"

namespace core {

void tag_invoke(boost::json::value_from_tag, boost::json::value& jv, const CertificateInfo& c);
CertificateInfo tag_invoke(boost::json::value_to_tag<CertificateInfo>,
                           const boost::json::value& jv);

}  // namespace core
