#include "Manager/shell/http_test_texts.h"

namespace console {

HttpTestTexts& LastHttpTestTexts() {
  static HttpTestTexts texts;
  return texts;
}

HttpTestTexts OpeningHttpTestTexts() {
  HttpTestTexts texts = LastHttpTestTexts();
  if (texts.resource.empty()) texts.resource = "/";
  return texts;
}

}  // namespace console
