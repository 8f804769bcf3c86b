#include "Manager/app/frame/tarvik_manager.h"

#include <typeinfo>

#include <gtest/gtest.h>

#include "tests/support/data_root.h"

namespace {

class TarvikManagerTest : public brd_test::DataRootTest {};

template <class I>
void ExpectInterface() {
  EXPECT_NE(GetConsoleInterface<I>(), nullptr) << typeid(I).name();
}

template <class... I>
void ExpectEveryInterface() {
  (ExpectInterface<I>(), ...);
}

// Every console area takes its interface from the running application object.
TEST_F(TarvikManagerTest, HandsOutEachInterfaceOfOneSession) {
  ASSERT_NE(GetConsoleApp(), nullptr);
  ExpectEveryInterface<IViewLayouts, IViewTabs, IParsers, IOriginators, IGroups,
                       IStorageStructure, IViewPresets, IServerFeatures, ICollector, IServer,
                       IStorageExtra, IStorageViewer, IReportTemplates, IReports, IManager,
                       IFormatter, IUsers>();

  // One session behind them all: not connected, so data operations fail with error 22.
  EXPECT_TRUE(GetConsoleInterface<IManager>()->IsDisconnected());
  const auto groups = GetConsoleInterface<IGroups>()->EnumGroupNames();
  ASSERT_FALSE(groups);
  EXPECT_EQ(groups.error().value(), 22);
  EXPECT_FALSE(GetConsoleInterface<IUsers>()->CanEditUsers());
}

}  // namespace
