/*
 * Builds a small locale with localedef in a temporary folder, points LOCPATH at it and switches
 * LC_NUMERIC and LC_TIME of the whole process. A State holds the folder and the previous settings,
 * which it records before anything is switched; the GermanLocale receives it only once both
 * categories have changed. Destruction puts the settings back first and deletes the folder after
 * that.
 */
#include "testing/gtk/german_locale.h"

#include <clocale>
#include <cstdlib>
#include <optional>
#include <string>

#include <filesystem>

#include "testing/core/files.h"

namespace corvadel::testing {

namespace {

// Two helpers named TempDir exist in the test libraries; this one needs
// neither.
std::filesystem::path makeFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "corvadel-locale-XXXXXX").string();
  // mkdtemp replaces the X's in place, so `pattern` then holds the real name. An empty path tells
  // activate that there is no folder.
  if (!::mkdtemp(pattern.data())) return {};
  return pattern;
}

}  // namespace

struct GermanLocale::State {
  std::filesystem::path folder = makeFolder();
  ~State() {
    // With an error_code a failed deletion does not throw out of the destructor.
    std::error_code ignored;
    if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
  }
  std::string previousNumeric;
  std::string previousTime;
  std::optional<std::string> previousLocpath;

  void restore() {
    std::setlocale(LC_NUMERIC, previousNumeric.c_str());
    std::setlocale(LC_TIME, previousTime.c_str());
    // A LOCPATH that was not set before is removed again, not left empty.
    if (previousLocpath) {
      ::setenv("LOCPATH", previousLocpath->c_str(), 1);
    } else {
      ::unsetenv("LOCPATH");
    }
  }
};

std::unique_ptr<GermanLocale> GermanLocale::activate() {
  auto state = std::make_unique<State>();
  if (state->folder.empty()) return nullptr;
  const auto source = state->folder / "german";
  writeAll(source,
           "LC_NUMERIC\n"
           "decimal_point \",\"\n"
           "thousands_sep \".\"\n"
           "grouping 3;3\n"
           "END LC_NUMERIC\n"
           "LC_TIME\n"
           "abday \"So\";\"Mo\";\"Di\";\"Mi\";\"Do\";\"Fr\";\"Sa\"\n"
           "day \"Sonntag\";\"Montag\";\"Dienstag\";\"Mittwoch\";\"Donnerstag\";\"Freitag\";"
           "\"Samstag\"\n"
           "abmon \"Jan\";\"Feb\";\"Mrz\";\"Apr\";\"Mai\";\"Jun\";\"Jul\";\"Aug\";\"Sep\";\"Okt\";"
           "\"Nov\";\"Dez\"\n"
           "mon \"Januar\";\"Februar\";\"Maerz\";\"April\";\"Mai\";\"Juni\";\"Juli\";\"August\";"
           "\"September\";\"Oktober\";\"November\";\"Dezember\"\n"
           "d_t_fmt \"%a %d %b %Y %T\"\n"
           "d_fmt \"%d.%m.%Y\"\n"
           "t_fmt \"%T\"\n"
           "am_pm \"\";\"\"\n"
           "t_fmt_ampm \"\"\n"
           "END LC_TIME\n");
  // Only two categories are defined; -c writes the locale despite the
  // warnings about the others.
  const std::string command = "localedef -c -i '" + source.string() + "' -f UTF-8 '" +
                              (state->folder / "german.UTF-8").string() +
                              "' >/dev/null 2>&1";
  // The exit status is not needed: without a usable locale the setlocale calls below fail.
  std::system(command.c_str());

  // A null locale only queries. The answer is copied because a later setlocale call may overwrite
  // it.
  const char* numeric = std::setlocale(LC_NUMERIC, nullptr);
  state->previousNumeric = numeric ? numeric : "C";
  const char* time = std::setlocale(LC_TIME, nullptr);
  state->previousTime = time ? time : "C";
  if (const char* locpath = std::getenv("LOCPATH")) state->previousLocpath = locpath;
  ::setenv("LOCPATH", state->folder.c_str(), 1);
  // When only LC_TIME fails, LC_NUMERIC is already switched, so restore has to undo that too.
  if (!std::setlocale(LC_NUMERIC, "german.UTF-8") || !std::setlocale(LC_TIME, "german.UTF-8")) {
    state->restore();
    return nullptr;
  }
  // The constructor is private, which rules out make_unique.
  std::unique_ptr<GermanLocale> locale(new GermanLocale);
  locale->state_ = std::move(state);
  return locale;
}

GermanLocale::~GermanLocale() { state_->restore(); }

}  // namespace corvadel::testing
