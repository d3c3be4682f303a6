#pragma once

// The desktop's file chooser for a journey: a stand-in of the portal on the journey's own
// session bus that answers every open or save request with the file the "user" picks, set by
// the test beforehand, and remembers what it was asked.

#include <sdbus-c++/sdbus-c++.h>

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace journeys {

class FileChooser {
public:
    explicit FileChooser(const std::string& bus_address);
    ~FileChooser();
    FileChooser(const FileChooser&) = delete;
    FileChooser& operator=(const FileChooser&) = delete;

    // The next dialogs answer with this file; none cancels them.
    void pick(std::optional<std::filesystem::path> file);

    struct Asked {
        std::string method; // "OpenFile" or "SaveFile"
        std::string title;
        std::string suggested_name; // SaveFile's current_name
    };
    std::vector<Asked> asked() const;

private:
    void answer(sdbus::Result<sdbus::ObjectPath>&& result, const std::string& method, const std::string& title,
                const std::map<std::string, sdbus::Variant>& options);

    std::unique_ptr<sdbus::IConnection> conn_;
    std::unique_ptr<sdbus::IObject> object_;
    std::vector<std::unique_ptr<sdbus::IObject>> requests_;
    mutable std::mutex mutex_;
    std::optional<std::filesystem::path> pick_;
    std::vector<Asked> asked_;
};

} // namespace journeys
