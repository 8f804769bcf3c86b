// The storage structure back end: without a back end every operation fails with
// 22; remotely each is one request whose reply goes through the lenient
// readers, against a scripted http.server peer; locally the open index's folder
// is read.

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "Manager/shell/manager_impl.h"
#include "storage/index_schema.h"
#include "tests/support/data_root.h"
#include "tests/support/http_recorder.h"
#include "tests/support/message_file_fixture.h"
#include "tests/support/storage_index.h"
#include "tests/support/result_checks.h"

namespace {

namespace json = boost::json;
namespace fs = std::filesystem;
using boost::system::error_code;
using brd_test::HttpRecorder;
using brd_test::RecorderReply;

using brd_test::kInvalid;
using brd_test::kNoSuchFile;

// Makes the same three IStorageStructure calls on a ManagerImpl in each of its states: not
// attached, logged in to a scripted peer, and with a storage folder open. The remote fixture
// attaches in SetUp; a test then sets a reply, makes its calls and checks either the results or
// the requests which the peer recorded. Results carry a value or an error code, while the file
// list is filled through a parameter that is emptied even when the call fails.
TEST(StorageStructureNoneTest, EveryOperationFailsWith22AndTheListIsEmptied) {
  ManagerImpl impl;
  IStorageStructure& s = impl;
  // Starts with an entry so that the empty list below proves the call cleared it.
  std::vector<strg::HourSize> files = {{1, 2}};
  auto listed = s.EnumStorageFiles(-1, files);
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error(), kInvalid);
  EXPECT_TRUE(files.empty());
  EXPECT_EQ(s.GetCountersForHours({1}).error(), kInvalid);
  EXPECT_EQ(s.GetCountersForHours2({1}).error(), kInvalid);
}

// A remote session with a scripted server: the login, "self" and "general"
// first.
class StorageStructureRemoteTest : public brd_test::DataRootTest {
 protected:
  void SetUp() override {
    DataRootTest::SetUp();
    // Port 0 means that the peer did not come up; its output then tells why.
    ASSERT_NE(peer_.Port(), 0) << peer_.Output();
    // The script has to be in place before AttachRemote, which already sends requests and needs
    // their answers.
    peer_.SetReplyScript(brd_test::AttachReplies());
    ConnProps props;
    props.server = "127.0.0.1";
    props.port = peer_.Port();
    props.username = "admin";
    props.password = "pw";
    auto attached = impl_.AttachRemote(props);
    ASSERT_TRUE(attached) << attached.error().message() << peer_.Output();
  }
  void TearDown() override {
    // Ends the session before the base class takes down the data root.
    impl_.Detach();
    DataRootTest::TearDown();
  }

  // The requests after the three of the attach.
  std::vector<brd_test::RecordedRequest> Calls() {
    auto all = peer_.Requests();
    // The min keeps the start within the list: with fewer than three requests the result is empty,
    // and no iterator passes the end.
    return {all.begin() + std::min<std::size_t>(3, all.size()), all.end()};
  }

  // Declared before impl_, so the peer is destroyed after the manager that talks to it.
  HttpRecorder peer_;
  ManagerImpl impl_;
};

TEST_F(StorageStructureRemoteTest, RequestsCarryTheHoursAsACompactArray) {
  IStorageStructure& s = impl_;
  // One reply serves all three calls, as it stays set until the next SetReply.
  peer_.SetReply(200, "[]");
  std::vector<strg::HourSize> files = {{1, 2}};
  ASSERT_TRUE(s.EnumStorageFiles(-1, files));
  EXPECT_TRUE(files.empty());
  // No hours still makes a request, with an empty array as its body.
  ASSERT_TRUE(s.GetCountersForHours({}));
  // A negative hour and the largest 32-bit value go out unchanged; the client does not filter by
  // range.
  ASSERT_TRUE(s.GetCountersForHours2({491000, -3, 2147483647}));
  const auto calls = Calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].method, "GET");
  EXPECT_EQ(calls[0].target, "/api/storage-files");
  EXPECT_EQ(calls[1].method, "POST");
  EXPECT_EQ(calls[1].target, "/api/count-messages");
  EXPECT_EQ(calls[1].body, "[]");
  EXPECT_EQ(calls[2].method, "POST");
  EXPECT_EQ(calls[2].target, "/api/count-messages2");
  EXPECT_EQ(calls[2].body, "[491000,-3,2147483647]");
}

