#pragma once

// A file written under a random temporary name in its target folder and published by a rename,
// so that readers only ever see complete files. A staged file that is never published is
// deleted when it goes out of scope.

#include "base/error.hpp"
#include "base/file_io.hpp"

#include <filesystem>
#include <string_view>

namespace artwork {

class StagedFile {
public:
    // ".tmp" and six random letters and digits, created exclusively in `dir`.
    [[nodiscard]] static Result<StagedFile> create(const std::filesystem::path& dir);

    StagedFile(StagedFile&& other) noexcept;
    StagedFile& operator=(StagedFile&&) = delete;
    StagedFile(const StagedFile&) = delete;
    ~StagedFile();

    // Writes every byte, then flushes to stable storage. Errors are the plain I/O error.
    [[nodiscard]] Result<void> write_and_flush(std::string_view bytes);
    // Renames over `final_path`, replacing a file there. Errors are the plain I/O error.
    [[nodiscard]] Result<void> publish(const std::filesystem::path& final_path);
    // Deletes the file now (what the destructor does for an unpublished file).
    void drop();

    const std::filesystem::path& path() const { return path_; }

private:
    StagedFile(std::filesystem::path path, base::file_io::Fd fd) : path_(std::move(path)), fd_(std::move(fd)) {}
    std::filesystem::path path_;
    base::file_io::Fd fd_;
    bool done_ = false;
};

} // namespace artwork
