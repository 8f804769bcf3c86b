/*
 * Supplies the error category behind IndexErr and the fallback bodies of the record operations.
 * Since those bodies exist, an implementation can override just the operations it supports and
 * still be a complete class; a call to one of the others returns an error instead of failing to
 * compile. The fallbacks ignore their arguments and touch no state, so containers passed by
 * reference come back unchanged.
 */
#include "storage/index_impl.h"

#include <string>

#include "storage/index_errors.h"

namespace strg {
namespace {

// Turns the numbers of IndexErr into text for logs and callers. It has no state, so one object
// serves all threads.
class StorageIndexErrCatImpl final : public boost::system::error_category {
 public:
  const char* name() const noexcept override { return "storage-index"; }
  std::string message(int value) const override {
    // Value 1 gets its own text; 0, 2 or any other number falls through to the general one.
    return value == static_cast<int>(IndexErr::VersionMissing) ? "Storage index version is missing"
                                                               : "Storage index error";
  }
};

// Returns a plain error_code, which converts to the result type of whichever body returns it, so
// one helper serves result<void> as well as result<int64_t>.
boost::system::error_code NotSupported() {
  return boost::system::errc::make_error_code(boost::system::errc::not_supported);
}

}  // namespace

// Boost compares categories without an id of their own by address, so there must be exactly one
// object. The function-local static gives that, and it is built on first use, safely even when
// several threads arrive together or another static's initializer needs it.
const boost::system::error_category& StorageIndexErrCat() noexcept {
  static const StorageIndexErrCatImpl category;
  return category;
}

using boost::system::result;
using std::int64_t;
using std::string_view;

result<int64_t> IndexImpl::AddGroup(const Group&) { return NotSupported(); }
result<void> IndexImpl::UpdateGroup(const Group&) { return NotSupported(); }
result<void> IndexImpl::DeleteGroup(int64_t) { return NotSupported(); }
// The vector is not cleared, so a caller has to look at the result before using the rows.
result<int64_t> IndexImpl::LoadGroups(int64_t, std::vector<Group>&) { return NotSupported(); }
result<std::vector<std::string>> IndexImpl::EnumGroupNames() { return NotSupported(); }
result<std::vector<int64_t>> IndexImpl::GetGroupOriginators(string_view) { return NotSupported(); }

result<int64_t> IndexImpl::AddParser(string_view, string_view) { return NotSupported(); }
result<void> IndexImpl::UpdateParser(int64_t, string_view, string_view) { return NotSupported(); }
result<void> IndexImpl::DeleteParser(int64_t) { return NotSupported(); }
result<int64_t> IndexImpl::LoadParsers(int64_t, std::vector<Parser>&) { return NotSupported(); }
// Fails with an error and not with a null pointer, so a caller can tell this from an empty
// success.
result<std::shared_ptr<Parser>> IndexImpl::LoadParser(int64_t, int64_t) { return NotSupported(); }
result<std::map<int64_t, std::string>> IndexImpl::EnumParserNames() { return NotSupported(); }
result<int64_t> IndexImpl::CountParserUse(int64_t, std::map<int64_t, std::int32_t>&) {
  return NotSupported();
}

result<int64_t> IndexImpl::AddOriginator(const Originator&) { return NotSupported(); }
result<void> IndexImpl::UpdateOriginator(const Originator&) { return NotSupported(); }
result<void> IndexImpl::SetOriginatorsParser(const std::vector<int64_t>&, int64_t) {
  return NotSupported();
}
result<void> IndexImpl::SetOriginatorsEnabled(const std::vector<int64_t>&, bool) {
  return NotSupported();
}
// Fails even when both optionals are empty; there is no shortcut for a call that would change
// nothing.
result<void> IndexImpl::SetOriginators(const std::vector<int64_t>&, std::optional<int64_t>,
                                       std::optional<bool>) {
  return NotSupported();
}
result<void> IndexImpl::DeleteOriginator(int64_t) { return NotSupported(); }
result<int64_t> IndexImpl::LoadOriginators(int64_t, std::vector<Originator>&) {
  return NotSupported();
}
result<std::shared_ptr<syslog::Originator>> IndexImpl::LoadOriginator(int64_t, int64_t) {
  return NotSupported();
}
result<int64_t> IndexImpl::EnumOrigIdNames(int64_t, std::vector<OriginatorIdName>&) {
  return NotSupported();
}
result<int64_t> IndexImpl::LoadOriginatorIndexes(int64_t, OriginatorIndexMap&) {
  return NotSupported();
}

result<void> IndexImpl::AddNamedItem(string_view, string_view, string_view) {
  return NotSupported();
}
result<void> IndexImpl::UpdateNamedItem(string_view, string_view, string_view) {
  return NotSupported();
}
result<void> IndexImpl::DeleteNamedItem(string_view, string_view) { return NotSupported(); }
result<std::string> IndexImpl::LoadNamedItem(string_view, string_view) { return NotSupported(); }
result<int64_t> IndexImpl::LoadNamedItems(string_view, int64_t, std::vector<NamedItem>&) {
  return NotSupported();
}
result<std::vector<std::string>> IndexImpl::EnumNamedItems(string_view) { return NotSupported(); }

result<void> IndexImpl::AddNamedBlob(string_view, const BlobHeader&, string_view) {
  return NotSupported();
}
result<void> IndexImpl::EditNamedBlob(string_view, const BlobHeader&, string_view) {
  return NotSupported();
}
result<void> IndexImpl::DeleteNamedBlob(string_view, string_view) { return NotSupported(); }
result<std::vector<std::string>> IndexImpl::EnumNamedBlobNames(string_view) {
  return NotSupported();
}
result<int64_t> IndexImpl::EnumNamedBlobs(string_view, int64_t, std::vector<BlobHeader>&) {
  return NotSupported();
}
// `content` stays as it was, which makes old text in a reused string look like a loaded blob if
// the result is ignored.
result<int64_t> IndexImpl::LoadNamedBlob(string_view, int64_t, string_view, std::string&) {
  return NotSupported();
}

}  // namespace strg
