/*
 * Builds the reference unescaping as eight passes over the text. Each pass copies the text into a
 * new string and replaces every backslash that is followed by that pass's escape letter.
 */
#include "capture/testing/UnescapePasses.h"

#include <utility>

namespace pelliport::testing {

std::u16string UnescapeByPasses(std::u16string text) {
  const std::pair<char16_t, char16_t> passes[] = {{u'"', u'"'}, {u'/', u'/'}, {u'b', u'\b'}, {u'f', u'\f'},
                                                  {u'n', u'\n'}, {u'r', u'\r'}, {u't', u'\t'}, {u'\\', u'\\'}};
  for (const auto& [escape, replacement] : passes) {
    std::u16string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == u'\\' && i + 1 < text.size() && text[i + 1] == escape) {
        out += replacement;
        // Skipping the letter stops the pair's second character from starting another match in the
        // same pass.
        ++i;
      } else {
        out += text[i];
      }
    }
    text = std::move(out);
  }
  return text;
}

}  // namespace pelliport::testing
