/*
 * Text helpers for the tour's terminal and page output. wrap breaks prose to the width that
 * terminal_width reads from the terminal. visible and utf8_length together turn control bytes, C1
 * controls and bidirectional marks into printable escapes, and pass well-formed UTF-8 through
 * unchanged. shell_words quotes a command for copying, and seconds formats a duration.
 */
#include "prose.h"

#include <cstdio>
#include <sys/ioctl.h>
#include <unistd.h>
#include <vector>

namespace tour {

// Gives 0 when standard output is not a terminal or the size query fails; wrap takes 0 as no
// wrapping, and a terminal that reports 0 columns has the same effect.
std::size_t terminal_width() {
    winsize size{};
    if (isatty(STDOUT_FILENO) == 0 || ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0)
        return 0;
    return size.ws_col;
}

// A word joining a line keeps its gap; at a break the gap is dropped and the hanging indent
// replaces it, and a word wider than `width` sits alone. Example: "aaa bbb ccc", width 10, hanging
// 2: "aaa bbb" is 7, adding " ccc" makes 11, so the result is "aaa bbb\n  ccc".
std::string wrap(const std::string &text, std::size_t width, std::size_t hanging) {
    if (width == 0 || text.size() <= width)
        return text;
    // The words, each with the spaces before it.
    struct Word {
        std::string gap, word;
    };
    std::vector<Word> words;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t word_at = text.find_first_not_of(' ', at);
        if (word_at == std::string::npos)
            break;
        std::size_t end = std::min(text.find(' ', word_at), text.size());
        words.push_back({text.substr(at, word_at - at), text.substr(word_at, end - word_at)});
        at = end;
    }
    std::string out, line;
    for (const Word &w : words) {
        bool first_on_line = line.empty() || line.find_first_not_of(' ') == std::string::npos;
        if (!first_on_line && line.size() + w.gap.size() + w.word.size() > width) {
            out += line + "\n";
            line = std::string(hanging, ' ') + w.word;
        } else {
            line += w.gap + w.word;
        }
    }
    return out + line;
}

namespace {

// A character that acts on a terminal, or on the order text is shown in, though it is not an
// ASCII control: a C1 control (U+0080 to U+009F: U+009B starts a command as ESC [ does), or a
// bidirectional mark, embedding, override or isolate, which can show a line in another order.
bool acts_unseen(char32_t code) {
    return (code >= 0x80 && code <= 0x9F) || code == 0x061C || code == 0x200E || code == 0x200F ||
           (code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069);
}

// Decodes a sequence that utf8_length has already checked; kLeadBits keeps the lead byte's payload
// bits for each length. Example: E2 80 AE gives 0x2, then 0x80, then 0x202E.
char32_t code_point(const std::string &text, std::size_t at, std::size_t length) {
    static constexpr unsigned char kLeadBits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    char32_t code = static_cast<unsigned char>(text[at]) & kLeadBits[length];
    for (std::size_t i = 1; i < length; i++)
        code = (code << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
    return code;
}

} // namespace

std::string visible(const std::string &text) {
    std::string shown;
    shown.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        auto byte = static_cast<unsigned char>(text[at]);
        std::size_t length = utf8_length(text, at);
        char escaped[16];
        // Caret notation flips bit 6: ESC becomes ^[, DEL becomes ^?, and a newline becomes ^J, so
        // the result stays on one line.
        if ((byte < 0x20 && byte != '\t') || byte == 0x7F) {
            shown += '^';
            shown += static_cast<char>(byte ^ 0x40);
        } else if (length == 0 && byte >= 0x80 && byte <= 0x9F) {
            // A byte alone that an 8-bit terminal takes for a C1 control.
            snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            shown += escaped;
        } else if (length > 1 && acts_unseen(code_point(text, at, length))) {
            snprintf(escaped, sizeof escaped, "\\u%04x",
                     static_cast<unsigned>(code_point(text, at, length)));
            shown += escaped;
        } else {
            shown.append(text, at, std::max<std::size_t>(length, 1));
        }
        // A malformed byte has length 0 but still advances by one; outside 0x80 to 0x9F it is
        // copied as it is.
        at += std::max<std::size_t>(length, 1);
    }
    return shown;
}

// Negative values fall to the tenths branch; 0.031 gives "31 ms", 0.0024 gives "2.4 ms".
std::string seconds(double value) {
    char text[32];
    if (value >= 1)
        snprintf(text, sizeof text, "%.2f s", value);
    else
        snprintf(text, sizeof text, value >= 0.01 ? "%.0f ms" : "%.1f ms", value * 1000);
    return text;
}

std::size_t utf8_length(const std::string &text, std::size_t at) {
    auto byte = [&](std::size_t i) {
        return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u;
    };
    // Past the end the byte reads 0, so a cut-short sequence fails the continuation test; leads
    // C0, C1 (overlong) and F5 up get length 0.
    unsigned lead = byte(at);
    std::size_t length = lead < 0x80                    ? 1
                         : lead >= 0xC2 && lead <= 0xDF ? 2
                         : lead >= 0xE0 && lead <= 0xEF ? 3
                         : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                        : 0;
    for (std::size_t i = 1; i < length; i++)
        if ((byte(at + i) & 0xC0) != 0x80)
            return 0;
    // The second byte rules out what the lead cannot: E0 below A0 and F0 below 90 are overlong, ED
    // above 9F is a surrogate, F4 above 8F is past U+10FFFF.
    unsigned second = byte(at + 1);
    if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second > 0x9F) ||
        (lead == 0xF0 && second < 0x90) || (lead == 0xF4 && second > 0x8F))
        return 0;
    return length;
}

std::string shell_words(const std::vector<std::string> &argv) {
    static const std::string plain = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                     "0123456789_@%+=:,./-";
    std::string command;
    for (const std::string &arg : argv) {
        command += command.empty() ? "" : " ";
        // An empty argument is quoted as '' so it stays an argument; inside quotes a single quote
        // is closed, escaped and reopened: it's becomes 'it'\''s'.
        if (!arg.empty() && arg.find_first_not_of(plain) == std::string::npos) {
            command += arg;
            continue;
        }
        command += "'";
        for (char c : arg)
            command += c == '\'' ? std::string("'\\''") : std::string(1, c);
        command += "'";
    }
    return command;
}

} // namespace tour
