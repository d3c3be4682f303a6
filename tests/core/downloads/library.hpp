#pragma once

// A real library file with one show and a few episodes, for the download and artwork tests.

#include "core/store/store.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <string>

namespace downloads_library {

inline Store open_library(const test_support::TempDir& dir) {
    auto s = Store::open(dir / "library.sqlite");
    if (!s) throw std::runtime_error(s.error().full());
    auto r = s->db().execute("INSERT INTO subscriptions (id, feed_url, title) VALUES ('show', 'https://feeds.example/show', 'Show')");
    if (!r) throw std::runtime_error(r.error().full());
    return std::move(*s);
}

inline void add_episode(Store& s, const std::string& id, const std::string& enclosure,
                        const std::string& show = "show") {
    auto r = s.db().execute(
        "INSERT INTO episodes (id, subscription_id, publisher_id, title, enclosure_url) VALUES (?1, ?2, ?1, ?1, ?3)", id,
        show, enclosure);
    if (!r) throw std::runtime_error(r.error().full());
}

} // namespace downloads_library
