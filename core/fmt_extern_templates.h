#pragma once
// The formatting library's one formatting routine, declared as compiled in its shared library.
//
// The logger formats through fmt::detail::vformat_to<char>, a template the library defines in
// its header but does not declare extern. Without this line every unit that logs compiles its
// own copy of it and of everything it reaches (float and integer writers, the format-string
// parser): about 40 KiB of code and several seconds of optimisation per unit, all of it thrown
// away by the linker. libfmt.so exports this instantiation, so units call that one instead.
// Part of the shared precompiled header; it must follow <fmt/format.h> and precede any use.

#include <fmt/format.h>

#ifndef FMT_HEADER_ONLY
FMT_BEGIN_NAMESPACE
namespace detail {
extern template FMT_API void vformat_to<char>(buffer<char>&, basic_string_view<char>,
                                              basic_format_args<FMT_BUFFER_CONTEXT(char)>,
                                              locale_ref);
}  // namespace detail
FMT_END_NAMESPACE
#endif
