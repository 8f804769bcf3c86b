/*
 * Lists the storage's hour files and reads their message counters, choosing the source anew on
 * each call. A remote session sends a request, and the JSON array in its reply becomes a vector of
 * records; a session with an open index hands the storage path to the strg functions instead.
 * Remote mode is tested first, so the local index is reached only when the session is not remote.
 * With neither source the call ends in NotAvailable.
 */
#include "Manager/shell/storage_structure_impl.h"

#include <boost/json.hpp>

#include "Manager/shell/shell_detail.h"
#include "storage/structure_json.h"

namespace json = boost::json;
using console::Counter;
using console::Result;
using console::detail::NotAvailable;

namespace {

// The elements of an array reply, each through the record's lenient reader.
template <class T>
Result<std::vector<T>> ReadArrayReply(const std::string& text) {
  auto reply = console::detail::ParseReply(text);
  if (!reply) return reply.error();
  const json::array* a = reply->if_array();
  if (a == nullptr)
    return boost::system::errc::make_error_code(boost::system::errc::no_such_file_or_directory);
  // One element gives one record, so the reply's order is kept and an empty array is an empty
  // list, not an error.
  std::vector<T> list;
  list.reserve(a->size());
  for (const json::value& element : *a) list.push_back(json::value_to<T>(element));
  return list;
}

// The request body: the hour numbers as a compact JSON array ("[]" for none).
std::string HoursBody(const std::vector<std::int32_t>& hours) {
  return json::serialize(json::value_from(hours));
}

// Both remote counter queries go through here and differ only in the resource and T. Hours 5 and 6
// are sent as [5,6]; a failed send returns before anything is parsed.
template <class T>
Result<std::vector<T>> PostHours(console::Session& session, const char* resource,
                                 const std::vector<std::int32_t>& hours) {
  auto reply = session.ApiSend("POST", resource, HoursBody(hours));
  if (!reply) return reply.error();
  return ReadArrayReply<T>(*reply);
}

}  // namespace

Result<Counter> StorageStructureImpl::EnumStorageFiles(Counter /*known*/,
                                                       std::vector<strg::HourSize>& out) {
  out.clear();
  if (session_.IsRemoteMode()) {
    auto reply = session_.ApiGet("storage-files");
    if (!reply) return reply.error();
    auto list = ReadArrayReply<strg::HourSize>(*reply);
    if (!list) return list.error();
    // Assigned only after the whole reply has been converted, so a bad reply leaves `out` empty.
    out = std::move(*list);
    return Counter{0};
  }
  if (!session_.IsIndexOpen()) return NotAvailable();
  strg::Index& index = session_.StorageIndex();
  if (auto listed = strg::EnumHourSizes(index.GetStoragePath(), out, index.GetTimeZone());
      !listed) {
    // The listing writes straight into `out`, so whatever it added before failing is dropped here.
    out.clear();
    return listed.error();
  }
  return Counter{0};
}

Result<std::vector<strg::HourCounters>> StorageStructureImpl::GetCountersForHours(
    const std::vector<std::int32_t>& hours) {
  if (session_.IsRemoteMode())
    return PostHours<strg::HourCounters>(session_, "count-messages", hours);
  if (!session_.IsIndexOpen()) return NotAvailable();
  return strg::GetCountersForHours(session_.StorageIndex().GetStoragePath(), hours);
}

Result<std::vector<strg::HourRangeCounters>> StorageStructureImpl::GetCountersForHours2(
    const std::vector<std::int32_t>& hours) {
  if (session_.IsRemoteMode())
    return PostHours<strg::HourRangeCounters>(session_, "count-messages2", hours);
  if (!session_.IsIndexOpen()) return NotAvailable();
  strg::Index& index = session_.StorageIndex();
  return strg::GetCountersForHours2(index.GetStoragePath(), hours, index.GetTimeZone());
}
