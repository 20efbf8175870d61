// The GTK style sheet of one theme. Views opt in through style classes, so a
// memo window's transparent background is never painted over:
//   @memo_<token>                 every colour token (e.g. @memo_surface, @memo_paper_butter)
//   .memo-surface .memo-panel .memo-raised .memo-popover .memo-accent .memo-accent-soft
//   .memo-text-secondary .memo-text-muted .memo-outline
//   .memo-status-success .memo-status-warning .memo-status-error
//   .memo-card (active, :backdrop inactive, .focused adds the focus ring) .memo-tile
//   .memo-mini-card .memo-control .memo-pill .memo-tab .memo-modal
//   .memo-paper-<colour> .memo-tab-<colour>
//   .memo-text-<style>            the fourteen text styles, e.g. .memo-text-blockHeading
// Sizes are logical pixels times the text scale. GTK CSS has no font
// variations or line heights: text that needs them uses the Pango attributes.
//
// With a `scope` (a style class naming one appearance) every rule applies only
// inside a toplevel carrying that class, and colours are written as values:
// sheets of several appearances then share one screen without touching each
// other's windows.
#pragma once

#include <string>
#include <string_view>

#include "app/theme/memo_app_theme.h"

namespace corvadel::theme {

std::string themeCss(const MemoTheme& theme, double textScale, std::string_view scope = {});

}  // namespace corvadel::theme
