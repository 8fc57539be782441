/*
 * Checks that openSettings resets the stored main-window selection to 'general' even when another
 * section was saved. It asks the shell to present the main window once and records one
 * mainWindowOpened capture whose source is 'menu_bar'.
 */
#include "tests/Korvel/shell/AppDelegateTestSupport.h"

#include <gtest/gtest.h>

namespace korvel::app_delegate_main_window_test {
namespace {

class AppDelegateMainWindowTest : public testing::AppDelegateFixture {};

TEST_F(AppDelegateMainWindowTest, SettingsOpenTheWindowOnTheGeneralSectionWhateverWasSelected) {
    makeDelegate();
    // Stores a non-general selection first so that the reset is visible.
    standardDefaults->set(AppDelegate::mainWindowSelectionKey, std::string("buttons"));

    delegate->openSettings();

    EXPECT_EQ(standardDefaults->value(AppDelegate::mainWindowSelectionKey), UserDefaultsValue(std::string("general")));
    EXPECT_EQ(shell->count("presentMainWindow"), 1);
    ASSERT_EQ(observability->capturesOf(KorvelAnalyticsEventName::mainWindowOpened).size(), 1u);
    EXPECT_EQ(testing::analyticsValueText(observability->capturesOf(KorvelAnalyticsEventName::mainWindowOpened)
                                              .front()
                                              .at(KorvelAnalyticsProperty::source)),
              "menu_bar");
}

} // namespace
} // namespace korvel::app_delegate_main_window_test
