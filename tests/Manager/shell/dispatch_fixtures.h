#pragma once
// The two connected modes of the console's interfaces for tests: local over the data folder of
// the real Brd7Server, which runs beside the console, and remote through the real management
// API client against the real server object with its API on.

#include <gtest/gtest.h>

#include <string>

#include "Manager/shell/manager_impl.h"
#include "tests/support/api_server.h"
#include "tests/support/data_root.h"
#include "tests/support/http_recorder.h"
#include "tests/support/two_programs.h"

namespace brd_test {

class ManagerLocalTest : public DataRootTest {
 protected:
  void SetUp() override {
    DataRootTest::SetUp();
    programs_.StartServer();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(impl_.AttachLocal()) << "local attach";
  }
  void TearDown() override {
    impl_.Detach();
    programs_.collector.reset();
    programs_.server.reset();
    DataRootTest::TearDown();
  }

  ManagerImpl impl_;
  TwoPrograms programs_{BRD_SERVER_PROGRAM, BRD_COLLECTOR_PROGRAM};
};

class ManagerRemoteTest : public ApiServerTest {
 protected:
  void SetUp() override {
    ApiServerTest::SetUp();
    StartApiServer();
  }
  void TearDown() override {
    impl_.Detach();
    ApiServerTest::TearDown();
  }

  // Connects and logs in as `user`, one of the accounts of ApiServerTest.
  void Attach(const std::string& user) {
    ConnProps props;
    props.server = "127.0.0.1";
    props.port = Port();
    props.username = user;
    props.password = Password(user);
    auto attached = impl_.AttachRemote(props);
    ASSERT_TRUE(attached) << attached.error().message();
  }

  ManagerImpl impl_;
};

// Remote mode against a scripted peer, for replies the real server never gives: the peer
// answers the login, "self" (an Admin) and "general", then whatever the test sets with
// recorder_.SetReply, and records every request.
class ManagerStubTest : public DataRootTest {
 protected:
  void SetUp() override {
    DataRootTest::SetUp();
    ASSERT_NE(recorder_.Port(), 0) << recorder_.Output();
    recorder_.SetReplyScript(brd_test::AttachReplies());
    ConnProps props;
    props.server = "127.0.0.1";
    props.port = recorder_.Port();
    props.username = "admin";
    props.password = "admin-pw";
    auto attached = impl_.AttachRemote(props);
    ASSERT_TRUE(attached) << attached.error().message() << recorder_.Output();
  }
  void TearDown() override {
    impl_.Detach();
    DataRootTest::TearDown();
  }

  // The last request the peer saw; fails the test when there was none.
  RecordedRequest LastRequest() const {
    const auto all = recorder_.Requests();
    EXPECT_FALSE(all.empty());
    return all.empty() ? RecordedRequest{} : all.back();
  }

  HttpRecorder recorder_;
  ManagerImpl impl_;
};

}  // namespace brd_test
