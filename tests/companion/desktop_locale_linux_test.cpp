// GTK sets the process's locale from the desktop when the window starts. The companion's words
// for times must stay English whatever that locale is. The test makes a German locale of its
// own (glibc reads locales from LOCPATH), so it never depends on what the machine has generated.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <ctime>

#include "companion/when.h"
#include "tests/companion/local_zone.h"
#include "tests/support/scratch_folder.h"

namespace qm {
namespace {

using test::kEastern;
using test::kEdt;
using test::localMs;

// The process's locale, set from a German locale built for the test, and put back afterwards.
class GermanLocale {
public:
    explicit GermanLocale(const std::filesystem::path& folder) : saved_(test::environment("LOCPATH")) {
        const std::string command = "localedef -i de_DE -f UTF-8 '" +
                                    (folder / "de_DE.UTF-8").string() + "' >/dev/null 2>&1";
        made_ = std::system(command.c_str()) == 0;
        test::setEnvironment("LOCPATH", folder.string());
        set_ = made_ && std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
    }
    ~GermanLocale() {
        std::setlocale(LC_ALL, "C");
        test::setEnvironment("LOCPATH", saved_);
    }
    GermanLocale(const GermanLocale&) = delete;
    GermanLocale& operator=(const GermanLocale&) = delete;

    bool made() const { return made_; }
    bool set() const { return set_; }

private:
    std::optional<std::string> saved_;
    bool made_ = false;
    bool set_ = false;
};

std::string strftimeWeekday(std::int64_t instant) {
    const std::time_t seconds = instant / 1000;
    std::tm fields{};
    ::localtime_r(&seconds, &fields);
    char buffer[64];
    return std::string(buffer, std::strftime(buffer, sizeof buffer, "%A", &fields));
}

TEST(FormatWhen, StaysEnglishUnderAGermanDesktopLocale) {
    test::ScratchFolder scratch;
    test::LocalZone zone(kEastern);
    const std::int64_t now = localMs(2026, 6, 10, 14, 30, kEdt);
    const std::int64_t tomorrow = localMs(2026, 6, 11, 9, 5, kEdt);
    const GermanLocale german(scratch.path());
    ASSERT_TRUE(german.made()) << "localedef could not build de_DE.UTF-8 (Debian package locales)";
    ASSERT_TRUE(german.set());
    // The locale is really in force: the C library now names the day in German.
    ASSERT_EQ(strftimeWeekday(tomorrow), "Donnerstag");

    EXPECT_EQ(formatWhen(tomorrow, now), "Thursday 09:05");
    EXPECT_EQ(formatWhen(localMs(2026, 6, 10, 17, 0, kEdt), now), "17:00");
    const auto when = readWhen("to call Sam tomorrow at 9", now);
    ASSERT_TRUE(when.has_value());
    EXPECT_EQ(formatWhen(when->due, now), "Thursday 09:00");
}

}  // namespace
}  // namespace qm
