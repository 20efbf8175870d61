// A text with the occurrences of the search text marked: bold on the soft
// accent fill, in the text's own letters and case, as Pango attributes over
// byte ranges of the plain text (never markup). Main thread only.
#pragma once

#include <gtkmm.h>

#include <string>
#include <vector>

#include "app/manager/manager_text.h"
#include "app/theme/memo_tokens.h"

namespace corvadel::manager {

class HighlightedText : public Gtk::Label {
 public:
  HighlightedText(const std::string& text, const std::string& query, const theme::TextStyle& style,
                  const theme::MemoTokens& tokens, double textScale);

  const std::vector<TextRun>& runs() const noexcept { return runs_; }

 private:
  std::vector<TextRun> runs_;
};

}  // namespace corvadel::manager
