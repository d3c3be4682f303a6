/*
 * Reads the message chain from its back, where the outermost context sits; an error without
 * messages gives empty text.
 */
#include "base/error.hpp"

namespace base {

const std::string& Error::message() const {
    static const std::string empty;
    return messages_.empty() ? empty : messages_.back();
}

std::string Error::full() const {
    std::string out;
    for (auto it = messages_.rbegin(); it != messages_.rend(); ++it) {
        if (!out.empty()) out += ": ";
        out += *it;
    }
    return out;
}

} // namespace base
