# The app's readers of outside input (pastes, drafts, settings, onboarding and
# update files) need no GTK. Core-only trees build them from their own sources
# rather than linking libcorvadel_app, which would pull the whole toolkit in:
# the fuzz tree all of them for its harnesses, the sanitizer tree the paste
# parsers for their tests.
if(NOT TARGET PkgConfig::GUMBO)
  pkg_check_modules(GUMBO REQUIRED IMPORTED_TARGET GLOBAL gumbo)
endif()

set(readers "${PROJECT_SOURCE_DIR}/app")
# The paste parsers and the editable text they paste into.
add_library(corvadel_app_paste STATIC
  ${readers}/editor/editable_text.cpp
  ${readers}/editor/editable_text_edit.cpp
  ${readers}/editor/editable_text_lines.cpp
  ${readers}/editor/editable_text_links.cpp
  ${readers}/editor/web_address.cpp
  ${readers}/editor/rich_paste.cpp
  ${readers}/editor/rich_paste_html.cpp
  ${readers}/editor/rich_paste_rtf.cpp)
target_link_libraries(corvadel_app_paste PUBLIC corvadel_core PRIVATE PkgConfig::GUMBO)

if(CORVADEL_FUZZ)
  add_library(corvadel_app_readers STATIC
    ${readers}/editor/pending_draft_journal.cpp
    ${readers}/settings/appearance_preferences.cpp
    ${readers}/settings/settings_file.cpp
    ${readers}/theme/memo_tokens.cpp
    ${readers}/onboarding/onboarding_state.cpp
    ${readers}/update/update_manifest.cpp)
  target_link_libraries(corvadel_app_readers PUBLIC corvadel_app_paste)
endif()

if(CORVADEL_SANITIZE AND CORVADEL_CORE_ONLY)
  # The paste tests, hostile input included, under the sanitizers; they drive
  # the GLib loop, not the toolkit. The parsers are optimised as in a release
  # build, which keeps the hostile inputs quick with the checks on; their
  # time limits and the peak-memory measure are left to the plain build (the
  # sanitizer slows every allocation and holds freed memory in quarantine).
  target_compile_options(corvadel_app_paste PRIVATE -O2)
  pkg_check_modules(GLIB REQUIRED IMPORTED_TARGET glib-2.0)
  corvadel_test_program(corvadel_app_paste_tests
    SOURCES
      ${readers}/editor/rich_paste_html_test.cpp
      ${readers}/editor/rich_paste_rtf_test.cpp
      ${readers}/editor/editable_text_test.cpp
      ${PROJECT_SOURCE_DIR}/platform/glib_executor.cpp
      ${PROJECT_SOURCE_DIR}/testing/gtk/glib_loop.cpp
    LIBS corvadel_app_paste corvadel_testing_core PkgConfig::GLIB
    FILTER "-RichPasteHtml.OneMebibyteOfNestedDivsInBoundedMemory")
endif()
