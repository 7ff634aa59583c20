/*
 * Loads INI files through LoadSettings and checks both the resulting record and the line logged.
 * The fixture moves the process into a temporary folder, a test writes bytes at the settings path
 * there, Load fills a fresh record, and ValuesOf turns it into one tuple to compare. Two sets of
 * defaults must be kept apart: without a readable file the record keeps its built-in values, while
 * a file that loads gives the loader's default for each key it does not set. The log is read after
 * the load, since its lines gather as the test runs. The current folder belongs to the whole
 * process, so these tests cannot share a process with others running at the same time.
 */
#include "settings/settings.h"

#include "support/support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace
{
    namespace fs = std::filesystem;

    // The built-in values are constants: the record needs no code to set them up.
    constexpr Settings builtInRecord{};
    // Checked while compiling: a getter or initial value that stops being a constant breaks the
    // build, before any test runs.
    static_assert(!builtInRecord.GetHidePickpocketChance());
    static_assert(builtInRecord.GetAlternatePickpocketScaling());
    static_assert(builtInRecord.GetRelativeStealthMeter());
    static_assert(builtInRecord.GetDoorSoundLevel() == 100);
    static_assert(builtInRecord.GetContainerSoundLevel() == 75);
    static_assert(builtInRecord.GetActivatorSoundLevel() == 50);
    static_assert(builtInRecord.GetSearchRadiusPerTeammate() == 1000.0f);

    // Hide, alternate, relative, door, container, activator, radius.
    using Values = std::tuple<bool, bool, bool, std::int32_t, std::int32_t, std::int32_t, float>;

    const Values builtInValues{ false, true, true, 100, 75, 50, 1000.0f };
    // Differs from the built-in values in two places, the alternate scaling (false, not true) and
    // the radius (2000, not 1000). These two tell a file that loaded from one that did not.
    const Values loaderDefaults{ false, false, true, 100, 75, 50, 2000.0f };

    const std::string warnLine = "warning|Setting file not found. Reverting to default values.";

    // The radius is logged as the integer that was read, not as the float that is stored: for
    // 2147483647 the line ends in 2147483647 while the field holds 2147483648.0f.
    std::string InfoLine(std::int32_t radius) { return "info|Settings loaded. " + std::to_string(radius); }

    // The order has to follow Values. The three bools and the three integers could be swapped
    // among themselves and still compile.
    Values ValuesOf(const Settings& settings)
    {
        return { settings.GetHidePickpocketChance(), settings.GetAlternatePickpocketScaling(),
            settings.GetRelativeStealthMeter(), settings.GetDoorSoundLevel(), settings.GetContainerSoundLevel(),
            settings.GetActivatorSoundLevel(), settings.GetSearchRadiusPerTeammate() };
    }

    // Runs in a fresh folder that stands for the game's folder, and captures
    // the log.
    class SettingsTest : public ::testing::Test
    {
    protected:
        // previous_ is set before the body runs, so it holds the folder from before the change.
        SettingsTest() : previous_(fs::current_path()) { fs::current_path(folder_.path()); }
        // Runs before folder_ is destroyed, so the process has left the folder by then; Windows
        // does not remove a folder that is some process's current one.
        ~SettingsTest() override { fs::current_path(previous_); }

        // Relative, so it resolves against the current folder, which the constructor has pointed
        // at the test folder.
        static fs::path SettingsFile() { return "Data/SKSE/Plugins/Quietpaw.ini"; }

        // The current folder from before the test.
        const fs::path& StartFolder() const noexcept { return previous_; }

        void WriteSettings(const std::string& bytes) const { qptest::WriteFile(folder_.path() / SettingsFile(), bytes); }

        // A fresh record, filled by LoadSettings from the test folder.
        static Settings Load()
        {
            // Starts from the built-in values, so nothing from an earlier load can pass for a
            // result of this one.
            Settings settings;
            LoadSettings(&settings);
            return settings;
        }

        // Gathers lines over the whole test: two loads in one test leave two lines, in order.
        qptest::CapturedLog log_;

    private:
        qptest::TempDir folder_;
        fs::path        previous_;
    };

    TEST_F(SettingsTest, NoFileKeepsBuiltInValues)
    {
        // Has to come before the check of the log, since the load is what writes the line.
        EXPECT_EQ(ValuesOf(Load()), builtInValues);
        EXPECT_EQ(log_.Lines(), std::vector<std::string>{ warnLine });
    }

    TEST_F(SettingsTest, UnreadableFileKeepsBuiltInValues)
    {
        // A folder at the file's path: something exists there, but it cannot be read as a file,
        // and the outcome has to equal that of no file.
        fs::create_directories(SettingsFile());

        EXPECT_EQ(ValuesOf(Load()), builtInValues);
        EXPECT_EQ(log_.Lines(), std::vector<std::string>{ warnLine });
    }

    TEST_F(SettingsTest, FailedLoadWritesNothing)
    {
        // 1 and 3 are neither built-in values nor loader defaults, so a second load that reset the
        // fields to either would show.
        WriteSettings("[Interaction]\nDoorSoundLevel=1\n[AI]\nSearchRadiusPerTeammate=3\n");
        Settings settings = Load();
        fs::remove(SettingsFile());

        // Calls LoadSettings directly because the record already filled has to be passed in again;
        // Load would start a new one.
        LoadSettings(&settings);

        // All from the first load: 1 and 3 from the file, the others the loader's defaults. The
        // failed load adds only its warning.
        EXPECT_EQ(ValuesOf(settings), (Values{ false, false, true, 1, 75, 50, 3.0f }));
        EXPECT_EQ(log_.Lines(), (std::vector<std::string>{ InfoLine(3), warnLine }));
    }

    // The integers all differ, so one that lands in another's field shows. Each truth value is the
    // opposite of its loader default, so a key that is not read shows too.
    TEST_F(SettingsTest, EveryKeyReachesItsOwnField)
    {
        // The first three bytes are the UTF-8 byte-order mark, which must not hide the first
        // section. A hex escape takes every hex digit that follows it, so text after the mark may
        // not start with 0-9 or A-F in the same literal; '[' ends it.
        WriteSettings("\xEF\xBB\xBF[Interaction]\r\n"
                      "ActivatorSoundLevel=1\r\n"
                      "ContainerSoundLevel=2\r\n"
                      "DoorSoundLevel=3\r\n"
                      "[Gameplay]\r\n"
                      "HidePickpocketChance=true\r\n"
                      "AlternatePickpocketScaling=true\r\n"
                      "RelativeStealthMeter=false\r\n"
                      "[AI]\r\n"
                      "SearchRadiusPerTeammate=4\r\n");

        EXPECT_EQ(ValuesOf(Load()), (Values{ true, true, false, 3, 2, 1, 4.0f }));
        EXPECT_EQ(log_.Lines(), std::vector<std::string>{ InfoLine(4) });
    }

    // The sample shipped for players spells out the built-in values.
    TEST_F(SettingsTest, ShippedSampleGivesBuiltInValues)
    {
        // An absolute __FILE__ replaces StartFolder() in the join, a relative one is resolved
        // against it, as the current folder is now the temporary one. The three parent_path calls
        // go from the file to unit, to tests, to the root of the tree.
        const auto sourceTree = (StartFolder() / __FILE__).parent_path().parent_path().parent_path();
        const auto sample = sourceTree / "config" / "Quietpaw.ini";
        ASSERT_TRUE(fs::is_regular_file(sample)) << sample;
        WriteSettings(qptest::ReadFile(sample));

        // The sample has to name at least the alternate scaling and the radius: left out, they
        // would load as false and 2000, not true and 1000.
        EXPECT_EQ(ValuesOf(Load()), builtInValues);
        EXPECT_EQ(log_.Lines(), std::vector<std::string>{ InfoLine(1000) });
    }

    TEST_F(SettingsTest, OnlyDoorSoundLevelSet)
    {
        WriteSettings("[Interaction]\nDoorSoundLevel=30\n");

        // One key is enough for the file to count as loaded, so the radius is the loader's 2000
        // and not the built-in 1000.
        EXPECT_EQ(ValuesOf(Load()), (Values{ false, false, true, 30, 75, 50, 2000.0f }));
    }

    TEST_F(SettingsTest, NamesMatchWithoutRegardToCase)
    {
        WriteSettings("[gameplay]\nHIDEPICKPOCKETCHANCE=true\n[ai]\nsearchRadiusPERteammate=7\n");

        EXPECT_EQ(ValuesOf(Load()), (Values{ true, false, true, 100, 75, 50, 7.0f }));
    }

    TEST_F(SettingsTest, LastValueOfARepeatedKeyCounts)
    {
        // The section is opened twice, and the second part adds to the first: the door goes from 1
        // to 3, while the container keeps its 2.
        WriteSettings("[Interaction]\nDoorSoundLevel=1\nContainerSoundLevel=2\n"
                      "[AI]\nSearchRadiusPerTeammate=10\nSearchRadiusPerTeammate=20\n"
                      "[Interaction]\nDoorSoundLevel=3\n");

        EXPECT_EQ(ValuesOf(Load()), (Values{ false, false, true, 3, 2, 50, 20.0f }));
    }

    TEST_F(SettingsTest, RadiusConvertsToNearestFloat)
    {
        // A float holds 24 significant bits. 16777217 is 2^24 + 1, halfway between 16777216 and
        // 16777218, and goes to the even one; 2147483647 goes up to 2^31.
        const std::vector<std::tuple<std::string, float>> cases{
            { "2147483647", 2147483648.0f },
            { "-2147483648", -2147483648.0f },
            { "16777217", 16777216.0f },
            { "-40", -40.0f },
        };
        for (const auto& [value, radius] : cases) {
            WriteSettings("[AI]\nSearchRadiusPerTeammate=" + value + "\n");
            EXPECT_EQ(Load().GetSearchRadiusPerTeammate(), radius) << value;
        }
    }

    TEST_F(SettingsTest, BinaryFileDoesNotStopTheLoad)
    {
        // A fixed seed, and a generator whose output the standard defines, give the same bytes on
        // every run and platform.
        std::mt19937 random{ 20240101 };
        std::string  bytes;
        for (int i = 0; i < 1 << 16; ++i) {
            // Zero bytes at 0, 97, 194 and so on, so a loader that takes the content for a C
            // string would stop at the very first byte.
            bytes += static_cast<char>(i % 97 == 0 ? 0 : random() & 0xFF);
        }
        WriteSettings(bytes);

        EXPECT_EQ(ValuesOf(Load()), loaderDefaults);
        // The info line shows that the file counted as loaded, although nothing in it was a
        // setting.
        EXPECT_EQ(log_.Lines(), std::vector<std::string>{ InfoLine(2000) });
    }

    TEST_F(SettingsTest, LargeFileIsReadToTheEnd)
    {
        std::string bytes;
        for (int i = 0; i < 200000; ++i) {
            const auto n = std::to_string(i);
            // Three kinds of line in turn: "[Junk0" is an unclosed section, "Key1 = value = 1" has
            // a second equals sign, and "[S2] ; x" is a section with a comment after it.
            bytes += i % 3 == 0 ? "[Junk" + n + "\n" : i % 3 == 1 ? "Key" + n + " = value = " + n + "\n" : "[S" + n + "] ; x\n";
        }
        // The one real setting comes last, so a loader that gives up early or caps the size would
        // leave the radius at 2000.
        bytes += "[AI]\nSearchRadiusPerTeammate=1234\n";
        // Guards the premise of the test: more than 3 MiB, whatever becomes of the loop above.
        ASSERT_GT(bytes.size(), 3u << 20);
        WriteSettings(bytes);

        EXPECT_EQ(ValuesOf(Load()), (Values{ false, false, true, 100, 75, 50, 1234.0f }));
        EXPECT_EQ(log_.Lines(), std::vector<std::string>{ InfoLine(1234) });
    }

    TEST(SettingsRecord, SingletonIsOneRecord)
    {
        // Two null pointers would also compare equal, so this has to be checked first.
        ASSERT_NE(Settings::GetSingleton(), nullptr);
        EXPECT_EQ(Settings::GetSingleton(), Settings::GetSingleton());
    }

    // Files that load but set nothing: every field takes the loader's default.
    struct EmptyCase
    {
        std::string name;
        std::string bytes;

        // Found by GoogleTest through the argument's type; it prints the name in place of the raw
        // bytes, which may be unprintable.
        friend void PrintTo(const EmptyCase& c, std::ostream* out) { *out << c.name; }
    };

    // SettingsTest already derives from ::testing::Test, so only the parameter interface is added;
    // TestWithParam would bring in a second Test base.
    class FileWithoutSettings : public SettingsTest, public ::testing::WithParamInterface<EmptyCase>
    {};

    TEST_P(FileWithoutSettings, GivesLoaderDefaults)
    {
        WriteSettings(GetParam().bytes);

        EXPECT_EQ(ValuesOf(Load()), loaderDefaults);
        EXPECT_EQ(log_.Lines(), std::vector<std::string>{ InfoLine(2000) });
    }

    // Even the empty file counts as loaded. A key above the first section does not belong to the
    // [AI] that follows it, and after the unclosed "[AI" the key is not taken as one of that
    // section.
    INSTANTIATE_TEST_SUITE_P(Settings, FileWithoutSettings,
        ::testing::Values(EmptyCase{ "empty", "" }, EmptyCase{ "byte-order mark", "\xEF\xBB\xBF" },
            EmptyCase{ "blank lines", "\n\r\n\r  \t\n" },
            EmptyCase{ "comments", "; DoorSoundLevel=1\n  # [AI]\n\n" },
            EmptyCase{ "byte-order mark and comment", "\xEF\xBB\xBF; only a comment\r\n" },
            EmptyCase{ "key before any section", "SearchRadiusPerTeammate=5\n[AI]\n" },
            EmptyCase{ "key in another section", "[Gameplay]\nSearchRadiusPerTeammate=5\n" },
            EmptyCase{ "unclosed section", "[AI\nSearchRadiusPerTeammate=5\n" },
            EmptyCase{ "value on the next line", "[AI]\nSearchRadiusPerTeammate\n=5\n" },
            EmptyCase{ "misspelt lines", "[Interaction]\nActivator SoundLevel=1\nDoorSoundLevel:1\n" }));

    // One value written for all four integer keys; nullopt stands for each
    // key's loader default.
    struct IntegerCase
    {
        std::string                 value;
        std::optional<std::int32_t> expected;

        friend void PrintTo(const IntegerCase& c, std::ostream* out) { *out << '"' << c.value << '"'; }
    };

    class IntegerValue : public SettingsTest, public ::testing::WithParamInterface<IntegerCase>
    {};

    TEST_P(IntegerValue, IsReadOrDefaults)
    {
        const auto& [value, expected] = GetParam();
        // The same text goes to four keys whose defaults all differ (50, 75, 100, 2000), so a key
        // that falls back to another's default shows.
        WriteSettings("[Interaction]\nActivatorSoundLevel=" + value + "\nContainerSoundLevel=" + value +
                      "\nDoorSoundLevel=" + value + "\n[AI]\nSearchRadiusPerTeammate=" + value + "\n");

        const Settings settings = Load();

        EXPECT_EQ(settings.GetActivatorSoundLevel(), expected.value_or(50));
        EXPECT_EQ(settings.GetContainerSoundLevel(), expected.value_or(75));
        EXPECT_EQ(settings.GetDoorSoundLevel(), expected.value_or(100));
        EXPECT_EQ(log_.Lines(), std::vector<std::string>{ InfoLine(expected.value_or(2000)) });
    }

    // Values out of range stop at the nearest limit and do not wrap: 0xFFFFFFFF gives 2147483647,
    // not -1. Length counts as well: 61 zeros and "25" make 63 characters and read as 25, one zero
    // more gives the default. Text after the number, even a comment, also gives the default. The
    // lowest value is written as -2147483647 - 1 because 2147483648 does not fit a 32-bit int.
    INSTANTIATE_TEST_SUITE_P(Settings, IntegerValue,
        ::testing::Values(IntegerCase{ "250", 250 }, IntegerCase{ "+250", 250 }, IntegerCase{ " \t250  ", 250 },
            IntegerCase{ "-40", -40 }, IntegerCase{ "0", 0 }, IntegerCase{ "007", 7 }, IntegerCase{ "0x64", 100 },
            IntegerCase{ "0X64", 100 }, IntegerCase{ "0x7FFFFFFF", 2147483647 }, IntegerCase{ "2147483647", 2147483647 },
            IntegerCase{ "2147483648", 2147483647 }, IntegerCase{ "99999999999999999999999", 2147483647 },
            IntegerCase{ "-2147483648", -2147483647 - 1 }, IntegerCase{ "-2147483649", -2147483647 - 1 },
            IntegerCase{ "0xFFFFFFFF", 2147483647 }, IntegerCase{ "0x123456789", 2147483647 },
            IntegerCase{ std::string(61, '0') + "25", 25 }, IntegerCase{ std::string(62, '0') + "25", std::nullopt },
            IntegerCase{ "", std::nullopt }, IntegerCase{ "0x", std::nullopt }, IntegerCase{ "12.5", std::nullopt },
            IntegerCase{ "100dB", std::nullopt }, IntegerCase{ "1 000", std::nullopt },
            IntegerCase{ "\"250\"", std::nullopt }, IntegerCase{ "250 ; loud", std::nullopt },
            IntegerCase{ "-", std::nullopt }, IntegerCase{ "loud", std::nullopt }));

    // One value written for all three truth keys; nullopt stands for each
    // key's loader default.
    struct TruthCase
    {
        std::string         value;
        std::optional<bool> expected;

        friend void PrintTo(const TruthCase& c, std::ostream* out) { *out << '"' << c.value << '"'; }
    };

    class TruthValue : public SettingsTest, public ::testing::WithParamInterface<TruthCase>
    {};

    TEST_P(TruthValue, IsReadOrDefaults)
    {
        const auto& [value, expected] = GetParam();
        WriteSettings("[Gameplay]\nHidePickpocketChance=" + value + "\nAlternatePickpocketScaling=" + value +
                      "\nRelativeStealthMeter=" + value + "\n");

        const Settings settings = Load();

        // The loader defaults are false, false and true, so with nullopt the three fields must
        // disagree; no single reading of the text could pass for that.
        EXPECT_EQ(settings.GetHidePickpocketChance(), expected.value_or(false));
        EXPECT_EQ(settings.GetAlternatePickpocketScaling(), expected.value_or(false));
        EXPECT_EQ(settings.GetRelativeStealthMeter(), expected.value_or(true));
    }

    // The start of the text decides here: "10" is true, "01" is false, and "true ; loud" is
    // accepted although an integer with a comment after it is not. "o" alone could begin either on
    // or off, so it gives the default, as does a quoted value.
    INSTANTIATE_TEST_SUITE_P(Settings, TruthValue,
        ::testing::Values(TruthCase{ "true", true }, TruthCase{ "True", true }, TruthCase{ "yes", true },
            TruthCase{ "Y", true }, TruthCase{ "1", true }, TruthCase{ "on", true }, TruthCase{ "ON", true },
            TruthCase{ "10", true }, TruthCase{ "true ; loud", true }, TruthCase{ "false", false },
            TruthCase{ "no", false }, TruthCase{ "N", false }, TruthCase{ "0", false }, TruthCase{ "off", false },
            TruthCase{ "Off", false }, TruthCase{ "01", false }, TruthCase{ "off # quiet", false },
            TruthCase{ "", std::nullopt }, TruthCase{ "2", std::nullopt }, TruthCase{ "enable", std::nullopt },
            TruthCase{ "maybe", std::nullopt }, TruthCase{ "o", std::nullopt }, TruthCase{ "\"true\"", std::nullopt }));
}
