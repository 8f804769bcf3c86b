#pragma once
// What the error message dialog shows, without its window: the one read-only text composed
// from the caller's message, advice lines and support keyword, and the help topic of its help
// button.

#include <string>
#include <vector>

// The dialog's help key: where its size is stored, and its help topic without a keyword.
inline constexpr char kErrMessageHelpKey[] = "ui-alert-groups";

// `message`, then "\r\n\r\n"; then, when there are recommendations, "Recommendations:\r\n" and
// "- R\r\n\r\n" for each in order; then, when `support_keyword` is not empty,
// "Support keyword: K" (no line break after it).
std::string ComposeErrMessageText(const std::string& message,
                                  const std::vector<std::string>& recommendations,
                                  const std::string& support_keyword);

// The help button's topic: the support keyword, or the help key when there is none.
std::string ErrMessageHelpTopic(const std::string& support_keyword);
