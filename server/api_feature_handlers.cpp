// The feature resources of the management API: "feature", "features" and "feature-state". They
// work on the feature files; the directory watcher of the configuration folder makes a change
// take effect (OnFeatureConfigsChanged), except a resume with a new position, which restarts a
// running feature itself, and a deletion, which stops a running feature for good before its
// files go (feature::Manager::ChangeStopped). Fields naming programs, commands,
// paths, run-as accounts and credentials are the Administrator's (server/admin_fields.h); other
// roles read credentials masked. A change is checked against the file it replaces under
// feature_files_mutex_, so no other change slips in between the check and the write.

#include <algorithm>
#include <map>
#include <optional>
#include <mutex>
#include <string>
#include <vector>

#include <boost/json.hpp>
#include <fmt/format.h>

#include "core/core_common.h"
#include "core/files.h"
#include "core/log_limiter.h"
#include "features/feature_cfg_json.h"
#include "features/feature_manager.h"
#include "features/store/feature_state.h"
#include "features/profiles.h"
#include "server/api_query.h"
#include "server/api_table.h"
#include "server/detail_admin_fields.h"
#include "server/feature_check.h"
#include "server/feature_files.h"
#include "server/object_ids.h"
#include "storage/index.h"
#include "storage/sqlite_stmt.h"
#include "server/server.h"