TEST_F(StorageStructureRemoteTest, RepliesAreReadLeniently) {
  IStorageStructure& s = impl_;
  peer_.SetReply(200, R"([{"hour":"5","size":10},{"hour":480000,"size":1.5},{"size":2048.0},7])");
  std::vector<strg::HourSize> files;
  auto listed = s.EnumStorageFiles(-1, files);
  ASSERT_TRUE(listed) << listed.error().message();
  EXPECT_EQ(*listed, 0);
  // Each array element yields an entry, and a bad member falls back to 0 without spoiling its
  // neighbour: the text "5" gives hour 0 but keeps size 10, 1.5 gives size 0, the whole double
  // 2048.0 is accepted, and the bare 7 becomes {0, 0}.
  EXPECT_EQ(files, (std::vector<strg::HourSize>{{0, 10}, {480000, 0}, {0, 2048}, {0, 0}}));

  peer_.SetReply(200,
                 R"([{"from":10,"until":12,"originators":[)"
                 R"({"counters":[1,2,3,4,5,6,7,8]},{"originator":4,"counters":[1,2,3,4,5,6,7]},)"
                 R"({"originator":5,"counters":[0,0,0,0,0,0,0,0,9]}]}])");
  auto ranges = s.GetCountersForHours2({10});
  ASSERT_TRUE(ranges) << ranges.error().message();
  ASSERT_EQ(ranges->size(), 1u);
  const auto& r = (*ranges)[0];
  EXPECT_EQ(r.from, 10);
  EXPECT_EQ(r.until, 12);
  ASSERT_EQ(r.originators.size(), 3u);
  // A missing originator reads as -1, and the counters are taken as they are because there are
  // exactly eight.
  EXPECT_EQ(r.originators[0], (strg::OriginatorCounters{-1, {1, 2, 3, 4, 5, 6, 7, 8}}));
  // Seven counters, or nine in the next entry, are dropped as a whole and leave zeros, though the
  // originator is kept.
  EXPECT_EQ(r.originators[1], (strg::OriginatorCounters{4, {}}));
  EXPECT_EQ(r.originators[2], (strg::OriginatorCounters{5, {}}));

  peer_.SetReply(200,
                 R"([{"hour":7,"originators":[{"originator":2,"counters":[0,0,0,0,0,0,3,0]}]}])");
  auto hours = s.GetCountersForHours({7});
  ASSERT_TRUE(hours) << hours.error().message();
  EXPECT_EQ(*hours, (std::vector<strg::HourCounters>{{7, {{2, {0, 0, 0, 0, 0, 0, 3, 0}}}, {}}}));
}

