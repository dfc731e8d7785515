// A desktop under a German locale still writes "$0.50" and "Fri", and reads
// "0.23" as a price.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <clocale>
#include <cstdio>
#include <ctime>
#include <string>

#include "platform/FixedLocale.h"
#include "tests/support/Files.h"

namespace kv {
namespace {

TEST(FixedLocale, NumbersAndDatesStayInTheCLocaleUnderAGermanDesktop) {
    test::TempDir temp("kv-locale-");
    // Builds the locale in the temporary directory, so the machine need not have it installed;
    // LOCPATH then points the C library there.
    std::string cmd = "localedef -i de_DE -f UTF-8 " + temp.path + "/de_DE.UTF-8 >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) GTEST_SKIP() << "localedef cannot build de_DE";
    ::setenv("LOCPATH", temp.path.c_str(), 1);
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) {
        ::unsetenv("LOCPATH");
        GTEST_SKIP() << "the de_DE locale does not load";
    }
    char buf[64];
    std::snprintf(buf, sizeof buf, "$%.2f", 0.5);
    // Proves the German locale is in force; without it the checks after useFixedFormatLocale could
    // pass with nothing changed.
    ASSERT_STREQ(buf, "$0,50");  // what the toolkit's locale alone gives
    useFixedFormatLocale();
    std::snprintf(buf, sizeof buf, "$%.2f", 0.5);
    EXPECT_STREQ(buf, "$0.50");
    EXPECT_DOUBLE_EQ(std::strtod("0.23", nullptr), 0.23);
    std::tm day{};
    day.tm_year = 126;
    // Months count from 0 and weekdays from Sunday as 0, so 11 is December and 5 is Friday.
    // strftime takes %a from tm_wday as given.
    day.tm_mon = 11;
    day.tm_mday = 25;
    day.tm_wday = 5;
    std::strftime(buf, sizeof buf, "%a %b", &day);
    EXPECT_STREQ(buf, "Fri Dec");
    // The locale belongs to the whole process, so later tests would inherit it.
    std::setlocale(LC_ALL, "C");
    ::unsetenv("LOCPATH");
}

}  // namespace
}  // namespace kv
