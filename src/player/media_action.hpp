#pragma once

#include <cstdint>

namespace player {

// What the system media controls ask of the player; sent to the desktop over a channel.
struct MediaAction {
    enum class Kind : std::uint8_t {
        Play = 0,
        Pause = 1,
        TogglePlayPause = 2,
        Stop = 3,
        SkipForward = 4,
        SkipBack = 5,
        SeekBy = 6, // microseconds
        SeekTo = 7, // microseconds
        SetRate = 8,
    };
    Kind kind = Kind::Play;
    std::int64_t microseconds = 0;
    double rate = 1.0;

    static MediaAction of(Kind k) { return {k, 0, 1.0}; }
    static MediaAction seek_by(std::int64_t us) { return {Kind::SeekBy, us, 1.0}; }
    static MediaAction seek_to(std::int64_t us) { return {Kind::SeekTo, us, 1.0}; }
    static MediaAction set_rate(double r) { return {Kind::SetRate, 0, r}; }
    bool operator==(const MediaAction&) const = default;
};

// A requested rate as the player accepts it: not finite gives 1.0, else clamped to 0.5..3.
double clamp_rate(double rate);

} // namespace player
