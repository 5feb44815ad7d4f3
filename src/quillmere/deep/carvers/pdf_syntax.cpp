// The text syntax of a PDF file: white space, comments, and the tokens (numbers, names, strings, keywords,
// brackets) that objects, cross-reference tables and trailers are written in, and the values built of them.
// Every token is bounded by the reader's limit; values nest to a bounded depth and keep a bounded number of
// members.
#include <algorithm>

#include "quillmere/deep/carvers/pdf.hpp"

namespace quillmere::deep::pdf {

namespace {

// Bounds the recursion between parse_at_depth and parse_members, so deeply nested brackets in
// damaged data cannot exhaust the stack.
constexpr std::size_t MAX_DEPTH = 32;
constexpr std::size_t MAX_KEPT_MEMBERS = 4096;
constexpr std::size_t MAX_NUMBER_DIGITS = 18; // below 2^63 whatever the digits
constexpr std::uint8_t LINE_FEED = '\n';
constexpr std::uint8_t CARRIAGE_RETURN = '\r';
constexpr std::uint8_t FIRST_OCTAL = '0';
constexpr std::uint8_t LAST_OCTAL = '7';
constexpr std::size_t MAX_OCTAL_DIGITS = 3;
constexpr std::uint8_t TEN = 10;

bool is_space(std::uint8_t c) {
    return c == 0 || c == '\t' || c == LINE_FEED || c == '\f' || c == CARRIAGE_RETURN || c == ' ';
}

bool is_delimiter(std::uint8_t c) {
    return c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' || c == '}' ||
           c == '/' || c == '%';
}

std::optional<std::uint8_t> hex_digit(std::uint8_t c) {
    if (c >= '0' && c <= '9') {
        return static_cast<std::uint8_t>(c - '0');
    }
    if (c >= 'a' && c <= 'f') {
        return static_cast<std::uint8_t>(c - 'a' + TEN);
    }
    if (c >= 'A' && c <= 'F') {
        return static_cast<std::uint8_t>(c - 'A' + TEN);
    }
    return std::nullopt;
}

// Bytes past the limit are dropped silently while the callers go on advancing, so an overlong
// token is shortened but the lexer still ends up after the whole of it.
void keep(std::string& text, std::uint8_t c) {
    if (text.size() < MAX_KEPT_TEXT) {
        text.push_back(static_cast<char>(c));
    }
}

// An integer token's value; absent when it is not one (a sign alone, too many digits, a fraction).
std::optional<std::int64_t> integer_of(std::string_view text) {
    // The sign is noted before it is stripped, so the digit limit counts digits alone. Leading
    // zeros are accepted: "0000000016" gives 16 and "-007" gives -7.
    const bool negative = !text.empty() && text.front() == '-';
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        text.remove_prefix(1);
    }
    if (text.empty() || text.size() > MAX_NUMBER_DIGITS ||
        !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    std::int64_t value = 0;
    for (const char c : text) {
        value = value * TEN + (c - '0');
    }
    return negative ? -value : value;
}

// Accepts one optional leading sign, at most one point and at least one digit, so "4." and "-.5"
// are reals while "." and "1.2.3" are not. A run of digits too long for integer_of also passes
// here and becomes a real, which callers that need an integer then refuse.
bool is_real(std::string_view text) {
    bool digit = false;
    bool point = false;
    for (std::size_t at = 0; at < text.size(); ++at) {
        const char c = text[at];
        if (c >= '0' && c <= '9') {
            digit = true;
        } else if (c == '.' && !point) {
            point = true;
        } else if (!((c == '-' || c == '+') && at == 0)) {
            return false;
        }
    }
    return digit;
}

// Declared ahead because containers and their members are parsed by mutual recursion.
Value parse_at_depth(Lexer& lexer, std::size_t depth);

// The members of an array or a dictionary up to its closing bracket.
bool parse_members(Lexer& lexer, Value& container, std::size_t depth, Token::Kind close) {
    const bool dict = container.kind == Value::Kind::dict;
    while (true) {
        // An array has to read a token to learn whether it is the closing bracket. When it is not,
        // that token is the start of a member, so the lexer goes back here and parse_at_depth
        // reads it again.
        const std::uint64_t before = lexer.at();
        const Token token = lexer.next();
        if (token.kind == close) {
            return true;
        }
        std::string key;
        if (dict) {
            // Also ends the loop when the text runs out or the wrong bracket closes the
            // dictionary, since neither gives a name. In an array the same cases come back from
            // parse_at_depth as Kind::none.
            if (token.kind != Token::Kind::name) {
                return false;
            }
            key = token.text;
        } else {
            lexer.seek(before);
        }
        Value member = parse_at_depth(lexer, depth + 1);
        if (member.kind == Value::Kind::none) {
            return false;
        }
        // Members over the limit are still parsed, so the closing bracket is found and bad syntax
        // is still noticed, but Value::find cannot see them.
        if (container.members.size() < MAX_KEPT_MEMBERS) {
            member.key = std::move(key);
            container.members.push_back(std::move(member));
        }
    }
}

// After an integer: "G R" makes it a reference.
void reference_or_integer(Lexer& lexer, Value& value) {
    // Telling "12 0 R" from a plain 12 takes up to two tokens of lookahead. In "[1 2 3]" the 2
    // could be a generation, but 3 is not "R", so the lexer returns to just after the 1 and the 2
    // is read again as its own member. The same return leaves "endobj" for the walk after an
    // object that is a lone integer.
    const std::uint64_t before = lexer.at();
    const Token generation = lexer.next();
    if (generation.kind == Token::Kind::integer && generation.number >= 0 &&
        generation.number <= std::numeric_limits<std::uint16_t>::max() && value.number >= 0) {
        const Token keyword = lexer.next();
        if (keyword.kind == Token::Kind::keyword && keyword.text == "R") {
            value.kind = Value::Kind::ref;
            value.generation = static_cast<std::uint32_t>(generation.number);
            return;
        }
    }
    lexer.seek(before);
}

Value parse_at_depth(Lexer& lexer, std::size_t depth) {
    Value value;
    // The outermost value has depth 0. An array at depth 32 may be empty, but a member in it would
    // be at depth 33 and is refused, which makes every container around it Kind::none as well.
    if (depth > MAX_DEPTH) {
        return value;
    }
    Token token = lexer.next();
    switch (token.kind) {
    case Token::Kind::integer:
        value.kind = Value::Kind::integer;
        value.number = token.number;
        reference_or_integer(lexer, value);
        break;
    case Token::Kind::real:
        value.kind = Value::Kind::real;
        break;
    case Token::Kind::name:
        value.kind = Value::Kind::name;
        value.text = std::move(token.text);
        break;
    case Token::Kind::string:
        value.kind = Value::Kind::string;
        value.text = std::move(token.text);
        break;
    // Any other keyword leaves Kind::none, so an "endobj" or "R" standing where a value belongs is
    // an error. The keyword has been consumed by then.
    case Token::Kind::keyword:
        if (token.text == "true" || token.text == "false") {
            value.kind = Value::Kind::boolean;
        } else if (token.text == "null") {
            value.kind = Value::Kind::null;
        }
        break;
    case Token::Kind::array_open:
        value.kind = Value::Kind::array;
        if (!parse_members(lexer, value, depth, Token::Kind::array_close)) {
            // One bad member spoils the whole container. Members parsed before it may still be in
            // the vector, so callers must test the kind before using them.
            value.kind = Value::Kind::none;
        }
        break;
    case Token::Kind::dict_open:
        value.kind = Value::Kind::dict;
        if (!parse_members(lexer, value, depth, Token::Kind::dict_close)) {
            value.kind = Value::Kind::none;
        }
        break;
    default:
        break;
    }
    return value;
}

} // namespace

