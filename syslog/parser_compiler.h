#pragma once
// Compiling a stored parser definition into a syslog::Parser.

#include <memory>

namespace strg {
struct Parser;
}

namespace syslog {

class Enclosure;
struct Parser;

// Compiles `definition` against `enclosure` (whose templates its context uses, so the parser
// must not outlive it). Never fails: sections of unknown type or with bad parameters are left
// out. The result is never null.
std::shared_ptr<Parser> CompileParser(const strg::Parser& definition, Enclosure& enclosure);

}  // namespace syslog
