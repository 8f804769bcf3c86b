/*
 * Joins the message, advice lines and support keyword into one text and picks the help topic,
 * using only its arguments and the string resources.
 */
#include "Manager/shell/err_message_text.h"

#include "Manager/common/res_strings.h"

std::string ComposeErrMessageText(const std::string& message,
                                  const std::vector<std::string>& recommendations,
                                  const std::string& support_keyword) {
  std::string text = message;
  text += "\r\n\r\n";
  if (!recommendations.empty()) {
    text += LoadResString(31091) + ":\r\n";
    // The blank line after each entry also sets the last one apart from the keyword line.
    for (const std::string& line : recommendations) text += "- " + line + "\r\n\r\n";
  }
  if (!support_keyword.empty()) text += LoadResString(31090) + ": " + support_keyword;
  return text;
}

std::string ErrMessageHelpTopic(const std::string& support_keyword) {
  return support_keyword.empty() ? std::string(kErrMessageHelpKey) : support_keyword;
}
