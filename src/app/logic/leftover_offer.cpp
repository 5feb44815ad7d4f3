// The offer, shortly after start, to remove what an interrupted free-space wipe left on a local drive.
// Nothing is touched without a yes.
#include "app/logic/formatters.hpp"
#include "app/logic/quillmere_app.hpp"
#include "quillmere/shred.hpp"
#include "quillmere/text.hpp"

namespace quillmere::app {

namespace {

constexpr unsigned DRIVE_TYPE_REMOVABLE = 2;

} // namespace

// Reduces each volume's letter to one capital from A to Z, so "e:" becomes "E". Anything else,
// including an empty letter, is skipped.
std::vector<std::string> QuillmereApp::leftover_letters() const {
    std::vector<std::string> letters;
    if (fixture_path_) {
        return letters; // the picker holds only the image
    }
    for (const VolumeInfo& volume : volumes_) {
        std::string letter = volume.letter;
        if (letter.ends_with(':')) {
            letter.pop_back();
        }
        letter = to_upper_ascii(letter);
        if (letter.size() == 1 && letter[0] >= 'A' && letter[0] <= 'Z') {
            letters.push_back(std::move(letter));
        }
    }
    return letters;
}

// First step of a chain: this side job searches the drives, ask_about_leftovers puts the
// questions, and leftovers_removed reports what the removal did. A running job or a closing window
// ends the offer silently.
void QuillmereApp::offer_leftover_cleanup() {
    if (closing_ || closed_ || runner_.job_alive()) {
        return;
    }
    const std::vector<std::string> letters = leftover_letters();
    if (letters.empty()) {
        return;
    }
    // The worker gets its own copies of the letters and the drive-type function, but only a
    // pointer to the file services, which must outlive it.
    start_side_job("leftovers", [letters, drive_type = services_.drive_type, files = &files()] {
        std::vector<std::string> folders;
        for (const std::string& letter : letters) {
            // Without a drive-type function the type is 0, which matches neither kind, so no
            // folder is searched.
            const unsigned type = drive_type ? drive_type(letter) : 0;
            if (type == DRIVE_TYPE_REMOVABLE || type == platform::DRIVE_TYPE_FIXED) {
                folders.push_back(wipe_folder_for(letter));
            }
        }
        return std::any(find_leftover_wipes(folders, *files));
    });
}

void QuillmereApp::ask_about_leftovers(const std::vector<LeftoverWipe>& found) {
    // Checked again because the search ran in the background, and a job may have started or the
    // window begun to close since then.
    if (closing_ || closed_ || runner_.job_alive()) {
        return;
    }
    std::vector<LeftoverWipe> chosen;
    for (const LeftoverWipe& leftover : found) {
        // Each folder gets its own question, and only those answered yes are passed to the
        // removal.
        if (services_.ask_yes_no("Leftover wipe files", leftover_question(leftover))) {
            chosen.push_back(leftover);
        } else {
            set_status("Left alone: " + leftover.folder + " (" + human_size(leftover.size_bytes) +
                       "). Delete that folder yourself to get the space back.");
        }
    }
    if (chosen.empty()) {
        return;
    }
    set_status("Removing the leftover wipe files...");
    start_side_job("leftover_remove", [chosen, files = &files()] {
        std::vector<std::pair<LeftoverWipe, LeftoverRemoval>> outcomes;
        outcomes.reserve(chosen.size());
        for (const LeftoverWipe& leftover : chosen) {
            // Each removal is paired with its leftover, so the report can name the folder.
            outcomes.emplace_back(leftover, remove_leftover_wipe(leftover, *files));
        }
        return std::any(std::move(outcomes));
    });
}

void QuillmereApp::leftovers_removed(const std::vector<std::pair<LeftoverWipe, LeftoverRemoval>>& outcomes) {
    std::string text;
    for (const auto& [leftover, removal] : outcomes) {
        std::string sentence;
        // An empty problem list is what counts as success; otherwise the problems are joined with
        // semicolons and the freed size is not mentioned.
        if (removal.problems.empty()) {
            sentence = "Removed the leftover wipe files in " + leftover.folder + ": " +
                       human_size(removal.bytes_freed) + " are free again.";
        } else {
            sentence = leftover.folder + ": ";
            for (std::size_t i = 0; i < removal.problems.size(); ++i) {
                sentence += (i > 0 ? "; " : "") + removal.problems[i];
            }
            sentence += ".";
        }
        text += (text.empty() ? "" : " ") + sentence;
    }
    set_status(text);
}

} // namespace quillmere::app