namespace core {

namespace fs = std::filesystem;
namespace json = boost::json;
namespace errc = boost::system::errc;
using boost::system::result;
using Context = ui::Server::Context;

namespace {

boost::system::error_code Invalid() { return errc::make_error_code(errc::invalid_argument); }

// The "id" parameter: present, with a value, greater than 0.
result<std::int64_t> FeatureId(const Context& context) {
  auto id = QueryNumber(context, "id");
  if (!id) return id.error();
  if (*id <= 0) return BadParameter(context, "id", "a feature id greater than 0 is required.");
  return *id;
}

// The refusal of a feature whose filter names a group the index does not hold: the feature
// would take no message at all. An index that cannot list its groups is that error.
std::optional<boost::system::error_code> MissingGroup(const Context& context,
                                                      const json::value& document,
                                                      strg::Index& index) {
  const json::object* o = document.if_object();
  const json::value* filter = o ? o->if_contains("filter") : nullptr;
  const json::value* group =
      filter && filter->is_object() ? filter->get_object().if_contains("group") : nullptr;
  if (group == nullptr || !group->is_string() || group->get_string().empty()) return std::nullopt;
  auto groups = index.EnumGroupNames();
  if (!groups) return groups.error();
  if (std::find(groups->begin(), groups->end(), group->get_string()) != groups->end())
    return std::nullopt;
  return ui::Server::Refuse(context, strg::MakeSqliteError(12),
                            "\"filter.group\" cannot be used: there is no group \"" +
                                std::string(group->get_string()) + "\".",
                            boost::beast::http::status::not_found);
}

// The same for an originator id of the filter's list that no originator has.
std::optional<boost::system::error_code> MissingFilterOriginator(const Context& context,
                                                                 const json::value& document,
                                                                 strg::Index& index) {
  const json::object* o = document.if_object();
  const json::value* filter = o ? o->if_contains("filter") : nullptr;
  const json::value* list =
      filter && filter->is_object() ? filter->get_object().if_contains("originators") : nullptr;
  if (list == nullptr || !list->is_array() || list->get_array().empty()) return std::nullopt;
  std::vector<strg::Originator> originators;
  if (auto loaded = index.LoadOriginators(-1, originators); !loaded) return loaded.error();
  const json::array& ids = list->get_array();
  for (std::size_t n = 0; n < ids.size(); ++n) {
    const json::string* id = ids[n].if_string();
    if (id == nullptr) continue;  // the reader refused it already
    if (std::any_of(originators.begin(), originators.end(),
                    [id](const strg::Originator& r) { return r.id == *id; }))
      continue;
    return ui::Server::Refuse(context, strg::MakeSqliteError(12),
                              fmt::format("\"filter.originators[{}]\" cannot be used: there is "
                                          "no originator \"{}\".",
                                          n, CutForLog(std::string(*id), 200)),
                              boost::beast::http::status::not_found);
  }
  return std::nullopt;
}

// The refusal of a feature file that asks to run but whose start would fail at once ("Failed to
// initialize feature"): the exporter's own start check, on the accounts and endpoints in effect.
std::optional<boost::system::error_code> Unstartable(const Context& context,
                                                     const json::value& document,
                                                     const feature::Profiles& profiles) {
  std::optional<feature::StartRefusal> refusal;
  try {
    refusal = feature::Manager::StartRefusalOf(document, profiles);
  } catch (const std::exception& e) {
    return ui::Server::Refuse(context, Invalid(),
                              std::string("The feature would not start: ") + e.what());
  }
  if (!refusal) {
    // The files exporter creates its folder at the start: one it cannot create or write would
    // fail the start after the reply.
    const json::object* o = document.if_object();
    const json::value* kind = o ? o->if_contains("kind") : nullptr;
    const json::value* exp = o ? o->if_contains("exp") : nullptr;
    const json::value* dir =
        exp && exp->is_object() ? exp->get_object().if_contains("dir") : nullptr;
    if (FeatureRuns(document) && kind && kind->is_string() && kind->get_string() == "WF" && dir &&
        dir->is_string())
      if (auto problem = WritableFolderProblem(fs::path(std::string(dir->get_string()))))
        return ui::Server::Refuse(context, Invalid(),
                                  "\"exp.dir\" cannot be used: the feature would not start: " +
                                      *problem + " (or leave it inactive or suspended).");
    return std::nullopt;
  }
  std::string why = refusal->why.message();
  if (refusal->missing_reference)
    why = "there is no " + std::string(refusal->key == "emailer" ? "e-mail account" : "endpoint") +
          " of that name in the server configuration (" + why + ")";
  return ui::Server::Refuse(
      context, Invalid(),
      "\"exp." + refusal->key + "\" cannot be used: the feature would not start: " + why +
          " (or leave it inactive or suspended).",
      refusal->missing_reference ? boost::beast::http::status::not_found
                                 : boost::beast::http::status::bad_request);
}

}  // namespace

feature::Profiles Server::ProfilesInEffect() {
  // Never waits for an apply in progress: the one that stops features may take as long as their
  // stops, and the request that asks is answered at once (the apply of its change follows).
  std::lock_guard lock(accounts_mutex_);
  return *accounts_;
}

std::optional<boost::system::error_code> Server::FeaturesStoppedBy(const Context& context,
                                                                  const json::value& config) {
  const feature::Profiles wanted = feature::LoadProfiles(config);
  const feature::Profiles now = ProfilesInEffect();
  if (wanted == now) return std::nullopt;
  struct Stopped {
    std::string key;   // the key of the server configuration
    std::string what;  // the account or endpoint
    std::vector<std::string> features;
  };
  std::vector<Stopped> stopped;
  std::lock_guard lock(feature_files_mutex_);
  std::error_code ec;
  for (fs::directory_iterator it(GetFeatureConfigsDir(false), ec), end; !ec && it != end;
       it.increment(ec)) {
    if (it->path().extension() != ".json") continue;
    auto text = ReadFileData(it->path());
    if (!text) continue;
    const json::value document = ParseStoredDocument(text);
    if (!FeatureRuns(document)) continue;
    std::optional<feature::StartRefusal> before, after;
    try {
      before = feature::Manager::StartRefusalOf(document, now);
      after = feature::Manager::StartRefusalOf(document, wanted);
    } catch (const std::exception&) {
      continue;  // a file its start would refuse anyway
    }
    if (before || !after || (after->key != "emailer" && after->key != "endpoint")) continue;
    const json::object& o = document.get_object();
    const json::value* exp = o.if_contains("exp");
    const json::value* name = exp && exp->is_object() ? exp->get_object().if_contains(after->key)
                                                       : nullptr;
    const std::string reference = name && name->is_string() ? std::string(name->get_string())
                                                             : std::string();
    std::string key = after->key == "emailer" ? "email_accounts" : "http_endpoints";
    if (!after->missing_reference) {
      // The endpoint's entry of the body, by its index.
      std::size_t at = 0;
      if (const json::value* list = config.get_object().if_contains("http_endpoints");
          list && list->is_array())
        for (std::size_t i = 0; i < list->get_array().size(); ++i)
          if (const json::object* e = list->get_array()[i].if_object())
            if (const json::value* n = e->if_contains("name"); n && n->is_string() &&
                                                               n->get_string() == reference)
              at = i;
      key += "/" + std::to_string(at) + "/server";
    }
    const json::value* feature_name = o.if_contains("name");
    std::string shown = it->path().stem().string();
    if (feature_name && feature_name->is_string())
      shown += " (\"" + std::string(feature_name->get_string()) + "\")";
    auto same = std::find_if(stopped.begin(), stopped.end(), [&](const Stopped& s) {
      return s.key == key && s.what == reference;
    });
    if (same == stopped.end())
      stopped.push_back({key, reference, {shown}});
    else
      same->features.push_back(shown);
  }
  if (stopped.empty()) return std::nullopt;
  const Stopped& first = stopped.front();
  std::string features;
  for (const std::string& f : first.features) features += (features.empty() ? "" : ", ") + f;
  const bool account = first.key == "email_accounts";
  const std::string reason =
      first.key.ends_with("/server")
          ? "the endpoint \"" + first.what + "\" would have a URL without a scheme and host"
          : std::string("there would be no ") + (account ? "e-mail account" : "endpoint") +
                " \"" + first.what + "\"";
  return BadField(context, first.key,
                  reason + ", which the running feature(s) " + features +
                      " use: they would stop. Change or suspend them first, or keep it.");
}

void Server::AddFeatureHandlers(ui::Server& web) {
  for (const ApiRow& row : ApiResourceTable()) {
    const std::string resource(row.resource);
    if (row.handler == "APIGetFeature") {
      web.AddGetHandler(resource, [this](const Context& c) { return APIGetFeature(c); });
    } else if (row.handler == "APIPutFeature") {
      web.AddPutHandler(resource, [this](const Context& c, const json::value& body) {
        return APIPutFeature(c, body);
      });
    } else if (row.handler == "APIPostFeature") {
      web.AddPostHandler(resource,
                         [this](const Context& c, const json::value& body) -> result<std::string> {
                           std::lock_guard lock(feature_files_mutex_);
                           json::value wanted = body;
                           if (auto refused = CheckAdminFields(c, wanted, nullptr,
                                                               AdminDoc::kFeature))
                             return *refused;
                           if (auto problem = FeatureDocumentProblem(wanted, *index_))
                             return ui::Server::Refuse(c, Invalid(), *problem);
                           if (auto missing = MissingGroup(c, wanted, *index_)) return *missing;
                           if (auto missing = MissingFilterOriginator(c, wanted, *index_))
                             return *missing;
                           if (auto refused = Unstartable(c, wanted, ProfilesInEffect()))
                             return *refused;
                           auto id = APIPostFeature(GetFeatureConfigsDir(true), wanted);
                           if (!id) return id.error();
                           return IdReplyText(*id);
                         });
    } else if (row.handler == "APIDeleteFeature") {
      web.AddDeleteHandler(resource, [this](const Context& c) { return APIDeleteFeature(c); });
    } else if (row.handler == "APIGetFeatures") {
      web.AddGetHandler(resource, [this](const Context& c) { return APIGetFeatures(c); });
    } else if (row.handler == "APIGetFeatureState") {
      web.AddGetHandler(resource, [this](const Context& c) { return APIGetFeatureState(c); });
    } else if (row.handler == "APIPutFeatureState") {
      web.AddPutHandler(resource, [this](const Context& c, const json::value& body) {
        return APIPutFeatureState(c, body);
      });
    }
  }
}

result<std::string> Server::APIGetFeature(const Context& context) {
  auto id = FeatureId(context);
  if (!id) return id.error();
  auto text = ReadFileData(FeatureFile(GetFeatureConfigsDir(true), *id));
  if (!text) return text.error();
  return MaskedForRole(context, std::move(*text));
}

result<void> Server::APIPutFeature(const Context& context, const json::value& body) {
  auto id = FeatureId(context);
  if (!id) return id.error();
  std::lock_guard lock(feature_files_mutex_);
  const fs::path folder = GetFeatureConfigsDir(false);
  auto stored_text = ReadFileData(FeatureFile(folder, *id));
  // A PUT changes a feature; only POST makes one (with an id of the server's choosing).
  if (!stored_text && stored_text.error() == errc::no_such_file_or_directory)
    return ui::Server::Refuse(context, stored_text.error(),
                              "No feature has the id " + std::to_string(*id) +
                                  "; POST feature adds one.",
                              boost::beast::http::status::not_found);
  const json::value stored = ParseStoredDocument(stored_text);
  json::value wanted = body;
  if (auto refused = CheckAdminFields(context, wanted, stored, AdminDoc::kFeature))
    return *refused;
  if (auto problem = FeatureDocumentProblem(wanted, *index_))
    return ui::Server::Refuse(context, Invalid(), *problem);
  if (auto missing = MissingGroup(context, wanted, *index_)) return *missing;
  if (auto missing = MissingFilterOriginator(context, wanted, *index_)) return *missing;
  if (auto refused = Unstartable(context, wanted, ProfilesInEffect())) return *refused;
  if (auto started = MarkFeatureStart(*id, wanted); !started) return started;
  return WriteFeatureFile(folder, *id, wanted);
}

result<std::int64_t> Server::APIPostFeature(const fs::path& folder, const json::value& body) {
  return AddFeature(folder, body, true);
}

result<void> Server::APIDeleteFeature(const Context& context) {
  auto id = FeatureId(context);
  if (!id) return id.error();
  std::lock_guard lock(feature_files_mutex_);
  // A running feature saves its position as it goes and when it stops: it is stopped first, so
  // that its state file does not come back after the removal.
  return features_->ChangeStopped(
      *id,
      [&] {
        // A feature that was stopped (suspended, or the server stopped) keeps in its state what
        // its destination had not been seen to read; it is never sent now.
        const fs::path state = FeatureFile(GetFeatureStoreDir(false), *id);
        feature::NameHeldUnreadLost(*id, "is deleted", feature::ReadHeldUnread(state));
        (void)DeleteFileWithRetry(state);
        return DeleteFileWithRetry(FeatureFile(GetFeatureConfigsDir(false), *id));
      },
      true);
}

result<std::string> Server::APIGetFeatures(const Context& /*context*/) {
  std::map<std::int64_t, feature::Cfg> features;
  if (auto r = EnumFeatures(GetFeatureConfigsDir(false), features); !r) return r.error();
  json::array reply;
  reply.reserve(features.size());
  for (const auto& [id, cfg] : features) reply.push_back(json::array{id, json::value_from(cfg)});
  return json::serialize(reply);
}

result<std::string> Server::APIGetFeatureState(const Context& context) {
  auto id = FeatureId(context);
  if (!id) return id.error();
  auto text = ReadFileData(FeatureFile(GetFeatureStoreDir(true), *id));
  if (text || text.error() != errc::no_such_file_or_directory) return text;
  // A feature writes its state file after its first pass: until then it has no position yet,
  // which is a state of its own, not a failure.
  std::error_code ec;
  if (fs::is_regular_file(FeatureFile(GetFeatureConfigsDir(false), *id), ec))
    return std::string("{}");
  return ui::Server::Refuse(context, text.error(),
                            "No feature has the id " + std::to_string(*id) + ".",
                            boost::beast::http::status::not_found);
}

result<void> Server::APIPutFeatureState(const Context& context, const json::value& body) {
  auto id = FeatureId(context);
  if (!id) return id.error();
  const json::object* o = body.if_object();
  const json::value* suspended = o ? o->if_contains("suspended") : nullptr;
  if (suspended == nullptr || !suspended->is_bool())
    return BadField(context, "suspended", "true or false is required.");
  const json::value* from = o->if_contains("from");
  if (from != nullptr && (!from->is_string() || (!from->get_string().empty() &&
                                                 !IsFeatureResumeTime(from->get_string()))))
    return BadField(context, "from",
                    "the position to resume from (a UTC time YYYY-MM-DDTHH:MM:SS, or \"\" for "
                    "the start of the storage) is required; leave it out to resume where the "
                    "feature stopped.");
  if (from != nullptr && IsFutureResumeTime(from->get_string()))
    return BadField(context, "from",
                    "the position to resume from is a time no later than the present (UTC); the "
                    "feature would pass over every message until " +
                        std::string(from->get_string()) + ".");
  std::lock_guard lock(feature_files_mutex_);
  // The state of a feature that does not exist would be written for nobody.
  std::error_code exists_ec;
  if (!fs::is_regular_file(FeatureFile(GetFeatureConfigsDir(false), *id), exists_ec))
    return ui::Server::Refuse(context, errc::make_error_code(errc::no_such_file_or_directory),
                              "No feature has the id " + std::to_string(*id) + ".",
                              boost::beast::http::status::not_found);
  if (suspended->get_bool()) return SuspendFeature(*id);
  // A resume runs the feature as its file stands: one whose start would fail is refused.
  if (auto stored = ReadFileData(FeatureFile(GetFeatureConfigsDir(false), *id))) {
    json::value resumed = ParseStoredDocument(stored);
    // A feature that is not active does not run when resumed: the resume would change nothing.
    if (const json::object* o = resumed.if_object()) {
      const json::value* active = o->if_contains("active");
      if (active != nullptr && active->is_bool() && !active->get_bool())
        return BadField(context, "suspended",
                        "the feature " + std::to_string(*id) +
                            " is not active (\"active\" false): a resume would not run it; PUT "
                            "feature with \"active\" true starts it.");
    }
    if (json::object* o = resumed.if_object()) {
      (*o)["suspended"] = false;
      if (auto refused = Unstartable(context, resumed, ProfilesInEffect())) return *refused;
    }
  }
  if (from == nullptr) return ResumeFeature(*id, std::nullopt);
  // A running feature would keep its position and save it over the new one, and its file may
  // not change at all: the new position is written while its worker is stopped, and it starts
  // again from there.
  const std::string_view text(from->get_string());
  return features_->ChangeStopped(*id, [&] { return ResumeFeature(*id, text); });
}

}  // namespace core
