#pragma once

#include <string>
#include <string_view>

// Written text to spoken text, one normalizer per language. Each decodes its grammars on first use
// (classifier, verbalizer, then post-processor) and never fails: a text its grammars do not
// recognize comes back unchanged.
namespace dictel::fst {
namespace de {
std::string normalize(std::string_view text);
}
namespace en {
std::string normalize(std::string_view text);
}
namespace es {
std::string normalize(std::string_view text);
}
namespace fr {
std::string normalize(std::string_view text);
}
namespace hi {
std::string normalize(std::string_view text);
}
namespace ja {
std::string normalize(std::string_view text);
}
namespace zh {
std::string normalize(std::string_view text);
}
} // namespace dictel::fst
