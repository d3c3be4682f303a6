#pragma once

// An audio worker thread that does nothing but wait for its Shutdown command: what a test needs
// to see when, and in what order, the desktop shuts the worker down.
//
//     auto worker = std::make_shared<AudioWorkerStandIn>();
//     worker->on_shutdown = [] { /* the worker's last write */ };
//     f.start_player = worker->starter();

#include "base/channel.hpp"
#include "base/error.hpp"
#include "player/player.hpp"

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>

namespace desktop::testing {

struct AudioWorkerStandIn {
    // Runs on the worker thread when Shutdown arrives, before the worker ends.
    std::function<void()> on_shutdown;
    // Set when the worker thread has ended.
    std::shared_future<void> ended;

    auto starter() {
        return [this](const std::filesystem::path&, std::shared_ptr<player::SyncGate> gate) -> Result<player::PlayerHandle> {
            auto [tx, rx] = base::make_channel<player::PlayerCommand>();
            auto finished = std::make_shared<std::promise<void>>();
            auto ended_promise = std::make_shared<std::promise<void>>();
            ended = ended_promise->get_future().share();
            std::future<void> finished_future = finished->get_future();
            std::thread worker([rx = std::move(rx), finished, ended_promise, hook = on_shutdown]() mutable {
                player::PlayerCommand command;
                while (rx.recv(command) == base::RecvStatus::Value && command.kind != player::PlayerCommand::Kind::Shutdown) {
                }
                if (hook) hook();
                finished->set_value();
                ended_promise->set_value();
            });
            return player::PlayerHandle(std::move(tx), std::make_shared<player::SharedSnapshot>(), std::move(worker),
                                        std::move(finished_future), std::make_shared<player::WorkerStop>(), std::move(gate));
        };
    }
};

} // namespace desktop::testing
