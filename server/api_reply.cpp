/*
 * Builds the reply through Boost.JSON, so the id stays a number.
 */
#include "server/api_reply.h"

#include <boost/json.hpp>

namespace core {

std::string MakeIdReply(std::int64_t id) {
  return boost::json::serialize(boost::json::object{{"id", id}});
}

}  // namespace core