// The walk passes false so that it can stop at a '%' and tell "%%EOF" from an ordinary comment;
// next() passes true. With true, the inner loop stops at the line end and the outer loop then
// skips that as white space.
std::optional<std::uint8_t> Lexer::skip_space(bool comments) {
    while (true) {
        const auto c = reader_.byte(at_);
        if (!c) {
            return std::nullopt;
        }
        if (is_space(*c)) {
            ++at_;
        } else if (*c == '%' && comments) {
            while (const auto d = reader_.byte(at_)) {
                if (*d == LINE_FEED || *d == CARRIAGE_RETURN) {
                    break;
                }
                ++at_;
            }
        } else {
            return c;
        }
    }
}

// Only looks, without moving the position. The test of the following byte keeps "xref" from
// matching the start of a longer word, and the reader's limit counts as a word's end.
bool Lexer::at_word(std::string_view word) {
    for (std::size_t i = 0; i < word.size(); ++i) {
        if (reader_.byte(at_ + i) != static_cast<std::uint8_t>(word[i])) {
            return false;
        }
    }
    const auto after = reader_.byte(at_ + word.size());
    return !after || is_space(*after) || is_delimiter(*after);
}

// The position is left directly after the token, with no trailing white space skipped; the walk
// relies on this to find a stream's data right after "stream". A stray delimiter such as ')' or
// '{' gives Kind::none without advancing, so a caller that loops must stop on that kind or it
// would read the same byte forever.
Token Lexer::next() {
    Token token;
    const auto c = skip_space(true);
    token.start = at_;
    if (!c) {
        return token;
    }
    const auto second = reader_.byte(at_ + 1);
    // The doubled bracket must be tested before the single '<' below, or a dictionary would be
    // read as a hexadecimal string.
    if (*c == '<' && second == '<') {
        at_ += 2;
        token.kind = Token::Kind::dict_open;
    } else if (*c == '>' && second == '>') {
        at_ += 2;
        token.kind = Token::Kind::dict_close;
    } else if (*c == '[' || *c == ']') {
        ++at_;
        token.kind = *c == '[' ? Token::Kind::array_open : Token::Kind::array_close;
    } else if (*c == '(') {
        token.kind = literal_string(token) ? Token::Kind::string : Token::Kind::none;
    } else if (*c == '<') {
        token.kind = hex_string(token) ? Token::Kind::string : Token::Kind::none;
    } else if (*c == '/') {
        ++at_;
        regular(token);
        token.kind = Token::Kind::name;
    } else if (!is_delimiter(*c)) {
        // Numbers and keywords are made of the same characters, so the whole run is read first and
        // then classed: integer, else real, else keyword.
        regular(token);
        if (const auto number = integer_of(token.text)) {
            token.kind = Token::Kind::integer;
            token.number = *number;
        } else {
            token.kind = is_real(token.text) ? Token::Kind::real : Token::Kind::keyword;
        }
    }
    return token;
}

