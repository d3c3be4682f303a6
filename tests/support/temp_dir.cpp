#include "support/temp_dir.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace test_support {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "orbelwick-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    // A thread of the program may still write into the folder as it goes (the record of a damaged
    // file, once its content is read): a file made while the folder was being emptied keeps it,
    // and is removed on the next pass. Such a writer makes a file or two, so a few passes end it.
    for (int pass = 0; pass < 20; ++pass) {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
        if (!std::filesystem::exists(std::filesystem::symlink_status(path_, ec))) return;
    }
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::filesystem::path data_path(const std::string& relative) {
    return std::filesystem::path(ORBELWICK_TEST_DATA) / relative;
}

} // namespace test_support
