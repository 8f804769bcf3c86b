#pragma once
// What the "Product Support" window shows and proposes, without windows: the addresses of its
// links, which the console settings file names (no address is built in), and the proposed
// name of the support-data file.

#include <string>
#include <string_view>

#include <boost/json/fwd.hpp>

struct SupportLinks {
  std::string user_guide;  // "user_guide_url": the online user guide
  std::string site;        // "support_url": the support site
  std::string email;       // "support_email": the support address (without "mailto:")
};

// The three keys of manager.json; a missing key or another type gives "".
SupportLinks ReadSupportLinks(const boost::json::object& settings);

// "tarvik_support_", the installation's identifier, ".zip". The identifier keeps only letters,
// digits, ".", "-" and "_" (others become "_"), at most 64 of them, so it is safe in any
// file name; it may be empty.
std::string SupportDataFileName(std::string_view installation);
