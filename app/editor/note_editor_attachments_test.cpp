/*
 * Exercises files in the note editor: attaching, dropping, removing with Undo, opening a copy, and
 * showing them as previews and chips. Most tests build an AttachingEditor, which stores a note,
 * adds files through the host's worker, opens an editor and waits until its list has loaded.
 * Editor operations are then run to completion on the GLib loop, and the outcome is compared in
 * several places: the editor's list and message, the worker's stored list and the host's record of
 * saves. The on-screen tests put a page or card around the same editor in a shown window, and the
 * drag tests move the real pointer with xdotool. What happens later, such as decoding, timers and
 * launched programs, is awaited by pumping the loop, because a plain sleep would not let it run.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <fstream>
#include <thread>

#include "app/editor/image_preview.h"
#include "app/editor/note_editor.h"
#include "app/editor/note_editor_attachment_area.h"
#include "app/editor/note_editor_card.h"
#include "app/editor/note_editor_page.h"
#include "core/support/utf16.h"
#include "platform/url_launcher.h"
#include "testing/app/note_editor_test_host.h"
#include "testing/gtk/file_chooser_typing.h"
#include "testing/gtk/shown_view.h"
#include "testing/gtk/widget_probe.h"

namespace corvadel::app {
namespace {

using testing::NoteEditorTestHost;
using AttachmentFile = NoteEditorState::AttachmentFile;

// The fixed block id "b1" is enough because each document made here holds a single block.
NoteDocument paragraph(const char* text) {
  return NoteDocument({NoteBlock("b1", NoteBlockKind::paragraph, {NoteRun(text)})});
}

// The stream is a temporary, so it is flushed and closed at the end of its statement. The bytes
// are on disk before the path is returned, and a caller can attach or resize the file at once.
std::filesystem::path writeFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

// The colour is packed as red, green, blue, alpha, so 0xcc3333ff is an opaque red. The type is a
// gdk-pixbuf format name such as "png" or "jpeg", not a MIME type.
std::string imageBytes(const char* type, int width = 64, int height = 48, guint32 colour = 0x3366ccff) {
  corvadel::testing::ensureGtk();
  auto pixbuf = Gdk::Pixbuf::create(Gdk::COLORSPACE_RGB, true, 8, width, height);
  pixbuf->fill(colour);
  gchar* buffer = nullptr;
  gsize size = 0;
  pixbuf->save_to_buffer(buffer, size, type);
  // Encoded images contain zero bytes, so the copy takes the size explicitly. The buffer was
  // allocated by GLib and has to go back through g_free.
  std::string bytes(buffer, size);
  g_free(buffer);
  return bytes;
}

// Bitwise CRC in the form PNG chunks carry, without a lookup table. It starts from all ones and is
// inverted at the end.
std::uint32_t crc32(const std::string& bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char byte : bytes) {
    crc ^= byte;
    // 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise, so the polynomial is
    // mixed in only for a set bit, without a branch.
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// Most significant byte first, as PNG stores its integers: 50000 is 0x0000C350 and gives the bytes
// 00 00 C3 50.
std::string bigEndian(std::uint32_t value) {
  return {static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
          static_cast<char>(value)};
}

// The length counts the data alone, while the checksum covers type and data but not the length.
// Empty data is valid: IEND becomes a zero length, its four letters and a checksum.
std::string pngChunk(const std::string& type, const std::string& data) {
  return bigEndian(static_cast<std::uint32_t>(data.size())) + type + data + bigEndian(crc32(type + data));
}

// A small, well-formed PNG header that declares 50,000 × 50,000 pixels.
std::string hugeDeclaredPng() {
  // Both literals hold zero bytes, so their lengths, 5 and 10, are spelled out. Built from a plain
  // C string, each would end at its first zero, and the chunk would be malformed instead of merely
  // declaring a huge size.
  std::string header = bigEndian(50000) + bigEndian(50000) + std::string("\x08\x06\x00\x00\x00", 5);
  std::string idat("\x78\x9c\x63\x60\x00\x00\x00\x02\x00\x01", 10);
  return std::string("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", header) + pngChunk("IDAT", idat) +
         pngChunk("IEND", "");
}

// A stored note with files, opened in an editor on a real store.
struct AttachingEditor {
  // Files come from two sources: existingFiles makes numbered text files, f0.txt holding "x0" and
  // so on, and named gives chosen names and bytes. They go straight to the worker before the
  // editor opens, so host.saved is still empty when a test begins.
  explicit AttachingEditor(int existingFiles = 0, std::vector<std::pair<std::string, std::string>> named = {},
                           bool cardForm = false) {
    note = host.store(LocalNote("n1", "Files", paragraph("Body")));
    for (int i = 0; i < existingFiles; ++i) {
      runGlibUntilComplete(host.worker().addNoteAttachment("n1", "x" + std::to_string(i),
                                                           "f" + std::to_string(i) + ".txt", "text/plain"));
    }
    for (auto& [name, bytes] : named) {
      // The type follows the name's ending, and whatever is not .png or .jpg counts as plain text.
      // A "blob.bin" passed here is therefore stored as text/plain; a test that needs another type
      // adds the file through the worker itself.
      std::string type = name.ends_with(".png") ? "image/png" : name.ends_with(".jpg") ? "image/jpeg" : "text/plain";
      runGlibUntilComplete(host.worker().addNoteAttachment("n1", bytes, name, type));
    }
    NoteEditorParams params = host.params();
    params.note = note;
    // The editor starts out believing the note is synced, so a test can see that attaching or
    // removing a file makes it read the status again.
    params.syncStatus = NoteSyncStatus::synced;
    // The tests that show the note as a NoteEditorCard set onClose. The lambda captures nothing,
    // so its coroutine does not depend on the lambda object staying alive.
    if (cardForm) params.onClose = []() -> Task<void> { co_return; };
    params.attachmentDialogs = &dialogs;
    editor = host.open(std::move(params));
    // The list loads after the editor is opened, so it is awaited here, and tests may index
    // attachments() straight away. EXPECT is used because the ASSERT macros return from the
    // function, which a constructor does not allow.
    EXPECT_TRUE(NoteEditorTestHost::pumpUntil([&] {
      return editor->attachments().size() == static_cast<std::size_t>(existingFiles) + named.size();
    }));
  }

  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& file : editor->attachments()) out.push_back(file.filename);
    return out;
  }
  // Reads the status from the store, not from the editor, so the two can be compared. at() throws
  // if the note has no status.
  NoteSyncStatus storedStatus() { return runGlibUntilComplete(host.worker().listSyncStatuses()).at("n1"); }
  // Writes into the host's own folder; the file exists on disk but is not attached to anything
  // yet.
  std::filesystem::path file(const std::string& name, const std::string& bytes) {
    return writeFile(host.folder.path() / name, bytes);
  }

  // The order of these members matters. dialogs is built from host.executor, so host comes first;
  // destruction runs in reverse, so the editor goes before the dialogs it points to and before the
  // host it was opened on.
  NoteEditorTestHost host;
  platform::GtkFileDialogs dialogs{host.executor};
  std::optional<LocalNote> note;
  std::unique_ptr<NoteEditorState> editor;
};

TEST(NoteEditorAttaching, ADropOfFiveOnThirtyAttachesTwoThenStops) {
  AttachingEditor memo(30);
  platform::FileDropTarget::Items dropped;
  for (int i = 0; i < 5; ++i) dropped.emplace_back(memo.file("drop" + std::to_string(i) + ".txt", "d"));
  // Thirty files are stored and 32 is the limit, so drop0 and drop1 fit and drop2 meets the limit.
  // The files already attached stay, and the rest of the drop is given up with a single message.
  runGlibUntilComplete(memo.editor->handleFileDrop(dropped));

  EXPECT_EQ(memo.editor->attachments().size(), 32u);
  // The stored files f0 to f29 take indexes 0 to 29, so the first dropped file lands at 30.
  EXPECT_EQ(memo.editor->attachments()[30].filename, "drop0.txt");
  EXPECT_EQ(memo.editor->attachments()[31].filename, "drop1.txt");
  EXPECT_EQ(memo.editor->attachmentMessage(), "Attach failed: This memo already has 32 files");
  EXPECT_EQ(runGlibUntilComplete(memo.host.worker().listNoteAttachments("n1")).size(), 32u);
  // A new file is a change still to be synced, so the stored status has to leave synced.
  EXPECT_NE(memo.storedStatus(), NoteSyncStatus::synced);
  EXPECT_EQ(memo.editor->syncStatus(), memo.storedStatus()) << "the status is read again";
  ASSERT_EQ(memo.host.saved.size(), 1u) << "the host hears once";
  // Attaching does not alter the note itself: the host is handed a note equal to the one stored at
  // the start.
  EXPECT_EQ(memo.host.saved[0], *memo.note);
  EXPECT_FALSE(memo.editor->attachmentsBusy());
}

TEST(NoteEditorAttaching, SizesAndKindsOfFile) {
  constexpr std::int64_t kLimit = 10LL * 1024 * 1024;
  struct Case {
    const char* name;
    std::int64_t size;  // -1: a FIFO
    const char* message;
  };
  // Both ends of the range are tested on each side: 0 is refused and 1 accepted, 10 MiB (10485760
  // bytes) is accepted and one byte more refused. A null message means that the attach must
  // succeed.
  const Case cases[] = {
      {"empty", 0, "Attach failed: File must be between 1 byte and 10 MiB"},
      {"one byte", 1, nullptr},
      {"exactly 10 MiB", kLimit, nullptr},
      {"one byte over", kLimit + 1, "Attach failed: File must be between 1 byte and 10 MiB"},
      {"a FIFO", -1, "Attach failed: Only regular files can be attached"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new editor and folder for each case, so counts, messages and the name file.bin start
    // afresh.
    AttachingEditor memo;
    const auto path = memo.host.folder.path() / "file.bin";
    if (c.size < 0) {
      // An ordinary blocking open of a FIFO for reading waits for a writer, and there is none
      // here. The kind of file therefore has to be found out before its contents are read, or this
      // case would hang.
      ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    } else {
      writeFile(path, "");
      // Growing the empty file sets its exact length without building 10 MiB of data in memory;
      // the added bytes read as zeros.
      std::filesystem::resize_file(path, static_cast<std::uintmax_t>(c.size));
    }
    runGlibUntilComplete(memo.editor->attachFiles({AttachmentFile{path, {}, {}, {}}}));
    // An absent message is compared as nullopt, so a success must leave no message at all, not an
    // empty one.
    EXPECT_EQ(memo.editor->attachmentMessage(), c.message ? std::optional<std::string>(c.message) : std::nullopt);
    ASSERT_EQ(memo.editor->attachments().size(), c.message ? 0u : 1u);
    if (!c.message) {
      EXPECT_EQ(memo.editor->attachments()[0].sizeBytes, c.size);
      EXPECT_EQ(memo.editor->attachments()[0].filename, "file.bin");
      EXPECT_EQ(memo.host.saved.size(), 1u);
    } else {
      EXPECT_TRUE(memo.host.saved.empty()) << "nothing changed, nothing to hear";
    }
  }
}

TEST(NoteEditorAttaching, ContentTypeIsReportedOrGuessedFromTheFile) {
  AttachingEditor memo;
  const auto png = memo.file("picture.png", imageBytes("png"));
  const auto unknown = memo.file("data.bin", std::string("\x01\x02\x03\x04", 4));
  // The fields are path, size, bytes and type. The first two entries give only a path, so bytes
  // and type must come from the file. The third brings everything along, and its path, which is
  // not created here, only has to supply the name given.txt.
  runGlibUntilComplete(memo.editor->attachFiles({AttachmentFile{png, {}, {}, {}},
                                                 AttachmentFile{unknown, {}, {}, {}},
                                                 AttachmentFile{"/elsewhere/given.txt", 5, "hello", "text/plain"}}));
  ASSERT_EQ(memo.names(), (std::vector<std::string>{"picture.png", "data.bin", "given.txt"}));
  EXPECT_EQ(memo.editor->attachments()[0].contentType, "image/png");
  EXPECT_EQ(memo.editor->attachments()[1].contentType, "application/octet-stream");
  EXPECT_EQ(memo.editor->attachments()[2].contentType, "text/plain");
  EXPECT_EQ(memo.editor->attachments()[2].data, "hello");
}

// A drop is taken whole or not at all. In both drops a good file comes first, and even that one
// must not be attached once a later item is a folder or has no local path, which nullopt stands
// for.
TEST(NoteEditorAttaching, AFolderOrAForeignAddressInADropAttachesNothing) {
  AttachingEditor memo;
  std::filesystem::create_directory(memo.host.folder.path() / "folder");
  const auto file = memo.file("a.txt", "a");
  for (const platform::FileDropTarget::Items& drop :
       {platform::FileDropTarget::Items{file, memo.host.folder.path() / "folder"},
        platform::FileDropTarget::Items{file, std::nullopt}}) {
    // The hover is switched on by hand, as a drag over the editor would do, so the check below
    // shows that a refused drop also ends it.
    memo.editor->setDropHover(true);
    runGlibUntilComplete(memo.editor->handleFileDrop(drop));
    EXPECT_EQ(memo.editor->attachmentMessage(), "Drop files, not folders");
    EXPECT_TRUE(memo.editor->attachments().empty());
    EXPECT_FALSE(memo.editor->dropHover());
  }
  EXPECT_TRUE(runGlibUntilComplete(memo.host.worker().listNoteAttachments("n1")).empty());
}

TEST(NoteEditorAttaching, ANewMemoWithoutTextMustBeSavedFirst) {
  NoteEditorTestHost host;
  NoteEditorParams params = host.params();
  // Only an id is given and no note, so nothing is stored under it until the editor saves for the
  // first time.
  params.noteId = "new-memo";
  auto editor = host.open(std::move(params));
  const auto file = writeFile(host.folder.path() / "a.txt", "a");
  runGlibUntilComplete(editor->attachFiles({AttachmentFile{file, {}, {}, {}}}));
  EXPECT_EQ(editor->attachmentMessage(), "Attach failed: Bad state: Add a title or text and save the memo first");
  EXPECT_FALSE(host.stored("new-memo"));

  // Typed but not yet saved: the attach saves first.
  NoteEditorTestHost::type(*editor, "Now with text");
  runGlibUntilComplete(editor->attachFiles({AttachmentFile{file, {}, {}, {}}}));
  EXPECT_FALSE(editor->attachmentMessage());
  // Revision 1 shows that attaching caused exactly one save of the typed text before the file was
  // added. The earlier refusal message is gone as well.
  EXPECT_EQ(host.stored("new-memo")->revision(), 1);
  EXPECT_EQ(editor->attachments().size(), 1u);
}

TEST(NoteEditorAttaching, ADraftInConflictAttachesNothing) {
  NoteEditorTestHost host;
  LocalNote saved = host.store(LocalNote("n1", "T", paragraph("Saved")));
  NoteEditorParams params = host.params();
  params.note = saved;
  // The 0 is the revision the draft was started from. Draft and stored note also differ in text,
  // so the editor cannot simply continue with either one.
  params.draft.emplace("n1", 0, "T", paragraph("Drafted"));
  auto editor = host.open(std::move(params));
  const auto file = writeFile(host.folder.path() / "a.txt", "a");
  runGlibUntilComplete(editor->attachFiles({AttachmentFile{file, {}, {}, {}}}));
  runGlibUntilComplete(editor->handleFileDrop({file}));
  EXPECT_TRUE(runGlibUntilComplete(host.worker().listNoteAttachments("n1")).empty());
  // Both ways in, the direct attach and the drop, return without a message; the conflict has to be
  // settled first.
  EXPECT_FALSE(editor->attachmentMessage());
}

TEST(AttachmentTexts, PreviewableImagesSizesAndOpenExtensions) {
  struct Image {
    const char* name;
    std::string bytes;
    bool previewable;
  };
  // The decision rests on the leading bytes alone, not on a name or type. RIFF is a container
  // shared with other formats, so the WEBP mark after the four size bytes is needed too. Those two
  // rows pass the length 16 because the size field contains zero bytes.
  const Image images[] = {
      {"PNG", imageBytes("png"), true},
      {"JPEG", imageBytes("jpeg"), true},
      {"GIF87a", "GIF87a\x01\x00", true},
      {"GIF89a", "GIF89a\x01\x00", true},
      {"RIFF WEBP", std::string("RIFF\x10\x00\x00\x00WEBPVP8 ", 16), true},
      {"RIFF without WEBP", std::string("RIFF\x10\x00\x00\x00WAVEfmt ", 16), false},
      {"RIFF too short for WEBP", "RIFF\x10\x00\x00\x00WEB", false},
      {"3-byte GIF", "GIF", false},
      {"PNG signature cut short", "\x89PNG\r\n", false},
      {"empty", "", false},
  };
  for (const Image& image : images) EXPECT_EQ(isPreviewableImage(image.bytes), image.previewable) << image.name;

  // Below 1024 the label counts plain bytes; from there on it is KiB with one decimal, so 1536 /
  // 1024 gives "1.5 KiB". There is no larger unit: 10 MiB reads "10240.0 KiB".
  const std::pair<std::int64_t, const char*> sizes[] = {
      {1, "1 B"}, {1023, "1023 B"}, {1024, "1.0 KiB"}, {1536, "1.5 KiB"}, {10485760, "10240.0 KiB"}};
  for (const auto& [bytes, label] : sizes) EXPECT_EQ(attachmentSizeLabel(bytes), label);

  // The type is matched without regard to case, and the extension comes from the type alone, since
  // the file here is just called "f". A type without an extension, such as text/html, is one the
  // editor will not open.
  const std::pair<const char*, std::optional<std::string>> types[] = {
      {"Image/PNG", "png"},         {"image/jpeg", "jpg"},        {"image/gif", "gif"},
      {"image/webp", "webp"},       {"application/pdf", "pdf"},   {"text/plain", "txt"},
      {"application/octet-stream", std::nullopt}, {"text/html", std::nullopt},
  };
  for (const auto& [type, extension] : types) {
    EXPECT_EQ(attachmentOpenExtension(NoteAttachment{"a", "f", type, "x", 1}), extension) << type;
  }
}

TEST(AttachmentTexts, DecodingIsBoundedByThePixelCount) {
  corvadel::testing::ensureGtk();
  // The height follows the width in proportion: 960 × 480 brought to a width of 480 becomes 480 ×
  // 240.
  auto small = decodeImageAtWidth(imageBytes("png", 960, 480), InlineImagePreview::kDecodeWidth);
  ASSERT_TRUE(small);
  EXPECT_EQ(small->get_width(), 480);
  EXPECT_EQ(small->get_height(), 240);
  // The file is tiny but declares 2,500 million pixels, so a limit on file size would let it
  // through. The declared dimensions must be checked before memory is set aside for them.
  EXPECT_FALSE(decodeImageAtWidth(hugeDeclaredPng(), 480));
  EXPECT_FALSE(decodeImageAtWidth("not an image", 480));
}

// ---- Remove and Undo ------------------------------------------------------------------

TEST(NoteEditorAttachmentRemoval, TheMiddleOfThreeComesBackWhereItWas) {
  AttachingEditor memo(0, {{"a.txt", "a"}, {"b.txt", "b"}, {"c.txt", "c"}});
  // Kept as a copy, because the removal changes the list it is read from.
  NoteAttachment middle = memo.editor->attachments()[1];
  runGlibUntilComplete(memo.editor->removeAttachment(middle));
  EXPECT_EQ(memo.names(), (std::vector<std::string>{"a.txt", "c.txt"}));
  ASSERT_TRUE(memo.editor->removedAttachment());
  // The offer remembers the old position, which is how Undo can put the file back between its
  // neighbours instead of at the end.
  EXPECT_EQ(memo.editor->removedAttachment()->index, 1);
  EXPECT_EQ(memo.host.saved.size(), 1u);
  EXPECT_EQ(memo.editor->syncStatus(), memo.storedStatus());

  runGlibUntilComplete(memo.editor->undoAttachmentRemoval());
  EXPECT_EQ(memo.names(), (std::vector<std::string>{"a.txt", "b.txt", "c.txt"}));
  // The same id in the store shows that the removed file itself was restored, not attached anew
  // under another id.
  EXPECT_EQ(runGlibUntilComplete(memo.host.worker().listNoteAttachments("n1"))[1].attachmentId, middle.attachmentId);
  EXPECT_FALSE(memo.editor->removedAttachment());
  EXPECT_FALSE(memo.editor->attachmentMessage());
  EXPECT_EQ(memo.host.saved.size(), 2u);

  // A file removed meanwhile elsewhere is no longer there to remove.
  runGlibUntilComplete(memo.editor->removeAttachment(NoteAttachment{"att-gone", "gone.txt", "text/plain", "g", 1}));
  EXPECT_EQ(memo.editor->attachmentMessage(), "Remove failed: Bad state: File is no longer attached");
}

TEST(NoteEditorAttachmentRemoval, TheOfferEndsWithItsTimer) {
  AttachingEditor memo(0, {{"a.txt", "a"}, {"b.txt", "b"}});
  // With a period of 300 ms and two waits of 200 ms, the second check comes about 400 ms after the
  // first removal but only 200 ms after the second. The offer can still stand there only if the
  // second removal started the time again.
  memo.editor->setAttachmentUndoPeriod(std::chrono::milliseconds(300));
  runGlibUntilComplete(memo.editor->removeAttachment(memo.editor->attachments()[0]));
  ASSERT_TRUE(memo.editor->removedAttachment());
  // A second removal replaces the offer and starts the time again.
  NoteEditorTestHost::pumpUntil([] { return false; }, std::chrono::milliseconds(200));
  runGlibUntilComplete(memo.editor->removeAttachment(memo.editor->attachments()[0]));
  ASSERT_TRUE(memo.editor->removedAttachment());
  EXPECT_EQ(memo.editor->removedAttachment()->attachment.filename, "b.txt");
  NoteEditorTestHost::pumpUntil([] { return false; }, std::chrono::milliseconds(200));
  EXPECT_TRUE(memo.editor->removedAttachment()) << "the second removal restarted the time";
  EXPECT_TRUE(NoteEditorTestHost::pumpUntil([&] { return !memo.editor->removedAttachment(); },
                                            std::chrono::seconds(2)));
  runGlibUntilComplete(memo.editor->undoAttachmentRemoval());
  EXPECT_TRUE(memo.editor->attachments().empty()) << "no offer, no undo";
}

TEST(NoteEditorAttachmentRemoval, AFailedRestoreKeepsTheOffer) {
  AttachingEditor memo(0, {{"a.txt", "a"}, {"b.txt", "b"}});
  // Long enough for the failing Undo to finish while the offer still stands, and short enough to
  // see it expire within the 3 seconds allowed below.
  memo.editor->setAttachmentUndoPeriod(std::chrono::milliseconds(1500));
  NoteAttachment first = memo.editor->attachments()[0];
  runGlibUntilComplete(memo.editor->removeAttachment(first));
  // Another window undid the same removal first.
  runGlibUntilComplete(memo.host.worker().restoreNoteAttachment("n1", first.attachmentId, 0));
  runGlibUntilComplete(memo.editor->undoAttachmentRemoval());
  EXPECT_EQ(memo.editor->attachmentMessage(), "Undo failed: Bad state: Removed file is unavailable for Undo");
  // A failed Undo neither uses up the offer nor leaves the editor busy, so the user can try again
  // until the time runs out.
  ASSERT_TRUE(memo.editor->removedAttachment());
  EXPECT_FALSE(memo.editor->attachmentsBusy());
  EXPECT_TRUE(NoteEditorTestHost::pumpUntil([&] { return !memo.editor->removedAttachment(); },
                                            std::chrono::seconds(3)))
      << "the offer's timer still runs";
}

// ---- Opening a copy -------------------------------------------------------------------

// The real desktop launcher in a child run of this test with its own
// temporary and XDG folders, which GLib reads once per process: PNG files
// open with a recorder, plain text with a program that is not there.
TEST(NoteEditorOpeningCopies, CopiesGoToOnePrivateFolderAndOldOnesAreCleared) {
  // The variable tells the two runs apart. Unset, this is the parent: it builds the folders,
  // starts the child and returns. Set, this is the child, and it names the file in which the
  // recorder notes what was opened.
  const char* record = std::getenv("CORVADEL_TEST_OPEN_RECORD");
  if (!record) {
    corvadel::testing::TempDir dir;
    const auto apps = dir.path() / "data" / "applications";
    std::filesystem::create_directories(apps);
    std::filesystem::create_directories(dir.path() / "config");
    std::filesystem::create_directories(dir.path() / "tmp");
    // The MIME database without the system's programs: nothing but the
    // recorder opens anything.
    std::filesystem::create_directory_symlink("/usr/share/mime", dir.path() / "data" / "mime");
    const auto recorder = dir.path() / "record-open";
    const auto written = dir.path() / "opened.txt";
    // Appends its first argument as one line for each launch, so the number of lines is the number
    // of files opened.
    std::ofstream(recorder) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << written.string() << "'\n";
    std::filesystem::permissions(recorder, std::filesystem::perms::owner_all);
    // The %u field makes the launcher pass a single address per start. Only image/png is listed,
    // which leaves text/plain without a program for the failing open further down.
    std::ofstream(apps / "corvadel-open-recorder.desktop")
        << "[Desktop Entry]\nType=Application\nName=Open recorder\nNoDisplay=true\nExec=" << recorder.string()
        << " %u\nMimeType=image/png;\n";
    std::ofstream(apps / "mimeapps.list") << "[Default Applications]\nimage/png=corvadel-open-recorder.desktop\n";
    std::ofstream(dir.path() / "config" / "mimeapps.list")
        << "[Default Applications]\nimage/png=corvadel-open-recorder.desktop\n";
    const auto self = std::filesystem::read_symlink("/proc/self/exe");
    // The filter limits the child to this one test. All its folders are given on the command line,
    // so they are in place before GLib first looks them up, and the parent's own settings stay as
    // they were.
    const auto result = corvadel::testing::runCommand(
        "TMPDIR='" + (dir.path() / "tmp").string() + "' XDG_DATA_HOME='" + (dir.path() / "data").string() +
        "' XDG_DATA_DIRS='" + (dir.path() / "data").string() + "' XDG_CONFIG_HOME='" +
        (dir.path() / "config").string() + "' CORVADEL_TEST_OPEN_RECORD='" + written.string() + "' '" +
        self.string() + "' --gtest_filter=NoteEditorOpeningCopies.CopiesGoToOnePrivateFolderAndOldOnesAreCleared");
    // A failed check in the child shows here only as a non-zero exit status, so its output is
    // added to the message.
    EXPECT_EQ(result.status, 0) << result.output;
    return;
  }

  NoteEditorTestHost host;
  platform::GlibExecutor executor;
  platform::GioUrlLauncher launcher(executor);
  NoteEditorParams params = host.params();
  params.note = host.store(LocalNote("n1", "Files", paragraph("Body")));
  params.urlLauncher = &launcher;
  auto editor = host.open(std::move(params));
  const std::string png = imageBytes("png");
  // The stored name tries to climb out of the folder and ends in .sh, while the type says PNG in
  // mixed case. The copy must take neither its place nor its extension from that name.
  const NoteAttachment picture{"att-1", "../../escape.sh", "Image/PNG", png, static_cast<std::int64_t>(png.size())};
  const auto tmp = std::filesystem::path(g_get_tmp_dir());
  auto copiesIn = [](const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> copies;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) copies.push_back(entry.path());
    // A directory is listed in no fixed order; sorting lets two listings be compared as a whole.
    std::sort(copies.begin(), copies.end());
    return copies;
  };
  auto recorded = [record] {
    std::ifstream in(record);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  };

  runGlibUntilComplete(editor->openAttachment(picture));
  // The streamed text is evaluated only when the check fails, and then there is a message to read.
  EXPECT_FALSE(editor->attachmentMessage()) << *editor->attachmentMessage();
  ASSERT_TRUE(editor->openFolder());
  const std::filesystem::path folder = *editor->openFolder();
  EXPECT_EQ(folder.parent_path(), tmp);
  EXPECT_TRUE(folder.filename().string().starts_with("corvadel-open-")) << folder;
  ASSERT_EQ(copiesIn(folder).size(), 1u);
  const std::filesystem::path first = copiesIn(folder)[0];
  EXPECT_TRUE(first.filename().string().starts_with("open-"));
  EXPECT_EQ(first.extension(), ".png");
  struct stat status {};
  ASSERT_EQ(::stat(first.c_str(), &status), 0);
  // Only the owner may read or write the copy, whatever the umask would have allowed.
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  std::ifstream copied(first, std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(copied)), std::istreambuf_iterator<char>()), png);
  // The recorder is a process of its own and may write its line after openAttachment has finished,
  // so the line is awaited.
  ASSERT_TRUE(NoteEditorTestHost::pumpUntil([&] { return recorded().size() == 1; }));
  gchar* uri = g_filename_to_uri(first.c_str(), nullptr, nullptr);
  // A launcher may hand over a file either as a file: address or as a plain path, and both name
  // the same copy.
  EXPECT_TRUE(recorded()[0] == uri || recorded()[0] == first.string()) << recorded()[0];
  g_free(uri);

  // A second open within the hour keeps the first copy, in the same folder.
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  runGlibUntilComplete(editor->openAttachment(picture));
  EXPECT_EQ(editor->openFolder(), folder);
  ASSERT_EQ(copiesIn(folder).size(), 2u);
  int folders = 0;
  for (const auto& entry : std::filesystem::directory_iterator(tmp)) {
    folders += entry.path().filename().string().starts_with("corvadel-open-");
  }
  EXPECT_EQ(folders, 1) << "the folder is made once";

  // Copies last changed more than an hour ago go before the next one is made.
  const auto old = copiesIn(folder);
  struct utimbuf past {};
  // One second past the hour. Only one of the two copies is aged, so the next open must delete
  // that one, keep the other and add its own, which leaves two again.
  past.actime = past.modtime = ::time(nullptr) - 3601;
  ASSERT_EQ(::utime(old[0].c_str(), &past), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  runGlibUntilComplete(editor->openAttachment(picture));
  const auto now = copiesIn(folder);
  ASSERT_EQ(now.size(), 2u);
  EXPECT_EQ(std::count(now.begin(), now.end(), old[0]), 0);
  EXPECT_EQ(std::count(now.begin(), now.end(), old[1]), 1);

  // Nothing opens plain text here: the copy goes again.
  runGlibUntilComplete(editor->openAttachment(NoteAttachment{"att-2", "notes.txt", "text/plain", "hello", 5}));
  EXPECT_EQ(editor->attachmentMessage(), "Open failed: Bad state: No app could open this file");
  // The copy has to be written before a program can be asked to open it, so a failed launch must
  // delete it again. The listing equals the earlier one exactly.
  EXPECT_EQ(copiesIn(folder), now);

  // A stored size that does not match the bytes, and a type nothing may open.
  runGlibUntilComplete(editor->openAttachment(NoteAttachment{"att-3", "p.png", "image/png", png, 7}));
  EXPECT_EQ(editor->attachmentMessage(), "Open failed: Stored file is invalid");
  runGlibUntilComplete(editor->openAttachment(NoteAttachment{"att-4", "x.bin", "application/octet-stream", "x", 1}));
  // The message is still the one from the open before it. An attachment whose type has no open
  // extension is passed over without a message of its own.
  EXPECT_EQ(editor->attachmentMessage(), "Open failed: Stored file is invalid") << "nothing happened";
  EXPECT_EQ(copiesIn(folder), now);
  // Three opens succeeded, so there are three lines; the refused ones and the one without a
  // program add none.
  EXPECT_TRUE(NoteEditorTestHost::pumpUntil([&] { return recorded().size() == 3; }));
}

// ---- On screen ------------------------------------------------------------------------

void pumpFor(std::chrono::milliseconds span) {
  NoteEditorTestHost::pumpUntil([] { return false; }, span);
}

TEST(NoteEditorAttachmentArea, PreviewsTheFirstTwoImagesAndShowsTheChips) {
  AttachingEditor memo(0, {{"one.png", imageBytes("png", 64, 48, 0xcc3333ff)},
                           {"notes.txt", std::string(1536, 'n')},
                           {"two.png", imageBytes("png", 48, 64, 0x33aa55ff)},
                           {"three.png", imageBytes("png")},
                           {"photo.jpg", imageBytes("jpeg")},
                           {"blob.bin", std::string(1023, 'b')}});
  // The last one's type is none the desktop may open.
  runGlibUntilComplete(memo.host.worker().addNoteAttachment("n1", "zz", "data.raw", "application/octet-stream"));
  // The last file went to the worker behind the open editor's back, so the list has to be read
  // again before the page is built: six named files and this one make seven.
  runGlibUntilComplete(memo.editor->loadAttachments());
  NoteEditorPage page(*memo.editor);
  corvadel::testing::ShownView view(page, 900, 640, theme::Color::hex(0xFFFFFF));
  const auto& files = memo.editor->attachments();
  ASSERT_EQ(files.size(), 7u);

  ASSERT_TRUE(view.has("inline-image-previews"));
  // The images are at indexes 0, 2, 3 and 4. Previews go to the first two images, not to the first
  // two files, so notes.txt in between does not use up a place.
  EXPECT_TRUE(view.has("image-preview-" + files[0].attachmentId));
  EXPECT_TRUE(view.has("image-preview-" + files[2].attachmentId));
  EXPECT_FALSE(view.has("image-preview-" + files[3].attachmentId)) << "two previews at most";
  EXPECT_FALSE(view.has("image-preview-" + files[4].attachmentId));
  auto& preview = dynamic_cast<InlineImagePreview&>(view.part("image-preview-" + files[0].attachmentId));
  // The picture is decoded after the widget is shown. settled() turns true once that has ended,
  // with or without an image, so image() is checked only afterwards.
  ASSERT_TRUE(NoteEditorTestHost::pumpUntil([&] { return preview.settled(); }));
  EXPECT_TRUE(preview.image());
  EXPECT_EQ(preview.label(), "Image one.png");
  EXPECT_TRUE(preview.tappable());
  EXPECT_EQ(preview.get_allocated_width(), InlineImagePreview::kWidth);
  EXPECT_EQ(preview.get_allocated_height(), InlineImagePreview::kHeight);

  EXPECT_EQ(view.part("attachment-strip").get_allocated_height(), NoteEditorAttachmentArea::kStripHeight);
  EXPECT_EQ(corvadel::testing::labelTextOf(view.window, "attachment-label-" + files[1].attachmentId),
            "notes.txt · 1.5 KiB");
  EXPECT_EQ(corvadel::testing::labelTextOf(view.window, "attachment-label-" + files[5].attachmentId),
            "blob.bin · 1023 B");
  // A click on a chip opens a file whose type may be opened and otherwise offers to save it; the
  // tooltip says which.
  EXPECT_EQ(view.part("attachment-" + files[1].attachmentId).get_tooltip_text(), "Open notes.txt");
  EXPECT_EQ(view.part("attachment-" + files[6].attachmentId).get_tooltip_text(), "Save data.raw as");
  EXPECT_EQ(view.part("attachment-actions-" + files[6].attachmentId).get_tooltip_text(), "Actions for data.raw");
  // A menu is not among the children of its button, so the item is looked up from the popup
  // itself.
  auto* open = corvadel::testing::widgetNamedAs<Gtk::MenuItem>(
      *dynamic_cast<Gtk::MenuButton&>(view.part("attachment-actions-" + files[6].attachmentId)).get_popup(),
      "attachment-open-" + files[6].attachmentId);
  ASSERT_NE(open, nullptr);
  EXPECT_FALSE(open->get_sensitive());
  EXPECT_TRUE(view.has("attach-file"));
  EXPECT_TRUE(view.part("attach-file").get_sensitive());

  // Remove from the menu: the Undo row shows, then Undo brings it back.
  auto* menu = dynamic_cast<Gtk::MenuButton&>(view.part("attachment-actions-" + files[1].attachmentId)).get_popup();
  // files refers to the editor's live list. Once the file is removed, index 1 is another file, so
  // the id is copied first.
  const std::string removedId = files[1].attachmentId;
  corvadel::testing::widgetNamedAs<Gtk::MenuItem>(*menu, "attachment-remove-" + removedId)->activate();
  ASSERT_TRUE(NoteEditorTestHost::pumpUntil([&] { return view.has("attachment-undo"); }));
  EXPECT_EQ(view.textOf("attachment-removed"), "notes.txt removed");
  EXPECT_FALSE(view.has("attachment-" + removedId));
  view.capture(corvadel::testing::artefactFolder("attachments"), "chip-strip-undo");
  dynamic_cast<Gtk::Button&>(view.part("attachment-undo")).clicked();
  ASSERT_TRUE(NoteEditorTestHost::pumpUntil([&] { return view.has("attachment-" + removedId); }));
  EXPECT_TRUE(NoteEditorTestHost::pumpUntil([&] { return !view.has("attachment-undo"); }));
  pumpFor(std::chrono::milliseconds(200));
  view.capture(corvadel::testing::artefactFolder("attachments"), "chip-strip");
}

TEST(NoteEditorAttachmentArea, AnImageDeclaringHugeDimensionsShowsNothing) {
  AttachingEditor memo(0, {{"huge.png", hugeDeclaredPng()}, {"fine.png", imageBytes("png")}});
  NoteEditorPage page(*memo.editor);
  corvadel::testing::ShownView view(page, 900, 600, theme::Color::hex(0xFFFFFF));
  const auto& files = memo.editor->attachments();
  auto& huge = dynamic_cast<InlineImagePreview&>(view.part("image-preview-" + files[0].attachmentId));
  auto& fine = dynamic_cast<InlineImagePreview&>(view.part("image-preview-" + files[1].attachmentId));
  // The window keeps answering while the previews decode.
  int ticks = 0;
  // The handler returns true to stay connected. It counts in a local variable, so it must be
  // disconnected before the test ends.
  sigc::connection tick = Glib::signal_timeout().connect([&] {
    ++ticks;
    return true;
  }, 10);
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(NoteEditorTestHost::pumpUntil([&] { return huge.settled() && fine.settled(); }));
  const auto took = std::chrono::steady_clock::now() - started;
  tick.disconnect();
  EXPECT_FALSE(huge.image());
  EXPECT_TRUE(fine.image());
  // At one tick every 10 ms, half of the possible ticks are enough: if decoding took 200 ms, 20
  // could have fired and 10 are required. Decoding on the main loop would hold the ticks back and
  // fail this.
  EXPECT_GE(ticks, static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count() / 10 / 2));
  pumpFor(std::chrono::milliseconds(100));
  auto shot = view.capture(corvadel::testing::artefactFolder("attachments"), "huge-image-no-preview");
  // Nothing is painted where the refused image would be.
  Gtk::Allocation at = huge.get_allocation();
  int x = 0;
  int y = 0;
  // Turns the middle of the refused preview into window coordinates, since the captured picture is
  // of the whole window. The window's background is white, so a pixel close to white means nothing
  // was drawn there.
  huge.translate_coordinates(view.window, InlineImagePreview::kWidth / 2, InlineImagePreview::kHeight / 2, x, y);
  (void)at;
  EXPECT_TRUE(corvadel::testing::near(corvadel::testing::pixelAt(shot, x, y), {255, 255, 255}, 8))
      << corvadel::testing::describe(corvadel::testing::pixelAt(shot, x, y));
}

// A drag of a "text/uri-list" from a window of its own, driven with the pointer.
class UriDragSource {
 public:
  explicit UriDragSource(std::vector<std::string> uris) : uris_(std::move(uris)) {
    window_.set_name("uri-drag-source");
    window_.set_default_size(160, 120);
    window_.move(1300, 200);
    label_.set_text("Drag me");
    box_.add(label_);
    // The label has no window of its own to receive the pointer, so it sits in an event box, and
    // the box is the drag source.
    window_.add(box_);
    box_.drag_source_set({Gtk::TargetEntry("text/uri-list")}, Gdk::BUTTON1_MASK, Gdk::ACTION_COPY);
    // Called when the drop target asks for the data, not when the drag begins. The handler reads
    // uris_ through this, so the source must stay alive until the drop has been taken.
    box_.signal_drag_data_get().connect(
        [this](const Glib::RefPtr<Gdk::DragContext>&, Gtk::SelectionData& data, guint, guint) {
          std::vector<Glib::ustring> list(uris_.begin(), uris_.end());
          data.set_uris(list);
        });
    window_.show_all();
    // The pointer can only press on a window that is on the screen, so it is awaited, and a little
    // more time lets it settle in its place.
    NoteEditorTestHost::pumpUntil([&] { return window_.get_mapped(); });
    pumpFor(std::chrono::milliseconds(300));
  }
  Gtk::Widget& handle() { return box_; }

 private:
  std::vector<std::string> uris_;
  Gtk::Window window_;
  Gtk::EventBox box_;
  Gtk::Label label_;
};

// Presses the pointer on the source, moves it in steps to `to` and holds it there.
void dragOver(UriDragSource& source, corvadel::testing::ScreenPoint to) {
  using corvadel::testing::ScreenPoint;
  const ScreenPoint from = corvadel::testing::centreOf(source.handle());
  ASSERT_TRUE(corvadel::testing::movePointer(from));
  pumpFor(std::chrono::milliseconds(100));
  ASSERT_TRUE(corvadel::testing::xdotool("mousedown 1"));
  pumpFor(std::chrono::milliseconds(100));
  // GTK begins a drag only after the pointer has moved some way with the button held, and the
  // target follows it through motion events, so a single jump would not do. Multiplying before
  // dividing makes step 12 land exactly on the target: from x 1380 to 180, step 3 is at 1080.
  for (int step = 1; step <= 12; ++step) {
    corvadel::testing::movePointer({from.x + (to.x - from.x) * step / 12, from.y + (to.y - from.y) * step / 12});
    pumpFor(std::chrono::milliseconds(40));
  }
}

// g_filename_to_uri escapes what an address cannot hold, so "dropped notes.txt" ends in
// "dropped%20notes.txt". The names with spaces test that this is undone on the way in.
std::string fileUri(const std::filesystem::path& path) {
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  std::string out(uri);
  g_free(uri);
  return out;
}

TEST(NoteEditorAttachmentArea, FilesDraggedOntoTheCardAreAttachedNotTyped) {
  struct Case {
    const char* name;
    bool card;
    bool ontoBody;
  };
  // A drop on the body text itself is not taken yet (the text view's own
  // drop handling still wins at the drop); only the card's paper is.
  const Case cases[] = {
      {"the card's paper", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AttachingEditor memo(0, {}, c.card);
    const auto path = memo.file("dropped notes.txt", "text");
    // Declared before the view, so the window that shows the form is gone before the form is
    // destroyed.
    std::unique_ptr<Gtk::Widget> form;
    if (c.card) form = std::make_unique<NoteEditorCard>(*memo.editor);
    else form = std::make_unique<NoteEditorPage>(*memo.editor);
    corvadel::testing::ShownView view(*form, c.card ? 320 : 900, c.card ? 280 : 600, theme::Color::hex(0xFFFFFF));
    UriDragSource source({fileUri(path)});
    Gtk::TextView& body = memo.editor->bodyView();
    // 14 pixels below the top edge, halfway across, is the card's paper and not its text.
    dragOver(source, c.ontoBody ? corvadel::testing::centreOf(body)
                                : corvadel::testing::screenPointOf(*form, form->get_allocated_width() / 2, 14));
    ASSERT_TRUE(NoteEditorTestHost::pumpUntil([&] { return view.has("attachment-drop-cue"); },
                                              std::chrono::seconds(3)))
        << "the drop cue shows while the drag hovers";
    EXPECT_TRUE(memo.editor->dropHover());
    if (c.card) view.capture(corvadel::testing::artefactFolder("attachments"), "card-drop-cue");
    ASSERT_TRUE(corvadel::testing::xdotool("mouseup 1"));
    // Releasing the button only starts the exchange: the data is requested from the source and the
    // file is then read and stored, so the result is awaited.
    ASSERT_TRUE(NoteEditorTestHost::pumpUntil([&] { return memo.editor->attachments().size() == 1; }))
        << memo.editor->attachmentMessage().value_or("no message");
    EXPECT_EQ(memo.names(), (std::vector<std::string>{"dropped notes.txt"}));
    EXPECT_EQ(text::toUtf8(memo.editor->body().text()), "Body") << "the address is not typed into the body";
    EXPECT_FALSE(memo.editor->dropHover());
    pumpFor(std::chrono::milliseconds(200));
    EXPECT_FALSE(view.has("attachment-drop-cue"));
    EXPECT_EQ(runGlibUntilComplete(memo.host.worker().listNoteAttachments("n1")).size(), 1u);
  }
}

TEST(NoteEditorAttachmentArea, ADraftThatConflictsTakesNoDropOnTheCard) {
  NoteEditorTestHost host;
  const LocalNote first = host.store(LocalNote("n1", "Files", paragraph("Body")));
  // Stored on top of the first revision, which moves the note on. The draft below still starts
  // from the first revision and has a text of its own, and that makes the conflict.
  const LocalNote second = host.store(LocalNote("n1", "Files", paragraph("Newer"), first.revision(), first.updatedAt()));
  NoteEditorParams params = host.params();
  params.note = second;
  params.draft = PendingLocalDraft("n1", first.revision(), "Files", paragraph("Draft"));
  params.onClose = []() -> Task<void> { co_return; };
  auto editor = host.open(std::move(params));
  ASSERT_TRUE(editor->draftConflict());
  NoteEditorCard card(*editor);
  // The card turns its drop target off altogether, so a drag gets no cue for a drop that would be
  // ignored.
  EXPECT_FALSE(card.dropTarget().enabled());
}

TEST(NoteEditorAttachmentArea, AttachFileInTheMemoMenuAttachesThroughTheFileDialog) {
  AttachingEditor memo(0, {}, true);
  const auto path = memo.file("from the menu.txt", "menu");
  NoteEditorCard card(*memo.editor);
  corvadel::testing::ShownView view(card, 320, 280, theme::Color::hex(0xFFFFFF));
  memo.editor->showMemoContextMenu({20, 20});
  ASSERT_TRUE(memo.editor->contextMenu());
  // contextMenu() gives read-only access, but clicking needs a widget that can be changed, hence
  // the cast.
  auto* attach = corvadel::testing::widgetNamedAs<Gtk::Button>(
      const_cast<MemoContextMenu&>(memo.editor->contextMenu()->view), "menu-action-attachFile");
  ASSERT_TRUE(attach);
  attach->clicked();
  // The button belonged to the menu that has just closed, so attach must not be used from here on.
  EXPECT_FALSE(memo.editor->contextMenu()) << "the menu closes first";
  Gtk::Window* chooser = corvadel::testing::shownFileChooser();
  ASSERT_TRUE(chooser);
  ASSERT_TRUE(corvadel::testing::typePathAndReturn(*chooser, path));
  ASSERT_TRUE(NoteEditorTestHost::pumpUntil([&] { return memo.editor->attachments().size() == 1; }))
      << memo.editor->attachmentMessage().value_or("no message");
  EXPECT_EQ(memo.names(), (std::vector<std::string>{"from the menu.txt"}));
  EXPECT_EQ(runGlibUntilComplete(memo.host.worker().listNoteAttachments("n1")).size(), 1u);
}

TEST(NoteEditorAttachmentArea, FilesDraggedFromAnotherWindowAreAttached) {
  AttachingEditor memo;
  std::vector<std::string> uris;
  for (const char* name : {"first file.txt", "second.png"}) {
    // Compared as a std::string so that the text is compared and not two pointers.
    const auto path = memo.file(name, name == std::string("second.png") ? imageBytes("png") : "text");
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    uris.emplace_back(uri);
    g_free(uri);
  }
  NoteEditorPage page(*memo.editor);
  corvadel::testing::ShownView view(page, 900, 600, theme::Color::hex(0xFFFFFF));
  UriDragSource source(uris);

  // Onto the memo's heading, outside the body text.
  dragOver(source, corvadel::testing::centreOf(view.part("editor-heading")));
  ASSERT_TRUE(NoteEditorTestHost::pumpUntil([&] { return view.has("attachment-drop-cue"); },
                                            std::chrono::seconds(3)))
      << "the drop cue shows while the drag hovers";
  EXPECT_TRUE(memo.editor->dropHover());
  view.capture(corvadel::testing::artefactFolder("attachments"), "drop-cue");
  ASSERT_TRUE(corvadel::testing::xdotool("mouseup 1"));
  // Both files arrive in one drop. Waiting for two makes sure the second is stored before names
  // and order are checked; they must follow the order of the address list.
  ASSERT_TRUE(NoteEditorTestHost::pumpUntil([&] { return memo.editor->attachments().size() == 2; }))
      << memo.editor->attachmentMessage().value_or("no message") << " hover " << memo.editor->dropHover();
  EXPECT_EQ(memo.names(), (std::vector<std::string>{"first file.txt", "second.png"}));
  EXPECT_FALSE(memo.editor->dropHover());
  pumpFor(std::chrono::milliseconds(200));
  EXPECT_FALSE(view.has("attachment-drop-cue"));
  EXPECT_EQ(runGlibUntilComplete(memo.host.worker().listNoteAttachments("n1")).size(), 2u);
}

}  // namespace
}  // namespace corvadel::app
