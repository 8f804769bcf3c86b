/*
 * Holds the console's texts in one table compiled into the program and looks them up by numeric
 * id. The table is sorted by id, which the build checks, and LoadResString() relies on that order
 * for a binary search. The data is constant and set up at compile time, so a lookup needs no
 * initialization call, changes no shared state and may run on any thread. An id without an entry
 * gives an empty string and no error.
 */
#include "Manager/common/res_strings.h"

#include <algorithm>
#include <iterator>

namespace {

// One table row. It must stay a literal type, without a std::string member, because the order
// check reads the table during compilation. Rows are written as id, then text, so the member order
// matters.
struct ResString {
  // The lookup key, unique in the table. Callers write these numbers in their own code, such as
  // 31058 for one day and 31059 for several in Formatter, so renumbering a row means changing its
  // callers too.
  std::uint32_t id;
  // Null-terminated UTF-8 and never a null pointer. Spaces at the ends belong to the text where it
  // is a fragment to be joined, as in 12051 and 12053. A hex escape takes in every hex digit that
  // follows it, so a text whose next character is 0-9 or a-f must be split into two adjacent
  // literals there.
  const char* text;
};

// Sorted by id.
constexpr ResString kStrings[] = {
    {10179, "Regular Expression"},
    {10222, "View"},
    {10612, "Unable to Load Presets"},
    {10717, "Admin"},
    {10718, "Operator"},
    {10719, "Observer"},
    {10900, "Select Storage Folder"},
    {10902, "Open Syslog Storage"},
    {10903, "Failed to open the syslog storage."},
    {10904, "Syslog storage is open for viewing only (read-only)."},
    {10905, "- Restart Brindle Manager as Administrator.\r\n- Make sure storage files are not marked as read-only."},
    {10950, "messages in"},
    {10951, "Current message"},
    {11013, "Start Syslog Collector"},
    {11014, "Stop Syslog Collector"},
    {11016, "Failed to start Brindle Collector."},
    {11017, "Failed to stop Brindle Collector."},
    {11031, "Local Server"},
    {11032, "Start Syslog Server"},
    {11033, "Are you sure you want to disconnect from the server?"},
    {11034, "Are you sure you want to close the syslog storage?"},
    {11037, "Failed to start Brindle Server."},
    {11038, "Are you sure you want to stop collecting syslog messages?"},
    {11047, "Failed to Switch Startup Type"},
    {11050, "Storage"},
    {11073, "Your remote account is not allowed to start or stop the Syslog Collector or change its startup type."},
    {11074, "Ask a user in the Administrators group to perform this action."},
    {11075, "Service program:"},
    {11100, "Remote Brindle Server"},
    {11101, "✔ Connect"},
    {11102, "Connection"},
    {11103, "Connection settings for a remote Brindle server."},
    {11104, "Server"},
    {11105, "Server IP address or hostname."},
    {11106, "Port"},
    {11107, "Port number for the connection."},
    {11108, "Authentication"},
    {11109, "Authentication settings for the remote Brindle server."},
    {11110, "Username"},
    {11111, "Username for the connection."},
    {11112, "Password"},
    {11113, "Password for the connection."},
    {11114, "Please enter the server IP address or hostname."},
    {11115, "Please enter the server port."},
    {11116, "Please enter the username and password for authentication."},
    {11117, "Could not connect to the server:"},
    {11118, "Brindle server has disconnected."},
    {11119, "Options for connecting to a remote server."},
    {11120, "Protocol"},
    {11121, "Connection protocol type."},
    {11122, "Plain (unencrypted)"},
    {11123, "Secure (encrypted)"},
    {11124, "Remember password"},
    {11125, "Store the password to simplify connecting to the server."},
    {11126, "Allow self-signed certificate"},
    {11127,
     "Accept a server certificate from an unknown authority or for another host name (secure "
     "connections only). Only for servers you trust."},
    {11130, "As"},
    {11150, "General"},
    {11255, "Reports"},
    {11259, "View/Search Messages..."},
    {12000, "Brindle Manager"},
    {12025, "Unable to Save Preference"},
    {12026, "Unable to Save Window Size"},
    {12027, "Unable to Save Manager Settings"},
    {12028, "A new version is available. Open Updates for details."},
    {12047, "Brindle Updates"},
    {12051, "This Manager is version "},
    {12052, "They are not the same product line. Update Manager or the server before continuing."},
    {12053, ", and the server is version "},
    {12054, "Consider updating Manager or the server so they match."},
    {14027, "Rename Tab..."},
    {15050, "Send Emails"},
    {15092, "Unable to Load Email Accounts"},
    {15200, "Export to Files"},
    {15250, "Export to DB (ODBC)"},
    {15300, "Send HTTP Requests"},
    {15322, "Unable to Load HTTP Endpoints"},
    {15350, "Execute Program/Script"},
    {15400, "Forward to Syslog Server"},
    {19900, "Product Support"},
    {19901, "User Guide (Online)"},
    {19902, "User Guide (Offline)"},
    {19904, "Ask Question / Submit Ticket"},
    {19906, "2. Attach support data:"},
    {19908, "Save Support Data to File..."},
    {19909, "Unable to Save Support Data"},
    {19910, "OR"},
    {19913,
     "Support data was saved successfully.\r\n\r\nAttach this file when you contact technical "
     "support."},
    {20003, "To apply the change, Brindle Manager will be disconnected from the server."},
    {20004, "Failed to Locate Time Zone"},
    {20005, "Failed to identify the current time zone."},
    {20006, "Failed to load the UTC time zone."},
    {20007, "Failed to load time zone: "},
    {20008, "The server returned an invalid time zone."},
    {21411, "*** System time zone: {} ***\r\n"},
    {21500, "Test Storage Speed"},
    {21503, "\xE2\x96\xB6 Start Test"},
    {21504, "\xE2\x96\xA0 Stop Test"},
    {21505, "Location"},
    {21506, "Folder where the _speed_test_ subdirectory will be created."},
    {21507, "Number of syslog originators"},
    {21508, "Important for the speed test: enter a rough estimate of your real number of syslog originators."},
    {21509, "Average message length"},
    {21510, "Average message body length in bytes (minimum 50)."},
    {21511, "Test Parameters"},
    {21512, "Parameters for the storage write throughput test. The test writes into a _speed_test_ folder under Location and deletes it when the test stops."},
    {21513, "Writing to "},
    {21514, "Originators: "},
    {21516, "Stopping: waiting for the queue to drain..."},
    {21517, "Stopped."},
    {21518, "Deleted test files in "},
    {21519, "WARNING: Could not delete test files in "},
    {21520, "ERROR: Location is empty."},
    {21521, "ERROR: Cannot create test folder "},
    {21524, "Waiting for the first results (about 5 seconds)..."},
    {21525, ", average message length: "},
    {21526, "speed"},
    {21527, "avg"},
    {21528, "total"},
    {22064, "Unable to Load Reports"},
    {22116, "Generating Report..."},
    {29401, "Authentication failed. Username or password is incorrect."},
    {29402, "Access denied. This account is not allowed to perform this operation."},
    {30800, "Editor"},
    {30802, "Filter expression:"},
    {30803, "Standard Fields"},
    {30804, "Operators"},
    {30805, "Logic"},
    {30806, "Blank expression matches any syslog message."},
    {30807, "INVALID SYNTAX"},
    {30808, "SYNTAX OK"},
    {30809, "Filter Expression"},
    {30810,
     "A filter expression contains one or more conditions joined with logical operators. "
     "Examples:\r\n"
     "{FIELD1}=\"foo\" and {FIELD2}!=\"bar\"\r\n"
     "{FIELD}<=50 or {FIELD}=100\r\n"
     "{FIELD} CONTAINS \"foobar\"\r\n"
     "{FIELD} STARTS_WITH \"foo\"\r\n"
     "{FIELD} IN Collection\r\n"
     "See the reference manual for more examples."},
    {30850, "Editor"},
    {30852, "Text with fields:"},
    {30853, "Insert Standard Field"},
    {30854,
     "Use data fields extracted from a message. For more information, refer to the user "
     "manual."},
    {30900, "Editor"},
    {30902, "Regular expression with named capture groups (?<FIELD_NAME>\xE2\x80\xA6):"},
    {30903, "(Optional) Part of a syslog message for testing:"},
    {30904, "Enter a regular expression with named capture groups to extract data fields.\r\n"
     "\r\n"
     "Example: \"(?<NAME>[^\"]*)\"\r\n"
     "Explanation: The name is between double quotes (\"\") and can be used as {NAME}.\r\n"
     "\r\n"
     "Example: ip=(?<IP>\\S+)\r\n"
     "Explanation: Extracts the characters between \"ip=\" and the following space to place it "
     "in the {IP} field."},
    {30905, "The regular expression is invalid."},
    {30906, "Add one or more named capture groups to extract data fields.\r\n\r\nFor example: "
     "ip=(?<IP>\\S+)"},
    {30907, "No fields were extracted."},
    {30908, "The regular expression is valid.\r\n\r\nEnter a test message to check how it works."},
    {30950, "Editor"},
    {31011, "Yes"},
    {31012, "No"},
    {31022, "\xE2\x9C\x94 Apply"},
    {31023, "✖ Cancel"},
    {31024, "Changes Not Applied"},
    {31025, "The changes you have made will be discarded."},
    {31032, "Close"},
    {31035, "Confirmation Required"},
    {31052, "seconds"},
    {31058, "day"},
    {31059, "days"},
    {31060, "hour"},
    {31061, "hours"},
    {31062, "min"},
    {31063, "minutes"},
    {31068, "sec"},
    {31069, "min"},
    {31079, "msg/s"},
    {31090, "Support keyword"},
    {31091, "Recommendations"},
    {31136, "Stop"},
    {31137, "You are connected to the local Brindle Server using Brindle Manager with a restricted account. Some settings are read-only.\r\n\r\nTo gain full access, restart the Manager as Administrator."},
    {31155, "Unknown"},
};

// A misplaced row fails the build here; otherwise the binary search could miss texts at run time.
// New rows go in by number, not at the end: 31013 would belong between 31012 and 31022. Equal
// neighbours count as sorted, so keeping ids unique is up to whoever adds a row; of two equal ids,
// lower_bound finds the first.
static_assert(std::is_sorted(std::begin(kStrings), std::end(kStrings),
                             [](const ResString& a, const ResString& b) { return a.id < b.id; }));

}  // namespace

// Returns a new string that the caller owns. The text comes back as stored: a marker such as the
// {} in 21411 is left for the caller to fill in. CReportItemActiveFilterRule::ChoiceIndex() finds
// a choice by comparing captions, so the texts of 31011 and 31012 must stay different.
std::string LoadResString(std::uint32_t id) {
  // Finds the first row whose id is not less than the wanted one. The comparator takes a row on
  // the left and a bare number on the right, the order in which lower_bound passes them, so no
  // ResString has to be built for the search.
  const auto* it = std::lower_bound(std::begin(kStrings), std::end(kStrings), id,
                                    [](const ResString& s, std::uint32_t v) { return s.id < v; });
  // A position found is not yet a match: for 31013 the search stops at 31022, and for an id above
  // 31155 it stops at the end. The end test comes first because there is no row to read there.
  if (it == std::end(kStrings) || it->id != id) return {};
  // Copies up to the terminating null, so a text with a null byte inside would be cut short there.
  return it->text;
}
