// The parsers, originators and groups interfaces against a scripted peer: replies the real
// server never gives (empty, of the wrong JSON kind, inexact numbers, malformed list elements)
// and the exact requests the console sends.

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Manager/shell/manager_impl.h"
#include "storage/sqlite_stmt.h"
#include "tests/support/data_root.h"
#include "tests/support/http_recorder.h"
#include "tests/support/result_checks.h"

namespace {

namespace json = boost::json;
namespace errc = boost::system::errc;
using boost::system::error_code;
using brd_test::ErrorOf;
using brd_test::HttpRecorder;
using brd_test::RecordedRequest;
using brd_test::RecorderReply;
using console::ItemId;

// Both trailing arguments default to empty, so Reply(204) or Reply(500) is an answer without a
// body. Only the edit-rights test passes headers, to supply Allow.
RecorderReply Reply(int status, std::string body = "",
                    std::vector<std::pair<std::string, std::string>> headers = {}) {
  RecorderReply r;
  r.status = status;
  r.body = std::move(body);
  r.headers = std::move(headers);
  return r;
}

RecorderReply Ok(std::string body) { return Reply(200, std::move(body)); }

// What the list calls and LoadParser report when the reply as a whole has the wrong shape, such as
// "[]" where an object is due. The codes below concern single fields or elements.
const error_code kWrongKind = strg::MakeSqliteError(12);
const error_code kNotFound = json::error::not_found;
const error_code kNotNumber = json::error::not_number;
const error_code kNotExact = json::error::not_exact;
const error_code kNotString = json::error::not_string;
// Expected only from the add calls: for an array they pass on the JSON library's own error, where
// the list calls give kWrongKind.
const error_code kNotObject = json::error::not_object;
const error_code kSizeMismatch = json::error::size_mismatch;
// Any error of the JSON parser (text that does not parse).
const error_code kSyntax = json::error::syntax;

class ItemRepliesTest : public brd_test::DataRootTest {
 protected:
  // AttachRemote itself talks to the peer, so the attach replies must be scripted before it runs.
  // A failed ASSERT here makes gtest skip the test body, so the tests can rely on an attached
  // session.
  void SetUp() override {
    DataRootTest::SetUp();
    ASSERT_NE(peer_.Port(), 0) << peer_.Output();
    peer_.SetReplyScript(brd_test::AttachReplies());
    ConnProps props;
    props.server = "127.0.0.1";
    props.port = peer_.Port();
    props.username = "admin";
    props.password = "pw";
    auto attached = impl_.AttachRemote(props);
    ASSERT_TRUE(attached) << attached.error().message() << peer_.Output();
  }
  // gtest runs this even after a fatal failure in SetUp, so Detach may be called on a manager that
  // never attached.
  void TearDown() override {
    impl_.Detach();
    DataRootTest::TearDown();
  }

  // The requests since the session started.
  std::vector<RecordedRequest> Sent() {
    // Attaching uses up the first three requests, and they are cut off here. The min keeps the
    // start iterator within the vector if fewer were recorded; the result is then empty. Nothing
    // is reset between calls, so a later Sent() in the same test still includes the earlier
    // requests and its indices keep counting up.
    std::vector<RecordedRequest> all = peer_.Requests();
    return {all.begin() + std::min<std::size_t>(3, all.size()), all.end()};
  }

