#include "desktop/library/opml_prompts.hpp"

#include "base/numeric.hpp"
#include "base/unicode.hpp"
#include "desktop/frame/library_load.hpp"
#include "desktop/frame/reload.hpp"
#include "desktop/frame/status_line.hpp"
#include "desktop/library/artwork.hpp"
#include "desktop/library/library_edits.hpp"

#include <fmt/format.h>

namespace desktop {

namespace {
const std::vector<ui::FileFilter> opml_filters = {{"OPML files", {"*.opml", "*.xml"}}};

// Titles come from the file: on one line, and no longer than the status line has room for.
std::string shown_title(std::string_view title) {
    constexpr std::size_t most_scalars = 80;
    std::string out;
    std::size_t scalars = 0;
    for (auto word : base::unicode::split_white_space(title)) {
        if (word.empty()) continue;
        if (!out.empty()) {
            out.push_back(' ');
            ++scalars;
        }
        for (std::size_t pos = 0; pos < word.size();) {
            const std::size_t start = pos;
            (void)base::unicode::decode_at(word, pos);
            if (scalars == most_scalars) return out + "…";
            out.append(word.substr(start, pos - start));
            ++scalars;
        }
    }
    return out;
}

std::string summary_text(const subscription_tools::OpmlImportSummary& s) {
    std::string text = fmt::format("Subscriptions: {} added, {} already subscribed, {} failed.", s.added,
                                   s.already_subscribed, s.failed);
    if (s.skipped > 0) text += fmt::format(" {} skipped.", base::counted(s.skipped, "duplicate or invalid outline", "duplicate or invalid outlines"));
    // Why feeds failed: the first one's reason stands for the rest, which often share it.
    if (s.first_failure)
        text += fmt::format(" First failure: {}: {}.", shown_title(s.first_failure->title), s.first_failure->reason);
    return text;
}
} // namespace

std::optional<std::filesystem::path> export_start_folder(const theme::Environment& env) {
    // The profile folder is USERPROFILE on Windows; here it is the home folder.
    for (const char* name : {"USERPROFILE", "HOME"}) {
        if (!env) break;
        if (auto value = env(name); value && !value->empty()) return std::filesystem::path(*value);
    }
    return std::nullopt;
}

void prompt_export_opml(Desktop& d, DesktopCx& cx) {
    ui::SaveDialogOptions options;
    options.title = "Export subscriptions (OPML)";
    options.directory = export_start_folder(d.deps.environment).value_or(std::filesystem::path());
    options.suggested_name = subscription_tools::default_export_name;
    options.filters = opml_filters;
    // The library is the one in view now, whatever is open when the dialog answers.
    cx.app().platform().prompt_for_save(options, [weak = cx.weak_view(), db_path = d.db_path](auto answer) {
        weak.update([&](Desktop& d, DesktopCx& cx) { export_dialog_answered(d, db_path, std::move(answer), cx); });
    });
}

void export_dialog_answered(Desktop& d, const std::filesystem::path& database_path,
                            Result<std::vector<std::filesystem::path>> answer, DesktopCx& cx) {
    if (!answer) {
        push_error(d, "Export OPML", answer.error());
        cx.notify();
        return;
    }
    if (answer->empty()) return; // cancelled
    const std::filesystem::path chosen = answer->front();
    auto sender = d.opml.sender();
    worker::Job job;
    job.run = [sender, database_path, chosen] {
        (void)sender.send(worker::OpmlExported{subscription_tools::write_opml_file(database_path, chosen)});
    };
    job.fail = [sender](Error error) { (void)sender.send(worker::OpmlExported{base::fail(std::move(error))}); };
    (void)worker::launch(d.deps.spawn, std::move(job));
}

void prompt_import_opml(Desktop& d, DesktopCx& cx) {
    if (refuse_while_damaged(d, cx)) return;
    ui::OpenDialogOptions options;
    options.title = "Import subscriptions (OPML)";
    options.filters = opml_filters;
    options.multiple = false;
    cx.app().platform().prompt_for_open(options, [weak = cx.weak_view()](auto answer) {
        weak.update([&](Desktop& d, DesktopCx& cx) { import_dialog_answered(d, std::move(answer), cx); });
    });
}

void import_dialog_answered(Desktop& d, Result<std::vector<std::filesystem::path>> answer, DesktopCx& cx) {
    if (!answer) {
        push_error(d, "Import OPML", answer.error());
        cx.notify();
        return;
    }
    if (answer->empty()) return; // cancelled
    if (d.opml_import_running) return; // one import at a time; this file is dropped
    d.opml_import_running = true;
    d.status.error.reset();
    set_notice(d, "Importing subscriptions…");
    cx.notify();
    const std::filesystem::path chosen = answer->front();
    auto sender = d.opml.sender();
    worker::Job job;
    job.run = [sender, database_path = d.db_path, chosen, stop = d.opml_import_stop.start()] {
        (void)sender.send(worker::OpmlImported{
            subscription_tools::import_opml_file(database_path, chosen, subscription_tools::import_parallel_fetches,
                                                 stop.get()),
            database_path});
    };
    job.fail = [sender, database_path = d.db_path](Error error) {
        (void)sender.send(worker::OpmlImported{base::fail(std::move(error)), database_path});
    };
    (void)worker::launch(d.deps.spawn, std::move(job));
}

void apply_opml_result(Desktop& d, worker::OpmlResult result, DesktopCx& cx) {
    if (auto* exported = std::get_if<worker::OpmlExported>(&result)) {
        if (exported->outcome) {
            d.status.error.reset();
            set_notice(d, fmt::format("Exported subscriptions to {}.", exported->outcome->string()));
        } else {
            push_error(d, "Export OPML", exported->outcome.error());
        }
        cx.notify();
        return;
    }
    auto& imported = std::get<worker::OpmlImported>(result);
    d.opml_import_running = false;
    if (imported.database_path != d.db_path) {
        // The library was left, which stopped the import: its answer is not this library's.
        if (d.status.notice == "Importing subscriptions…") d.status.notice.reset();
        cx.notify();
        return;
    }
    if (auto reloaded = reload_library(d); !reloaded) push_error(d, "Reload subscriptions", reloaded.error());
    if (imported.outcome) {
        set_notice(d, summary_text(*imported.outcome));
        // The new subscriptions are the account's too: the next sync run pushes them soon, as
        // after a show added by its address, not only at the next interval.
        if (imported.outcome->added > 0) mark_local_change(d);
    } else {
        // "Importing subscriptions…" would go on saying that it imports.
        d.status.notice.reset();
        push_error(d, "Import OPML", imported.outcome.error());
    }
    // New shows: every artwork is worth another look.
    d.artwork_covered_ids.clear();
    d.artwork_full_pass_wanted = true;
    d.artwork_needs_pass_wanted = true;
    start_artwork_caching(d);
    cx.notify();
}

} // namespace desktop
