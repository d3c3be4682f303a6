#pragma once

// A sync server for tests on 127.0.0.1. In its model mode it keeps, per account library, the
// log of every device's operations, merges them with the program's own state model and serves
// the snapshot, push, pull, acknowledgement, device, library and handoff endpoints with bearer
// tokens and the error envelope {"error": {"code", "message"}}. Faults are scripted per path:
// a queued reply is served instead of the model's answer, once or several times, so that a test
// can send 5xx answers, time-outs, truncated or oversized bodies and odd JSON, then let the
// model take over again; or the model acts and its reply is lost. Every request is recorded.
//
//     test_support::SyncServer server;
//     auto code = server.issue_code(server.default_library());
//     sync_client::sign_in(store, server.url(), code, tokens, db_path, "laptop");

#include "base/json.hpp"
#include "support/http_server.hpp"
#include "sync/model.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace test_support {

class SyncServer {
public:
    SyncServer();
    ~SyncServer(); // lets held requests go, so that the server can end

    std::string url() const { return http_.url(""); }

    // The library every account starts with ("Main", the default).
    std::string default_library() const { return default_library_; }
    std::string add_library(const std::string& name, bool is_default = false);
    // A one-time sign-in code for a library.
    std::string issue_code(const std::string& library_id);
    void revoke_token(const std::string& token);
    // Appends operations to a library's log as if their devices had pushed them.
    void seed_log(const std::string& library_id, std::vector<sync_model::Op> ops);

    // Serves `reply` for the next `times` requests of the path instead of the model's answer.
    void fail_next(const std::string& path, HttpReply reply, int times = 1);
    // Lets the model answer the next `times` requests of the path, then loses the answer: the
    // connection closes before the reply, or halfway through its body with `midway`. The
    // server has acted; the client sees a network failure.
    void lose_next(const std::string& path, int times = 1, bool midway = false);
    // Drops every fault not yet served.
    void clear_faults();
    // Holds every request of the path, unanswered, from now on until release(path): a client is
    // kept waiting at a chosen point. wait_held tells when one is waiting (false after `limit`).
    void hold(const std::string& path);
    bool wait_held(const std::string& path, std::chrono::milliseconds limit);
    void release(const std::string& path);
    // Pulls after a cursor below the current log size answer "snapshot_required" from now on,
    // until the device has fetched a snapshot.
    void compact();
    // The most operations one pull page holds (the client asks for 100).
    void set_page_limit(std::size_t limit);

    std::vector<HttpRequest> requests() const { return http_.requests(); }
    std::vector<HttpRequest> requests_for(std::string_view path) const { return http_.requests_for(path); }
    sync_model::state::State state(const std::string& library_id) const;
    std::size_t log_size(const std::string& library_id) const;
    std::optional<std::uint64_t> acked_cursor(const std::string& device_id) const;

    static HttpReply error_reply(int status, const std::string& code, const std::string& message);

private:
    struct Device {
        std::string id;
        std::string name;
        std::string library;
    };
    struct Library {
        std::string id;
        std::string name;
        bool is_default = false;
        std::vector<sync_model::Op> log;
        sync_model::state::State state;
        std::map<std::string, std::uint64_t> top_seq; // per device
        std::size_t compacted = 0;
        // The last playback report: the reporting device and the record without its "device".
        std::string playing_device;
        std::optional<json::Object> now_playing;
        std::optional<json::Object> pause_request;
    };

    HttpReply handle(const HttpRequest& request);
    HttpReply route(const HttpRequest& request);
    const Device* authorise(const HttpRequest& request) const;

    mutable std::mutex mutex_;
    std::map<std::string, Library> libraries_;
    std::vector<std::string> library_order_;
    std::map<std::string, Device> devices_by_token_;
    std::map<std::string, std::string> codes_; // code -> library
    std::map<std::string, std::uint64_t> acks_;
    // Devices that fetched a snapshot: their pulls are served whatever the cursor.
    std::map<std::string, bool> snapshot_taken_;
    std::map<std::string, std::vector<HttpReply>> faults_;
    std::map<std::string, std::vector<bool>> lost_; // per path, whether each loss is midway
    std::set<std::string> held_;                      // paths whose requests wait
    std::map<std::string, int> waiting_;              // requests waiting, per path
    std::condition_variable held_cv_;
    std::size_t page_limit_ = 100;
    std::uint64_t next_id_ = 1;
    std::string default_library_;
    ScriptedServer http_;
};

} // namespace test_support