  // Declared before impl_ and so destroyed after it: the manager never outlives the peer it talks
  // to.
  HttpRecorder peer_;
  ManagerImpl impl_;
};

// One session serves the whole table, so each case also shows that the bad reply before it did not
// spoil the connection.
TEST_F(ItemRepliesTest, RepliesThatFail) {
  struct Case {
    const char* name;
    RecorderReply reply;
    // Takes the manager as an argument, so the lambdas below need no capture. Each one makes a
    // single call and reduces its result to the error code.
    std::function<error_code(ManagerImpl&)> call;
    error_code want;  // kSyntax: any error of the JSON parser
  };
  // The -1 is the caller's change counter. No reply in the table carries that value, so no case
  // can pass for an unchanged list.
  auto load_parsers = [](ManagerImpl& m) {
    std::vector<strg::Parser> out;
    return ErrorOf(static_cast<IParsers&>(m).LoadParsers(-1, out));
  };
  auto in_use = [](ManagerImpl& m) {
    std::map<ItemId, std::int32_t> use;
    return ErrorOf(static_cast<IParsers&>(m).EnumParsersInUse(-1, use));
  };
  auto parser_names = [](ManagerImpl& m) {
    return ErrorOf(static_cast<IParsers&>(m).EnumParserNames());
  };
  auto load_groups = [](ManagerImpl& m) {
    std::vector<strg::Group> out;
    return ErrorOf(static_cast<IGroups&>(m).LoadGroups(-1, out));
  };
  auto group_names = [](ManagerImpl& m) {
    return ErrorOf(static_cast<IGroups&>(m).EnumGroupNames());
  };
  auto load_originators = [](ManagerImpl& m) {
    std::vector<strg::Originator> out;
    return ErrorOf(static_cast<IOriginators&>(m).LoadOriginators(-1, out));
  };
  // The item sent is a default one because only the reply matters: these cases fail while the new
  // id is read from it.
  auto add_group = [](ManagerImpl& m) {
    return ErrorOf(static_cast<IGroups&>(m).AddGroup(strg::Group{}));
  };
  auto add_parser = [](ManagerImpl& m) {
    return ErrorOf(static_cast<IParsers&>(m).AddParser(strg::Parser{}));
  };
  auto add_originator = [](ManagerImpl& m) {
    return ErrorOf(static_cast<IOriginators&>(m).AddOriginator(strg::Originator{}));
  };
  auto default_parser = [](ManagerImpl& m) {
    return ErrorOf(static_cast<IParsers&>(m).GetDefaultParser());
  };
  auto load_parser = [](ManagerImpl& m) {
    return ErrorOf(static_cast<IParsers&>(m).LoadParser(3));
  };
  auto parse = [](ManagerImpl& m) {
    return ErrorOf(static_cast<IParsers&>(m).ParseMessage(strg::Parser{}, "x"));
  };
  // The same reply can fail differently by call. An empty body is kWrongKind for parsers and
  // groups, but a syntax error for originators and for a new group, where the text goes to the
  // JSON parser. Integers must be exact: 5.5 has a fraction and 18446744073709551615 is 2^64-1,
  // above the signed 64-bit maximum, so both give kNotExact. A pair must have exactly two
  // elements: [3] and [1,"a","b"] both give kSizeMismatch, the first even though a good [1,2]
  // precedes it.
  const Case cases[] = {
      {"parsers: empty 200", Ok(""), load_parsers, kWrongKind},
      {"parsers: empty 204", Reply(204), load_parsers, kWrongKind},
      {"parsers: an array", Ok("[]"), load_parsers, kWrongKind},
      {"parsers: no JSON", Ok("{\"ch\":"), load_parsers, kSyntax},
      {"parsers: no ch", Ok(R"({"parsers":[]})"), load_parsers, kNotFound},
      {"parsers: ch as text", Ok(R"({"ch":"5"})"), load_parsers, kNotNumber},
      {"parsers: fractional ch", Ok(R"({"ch":5.5})"), load_parsers, kNotExact},
      {"in use: an array", Ok("[]"), in_use, kWrongKind},
      {"in use: a short pair", Ok(R"({"ch":1,"parsers":[[1,2],[3]]})"), in_use, kSizeMismatch},
      {"in use: a pair that is an object", Ok(R"({"ch":1,"parsers":[{"1":2}]})"), in_use,
       error_code(json::error::not_array)},
      {"in use: a count as text", Ok(R"({"ch":1,"parsers":[[1,"2"]]})"), in_use, kNotNumber},
      {"names: an object", Ok(R"({"1":"a"})"), parser_names, kWrongKind},
      {"names: empty", Ok(""), parser_names, kWrongKind},
      {"names: a long pair", Ok(R"([[1,"a","b"]])"), parser_names, kSizeMismatch},
      {"names: an id as text", Ok(R"([["1","a"]])"), parser_names, kNotNumber},
      {"names: a fractional id", Ok(R"([[1.5,"a"]])"), parser_names, kNotExact},
      {"names: a name as number", Ok(R"([[1,2]])"), parser_names, kNotString},
      {"one parser: an array", Ok("[]"), load_parser, kWrongKind},
      {"one parser: empty", Ok(""), load_parser, kWrongKind},
      {"groups: an array", Ok("[]"), load_groups, kWrongKind},
      {"groups: empty 204", Reply(204), load_groups, kWrongKind},
      {"groups: no ch", Ok(R"({"groups":[]})"), load_groups, kNotFound},
      {"group names: empty 200", Ok(""), group_names, kWrongKind},
      {"group names: empty 204", Reply(204), group_names, kWrongKind},
      {"group names: an object", Ok("{}"), group_names, kWrongKind},
      {"group names: a number among them", Ok(R"(["a",1])"), group_names, kNotString},
      {"originators: an array", Ok("[]"), load_originators, kWrongKind},
      {"originators: empty, which does not parse", Ok(""), load_originators, kSyntax},
      {"originators: ch too large", Ok(R"({"ch":18446744073709551615})"), load_originators,
       kNotExact},
      {"new group: id as text", Ok(R"({"id":"12"})"), add_group, kNotNumber},
      {"new group: no id", Ok("{}"), add_group, kNotFound},
      {"new group: an array", Ok("[]"), add_group, kNotObject},
      {"new group: empty", Ok(""), add_group, kSyntax},
      {"new parser: fractional id", Ok(R"({"id":12.5})"), add_parser, kNotExact},
      {"new originator: id null", Ok(R"({"id":null})"), add_originator, kNotNumber},
      {"default parser: no id", Ok(R"({"parser":1})"), default_parser, kNotFound},
      {"parse test: result a number", Ok(R"({"result":5})"), parse, kNotString},
      {"parse test: no result", Ok("{}"), parse, kNotFound},
      {"an HTTP error", Reply(500), load_groups, MakeHttpError(500)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    peer_.SetReplyScript({c.reply});
    const error_code got = c.call(impl_);
    // Text that breaks off and text that is empty need not give the same parser code, so only the
    // category is compared, by address. The check that the code is set comes first, since a
    // category alone does not mean failure.
    if (c.want == kSyntax) {
      EXPECT_TRUE(got) << got.message();
      EXPECT_EQ(&got.category(), &kSyntax.category()) << got.message();
    } else {
      EXPECT_EQ(got, c.want) << got.message();
    }
  }
  // Neither malformed replies nor the HTTP 500 ends the session.
  EXPECT_TRUE(static_cast<IManager&>(impl_).IsConnected());
}

TEST_F(ItemRepliesTest, RepliesThatAreRead) {
  IParsers& p = impl_;
  IGroups& g = impl_;
  IOriginators& o = impl_;

  // Replies are used up in call order. 12.0 is a floating-point number in JSON but has an exact
  // integer value, so it is taken as 12, unlike the 12.5 that fails above. A negative id is passed
  // through unchanged.
  peer_.SetReplyScript({Ok(R"({"id":17})"), Ok(R"({"id":12.0})"), Ok(R"({"id":-3})")});
  EXPECT_EQ(*g.AddGroup(strg::Group{}), 17);
  EXPECT_EQ(*p.AddParser(strg::Parser{}), 12);
  EXPECT_EQ(*o.AddOriginator(strg::Originator{}), -3);

  // Without the list the caller's parsers stay; groups and originators come back empty.
  std::vector<strg::Parser> parsers(1);
  // Each vector starts with one element, so a list that was emptied can be told from one that was
  // left alone.
  std::vector<strg::Group> groups(1);
  std::vector<strg::Originator> originators(1);
  // Each reply repeats the counter its call passes (3, 5, 4) and has no list. Groups and
  // originators are cleared even then.
  peer_.SetReplyScript({Ok(R"({"ch":3})"), Ok(R"({"ch":5})"), Ok(R"({"ch":4})")});
  EXPECT_EQ(*p.LoadParsers(3, parsers), 3);
  EXPECT_EQ(parsers.size(), 1u);
  EXPECT_EQ(*g.LoadGroups(5, groups), 5);
  EXPECT_TRUE(groups.empty());
  EXPECT_EQ(*o.LoadOriginators(4, originators), 4);
  EXPECT_TRUE(originators.empty());

  // A malformed pair fails the call and leaves the caller's map as it was.
  std::map<ItemId, std::int32_t> use{{9, 9}};
  // In the first reply [1,2] is good and [3] is not. The map must still hold only {9,9}
  // afterwards, so pairs read before the failure must not reach the caller.
  peer_.SetReplyScript({Ok(R"({"ch":1,"parsers":[[1,2],[3]]})"), Ok(R"({"parsers":[[1,2]]})"),
                        Ok(R"({"ch":2,"parsers":[[1,2],[4,0]]})")});
  EXPECT_FALSE(p.EnumParsersInUse(-1, use));
  EXPECT_FALSE(p.EnumParsersInUse(-1, use));  // no "ch"
  EXPECT_EQ(use, (std::map<ItemId, std::int32_t>{{9, 9}}));
  // Success replaces the map instead of merging into it: key 9 is gone, and parser 4 stays listed
  // with a count of 0.
  EXPECT_EQ(*p.EnumParsersInUse(-1, use), 2);
  EXPECT_EQ(use, (std::map<ItemId, std::int32_t>{{1, 2}, {4, 0}}));

  peer_.SetReplyScript({Ok(R"([[2,"b"],[1.0,"a"]])")});
  EXPECT_EQ(*p.EnumParserNames(), (std::map<ItemId, std::string>{{1, "a"}, {2, "b"}}));

  // The short list takes "index" only as a signed integer.
  std::vector<strg::OriginatorIdName> names;
  // Bad elements are not dropped here, so three come back. The index 3.0 becomes 0, although an id
  // of 12.0 is accepted when adding; the missing name becomes empty; and the bare 7 yields an
  // entry with index 0.
  peer_.SetReplyScript({Ok(
      R"({"ch":2,"originators":[{"index":3.0,"id":"x","name":"n"},{"index":4,"id":"y"},7]})")});
  EXPECT_EQ(*o.EnumOrigIdNames(7, names), 2);
  ASSERT_EQ(names.size(), 3u);
  EXPECT_EQ(names[0].index, 0);
  EXPECT_EQ(names[0].id, "x");
  EXPECT_EQ(names[0].name, "n");
  EXPECT_EQ(names[1].index, 4);
  EXPECT_EQ(names[1].name, "");
  EXPECT_EQ(names[2].index, 0);
  const auto sent = Sent();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back().target, "/api/originators?format=short&ch=7");
}

TEST_F(ItemRepliesTest, RequestsAreSentAsTheServerExpectsThem) {
  IParsers& p = impl_;
  IOriginators& o = impl_;
  // The four changes that follow need no reply body; 204 alone counts as success.
  peer_.SetReply(204);
  ASSERT_TRUE(p.SetDefaultParser(5));
  // The ids are deliberately out of order: the body checked below must carry [3,1], not a sorted
  // list.
  ASSERT_TRUE(o.SetParserForOriginators(7, {3, 1}));
  ASSERT_TRUE(o.EnableOriginators(false, {2}));
  ASSERT_TRUE(o.EnableOriginators(true, {}));  // passed on as it is
  peer_.SetReplyScript({Ok(R"({"result":"r"})")});
  strg::Parser parser;
  parser.name = "n";
  EXPECT_EQ(*p.ParseMessage(parser, "m"), "r");
  peer_.SetReplyScript({Ok(R"({"ch":1})")});
  std::vector<strg::Originator> all;
  ASSERT_TRUE(o.LoadOriginators(-1, all));

  const auto sent = Sent();
  // Four changes, one parse test and one load, with one request each. The ASSERT guards the
  // indexing below.
  ASSERT_EQ(sent.size(), 6u);
  EXPECT_EQ(sent[0].method, "PUT");
  EXPECT_EQ(sent[0].target, "/api/default-parser");
  EXPECT_EQ(sent[0].body, R"({"id":5})");
  EXPECT_EQ(sent[1].target, "/api/originators");
  EXPECT_EQ(sent[1].body, R"({"parser":7,"originators":[3,1]})");
  EXPECT_EQ(sent[2].body, R"({"enabled":false,"originators":[2]})");
  EXPECT_EQ(sent[3].body, R"({"enabled":true,"originators":[]})");
  EXPECT_EQ(sent[4].method, "POST");
  EXPECT_EQ(sent[4].target, "/api/parse-message");
  // Parsed instead of compared as text, because it embeds the format constant and a whole parser.
  // boost::json objects keep insertion order, so walking the keys still checks the order in which
  // they were sent; the size check keeps the iterator in range.
  const json::value body = json::parse(sent[4].body);
  const json::object& obj = body.as_object();
  ASSERT_EQ(obj.size(), 3u);
  auto key = obj.begin();
  EXPECT_EQ((key++)->key(), "msg");
  EXPECT_EQ((key++)->key(), "format");
  EXPECT_EQ(key->key(), "parser");
  EXPECT_EQ(obj.at("msg"), "m");
  EXPECT_EQ(obj.at("format"), ParsersImpl::kParseTestFormat);
  // Pins the lengths of both format constants, so an edit that adds or loses a character shows up
  // here.
  EXPECT_EQ(std::string(ParsersImpl::kParseTestFormat).size(), 88u);
  EXPECT_EQ(std::string(ParsersImpl::kExtractTestFormat).size(), 36u);
  EXPECT_FALSE(obj.at("parser").as_object().contains("id"));  // a parser not stored (-1)
  EXPECT_EQ(sent[5].method, "GET");
  EXPECT_EQ(sent[5].target, "/api/originators?ch=-1");
}

// DeleteParser does not take the 204 as proof: it asks for the same parser again. If the look-up
// returns it, the call fails as busy; if the look-up fails, here even with a 500, the parser
// counts as deleted.
TEST_F(ItemRepliesTest, ADeleteThatLeavesTheParserIsBusy) {
  IParsers& p = impl_;
  peer_.SetReplyScript({Reply(204), Ok(R"({"version":"7","name":"kept","id":4})")});
  EXPECT_EQ(p.DeleteParser(4).error(), errc::make_error_code(errc::device_or_resource_busy));
  peer_.SetReplyScript({Reply(204), Reply(500)});
  EXPECT_TRUE(p.DeleteParser(4));
  const auto sent = Sent();
  // Two calls with two requests each, a DELETE and then a GET for the same id.
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0].method, "DELETE");
  EXPECT_EQ(sent[0].target, "/api/parser?id=4");
  EXPECT_EQ(sent[1].method, "GET");
  EXPECT_EQ(sent[1].target, "/api/parser?id=4");
  // A delete the server refuses is its error; no look-up follows.
  peer_.SetReplyScript({Reply(403)});
  EXPECT_EQ(p.DeleteParser(4).error(), MakeHttpError(403));
  // The four requests from before plus the refused DELETE; a look-up would have made it six.
  EXPECT_EQ(Sent().size(), 5u);
}

