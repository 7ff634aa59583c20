/*
 * Checks kit helpers that work on plain values: the packing of version numbers, the reading of a
 * plugin's version record, the choice of runtime and the shortening of source paths. No game or
 * fixture is started, so the tests share no state and can run in any order. Version values are
 * compared in their packed 32-bit form, where a misplaced field shows up as a wrong hex digit.
 */
#include "kit/address/module.h"
#include "kit/host/version.h"
#include "kit/log/fatal.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

namespace
{
    using kit::VersionQuad;

    TEST(VersionQuad, PacksEachPartIntoItsBits)
    {
        struct Case
        {
            VersionQuad   quad;
            std::uint32_t packed;
        };
        const Case cases[] = {
            { { 0, 0, 1, 0 }, 0x00000010 },
            { { 1, 0, 0, 0 }, 0x01000000 },
            { { 1, 5, 97, 0 }, 0x01050610 },
            { { 1, 6, 1170, 0 }, 0x01064920 },
            { { 255, 255, 4095, 15 }, 0xFFFFFFFF },
            // Parts wider than their field are masked, never spill into the next.
            { { 0x1FF, 0x100, 0x1000, 0x10 }, 0xFF000000 },
        };
        for (const auto& c : cases) {
            EXPECT_EQ(c.quad.Pack(), c.packed) << std::hex << c.packed;
        }
        static_assert(VersionQuad{ 0, 0, 1, 0 }.Pack() == 0x10);
    }

    TEST(VersionQuad, EveryWordSurvivesUnpackAndPack)
    {
        // The fixed seed draws the same words on each run, so a failing word can be reproduced.
        // The listed words sit at the edges of the fields.
        std::mt19937 random{ 7 };
        std::vector<std::uint32_t> words{ 0, 1, 0xF, 0x10, 0xFFF0, 0x10000, 0xFF0000, 0xFF000000, 0xFFFFFFFF };
        for (int i = 0; i < 10000; ++i) {
            words.push_back(static_cast<std::uint32_t>(random()));
        }
        for (auto word : words) {
            ASSERT_EQ(VersionQuad::Unpack(word).Pack(), word) << std::hex << word;
        }
    }

    TEST(VersionRecord, NameStopsAtFirstZeroOrFieldEnd)
    {
        kit::PluginVersionRecord record{};
        // Copies 13 bytes: 8 of the name, the zero inside and 4 of junk, which must not reach the
        // result.
        std::memcpy(record.pluginName, "Quietpaw\0junk", 13);
        EXPECT_EQ(kit::RecordPluginName(record), "Quietpaw");
        std::memset(record.pluginName, 'x', sizeof record.pluginName);  // no terminator at all
        EXPECT_EQ(kit::RecordPluginName(record).size(), sizeof record.pluginName);
        record.pluginVersion = 0x01020304;
        EXPECT_EQ(kit::RecordPluginVersion(record).Pack(), 0x01020304u);
    }

    TEST(Runtime, FollowsTheMinorVersion)
    {
        // Minor 4 gives VR and 6 gives AE; 5 and the unlisted 7 both fall to SE.
        EXPECT_EQ(kit::RuntimeOf({ 1, 4, 15, 0 }), kit::Runtime::VR);
        EXPECT_EQ(kit::RuntimeOf({ 1, 6, 1170, 0 }), kit::Runtime::AE);
        EXPECT_EQ(kit::RuntimeOf({ 1, 5, 97, 0 }), kit::Runtime::SE);
        EXPECT_EQ(kit::RuntimeOf({ 1, 7, 0, 0 }), kit::Runtime::SE);
    }

    TEST(SourcePaths, BoxShowsPathAfterFirstSrcOrIncludeAndLineShowsBaseName)
    {
        struct Case
        {
            const char* path;
            const char* box;
            const char* base;
        };
        // Only a whole folder name counts: "source" and "srcs" do not, so that path stays uncut.
        const Case cases[] = {
            { "/work/main/src/settings/settings.cpp", "settings/settings.cpp", "settings.cpp" },
            { "C:\\build\\kit\\src\\log\\fatal.cpp", "log\\fatal.cpp", "fatal.cpp" },
            { "/a/include/kit/x.h", "kit/x.h", "x.h" },
            { "/a/src/b/include/c.h", "b/include/c.h", "c.h" },
            { "/a/source/srcs/c.cpp", "/a/source/srcs/c.cpp", "c.cpp" },
            { "mixed\\dir/file.cpp", "mixed\\dir/file.cpp", "file.cpp" },
            { "file.cpp", "file.cpp", "file.cpp" },
        };
        for (const auto& c : cases) {
            EXPECT_EQ(kit::ShortSourcePath(c.path), c.box) << c.path;
            EXPECT_EQ(kit::SourceBaseName(c.path), c.base) << c.path;
        }
    }
}