// Stops before the delimiter without consuming it, so "/Type/XRef" splits into two names with no
// space between them.
void Lexer::regular(Token& token) {
    while (const auto c = reader_.byte(at_)) {
        if (is_space(*c) || is_delimiter(*c)) {
            break;
        }
        keep(token.text, *c);
        ++at_;
    }
}

bool Lexer::literal_string(Token& token) {
    ++at_; // the opening parenthesis
    // Balanced parentheses inside the string belong to its text. For "(a(b)c)" the count goes 1,
    // 2, 1, 0 and the text kept is "a(b)c".
    std::size_t open = 1;
    while (const auto c = reader_.byte(at_)) {
        ++at_;
        if (*c == '(') {
            ++open;
        } else if (*c == ')' && --open == 0) {
            return true;
        } else if (*c == '\\') {
            // The escaped byte is consumed here, so "\(" and "\)" do not change the nesting count.
            const auto escaped = reader_.byte(at_);
            if (!escaped) {
                return false;
            }
            ++at_;
            switch (*escaped) {
            case 'n':
                keep(token.text, LINE_FEED);
                break;
            case 'r':
                keep(token.text, CARRIAGE_RETURN);
                break;
            case 't':
                keep(token.text, '\t');
                break;
            case 'b':
                keep(token.text, '\b');
                break;
            case 'f':
                keep(token.text, '\f');
                break;
            // A backslash before a line end joins the lines and adds nothing to the text. CR LF
            // counts as one line end, so its LF is skipped too.
            case CARRIAGE_RETURN:
                if (reader_.byte(at_) == LINE_FEED) {
                    ++at_;
                }
                break;
            case LINE_FEED:
                break; // a line continued
            default:
                if (*escaped >= FIRST_OCTAL && *escaped <= LAST_OCTAL) {
                    // One to three octal digits: "\101" is 1 * 64 + 0 * 8 + 1 = 65, and "\53" ends
                    // early at 43. Three digits can reach 511, so only the low eight bits are kept
                    // and "\400" becomes 0.
                    unsigned code = *escaped - FIRST_OCTAL;
                    for (std::size_t digits = 1; digits < MAX_OCTAL_DIGITS; ++digits) {
                        const auto more = reader_.byte(at_);
                        if (!more || *more < FIRST_OCTAL || *more > LAST_OCTAL) {
                            break;
                        }
                        code = code * 8 + (*more - FIRST_OCTAL);
                        ++at_;
                    }
                    keep(token.text, static_cast<std::uint8_t>(code & 0xFFU));
                } else {
                    // An unknown escape drops the backslash and keeps the byte, which also covers
                    // escaped parentheses and the backslash itself.
                    keep(token.text, *escaped);
                }
            }
            continue;
        }
        if (open > 0) {
            keep(token.text, *c);
        }
    }
    return false;
}

bool Lexer::hex_string(Token& token) {
    ++at_; // the opening angle bracket
    constexpr int NO_DIGIT = -1;
    // Holds the first digit of a pair until the second arrives, across any white space between
    // them. A digit left over at '>' is paired with 0, so "<414>" gives the bytes 0x41 and 0x40.
    int high = NO_DIGIT;
    while (const auto c = reader_.byte(at_)) {
        ++at_;
        if (*c == '>') {
            if (high != NO_DIGIT) {
                keep(token.text, static_cast<std::uint8_t>(high << 4));
            }
            return true;
        }
        if (is_space(*c)) {
            continue;
        }
        const auto digit = hex_digit(*c);
        if (!digit) {
            return false;
        }
        if (high != NO_DIGIT) {
            keep(token.text, static_cast<std::uint8_t>((high << 4) | *digit));
            high = NO_DIGIT;
        } else {
            high = *digit;
        }
    }
    return false;
}

// The first member with a repeated key wins. The pointer refers into `members`, so it lasts only
// while this value is alive and its members are not changed. Array members carry an empty key and
// so match no real name.
const Value* Value::find(std::string_view name) const {
    for (const Value& member : members) {
        if (member.key == name) {
            return &member;
        }
    }
    return nullptr;
}

Value parse_value(Lexer& lexer) {
    return parse_at_depth(lexer, 0);
}

} // namespace quillmere::deep::pdf