TEST_F(StorageStructureRemoteTest, AReplyThatIsNotAnArrayIsAnError) {
  IStorageStructure& s = impl_;
  struct Case {
    const char* name;
    const char* body;
    bool parse_error;  // else the generic error 2
  };
  // An empty body counts as a reply that is not an array, so it gives the generic error 2; only
  // text that JSON cannot parse gives the parser's own error.
  const Case cases[] = {{"object", "{}", false},
                        {"number", "5", false},
                        {"empty body", "", false},
                        {"not JSON", "[{", true},
                        {"text", "storage", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    peer_.SetReply(200, c.body);
    std::vector<strg::HourSize> files = {{1, 1}};
    auto listed = s.EnumStorageFiles(-1, files);
    ASSERT_FALSE(listed);
    EXPECT_TRUE(files.empty());
    auto counted = s.GetCountersForHours2({1});
    ASSERT_FALSE(counted);
    // Both calls must report the same error for the same body, whichever request it answered.
    EXPECT_EQ(listed.error(), counted.error());
    if (c.parse_error)
      EXPECT_NE(listed.error().category(), boost::system::generic_category())
          << listed.error().message();
    else
      EXPECT_EQ(listed.error(), kNoSuchFile);
  }
  // A malformed reply fails only its own call and does not end the session.
  EXPECT_TRUE(static_cast<IManager&>(impl_).IsConnected());
}

TEST_F(StorageStructureRemoteTest, AnHttpErrorIsPassedOnAndKeepsTheSession) {
  peer_.SetReply(500, R"({"code":22,"category":"generic"})");
  auto counted = static_cast<IStorageStructure&>(impl_).GetCountersForHours({1});
  ASSERT_FALSE(counted);
  // A status of 500 is still an answer from the server, so it must not be classed as a lost
  // connection.
  EXPECT_FALSE(IsConnectionError(counted.error()));
  EXPECT_TRUE(static_cast<IManager&>(impl_).IsConnected());
}

// A storage folder opened for viewing: the files of its folder, through the
// storage routines.
class StorageStructureLocalTest : public brd_test::DataRootTest {};

TEST_F(StorageStructureLocalTest, AStorageFolderListsAndCountsItsFiles) {
  const fs::path storage = brd_test::ProgramDataDir() / "viewed";
  ASSERT_TRUE(strg::CreateStorage(storage, "UTC"));
  ManagerImpl impl;
  IStorageStructure& s = impl;
  // Attached while the folder is still empty. The files written later appear in the next listing
  // without a new attach.
  ASSERT_TRUE(impl.AttachStorageFolder(storage));
  std::vector<strg::HourSize> files;
  ASSERT_TRUE(s.EnumStorageFiles(-1, files));
  EXPECT_TRUE(files.empty());

  const std::int64_t t = brd_test::UtcMicros(2026, 3, 7, 5, 10);
  // The first two messages are a microsecond apart in one hour; the third is 3,600,000,000
  // microseconds, one hour, later and so goes to a second file.
  brd_test::WriteMessages(
      storage, {brd_test::StoredMessage(t, 3, "a"), brd_test::StoredMessage(t + 1, 3, "b"),
                brd_test::StoredMessage(t + 3'600'000'000, 4, "c")});
  // Whole hours since the epoch: the division drops the 10 minutes past 05:00.
  const std::int32_t hour = static_cast<std::int32_t>(t / 3'600'000'000);
  ASSERT_TRUE(s.EnumStorageFiles(-1, files));
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].hour, hour);
  EXPECT_EQ(files[0].size, fs::file_size(brd_test::HourFilePath(storage, hour)));
  EXPECT_EQ(files[1].hour, hour + 1);

  // No file exists for hour + 5, and it is simply absent from the result: no error and no entry of
  // zeros.
  auto hours = s.GetCountersForHours({hour + 1, hour + 5});
  ASSERT_TRUE(hours) << hours.error().message();
  EXPECT_EQ(*hours, (std::vector<strg::HourCounters>{{hour + 1, {{4, {0, 0, 0, 0, 0, 0, 1, 0}}}, {}}}));
  auto ranges = s.GetCountersForHours2({hour});
  ASSERT_TRUE(ranges) << ranges.error().message();
  // The range ends before hour + 1: it counts the two messages of originator 3 and leaves out the
  // one stored in the next hour.
  EXPECT_EQ(
      *ranges,
      (std::vector<strg::HourRangeCounters>{{hour, hour + 1, {{3, {0, 0, 0, 0, 0, 0, 2, 0}}}, {}}}));
  impl.Detach();
}

}  // namespace
