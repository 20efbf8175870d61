/*
 * Runs the controller's `_noteUtility` with copy, export and print actions, and checks both the
 * outside effect and the feedback on screen. The fixture lends its clipboard, scripted dialogs,
 * print recorder and window to a controller made per test, so SetUp has to create the GTK parts
 * first. Copies are read back through another program and exports from a temporary directory. In
 * these cases a finished copy or export shows up as a toast, a refused export as
 * `noteActionMessage`, and a print as neither.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <future>

#include "app/manager/note_export.h"
#include "app/manager/production_home_state.h"
#include "testing/app/manager_dialog_script.h"
#include "testing/app/manager_sync_fixture.h"
#include "testing/core/files.h"
#include "testing/gtk/x11_windows.h"

namespace corvadel::manager {
namespace {

// Keeps every job it is handed: its title and the PDF made for A4.
class RecordingNotePrints final : public platform::PrintService {
 public:
  // Parent and title are recorded before the document is rendered, so a render that throws leaves
  // `pdfs` shorter than `titles`. When all renders finish, the same index in the three vectors
  // belongs to one job.
  Task<bool> print(Gtk::Window* parent, std::string jobTitle, Document document) override {
    parents.push_back(parent);
    titles.push_back(jobTitle);
    pdfs.push_back(co_await document(platform::PrintPageFormat::a4()));
    co_return true;
  }
  std::vector<Gtk::Window*> parents;
  std::vector<std::string> titles;
  std::vector<std::string> pdfs;
};

// Reads in binary so the bytes compare exactly. A file that can't be opened gives an empty string
// rather than an error.
std::string fileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class NoteUtilityTest : public testing::ManagerSyncFixture {
 protected:
  // The base goes first because the clipboard reader needs its executor. GTK must be ready before
  // a widget is built, which is why window and clipboard are optionals filled here and not plain
  // members constructed with the fixture.
  void SetUp() override {
    ManagerSyncFixture::SetUp();
    corvadel::testing::ensureGtk();
    clipboard.emplace(executor);
    window.emplace();
    window->show();
  }
  // The controller receives raw pointers to fixture members, so it must be destroyed before the
  // fixture; the tests keep it in a local.
  std::unique_ptr<ProductionHomeState> makeWithUtilities() {
    ProductionHomeServices services;
    services.executor = &executor;
    services.clock = &clock;
    services.dialogs = &dialogs;
    services.print = &prints;
    services.printParent = &*window;
    services.clipboard = &*clipboard;
    return std::make_unique<ProductionHomeState>(std::move(services));
  }
  // What another program reads from the clipboard, while GTK answers it.
  std::string clipboardAsOthersSeeIt() {
    // xclip asks the owner of the selection for the text, and that owner is this process. Waiting
    // for it on the main thread would stop GTK from answering, so a worker thread waits while the
    // main thread pumps the loop for up to 5000 ms.
    auto reading = std::async(std::launch::async, [] {
      return corvadel::testing::runCommand("xclip -o -selection clipboard").output;
    });
    corvadel::testing::pumpUntil(
        [&] { return reading.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; },
        std::chrono::milliseconds(5000));
    return reading.get();
  }

  std::optional<Gtk::Window> window;
  std::optional<platform::GtkClipboardReader> clipboard;
  RecordingNotePrints prints;
  testing::ManagerScriptedDialogs dialogs;
  // The title has a space, a colon and a hash to exercise the suggested file name; the body has
  // literal asterisks inside bold text and a non-ASCII letter to exercise escaping and encoding.
  LocalNote note{"n1", "Q3 plan: part #2",
                 NoteDocument({NoteBlock("b1", NoteBlockKind::bullet, {NoteRun("Ship *it*", {{"bold", true}})}),
                               NoteBlock("b2", NoteBlockKind::paragraph, {NoteRun("Café")})})};
};

TEST_F(NoteUtilityTest, CopyPutsTheExportOnTheClipboardAndToasts) {
  auto state = makeWithUtilities();
  // The flag is the second argument of `exportNote`: true for Markdown, false for plain text. The
  // order of the cases is also the order of toasts expected below.
  const std::vector<std::pair<std::string, bool>> cases = {{"copy:markdown", true}, {"copy:plain", false}};
  for (const auto& [action, markdown] : cases) {
    run(state->_noteUtility(note, action));
    EXPECT_EQ(clipboardAsOthersSeeIt(), app::exportNote(note, markdown)) << action;
  }
  EXPECT_EQ(toastTexts(*state),
            (std::vector<std::string>{"Markdown copied to clipboard.", "Plain text copied to clipboard."}));
  EXPECT_FALSE(state->noteActionMessage);
}

TEST_F(NoteUtilityTest, ExportWritesANewFileAndRefusesAnExistingOne) {
  auto state = makeWithUtilities();
  const auto fresh = temp.path() / "fresh.md";
  const auto existing = temp.path() / "existing.txt";
  const auto target = temp.path() / "target.txt";
  const auto link = temp.path() / "link.txt";
  { std::ofstream(existing, std::ios::binary) << "keep me"; }
  // The link dangles, since its target is not created. A plain `exists` check follows links and
  // would call this name free, so the case needs the export to look at the link itself.
  std::filesystem::create_symlink(target, link);
  // Answers for the four exports below, in order: a new path, a cancelled dialog, an existing
  // file, and the link.
  dialogs.fileAnswers = {fresh, std::nullopt, existing, link};

  run(state->_noteUtility(note, "export:markdown"));
  EXPECT_EQ(fileBytes(fresh), app::exportNote(note, true)) << "UTF-8 without a byte-order mark";
  // A UTF-8 byte-order mark is three bytes long and would take the place of these three
  // characters.
  EXPECT_EQ(fileBytes(fresh).substr(0, 3), "# Q");
  ASSERT_EQ(dialogs.saved.size(), 1u);
  // Runs of unsuitable characters shrink to one underscore: the colon and space become one, and so
  // do the space and hash.
  EXPECT_EQ(dialogs.saved[0].suggestedName, "Q3_plan_part_2.md");
  ASSERT_EQ(dialogs.saved[0].types.size(), 1u);
  EXPECT_EQ(dialogs.saved[0].types[0].label, "Markdown");
  EXPECT_FALSE(dialogs.saved[0].confirmOverwrite);
  EXPECT_EQ(toastTexts(*state), std::vector<std::string>{"Export saved: " + fresh.string()});

  run(state->_noteUtility(note, "export:plain"));
  EXPECT_EQ(toastTexts(*state).size(), 1u) << "a cancelled dialog does nothing";
  EXPECT_FALSE(state->noteActionMessage);
  EXPECT_EQ(dialogs.saved[1].types[0].label, "Plain text");

  run(state->_noteUtility(note, "export:plain"));
  EXPECT_EQ(state->noteActionMessage, "Note action failed: The selected file already exists. Choose a new name.");
  EXPECT_EQ(fileBytes(existing), "keep me");

  // Cleared so that the message checked next must come from the link case and not from the refusal
  // before it.
  state->noteActionMessage.reset();
  run(state->_noteUtility(note, "export:plain"));
  EXPECT_EQ(state->noteActionMessage, "Note action failed: The selected file already exists. Choose a new name.")
      << "a link is never followed";
  EXPECT_FALSE(std::filesystem::exists(target));
  EXPECT_EQ(toastTexts(*state).size(), 1u);
}

TEST_F(NoteUtilityTest, PrintHandsTheServiceTheTitleAndThePrintableNote) {
  auto state = makeWithUtilities();
  run(state->_noteUtility(note, "print"));
  // An empty title falls back to "Untitled note" as the job title, and a paragraph without runs
  // must still yield a PDF.
  run(state->_noteUtility(LocalNote("n2", "", NoteDocument({NoteBlock("b", NoteBlockKind::paragraph)})), "print"));
  EXPECT_EQ(prints.titles, (std::vector<std::string>{"Q3 plan: part #2", "Untitled note"}));
  ASSERT_EQ(prints.pdfs.size(), 2u);
  EXPECT_EQ(prints.pdfs[0].substr(0, 5), "%PDF-");
  EXPECT_EQ(prints.parents[0], &*window);
  EXPECT_TRUE(state->toasts.empty());
  EXPECT_FALSE(state->noteActionMessage);
}

}  // namespace
}  // namespace corvadel::manager
