/*
 * Seeds a library with SQL rows and builds the values that background work would hand to the
 * desktop, so a test can reach a given state without audio or network. The SQL goes in before the
 * desktop starts; chapters and transcripts come after, sent through the detail channel and taken
 * in by a poll. The notes, chapters and transcript share the same moments in the first episode, so
 * a seek from one can be checked against the others.
 */
#pragma once

// A small library for the tests of the detail pane, the player bar and the status bar: one show
// with three episodes (notes with timestamps, links and lists; a transcript link on the first),
// and helpers that stand in for the audio worker and the detail loaders.

#include "desktop/jobs/results.hpp"
#include "desktop/desktop_fixture.hpp"

#include <string>
#include <vector>

namespace desktop::testing {

// Rows come after the ones they refer to: show, episodes, transcript link. The first episode lasts
// 3600000 ms, so its latest timestamp, 45:10, lies inside it, while "10:30 am" is a time of day
// and no seek. The second has empty notes and is played; the third has no duration.
inline constexpr const char* detail_library = R"sql(
    INSERT INTO subscriptions (id, feed_url, title, description, author) VALUES
      ('s', 'https://show.example/feed', 'The Science Hour', '', 'Ada');
    INSERT INTO episodes (id, subscription_id, publisher_id, title, enclosure_url, duration_ms, published_at,
                          show_notes, summary, played, current) VALUES
      ('e1', 's', '1', 'Why the sky is blue, and other questions from listeners', 'https://show.example/1.mp3', 3600000,
       '2024-03-01T06:00:00+00:00',
       '<p>This week we answer your questions. Skip ahead: 0:00 welcome, 12:34 the sky, 45:10 the sea.</p>
        <p>Links from the show:</p>
        <ul><li><a href="https://example.com/rayleigh">Rayleigh scattering</a>, the short version</li>
            <li><a href="file:///etc/passwd">a file link</a> that must not open</li></ul>
        <p>Support us at <a href="https://example.com/support">example.com/support</a>. Recorded at 10:30 am.</p>',
       '', 0, 1),
      ('e2', 's', '2', 'Tides', 'https://show.example/2.mp3', 1800000, '2024-02-01T06:00:00+00:00', '', '', 1, 0),
      ('e3', 's', '3', 'Volcanoes', 'https://show.example/3.mp3', NULL, '2024-01-01T06:00:00+00:00',
       '<p>Notes of the third episode.</p>', '', 0, 1);
    INSERT INTO episode_transcript_links (episode_id, position, url, mime_type) VALUES
      ('e1', 0, 'https://show.example/1.vtt', 'text/vtt');
)sql";

inline chapters::Chapter chapter(std::int64_t start_ms, std::string title, std::optional<std::string> url = std::nullopt) {
    chapters::Chapter c;
    c.start_ms = start_ms;
    c.title = std::move(title);
    c.url = std::move(url);
    c.source = chapters::ChapterSource::feed;
    return c;
}

// The later starts are the notes' timestamps in milliseconds: 12:34 is 754 s and 45:10 is 2710 s.
// The empty title covers an untitled chapter, and the middle one alone carries a link.
inline std::vector<chapters::Chapter> three_chapters() {
    return {chapter(0, "Welcome"), chapter(754000, "The sky", "https://example.com/sky"), chapter(2710000, "")};
}

// What the audio worker would publish while it plays `id`; the next poll copies it.
inline player::AudioSnapshot playing(std::string id, std::string title, std::int64_t position_ms,
                                     std::optional<std::uint64_t> duration_ms = 3600000) {
    player::AudioSnapshot s;
    s.episode_id = std::move(id);
    s.title = std::move(title);
    s.position_ms = position_ms;
    s.duration_ms = duration_ms;
    // Set explicitly so that the snapshot counts as playing; fields not named here keep their
    // defaults.
    s.paused = false;
    return s;
}

inline void deliver_chapters(DesktopFixture& f, const std::string& id, worker::ChapterList list) {
    // The result carries the episode id, so a test can also deliver for an episode other than the
    // selected one. Sending just queues it; the poll after it makes the desktop take it in.
    f.d().detail.channel.sender().send(worker::DetailResult{id, std::move(list)});
    f.poll();
}

inline worker::TranscriptView timed_transcript() {
    worker::TranscriptView v;
    v.format = transcripts::TranscriptFormat::webvtt;
    v.language = "en";
    // The cues start where the three chapters do, and the last has no speaker.
    v.body = worker::TranscriptView::Timed{{
        {"Welcome back to the show. Today we have a lot of your questions to get through.", "Ada", 0},
        {"So why is the sky blue? It comes down to how light scatters off the air itself.", "Grace", 754000},
        {"And the sea? Partly the sky, partly the water.", std::nullopt, 2710000},
    }};
    return v;
}

inline void deliver_transcript(DesktopFixture& f, const std::string& id, worker::TranscriptView view) {
    f.d().detail.channel.sender().send(worker::DetailResult{id, std::move(view)});
    f.poll();
}

} // namespace desktop::testing
