#include "syslog/receiver/interface_info.h"

#include <boost/json.hpp>

namespace syslog {

void InterfaceInfo::AppendJson(std::string& text) const {
  // Serialised, not glued: an error text may hold quotes, backslashes or control characters.
  const boost::json::object o{{"n", name},
                              {"a", status == 0 ? 1 : 0},
                              {"e", error},
                              {"mr", messages_received},
                              {"or", octets_received},
                              {"md", md},
                              {"od", od},
                              {"mi", mi},
                              {"oi", oi},
                              {"l", last_message_time / 10000000},
                              {"cc", current_sessions},
                              {"mc", max_sessions}};
  text += boost::json::serialize(o);
}

}  // namespace syslog
