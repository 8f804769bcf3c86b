#pragma once
// Trying a named-group extractor on a sample message, as the console's extractor editor does:
// the fields found are listed one per line. UI thread only.

#include <boost/system/result.hpp>
#include <string>

namespace console {

class Session;

// The listing of the fields: each field's name in braces, "=", its value, and CR LF.
inline constexpr const char* kExtractTestTemplate = "{*|{{{FIELD_NAME}}}={FIELD_VALUE}\r\n}";

// The fields `extractor` takes from `sample` (both UTF-8), listed with kExtractTestTemplate;
// empty when nothing matched. Remote: POST "extract-fields" (a failed request passes through
// the connection-loss check; a reply without the text "result" is the JSON library's error);
// local or storage-folder mode: computed here without the index. A pattern that does not
// compile is error 22, as is a session without a connection.
boost::system::result<std::string> ExtractFields(Session& session, const std::string& extractor,
                                                 const std::string& sample);

}  // namespace console