TEST_F(ItemRepliesTest, EditRightsNeedPostPutAndDeleteAndAFailedAskIsNo) {
  IParsers& p = impl_;
  IOriginators& o = impl_;
  IGroups& g = impl_;
  // The two replies differ only in DELETE, so the refusals below come from that one missing
  // method.
  const RecorderReply all = Reply(204, "", {{"Allow", "OPTIONS, DELETE, GET, POST, PUT"}});
  const RecorderReply no_delete = Reply(204, "", {{"Allow", "OPTIONS, GET, POST, PUT"}});
  // The script follows the order of the calls below. The last reply has no Allow header and an
  // error status, and the caller sees a plain false.
  peer_.SetReplyScript({all, all, all, no_delete, no_delete, no_delete, Reply(500)});
  EXPECT_TRUE(p.CanEditParsers());
  EXPECT_TRUE(o.CanEditOriginators());
  EXPECT_TRUE(g.CanEditGroups());
  EXPECT_FALSE(p.CanEditParsers());
  EXPECT_FALSE(o.CanEditOriginators());
  EXPECT_FALSE(g.CanEditGroups());
  EXPECT_FALSE(g.CanEditGroups());
  const auto sent = Sent();
  // Seven calls made seven requests: the rights are asked for anew each time, not remembered from
  // an earlier answer.
  ASSERT_EQ(sent.size(), 7u);
  EXPECT_EQ(sent[0].target, "/api/parser");
  EXPECT_EQ(sent[1].target, "/api/originator");
  EXPECT_EQ(sent[2].target, "/api/group");
  EXPECT_TRUE(static_cast<IManager&>(impl_).IsConnected());
}

}  // namespace
