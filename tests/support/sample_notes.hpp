#pragma once

#include <fmt/format.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace test_support {

// `text` as an SQL string literal, quotes doubled: notes of any size seeded with a plain exec.
inline std::string sql_quoted(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        out += c;
        if (c == '\'') out += '\'';
    }
    return out + "'";
}

// Realistic show notes of about 1 KiB (paragraphs, a link list, timestamps, an entity) for
// benchmarks that need many distinct episodes. The sign-off ends the last paragraph.
inline std::string sample_notes_html(int episode, std::string_view sign_off = "edited by the team.") {
    return fmt::format(
        "<p>In episode {0} we talk with our guest about <b>building things that last</b>, why the first version "
        "is never the one that ships, and what <i>maintenance</i> really costs over ten years.</p>"
        "<p>Links from the show:</p><ul>"
        "<li><a href=\"https://example.com/articles/{0}/one\">The article we discussed</a></li>"
        "<li><a href=\"https://example.com/books/{0}\">The guest's book</a> (use code PODCAST)</li>"
        "<li><a href=\"https://example.com/tools/{0}\">A tool that came up</a></li></ul>"
        "<p>Chapters: 00:00 Intro &amp; news; 04:12 Getting started; 21:40 Things that went wrong; 48:03 "
        "Listener questions; 59:30 Wrap-up.</p><p>Support the show at "
        "<a href=\"https://example.com/support\">example.com/support</a>. Music by Someone, licensed "
        "CC BY 4.0. Recorded remotely; {1}</p>",
        episode, sign_off);
}

// Hostile notes of at least `bytes`: the sample notes again and again, each time followed by a
// script, a style, broken and unclosed markup, a bogus entity, timestamps in the text and in a
// link, and a time of day that is no timestamp.
inline std::string hostile_notes_html(std::size_t bytes) {
    std::string html;
    for (int i = 0; html.size() < bytes; ++i) {
        html += sample_notes_html(i);
        html += fmt::format("<script>document.title = '{0}:00 {0}';</script><style>p {{ color: red }}</style>"
                            "<p>{1}:{2:02} a moment, then <b>broken <i>markup <a href=\"https://example.com/{0}\">link"
                            " <div><<< &bogus; 1:{2:02}:00 and 10:30 am",
                            i, i / 60, i % 60);
    }
    return html;
}

// Notes text of one paragraph of at least `bytes`: numbered words ("w100000 w100001 …") with
// Hebrew and Arabic words among them, here and there as a pseudo-random draw puts them, so that
// lines laid out from two places of it rarely break alike.
inline std::string numbered_words_among_arabic_and_hebrew(std::size_t bytes) {
    std::string words;
    unsigned draw = 62;
    for (std::size_t i = 0; words.size() < bytes; ++i) {
        words += fmt::format("w{} ", 100000 + i);
        draw = draw * 1103515245u + 12345u;
        const unsigned r = (draw >> 16) % 24;
        if (r < 3) words += "\u05e9\u05dc\u05d5\u05dd ";
        else if (r < 5) words += "\u0645\u0631\u062d\u0628\u0627 \u0628\u0627\u0644\u0639\u0627\u0644\u0645 ";
    }
    return words;
}

} // namespace test_support
