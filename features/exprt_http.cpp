#include "features/exprt_http.h"

#include <algorithm>

#include <boost/json.hpp>
#include <boost/url/parse.hpp>

#include "core/text.h"
#include "features/feature_http_cfg_json.h"
#include "features/profiles.h"
#include "syslog/enclosure.h"
#include "syslog/printer.h"

namespace feature {

namespace json = boost::json;
using boost::system::error_code;

namespace {

// Bytes of a failed reply's body kept in the error text.
constexpr std::size_t kErrorBodyBytes = 256;

}  // namespace

ExprtHttp::ExprtHttp() = default;
ExprtHttp::~ExprtHttp() = default;

std::optional<StartRefusal> ExprtHttp::StartRefusalOf(const HttpExporterCfg& cfg,
                                                      const Profiles& profiles) {
  if (cfg.endpoint.empty()) return StartRefusal{"endpoint", ExprtHttpErr::BlankEndpoint};
  const auto found = profiles.http_endpoints.find(cfg.endpoint);
  if (found == profiles.http_endpoints.end())
    return StartRefusal{"endpoint", ExprtHttpErr::EndpointNotFound, true};
  if (cfg.resource.empty()) return StartRefusal{"resource", ExprtHttpErr::BlankResource};
  if (cfg.body.empty()) return StartRefusal{"body", ExprtHttpErr::NoFormatters};
  if (const error_code ec = CheckServerUrl(found->second.server))
    return StartRefusal{"endpoint", ec};
  return std::nullopt;
}

error_code ExprtHttp::Init(const json::value& exp, syslog::Enclosure& enclosure,
                           const Profiles& profiles) {
  cfg_ = json::value_to<HttpExporterCfg>(exp);
  if (auto refusal = StartRefusalOf(cfg_, profiles)) return refusal->why;
  endpoint_ = profiles.http_endpoints.find(cfg_.endpoint)->second;
  resource_printer_ = std::make_unique<syslog::Printer>(cfg_.resource, enclosure);
  body_formatters_.clear();
  for (const FmtPart& part : cfg_.body) {
    try {
      syslog::Printer printer(part.format, enclosure);
      auto filter = syslog::FilterExpr::Compile(part.filter, enclosure);
      if (!filter) return ExprtHttpErr::InvalidFilter;
      body_formatters_.push_back(Formatter{std::move(*filter), std::move(printer)});
    } catch (const std::exception&) {
      return ExprtHttpErr::InvalidFilter;
    }
  }
  // Without this check every message would fail later with a resolver error that names no
  // cause.
  return CheckServerUrl(endpoint_.server);
}

boost::system::error_code ExprtHttp::CheckServerUrl(std::string_view server) {
  auto url = boost::urls::parse_uri(server);
  if (!url) return url.error();
  if (!url->has_authority() || url->host().empty()) return ExprtHttpErr::NoHost;
  return {};
}

boost::system::result<bool> ExprtHttp::Process() {
  error_text.clear();
  const std::string target = resource_printer_->Print();
  std::string body;
  RenderParts(body_formatters_, body);
  SendRequestResult sent = SendRequest(endpoint_, target, body, false);
  if (!sent.outcome) return {boost::system::in_place_error, sent.outcome.error()};
  const Reply& reply = *sent.outcome;
  if (reply.status >= 200 && reply.status <= 299) return true;
  // Redirections are not followed: the endpoint is where the messages must go.
  error_text = "HTTP " + std::to_string(reply.status);
  // The error goes into the status record and the log, which are JSON and UTF-8: the cut keeps
  // whole characters, and bytes of the peer that are not UTF-8 become U+FFFD.
  if (!reply.body.empty()) {
    const std::string_view body(reply.body);
    const std::size_t shown = core::Utf8FloorBoundary(body, kErrorBodyBytes);
    error_text += ": " + core::AnsiToUtf8(body.substr(0, shown));
  }
  return {boost::system::in_place_error, error_code(ExprtHttpErr::BadStatus)};
}

}  // namespace feature
