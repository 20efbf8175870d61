// The JSON reader against the two ways it could be built: nlohmann's own
// parser (the reader as it was), nlohmann's SAX interface feeding a tree
// builder with a depth bound and an index of keys, and simdjson (the reader
// now). Times the stored note records of a large store, an object of many
// keys and deep nesting. Figures only; nothing is asserted.
//
//   json_bench [notes = 15000]
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/document/local_note.h"
#include "core/support/errors.h"
#include "core/support/json.h"
#include "core/support/utf16.h"
#include "testing/core/hostile_json.h"

namespace {

using namespace corvadel;
using Clock = std::chrono::steady_clock;

// nlohmann's parser with no tree of its own: values go straight into a tree
// built here, with keys looked up through an index so that many keys stay
// linear, and nesting refused past the bound.
class SaxBuilder : public nlohmann::json_sax<Json> {
 public:
  // Each handler's result tells the parser whether to go on; `false` ends the parse and makes
  // `sax_parse` return false. Scalars go straight to `put`.
  bool null() override { return put(Json(nullptr)); }
  bool boolean(bool value) override { return put(Json(value)); }
  bool number_integer(number_integer_t value) override { return put(Json(value)); }
  bool number_unsigned(number_unsigned_t value) override { return put(Json(value)); }
  bool number_float(number_float_t value, const string_t&) override { return put(Json(value)); }
  bool string(string_t& value) override { return put(Json(std::move(value))); }
  // JSON text has no binary values, so this event is refused.
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { return open(Json::object()); }
  // The key waits in the object's frame until its value is complete. If that value is a container,
  // the key stays here while the inner frames come and go above it.
  bool key(string_t& value) override {
    frames_.back().key = std::move(value);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(Json::array()); }
  bool end_array() override { return close(); }
  // Reports failure by result, not by exception; `parseThroughSax` turns it into a `FormatError`.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

  // Moves the tree out, so it is good for one call, after a parse that succeeded.
  Json take() { return std::move(root_); }

 private:
  // One container still being filled. `key` is the object key waiting for its value, and `index`
  // maps each key to its position in the object's entries; arrays use neither.
  struct Frame {
    Json value;
    std::string key;
    std::unordered_map<std::string, std::size_t> index;
  };

  bool open(Json container) {
    // `kMaxJsonDepth` containers may be open at once and the next one is refused. The stack is a
    // vector on the heap, so depth here costs no call stack.
    if (frames_.size() >= kMaxJsonDepth) return false;
    frames_.push_back(Frame{std::move(container), {}, {}});
    return true;
  }
  bool close() {
    // The value has to leave the frame before `pop_back` destroys it. After the pop the parent is
    // on top, so `put` attaches the finished container there, or makes it the root if no frame is
    // left.
    Json done = std::move(frames_.back().value);
    frames_.pop_back();
    return put(std::move(done));
  }
  // Puts a finished value where it belongs: the root when no container is open, the end of the
  // innermost array, or under the waiting key of the innermost object.
  bool put(Json value) {
    if (frames_.empty()) {
      root_ = std::move(value);
      return true;
    }
    Frame& top = frames_.back();
    if (top.value.is_array()) {
      top.value.get_ref<Json::array_t&>().push_back(std::move(value));
      return true;
    }
    Json::object_t::Container& entries = top.value.get_ref<Json::object_t&>();
    // One hash lookup both finds a repeated key and records a new one at the position it is about
    // to take. For {"a":1,"b":2,"a":3} the index holds a at 0 and b at 1; the second a is not
    // added, so entry 0 becomes 3 and the order stays a, b. The index copies the key, which leaves
    // `top.key` free to be moved into the entry.
    const auto [at, added] = top.index.emplace(top.key, entries.size());
    if (added) {
      entries.emplace_back(std::move(top.key), std::move(value));
    } else {
      entries[at->second].second = std::move(value);
    }
    return true;
  }

  // Open containers, outermost first; empty before and after the top-level value.
  std::vector<Frame> frames_;
  Json root_;
};

Json parseThroughSax(std::string_view text, const std::string& message) {
  if (!text::isValidUtf8(text)) throw FormatError(message);
  SaxBuilder builder;
  if (!Json::sax_parse(text.begin(), text.end(), &builder)) throw FormatError(message);
  return builder.take();
}

// Library exceptions become `FormatError`, the one type `outcome` counts as a refusal.
Json parseAsBefore(std::string_view text, const std::string& message) {
  if (!text::isValidUtf8(text)) throw FormatError(message);
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const Json::exception&) {
    throw FormatError(message);
  }
}

using Parse = std::function<Json(std::string_view, const std::string&)>;

struct Reader {
  const char* name;
  Parse parse;
};

