#pragma once

// The stop flag of the running OPML import. Dropping the holder (the window gone) or stopping
// it (the library left) stops that import: its transfers are cancelled and its answer comes at
// once, instead of feeds being fetched for a library nobody looks at.

#include <atomic>
#include <memory>

namespace desktop {

struct ImportStop {
    std::shared_ptr<std::atomic<bool>> flag;

    ImportStop() = default;
    ImportStop(ImportStop&&) noexcept = default;
    ImportStop& operator=(ImportStop&& other) noexcept {
        if (this != &other) {
            stop();
            flag = std::move(other.flag);
        }
        return *this;
    }
    ImportStop(const ImportStop&) = delete;
    ImportStop& operator=(const ImportStop&) = delete;
    ~ImportStop() { stop(); }

    // A fresh flag for a new import.
    std::shared_ptr<std::atomic<bool>> start() {
        stop();
        flag = std::make_shared<std::atomic<bool>>(false);
        return flag;
    }
    void stop() {
        if (flag) flag->store(true);
    }
};

} // namespace desktop
