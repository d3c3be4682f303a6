/*
 * Plays the desktop portal on a given bus: it claims the portal's name, serves its settings and
 * file chooser interfaces, and settles each dialog without showing one. Calls arrive on the event
 * loop's own thread, where answer() notes the request, takes the current pick and sends the result
 * as a signal from a request object. The test's thread works through pick() and asked(); the mutex
 * guards the two members both threads use.
 */
#include "journeys/harness/file_chooser.hpp"

#include <cctype>

namespace journeys {

namespace {
constexpr const char* service = "org.freedesktop.portal.Desktop";
constexpr const char* path = "/org/freedesktop/portal/desktop";
constexpr const char* chooser = "org.freedesktop.portal.FileChooser";

// A file URI with every byte outside the unreserved set and "/" percent-encoded.
std::string file_uri(const std::filesystem::path& file) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out = "file://";
    for (unsigned char c : file.string()) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}
} // namespace

FileChooser::FileChooser(const std::string& bus_address) {
    conn_ = sdbus::createSessionBusConnectionWithAddress(bus_address);
    // The name is claimed before the object exists, but incoming calls are handled only once the
    // event loop starts, which is why that is the constructor's last step.
    conn_->requestName(service);
    object_ = sdbus::createObject(*conn_, path);
    // Appearance: no preference, as a desktop without the setting answers.
    object_->registerMethod("ReadOne")
        .onInterface("org.freedesktop.portal.Settings")
        .implementedAs([](const std::string&, const std::string&) -> sdbus::Variant {
            throw sdbus::Error("org.freedesktop.portal.Error.NotFound", "no such setting");
        });
    object_->registerSignal("SettingChanged")
        .onInterface("org.freedesktop.portal.Settings")
        .withParameters<std::string, std::string, sdbus::Variant>();
    for (const char* method : {"OpenFile", "SaveFile"}) {
        object_->registerMethod(method).onInterface(chooser).implementedAs(
            [this, method](sdbus::Result<sdbus::ObjectPath>&& result, std::string, std::string title,
                           std::map<std::string, sdbus::Variant> options) {
                answer(std::move(result), method, title, options);
            });
    }
    object_->finishRegistration();
    conn_->enterEventLoopAsync();
}

// The loop must stop before the members go, since a call handled during destruction would use a
// mutex and lists that no longer exist.
FileChooser::~FileChooser() { conn_->leaveEventLoop(); }

void FileChooser::pick(std::optional<std::filesystem::path> file) {
    std::lock_guard lock(mutex_);
    // An answer does not use the pick up; it holds for every dialog until the next call.
    pick_ = std::move(file);
}

std::vector<FileChooser::Asked> FileChooser::asked() const {
    std::lock_guard lock(mutex_);
    return asked_;
}

void FileChooser::answer(sdbus::Result<sdbus::ObjectPath>&& result, const std::string& method, const std::string& title,
                         const std::map<std::string, sdbus::Variant>& options) {
    std::optional<std::filesystem::path> file;
    {
        std::lock_guard lock(mutex_);
        Asked a{method, title, {}};
        if (auto it = options.find("current_name"); it != options.end() && it->second.containsValueOfType<std::string>())
            a.suggested_name = it->second.get<std::string>();
        asked_.push_back(std::move(a));
        // Copied under the lock, so that the bus work below runs without it and a pick made
        // meanwhile counts for the next dialog.
        file = pick_;
    }
    // The request object lives under the caller's unique name; the answer is its Response.
    auto message = object_->getCurrentlyProcessedMessage();
    std::string sender = message ? message->getSender() : "";
    // The portal's rule for request paths: the sender ":1.42" loses its colon and its dot becomes
    // "_", so with the token "abc" the path ends in "/request/1_42/abc". A caller can thus work
    // out the path and listen before it asks.
    if (!sender.empty() && sender[0] == ':') sender.erase(0, 1);
    for (char& c : sender)
        if (c == '.') c = '_';
    std::string token = "t";
    if (auto it = options.find("handle_token"); it != options.end() && it->second.containsValueOfType<std::string>())
        token = it->second.get<std::string>();
    const std::string request_path = std::string(path) + "/request/" + sender + "/" + token;
    auto request = sdbus::createObject(*conn_, request_path);
    request->registerSignal("Response")
        .onInterface("org.freedesktop.portal.Request")
        .withParameters<std::uint32_t, std::map<std::string, sdbus::Variant>>();
    request->finishRegistration();
    // The call returns the path first and the signal follows, the order in which a portal caller
    // expects them.
    result.returnResults(sdbus::ObjectPath(request_path));
    std::map<std::string, sdbus::Variant> results;
    std::vector<std::string> uris;
    if (file) uris.push_back(file_uri(*file));
    results["uris"] = sdbus::Variant(uris);
    // Response code 0 means a file was chosen, 1 that the user cancelled; in the second case the
    // list of addresses is empty.
    request->emitSignal("Response")
        .onInterface("org.freedesktop.portal.Request")
        .withArguments(std::uint32_t(file ? 0 : 1), results);
    // Kept until the chooser goes, because dropping the object would take its path off the bus.
    requests_.push_back(std::move(request));
}

} // namespace journeys
