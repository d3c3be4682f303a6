#include "core/store/store.hpp"

// The library file format: one script per schema version. Files of every older version are
// brought forward step by step, so a script, once released, never changes; a new version is a
// new entry at the end.

namespace store {

#define NOW_UTC "(strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))"

const std::array<std::string_view, schema_version> MIGRATIONS = {
    // 1: shows, episodes and what hangs on an episode.
    "CREATE TABLE subscriptions ("
    " id TEXT PRIMARY KEY,"
    " feed_url TEXT NOT NULL UNIQUE,"
    " title TEXT NOT NULL,"
    " created_at TEXT NOT NULL DEFAULT " NOW_UTC ");"
    "CREATE TABLE episodes ("
    " id TEXT PRIMARY KEY,"
    " subscription_id TEXT NOT NULL REFERENCES subscriptions(id),"
    " publisher_id TEXT NOT NULL,"
    " title TEXT NOT NULL,"
    " enclosure_url TEXT NOT NULL,"
    " duration_ms INTEGER CHECK (duration_ms >= 0),"
    " published_at TEXT,"
    " show_notes TEXT NOT NULL DEFAULT '',"
    " played INTEGER NOT NULL DEFAULT 0 CHECK (played IN (0, 1)),"
    " UNIQUE (subscription_id, publisher_id));"
    "CREATE TABLE queue_entries ("
    " id TEXT PRIMARY KEY,"
    " episode_id TEXT NOT NULL UNIQUE REFERENCES episodes(id),"
    " position INTEGER NOT NULL CHECK (position >= 0));"
    "CREATE TABLE saved_episodes ("
    " episode_id TEXT PRIMARY KEY REFERENCES episodes(id),"
    " saved_at TEXT NOT NULL DEFAULT " NOW_UTC ");"
    "CREATE TABLE playback_checkpoints ("
    " episode_id TEXT PRIMARY KEY REFERENCES episodes(id),"
    " session_id TEXT NOT NULL,"
    " position_ms INTEGER NOT NULL CHECK (position_ms >= 0),"
    " speed REAL NOT NULL DEFAULT 1.0 CHECK (speed BETWEEN 0.5 AND 3.0),"
    " updated_at TEXT NOT NULL DEFAULT " NOW_UTC ");"
    "CREATE TABLE downloads ("
    " episode_id TEXT PRIMARY KEY REFERENCES episodes(id),"
    " status TEXT NOT NULL CHECK (status IN ('pending', 'downloading', 'ready', 'failed')),"
    " local_path TEXT,"
    " error TEXT,"
    " CHECK (status != 'ready' OR local_path IS NOT NULL));"
    "CREATE INDEX episodes_by_date ON episodes (published_at DESC);"
    "CREATE INDEX queue_by_position ON queue_entries (position);",

    // 2: global settings.
    "CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT NOT NULL);",

    // 3: refresh outcomes, partial downloads, files still to delete.
    "CREATE TABLE feed_refresh_state ("
    " subscription_id TEXT PRIMARY KEY REFERENCES subscriptions(id),"
    " last_attempt_at TEXT,"
    " last_success_at TEXT,"
    " error TEXT);"
    "CREATE TABLE download_partials ("
    " episode_id TEXT PRIMARY KEY REFERENCES episodes(id),"
    " part_path TEXT NOT NULL,"
    " metadata_path TEXT NOT NULL,"
    " lock_path TEXT NOT NULL);"
    "CREATE TABLE pending_file_deletions (path TEXT PRIMARY KEY);",

    // 4: artwork.
    "ALTER TABLE subscriptions ADD COLUMN artwork_url TEXT;"
    "ALTER TABLE episodes ADD COLUMN artwork_url TEXT;"
    "CREATE TABLE artwork_cache (url TEXT PRIMARY KEY, path TEXT NOT NULL UNIQUE);"
    "CREATE INDEX subscriptions_artwork_url ON subscriptions (artwork_url) WHERE artwork_url IS NOT NULL;"
    "CREATE INDEX episodes_artwork_url ON episodes (artwork_url) WHERE artwork_url IS NOT NULL;",

    // 5: one-line summaries (filled by a backfill).
    "ALTER TABLE episodes ADD COLUMN summary TEXT NOT NULL DEFAULT '';",

    // 6: per-show settings.
    "CREATE TABLE subscription_settings ("
    " subscription_id TEXT PRIMARY KEY REFERENCES subscriptions(id) ON DELETE CASCADE,"
    " playback_speed REAL CHECK (playback_speed IS NULL OR playback_speed BETWEEN 0.5 AND 3.0),"
    " skip_intro_seconds INTEGER CHECK (skip_intro_seconds IS NULL OR skip_intro_seconds BETWEEN 0 AND 600),"
    " skip_outro_seconds INTEGER CHECK (skip_outro_seconds IS NULL OR skip_outro_seconds BETWEEN 0 AND 600),"
    " next_episode_mode TEXT CHECK (next_episode_mode IS NULL OR next_episode_mode IN ('queue', 'same_podcast')),"
    " follow INTEGER CHECK (follow IS NULL OR follow IN (0, 1)),"
    " pinned INTEGER CHECK (pinned IS NULL OR pinned IN (0, 1)),"
    " sort_oldest_first INTEGER CHECK (sort_oldest_first IS NULL OR sort_oldest_first IN (0, 1)),"
    " episode_limit INTEGER CHECK (episode_limit IS NULL OR episode_limit BETWEEN 1 AND 50));"
    "CREATE INDEX episodes_unplayed_by_show ON episodes (subscription_id, COALESCE(published_at, ''))"
    " WHERE played = 0;",

    // 7: show notes as plain text (filled by a backfill).
    "ALTER TABLE episodes ADD COLUMN notes_text TEXT NOT NULL DEFAULT '';",

    // 8: show description and author; existing shows get them at their next refresh.
    "ALTER TABLE subscriptions ADD COLUMN description TEXT NOT NULL DEFAULT '';"
    "ALTER TABLE subscriptions ADD COLUMN author TEXT NOT NULL DEFAULT '';",

    // 9: HTTP validators of the last successful fetch.
    "ALTER TABLE feed_refresh_state ADD COLUMN etag TEXT;"
    "ALTER TABLE feed_refresh_state ADD COLUMN last_modified TEXT;",

    // 10: identities across devices (filled by a backfill) and old feed addresses.
    "ALTER TABLE subscriptions ADD COLUMN sync_id TEXT;"
    "ALTER TABLE episodes ADD COLUMN sync_id TEXT;"
    "CREATE UNIQUE INDEX subscriptions_sync_id_unique ON subscriptions (sync_id) WHERE sync_id IS NOT NULL;"
    "CREATE UNIQUE INDEX episodes_sync_id_unique ON episodes (sync_id) WHERE sync_id IS NOT NULL;"
    "CREATE TABLE subscription_aliases ("
    " subscription_id TEXT NOT NULL REFERENCES subscriptions(id),"
    " feed_url TEXT NOT NULL,"
    " recorded_at TEXT NOT NULL DEFAULT " NOW_UTC ","
    " PRIMARY KEY (subscription_id, feed_url));",

    // 11: the current set (decided by a backfill).
    "ALTER TABLE episodes ADD COLUMN current INTEGER NOT NULL DEFAULT 1 CHECK (current IN (0, 1));",

    // 12: chapters and transcripts. Clearing the validators makes every show's next refresh a
    // full fetch, which stores the new links.
    "CREATE TABLE episode_chapter_links ("
    " episode_id TEXT PRIMARY KEY REFERENCES episodes(id) ON DELETE CASCADE,"
    " url TEXT NOT NULL);"
    "CREATE TABLE episode_chapters ("
    " episode_id TEXT NOT NULL REFERENCES episodes(id) ON DELETE CASCADE,"
    " source TEXT NOT NULL CHECK (source IN ('feed', 'file')),"
    " origin TEXT NOT NULL,"
    " chapters_json TEXT,"
    " error TEXT,"
    " stored_at TEXT NOT NULL DEFAULT " NOW_UTC ","
    " PRIMARY KEY (episode_id, source));"
    "CREATE TABLE episode_transcript_links ("
    " episode_id TEXT NOT NULL REFERENCES episodes(id) ON DELETE CASCADE,"
    " position INTEGER NOT NULL,"
    " url TEXT NOT NULL,"
    " mime_type TEXT NOT NULL,"
    " language TEXT,"
    " rel TEXT,"
    " show_language TEXT,"
    " PRIMARY KEY (episode_id, position));"
    "CREATE TABLE episode_transcripts ("
    " episode_id TEXT NOT NULL REFERENCES episodes(id) ON DELETE CASCADE,"
    " url TEXT NOT NULL,"
    " transcript_json TEXT,"
    " error TEXT,"
    " fetched_at TEXT NOT NULL DEFAULT " NOW_UTC ","
    " PRIMARY KEY (episode_id, url));"
    "UPDATE feed_refresh_state SET etag = NULL, last_modified = NULL;",

    // 13: the local side of sync.
    "CREATE TABLE sync_meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);"
    "CREATE TABLE sync_outbox (seq INTEGER PRIMARY KEY, op_id TEXT NOT NULL, op_json TEXT NOT NULL);"
    "CREATE TABLE sync_pending ("
    " device TEXT NOT NULL,"
    " seq INTEGER NOT NULL,"
    " op_json TEXT NOT NULL,"
    " PRIMARY KEY (device, seq));"
    "ALTER TABLE queue_entries ADD COLUMN sync_entry TEXT;",

    // 14: per-show audio filters.
    "ALTER TABLE subscription_settings ADD COLUMN level_speech INTEGER"
    " CHECK (level_speech IS NULL OR level_speech IN (0, 1));"
    "ALTER TABLE subscription_settings ADD COLUMN shorten_pauses INTEGER"
    " CHECK (shorten_pauses IS NULL OR shorten_pauses IN (0, 1));",

    // 15: the length measured from the audio, kept apart so that a refresh does not undo it.
    "ALTER TABLE episodes ADD COLUMN measured_duration_ms INTEGER CHECK(measured_duration_ms > 0);",

    // 16: the merged sync state as its stored text (the base) and the changes applied since,
    // so that a change writes a row instead of the whole text. An existing text becomes the
    // base under a generation token of its own.
    "CREATE TABLE sync_state_log ("
    " id INTEGER PRIMARY KEY,"
    " token INTEGER NOT NULL,"
    " kind TEXT NOT NULL CHECK (kind IN ('op', 'session')),"
    " entry TEXT NOT NULL);"
    "INSERT INTO sync_meta (key, value)"
    " SELECT 'state_base', CAST((random() & 4611686018427387903) + 1 AS TEXT) FROM sync_meta WHERE key = 'state';",
};

#undef NOW_UTC

} // namespace store
