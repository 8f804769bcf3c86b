#pragma once
// The resource path and request body last entered in the HTTP endpoint test, kept for the
// console process's life so that they reappear when the test is opened again. UI thread only.

#include <string>

namespace console {

struct HttpTestTexts {
  std::string resource;
  std::string body;
};

// The texts as last kept; empty at start-up.
HttpTestTexts& LastHttpTestTexts();
// The texts the test opens with: the kept ones, the resource "/" when none is kept.
HttpTestTexts OpeningHttpTestTexts();

}  // namespace console
