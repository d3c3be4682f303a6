/*
 * Checks the embedded asset table through its lookup, prefix listing and icon path calls. Lookup
 * has to match a path exactly, and listing has to keep the table's own order. The last test walks
 * the icon paths, compares each embedded document with its file on disk, then checks the drawing
 * attributes the icons share.
 */
#include "ui/assets.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace {

// The size is passed along with the pointer, so the bytes need no terminating null.
std::string as_text(std::span<const std::byte> b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

TEST(Assets, LoadIsExact) {
    auto play = assets::load("icons/play.svg");
    ASSERT_TRUE(play);
    EXPECT_NE(as_text(*play).find("viewBox=\"0 0 16 16\""), std::string::npos);
    // Wrong case, a leading slash, a trailing space, an empty path and a bare directory must all
    // miss: lookup does no normalising.
    for (const char* miss : {"icons/Play.svg", "/icons/play.svg", "icons/play.svg ", "", "icons/"}) {
        EXPECT_FALSE(assets::load(miss)) << miss;
    }
}

TEST(Assets, ListByPrefixKeepsTableOrder) {
    struct Case {
        const char* prefix;
        std::vector<std::string> expected;
    };
    // The second prefix is longer than the path it starts with, so a match means the path begins
    // with the prefix, not the reverse.
    std::vector<Case> cases = {
        {"icons/s",
         {"icons/saved.svg", "icons/sources.svg", "icons/search.svg", "icons/skip_back.svg", "icons/skip_forward.svg",
          "icons/settings.svg"}},
        {"icons/skip_forward.svg and more", {}},
        {"nothing", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(assets::list(c.prefix), c.expected) << c.prefix;
    auto all = assets::list("icons/");
    // Adding or removing an icon means changing this count, and the first or last name if the
    // table's ends move.
    ASSERT_EQ(all.size(), 26u);
    EXPECT_EQ(all.front(), "icons/continue.svg");
    EXPECT_EQ(all.back(), "icons/settings.svg");
    EXPECT_EQ(assets::list(""), all);
}

TEST(Assets, EmbeddedDocumentsMatchTheFilesAndTheirRules) {
    // Stroke widths by icon; play and pause are filled shapes.
    std::map<std::string, std::string> widths = {
        {"artwork", "1.3"}, {"plus", "1.5"}, {"check", "1.5"}, {"settings", "1.35"}};
    for (auto path : assets::icon_paths()) {
        // Drops "icons/" (6 characters) and ".svg" (4): "icons/play.svg" has 14, so substr(6, 4)
        // leaves "play".
        std::string name(path.substr(6, path.size() - 10));
        std::ifstream f(std::filesystem::path(ORBELWICK_TEST_DATA).parent_path().parent_path() / std::string(path));
        std::stringstream ss;
        ss << f.rdbuf();
        EXPECT_EQ(as_text(*assets::load(path)), ss.str()) << path;
        std::string doc = ss.str();
        EXPECT_NE(doc.find("viewBox=\"0 0 16 16\""), std::string::npos) << path;
        if (name == "play" || name == "pause") {
            EXPECT_EQ(doc.find("stroke-width"), std::string::npos) << path;
            continue;
        }
        // Testing with contains first keeps operator[] from adding an empty width for an unlisted
        // icon.
        std::string w = widths.contains(name) ? widths[name] : "1.4";
        EXPECT_NE(doc.find("stroke-width=\"" + w + "\""), std::string::npos) << path;
        EXPECT_NE(doc.find("stroke-linecap=\"round\""), std::string::npos) << path;
        if (name != "plus" && name != "close") {
            EXPECT_NE(doc.find("stroke-linejoin=\"round\""), std::string::npos) << path;
        }
    }
}

} // namespace
