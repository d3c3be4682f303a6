#pragma once

#include <fmt/format.h>

#include <string>
#include <string_view>

namespace test_support {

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

} // namespace test_support