double millisOf(const std::function<void()>& step) {
  const auto start = Clock::now();
  step();
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A stored record of about 2 KB, as the store bench writes them.
std::string noteRecord(int i) {
  std::vector<NoteBlock> blocks;
  for (int b = 0; b < 8; ++b) {
    // Eight blocks of 200 letters give 1,600 bytes of text, the JSON around them the rest. The
    // letter shifts with note and block and wraps after z: note 25, block 1 gives 26 % 26 = 0, an
    // a.
    blocks.emplace_back("b" + std::to_string(b), NoteBlockKind::paragraph,
                        std::vector<NoteRun>{NoteRun(std::string(200, static_cast<char>('a' + (i + b) % 26)),
                                                     NoteMarks{{"bold", true}})});
  }
  return writeCompact(
      LocalNote("note-" + std::to_string(i), "Note " + std::to_string(i), NoteDocument(std::move(blocks)), 1,
                1700000000000000 + i)
          .toJson());
}

// Each level costs two bytes, its opening and closing bracket, so 100,000 bytes make 50,000
// levels.
std::string nested(std::size_t bytes) { return corvadel::testing::nestedArrays(bytes / 2); }

// "refused" when the reader throws its format error, "read", or "crashed"
// when the process reading it died (it reads in a child of its own).
const char* outcome(const Reader& reader, const std::string& text) {
  // A parser that overflows its stack kills only the child. The child leaves through `_exit`, so
  // table output still buffered from the parent is not printed twice. An exception other than
  // `FormatError` ends it by a signal, which counts as a crash.
  const pid_t child = ::fork();
  if (child == 0) {
    try {
      (void)reader.parse(text, "Bad");
      ::_exit(0);
    } catch (const FormatError&) {
      ::_exit(1);
    }
  }
  int status = 0;
  // The order matters: `status` is read only once the fork and the wait have succeeded. A failed
  // fork is reported as "crashed" too.
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return "crashed";
  return WEXITSTATUS(status) == 0 ? "read" : "refused";
}

}  // namespace

int main(int argc, char** argv) {
  // At least one record: an argument that is not a number reads as 0 and becomes 1.
  const int notes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15000;
  const Reader before{"nlohmann parser (before)", parseAsBefore};
  const Reader sax{"nlohmann SAX + builder", parseThroughSax};
  const Reader now{"simdjson (parseJsonStrict)", [](std::string_view text, const std::string& message) {
                     return parseJsonStrict(text, message);
                   }};
  const std::vector<const Reader*> readers{&before, &sax, &now};

  // All records are built before the first timing, so making them is in none of the figures.
  std::vector<std::string> records;
  records.reserve(notes);
  std::size_t recordBytes = 0;
  for (int i = 0; i < notes; ++i) {
    records.push_back(noteRecord(i));
    recordBytes += records.back().size();
  }
  std::printf("%d note records, %.1f MB in all\n\n", notes, static_cast<double>(recordBytes) / 1e6);
  std::printf("%-28s %14s %18s\n", "reader", "parse (ms)", "parse+decode (ms)");
  for (const Reader* reader : readers) {
    const double parse = millisOf([&] {
      for (const std::string& record : records) (void)reader->parse(record, "Bad");
    });
    // Parses every record again, so this figure includes the parse; the difference between the two
    // columns is roughly the decoding.
    const double decode = millisOf([&] {
      for (const std::string& record : records) (void)LocalNote::fromJson(reader->parse(record, "Bad"));
    });
    std::printf("%-28s %14.1f %18.1f\n", reader->name, parse, decode);
  }
  // `fromText` takes the text itself with no `Json` handed over in between, so there is no
  // separate parse figure and that column stays blank.
  const double inPlace = millisOf([&] {
    for (const std::string& record : records) (void)LocalNote::fromText(record, "Bad");
  });
  std::printf("%-28s %14s %18.1f\n", "simdjson, read in place", "", inPlace);

  std::printf("\nhostile texts (ms; the reader as it was is timed on the smaller objects only)\n");
  struct Hostile {
    const char* name;
    std::string text;
    // Set for inputs on which the `before` reader is skipped; the other readers run on every
    // input.
    bool slowBefore;
  };
  const std::vector<Hostile> hostile = {
      {"64 KiB of keys", corvadel::testing::manyKeys(64 * 1024), false},
      {"1 MiB of keys", corvadel::testing::manyKeys(1 << 20), true},
      {"4 MiB of keys", corvadel::testing::manyKeys(4 << 20), true},
      {"100 KB of nested arrays", nested(100 * 1000), false},
      {"160 KB of nested arrays", nested(160 * 1000), false},
  };
  std::printf("%-26s", "");
  for (const Reader* reader : readers) std::printf(" %28s", reader->name);
  std::printf("\n");
  for (const Hostile& input : hostile) {
    std::printf("%-26s", input.name);
    for (const Reader* reader : readers) {
      if (reader == &before && input.slowBefore) {
        std::printf(" %28s", "(not run: quadratic)");
        continue;
      }
      const char* result = "";
      // The time includes forking the child and waiting for it, a cost every reader bears alike.
      const double ms = millisOf([&] { result = outcome(*reader, input.text); });
      char cell[64];
      std::snprintf(cell, sizeof cell, "%.1f %s", ms, result);
      std::printf(" %28s", cell);
    }
    std::printf("\n");
  }
  return 0;
}
