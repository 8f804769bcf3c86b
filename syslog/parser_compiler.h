#pragma once
// Compiling a stored parser definition into a syslog::Parser.

#include <memory>

#include "storage/parser.h"

namespace syslog {

class Enclosure;
struct Parser;

// Compiles `definition` against `enclosure` (whose templates its context uses, so the parser
// must not outlive it). Never fails: sections of unknown type or with bad parameters are left
// out. The result is never null.
std::shared_ptr<Parser> CompileParser(const strg::Parser& definition, Enclosure& enclosure);

// Whether CompileParser makes a section of `def`; one it does not make (an unknown type, a
// parameter it needs left empty) is left out of the parser.
bool IsUsableSection(const strg::Parser::Section& def);

// Whether `def` has nothing that reads a message: no section at all and no context extractor
// (which runs over the message whatever the sections did). Such a parser compiles, but leaves
// every message of its senders unparsed; a write of one is refused, a stored one still loads.
bool HasNothingToParse(const strg::Parser& def);

}  // namespace syslog
