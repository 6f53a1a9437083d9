// Argument texts are written the way one types them after a command in a terminal; a program
// started without a shell still has to receive them as the same words.
#include <string>
#include <string_view>
#include <vector>

#include "platform/session.h"

namespace platform {
namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n';
}

}  // namespace

std::vector<std::string> split_shell_words(std::string_view text) {
    std::vector<std::string> words;
    std::string word;
    bool in_word = false;  // a quote pair alone ("") still makes a word
    size_t i = 0;
    const size_t n = text.size();
    while (i < n) {
        const char c = text[i];
        if (is_blank(c)) {
            if (in_word) {
                words.push_back(std::move(word));
                word.clear();
                in_word = false;
            }
            ++i;
        } else if (c == '\\') {
            if (i + 1 < n) {
                if (text[i + 1] != '\n') {  // backslash and line break continue the line
                    word += text[i + 1];
                    in_word = true;
                }
                i += 2;
            } else {
                word += c;  // a backslash at the very end stands for itself
                in_word = true;
                ++i;
            }
        } else if (c == '\'') {
            in_word = true;
            const size_t close = text.find('\'', i + 1);
            const size_t end = close == std::string_view::npos ? n : close;
            word.append(text.substr(i + 1, end - i - 1));
            i = close == std::string_view::npos ? n : close + 1;
        } else if (c == '"') {
            in_word = true;
            ++i;
            while (i < n && text[i] != '"') {
                if (text[i] == '\\' && i + 1 < n) {
                    const char next = text[i + 1];
                    if (next == '$' || next == '`' || next == '"' || next == '\\') {
                        word += next;
                        i += 2;
                        continue;
                    }
                    if (next == '\n') {
                        i += 2;
                        continue;
                    }
                }
                word += text[i];
                ++i;
            }
            if (i < n) {
                ++i;  // the closing quote
            }
        } else {
            word += c;
            in_word = true;
            ++i;
        }
    }
    if (in_word) {
        words.push_back(std::move(word));
    }
    return words;
}

}  // namespace platform
