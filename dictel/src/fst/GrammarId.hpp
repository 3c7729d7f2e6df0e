#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace dictel::fst {

// The bundled grammars, in the order their gzip members lie in the program's data.
enum class GrammarId : std::size_t {
    de_classify,
    en_classify,
    es_classify,
    de_verbalize,
    en_verbalize,
    es_verbalize,
    en_post,
    fr_classify,
    fr_verbalize,
    hi_classify,
    ja_classify,
    zh_classify,
    hi_verbalize,
    ja_verbalize,
    zh_verbalize,
    hi_post,
};

inline constexpr std::size_t grammar_count = 16;

// The file name each member carries in its gzip header; also the name of its source file.
inline constexpr std::array<std::string_view, grammar_count> grammar_file_names = {
    "de_classify.fst",  "en_classify.fst",  "es_classify.fst",    "de_verbalize.fst",
    "en_verbalize.fst", "es_verbalize.fst", "en_postprocess.fst", "fr_classify.fst",
    "fr_verbalize.fst", "hi_classify.fst",  "ja_classify.fst",    "zh_classify.fst",
    "hi_verbalize.fst", "ja_verbalize.fst", "zh_verbalize.fst",   "hi_postprocess.fst",
};

constexpr std::string_view grammar_file_name(GrammarId id) {
    return grammar_file_names[static_cast<std::size_t>(id)];
}

} // namespace dictel::fst
