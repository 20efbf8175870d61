// What pasting a mebibyte of hostile clipboard HTML costs: the time and the
// peak memory of one parse of each input, each in a child process of its own
// so that the peaks are apart. Goal: under 1 s and 64 MiB each.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "app/editor/rich_paste_html.h"

using namespace corvadel;
using namespace corvadel::app;

namespace {

constexpr std::size_t kInputBytes = 1u << 20;

std::string repeated(const std::string& piece, std::size_t bytes) {
  std::string out;
  while (out.size() + piece.size() <= bytes) out += piece;
  return out;
}

std::string manyAttributes() {
  std::string out = "<p";
  for (std::size_t n = 0; out.size() < kInputBytes - 16; ++n) out += " a" + std::to_string(n) + "=x";
  return out + ">text</p>";
}

std::string textareaOfTags() {
  return "<textarea>" + repeated("<b>", kInputBytes - 32) + "</textarea>";
}

struct Input {
  const char* name;
  std::function<std::string()> make;
};

}  // namespace

int main() {
  const std::vector<Input> inputs = {
      {"repeated <a><b>", [] { return repeated("<a><b>", kInputBytes); }},
      {"deep <div> nesting", [] { return repeated("<div>", kInputBytes); }},
      {"many short comments", [] { return repeated("<!---->x", kInputBytes); }},
      {"one tag, many attributes", manyAttributes},
      {"textarea full of tags", textareaOfTags},
  };
  int status = 0;
  for (const Input& input : inputs) {
    const std::string html = input.make();
    std::fflush(stdout);
    const pid_t child = ::fork();
    if (child == 0) {
      // A runaway parse must not take the machine with it.
      const rlimit memory{4ul << 30, 4ul << 30};
      ::setrlimit(RLIMIT_AS, &memory);
      ::alarm(60);
      const auto start = std::chrono::steady_clock::now();
      const RichPasteFragment fragment = parseRichPaste(html);
      const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      std::printf("%-26s %8.1f ms  %8zu units pasted", input.name, ms, fragment.text().size());
      std::fflush(stdout);
      ::_exit(0);
    }
    int childStatus = 0;
    rusage usage{};
    ::wait4(child, &childStatus, 0, &usage);
    if (WIFEXITED(childStatus) && WEXITSTATUS(childStatus) == 0) {
      std::printf("  %7.1f MiB peak\n", static_cast<double>(usage.ru_maxrss) / 1024.0);
    } else {
      std::printf("%-26s failed (%s)\n", input.name, WIFSIGNALED(childStatus) ? strsignal(WTERMSIG(childStatus)) : "exit");
      status = 1;
    }
  }
  return status;
}
