#pragma once

#include <string>
#include <string_view>

namespace tarvex_core {

/// Appends `text` between double quotes: `"` and `\` are escaped with a backslash, NUL, tab,
/// carriage return and line feed as \0 \t \r \n, and grapheme extenders and characters that do
/// not print (Cc, Cf, Cs, Co, Cn, Zl, Zp, Zs other than U+0020) as \u{hex}. A byte that is not
/// valid UTF-8 is written as \u{fffd}.
void append_quoted(std::string& out, std::string_view text);

/// `text` in its quoted form, as `append_quoted` writes it.
[[nodiscard]] std::string quoted_text(std::string_view text);

}  // namespace tarvex_core
